#pragma once
// The INI file on disk: the system's part of TIniFile (ini_posix.cpp, ini_win.cpp).
#include <functional>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace inistore {

// The whole content of a file, or nullopt when it cannot be opened or read.
std::optional<Bytes> ReadWholeFile(const std::string& path);

// Replaces the content of the file at `path` with what `update` makes of its current content
// ("" when there is no file yet), never leaving it half-written: the new content goes to a
// temporary file in the same folder, is flushed to disk and takes the old file's place. A
// path that is a link is written through to the file it names. False, with the old file
// untouched, when the file is read-only, is not a regular file, exists but cannot be read,
// when the folder is missing or accepts no new file, or when any system call fails.
bool RewriteFile(const std::string& path, const std::function<Bytes(const Bytes&)>& update);

}  // namespace inistore
