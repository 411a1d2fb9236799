// The settings location's questions answered by Win32. Names are UTF-8 and go to the wide
// (UTF-16) calls; '/' and '\' both separate folders.
#include <windows.h>
// After windows.h, which it needs.
#include <userenv.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/fileio/utf16_win.h"
#include "platform/files/files.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// `path` with '\' separators, no trailing one, ASCII letters in lower case: for comparing.
std::string Comparable(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path;
}

// The full path of `path` (".." and "." resolved), as given when that fails.
std::string FullPath(const std::string& path) {
  const std::wstring wide = WideName(path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return path;
  full.resize(written);
  return Utf8Name(full);
}

}  // namespace

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wide = WideName(name);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    // Unset, or set and empty (the size then counts the terminating zero only: 1).
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  if (written >= size) return std::nullopt;  // changed meanwhile
  value.resize(written);
  return Utf8Name(value);
}

std::string AccountHomeFolder() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring folder(size, L'\0');
  const bool ok = size > 0 && ::GetUserProfileDirectoryW(token, folder.data(), &size);
  ::CloseHandle(token);
  if (!ok) return std::string();
  folder.resize(folder.find(L'\0') == std::wstring::npos ? folder.size() : folder.find(L'\0'));
  return Utf8Name(folder);
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(WideName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder's read-only attribute says nothing about writing in it on Windows, and its access
// rules are hard to read rightly: the folder is tried, with a file that goes once closed.
bool FolderIsWritable(const std::string& folder) {
  const DWORD attributes = ::GetFileAttributesW(WideName(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  static std::atomic<unsigned> counter{0};
  std::string base = folder;
  if (!base.empty() && !IsSeparator(base.back())) base += '\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = base + ".brelvin-write-test-" +
                              std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(counter.fetch_add(1));
    const HANDLE h = ::CreateFileW(WideName(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

// The folders where Windows keeps installed programs: Program Files (both of them) and the
// Windows folder.
bool IsSystemProgramFolder(const std::string& folder) {
  const std::string path = Comparable(FullPath(folder));
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
    const std::optional<std::string> value = EnvironmentVariable(name);
    if (!value || value->empty()) continue;
    const std::string prefix = Comparable(*value);
    if (path == prefix || path.rfind(prefix + "\\", 0) == 0) return true;
  }
  return false;
}

// New folders get the default access rules of their parent (Windows has no mode bits).
bool CreateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(WideName(folder).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::string::size_type end = folder.size();
  while (end > 0 && IsSeparator(folder[end - 1])) --end;
  std::string::size_type slash = end;
  while (slash > 0 && !IsSeparator(folder[slash - 1])) --slash;
  // A parent to make first, unless it is a drive ("C:") or the root.
  if (slash > 1) {
    const std::string parent = folder.substr(0, slash - 1);
    const bool drive = parent.size() == 2 && parent[1] == ':';
    if (!drive && !CreateFolders(parent)) return false;
  }
  return ::CreateDirectoryW(WideName(folder.substr(0, end)).c_str(), nullptr) ||
         ::GetLastError() == ERROR_ALREADY_EXISTS;
}
