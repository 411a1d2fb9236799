// A program as a POSIX child process (see child_process.h): posix_spawn, and
// its output through pipes read with poll() up to a deadline.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "testkit/child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Gives poll its timeout, never negative: a deadline already passed gives 0, so poll only checks
// without waiting.
int MillisLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void CloseBoth(int (&fds)[2]) {
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, ChildProcessOptions options)
    : options_(std::move(options)) {
  const std::string path = ProgramPath();
  int out[2];
  int err[2] = {-1, -1};
  // O_CLOEXEC keeps these pipe ends out of the child; the dup2 actions onto 1 and 2 still give it
  // its own copies, which do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    startError_ = "pipe failed";
    return;
  }
  if (options_.captureErrors && pipe2(err, O_CLOEXEC) != 0) {
    CloseBoth(out);
    startError_ = "pipe failed";
    return;
  }
  std::vector<std::string> all{path};
  if (options_.freePort) all.insert(all.end(), {"--port", "0"});
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options_.captureErrors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends are closed here so that, once the child exits, read sees end of file instead of
  // waiting out the deadline.
  close(out[1]);
  out_ = out[0];
  if (options_.captureErrors) {
    close(err[1]);
    err_ = err[0];
  }
  // After a failed spawn the pid is not usable, so it is reset; reads on the open read ends then
  // find end of file at once, since no writer holds them.
  if (rc != 0) {
    pid_ = -1;
    startError_ = "cannot start " + path + ": " + std::generic_category().message(rc);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, options_.stopSignal);
    // The status_ check keeps a child that a signal ended, which WaitExit has already reaped, from
    // being signalled again.
    if (options_.stopSignal != SIGKILL && !WaitExit() && !status_) kill(pid_, SIGKILL);
    int status = 0;
    // The blocking waitpid reaps the child so none is left behind; it repeats only when a signal
    // interrupts it.
    while (!status_ && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool ChildProcess::Started() const { return pid_ > 0; }

bool ChildProcess::ReadSome(bool errors, std::string& into, Clock::time_point deadline) {
  const int fd = errors ? err_ : out_;
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, MillisLeft(deadline));
  // An interrupted poll counts as progress, so the caller loops again with the same deadline.
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return false;
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // A read of 0 bytes means the child has closed its end.
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void ChildProcess::Signal(int sig) const {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds patience) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + patience;
  while (!status_) {
    int status = 0;
    // Polled without blocking every 10 ms until the child is reaped or patience runs out; later
    // calls reuse status_.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
    } else if (r < 0 && errno != EINTR) {
      return std::nullopt;
    } else if (Clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A child ended by a signal keeps its status_ but reports no exit code.
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}
