// The INI file on disk over Win32 (see ini_storage.h).
//
// Read-only is the file's read-only attribute, as for the Windows private-profile functions.
// The folder's read-only attribute means nothing to Windows (Explorer uses it for folder
// views), so a folder refuses a new file only when the system does.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/fileio/utf16_win.h"
#include "platform/ini/ini_storage.h"

namespace inistore {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    const bool ok = !valid() || ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

std::optional<Bytes> ReadAll(HANDLE h) {
  Bytes content;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

bool WriteAll(HANDLE h, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    if (!::WriteFile(h, data.data() + done, want, &put, nullptr)) return false;
    done += put;
  }
  return true;
}

// The file a link (or junction) names, or the path itself.
std::wstring FinalPath(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return path;
  }
  Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return path;
  wchar_t final[MAX_PATH * 4];
  const DWORD n = ::GetFinalPathNameByHandleW(h.get(), final, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH * 4) return path;
  return std::wstring(final, n);
}

}  // namespace

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  Handle h(::CreateFileW(WideName(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::nullopt;
  return ReadAll(h.get());
}

bool RewriteFile(const std::string& path, const std::function<Bytes(const Bytes&)>& update) {
  const std::wstring target = FinalPath(WideName(path));
  if (target.empty()) return false;

  Bytes content;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
    Handle old(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!old.valid()) return false;
    std::optional<Bytes> current = ReadAll(old.get());
    if (!current) return false;  // rewriting it would lose what it holds
    content = std::move(*current);
  } else {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return false;  // a missing folder among others
  }

  static std::atomic<unsigned> counter{0};
  const std::wstring temp = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L".tmp";
  Handle out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return false;
  bool ok = WriteAll(out.get(), update(content)) && ::FlushFileBuffers(out.get());
  ok = out.Close() && ok;
  // ReplaceFileW keeps the old file's attributes and security; a new file is simply moved.
  if (ok) {
    ok = attributes != INVALID_FILE_ATTRIBUTES
             ? ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
             : ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) ::DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace inistore
