// A program as a Windows child process (see child_process.h). Its output
// comes through anonymous pipes, read without blocking past a deadline by looking at what
// the pipe holds. Windows has no signals to send: SIGKILL terminates the process, and the
// tests that need SIGINT or SIGTERM skip on Windows.
#include <windows.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/fileio/utf16_win.h"
#include "testkit/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

// One argument of a command line, quoted the way the C runtime reads it back.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// A pipe whose write end the child inherits and whose read end stays here.
bool MakePipe(HANDLE& readEnd, HANDLE& writeEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, ChildProcessOptions options)
    : options_(std::move(options)) {
  const std::string path = ProgramPath();
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!MakePipe(outRead, outWrite) || (options_.captureErrors && !MakePipe(errRead, errWrite))) {
    startError_ = "pipe failed";
    for (HANDLE h : {outRead, outWrite}) {
      if (h != nullptr) ::CloseHandle(h);
    }
    return;
  }
  std::string commandLine = Quoted(path);
  if (options_.freePort) commandLine += " --port 0";
  for (const std::string& a : args) commandLine += " " + Quoted(a);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = options_.captureErrors ? errWrite : ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  std::wstring wideLine = WideName(commandLine);
  const BOOL started = ::CreateProcessW(WideName(path).c_str(), wideLine.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(outWrite);
  out_ = outRead;
  if (options_.captureErrors) {
    ::CloseHandle(errWrite);
    err_ = errRead;
  }
  if (!started) {
    startError_ = "cannot start " + path + ": error " + std::to_string(error);
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    if (!status_) {
      ::TerminateProcess(H(process_), 1);
      ::WaitForSingleObject(H(process_), INFINITE);
    }
    ::CloseHandle(H(process_));
  }
  if (out_ != nullptr) ::CloseHandle(H(out_));
  if (err_ != nullptr) ::CloseHandle(H(err_));
}

bool ChildProcess::Started() const { return process_ != nullptr; }

bool ChildProcess::ReadSome(bool errors, std::string& into, Clock::time_point deadline) {
  const HANDLE pipe = H(errors ? err_ : out_);
  if (pipe == nullptr) return false;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // ended
    if (available > 0) break;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  char buffer[1024];
  DWORD got = 0;
  if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
  // The program's text output ends its lines with CR LF here: the CRs are dropped.
  std::string chunk(buffer, got);
  chunk.erase(std::remove(chunk.begin(), chunk.end(), '\r'), chunk.end());
  into += chunk;
  return true;
}

void ChildProcess::Signal(int sig) const {
  if (process_ != nullptr && !status_ && sig == SIGKILL) ::TerminateProcess(H(process_), 1);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds patience) {
  if (process_ == nullptr) return std::nullopt;
  if (!status_) {
    const auto ms = std::max<long long>(patience.count(), 0);
    if (::WaitForSingleObject(H(process_), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(H(process_), &code);
    status_ = static_cast<int>(code);
  }
  return *status_;
}
