// File operations over Win32 (see files.h).
#include <windows.h>

#include <algorithm>

#include "platform/fileio/fileio.h"
#include "platform/fileio/utf16_win.h"

namespace {
HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& name) {
  Close();
  if (name.empty()) return false;
  // Others may read the file meanwhile, not write it; a file someone holds open for writing
  // does not open.
  const HANDLE h = ::CreateFileW(WideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // A disk file only: not a console, a printer port or a pipe named like a file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

long ReadOnlyFile::Read(char* data, std::size_t size) {
  if (handle_ == -1) return -1;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(H(handle_), data, want, &got, nullptr)) return -1;
  return static_cast<long>(got);
}

void ReadOnlyFile::Close() {
  if (handle_ != -1) ::CloseHandle(H(handle_));
  handle_ = -1;
}

bool RenameOver(const std::string& source, const std::string& target) {
  return ::MoveFileExW(WideName(source).c_str(), WideName(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
