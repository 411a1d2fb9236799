#pragma once
// The --image file: the payload written whole or not at all.
#include <stdexcept>
#include <string>

#include "platform/bytes.h"

// The file could not be written: "Impossible d'écrire dans <path>" (the settings file's
// text for the same failure).
class EImageWriteError : public std::runtime_error {
 public:
  explicit EImageWriteError(const std::string& message) : std::runtime_error(message) {}
};

// Writes `bytes` to a temporary file beside `path`, then renames it over `path`, so a
// reader sees the old file or the whole new one. Raises EImageWriteError.
void WriteImageFile(const std::string& path, const Bytes& bytes);
