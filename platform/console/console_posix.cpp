// The console layer on POSIX: isatty, the TIOCGWINSZ window size, /proc/self/exe, and
// SIGINT/SIGTERM turned into calls on a watcher thread through a pipe (the handler only
// writes one byte, which is safe inside a signal handler).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "platform/console/console.h"

namespace {

int DescriptorOf(StdStream stream) {
  return stream == StdStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

// The signal handler writes kStopByte. Only the destructor writes kQuitByte, which ends the
// watcher thread.
constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';
constexpr int kSignals[] = {SIGINT, SIGTERM};

// The write end of the watcher's pipe, for the signal handler; -1 when there is no watcher.
std::atomic<int> g_watcherPipe{-1};

// errno is saved and restored because write may change it under the code the signal interrupted.
// The write's result is ignored.
extern "C" void OnStopSignal(int) {
  const int savedErrno = errno;
  const int fd = g_watcherPipe.load();
  if (fd >= 0) {
    const char byte = kStopByte;
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

bool IsTerminal(StdStream stream) { return isatty(DescriptorOf(stream)) == 1; }

int TerminalColumns(StdStream stream) {
  winsize size{};
  // Fails, giving 0, when the descriptor is not a terminal.
  if (ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string ExecutableFolder() {
  std::string path(4096, '\0');
  // readlink does not terminate the text. A length that fills the whole buffer may be cut off, so
  // it gives "" just like a failure.
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  // A program directly in the root folder gets "/" rather than an empty string.
  return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

struct StopRequestWatcher::State {
  int pipe[2] = {-1, -1};
  // The handlers that were in place before, which the destructor puts back.
  struct sigaction previous[2] = {};
  std::thread thread;
};

StopRequestWatcher::StopRequestWatcher(std::function<void()> onStop)
    : state_(std::make_unique<State>()) {
  // A published pipe end marks that a watcher already exists.
  if (g_watcherPipe.load() >= 0) throw std::logic_error("a stop request watcher exists already");
  // O_CLOEXEC keeps the pipe out of programs this process executes.
  if (pipe2(state_->pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  const int readEnd = state_->pipe[0];
  state_->thread = std::thread([readEnd, onStop = std::move(onStop)] {
    for (;;) {
      char byte = 0;
      const ssize_t got = read(readEnd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      // End of file, a read error or the quit byte ends the thread. Any other byte counts as one
      // stop request.
      if (got <= 0 || byte == kQuitByte) return;
      onStop();
    }
  });
  // The pipe is published before the handlers are installed, so a signal they catch always finds a
  // pipe to write to.
  g_watcherPipe.store(state_->pipe[1]);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &state_->previous[i]);
}

StopRequestWatcher::~StopRequestWatcher() {
  // The handlers are restored and the pipe unpublished first, so no later signal writes into a
  // pipe that is about to close.
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &state_->previous[i], nullptr);
  g_watcherPipe.store(-1);
  const char byte = kQuitByte;
  while (write(state_->pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // The pipe ends are closed only after the thread has returned from its last read.
  state_->thread.join();
  close(state_->pipe[0]);
  close(state_->pipe[1]);
}
