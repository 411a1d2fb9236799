#pragma once
// Access to one INI settings file, read and written key by key, with the behaviour of the
// Windows private-profile functions that the program relies on. The format as read, what
// ReadString returns and how WriteString changes the file are described in ini_file.cpp,
// each beside the code that does it; the file on disk is read and replaced by ini_posix.cpp or
// ini_win.cpp.
//
// Nothing is cached: every call reads the file afresh, so there is nothing to flush when
// the object goes away. The file is not locked against other programs.
#include <stdexcept>
#include <string>

#include "platform/bytes.h"

class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& message) : std::runtime_error(message) {}
};

class TIniFile {
 public:
  // `path` is the full path of the file (UTF-8), used as given.
  explicit TIniFile(std::string path);

  Bytes ReadString(const Bytes& section, const Bytes& key, const Bytes& defaultValue) const;
  void WriteString(const Bytes& section, const Bytes& key, const Bytes& value);

  const std::string& FileName() const { return path_; }

  // The longest value ReadString returns.
  static constexpr std::size_t kMaxValueLength = 2047;

 private:
  std::string path_;
};
