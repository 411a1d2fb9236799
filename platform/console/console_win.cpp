// The console layer on Windows: the console mode of a standard handle, the console window's
// width, the module's file name, and Ctrl-C, Ctrl-Break and the console's close turned into
// calls. Windows runs a console control handler on a thread of its own (never inside a
// signal), so the handler calls the watcher directly.
#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/console/console.h"
#include "platform/fileio/utf16_win.h"

namespace {

HANDLE HandleOf(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The one watcher's call, guarded: the handler runs on a thread of the system's.
std::mutex g_mutex;
std::function<void()>* g_onStop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_onStop == nullptr) return FALSE;  // the next handler (the default one ends the program)
  (*g_onStop)();
  return TRUE;
}

}  // namespace

bool IsTerminal(StdStream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

int TerminalColumns(StdStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string ExecutableFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return "";
  path.resize(length);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "" : Utf8Name(path.substr(0, slash));
}

struct StopRequestWatcher::State {
  std::function<void()> onStop;
};

StopRequestWatcher::StopRequestWatcher(std::function<void()> onStop)
    : state_(std::make_unique<State>()) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_onStop != nullptr) throw std::logic_error("a stop request watcher exists already");
  state_->onStop = std::move(onStop);
  g_onStop = &state_->onStop;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequestWatcher::~StopRequestWatcher() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_onStop = nullptr;
}
