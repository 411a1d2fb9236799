// PtyProcess on POSIX: posix_openpt, a child in a session of its own with the terminal as
// its controlling terminal, and poll() on the master side.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/pty/pty_process.h"

struct PtyProcess::State {
  int master = -1;
  pid_t pid = -1;
  std::optional<int> status;  // waitpid's status once waited for
  std::string output;
};

PtyProcess::PtyProcess(const std::string& path, const std::vector<std::string>& args, int columns)
    : state_(std::make_unique<State>()) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  // ptsname's buffer is shared; only the test that starts a program on a terminal calls this,
  // on one thread.
  const char* slavePath = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      (slavePath = ptsname(master)) == nullptr) {  // NOLINT(concurrency-mt-unsafe): see above
    close(master);
    return;
  }
  const std::string slaveName = slavePath;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    close(master);
    return;
  }
  if (pid == 0) {
    // The child: a new session whose controlling terminal is the slave side.
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) close(slave);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  state_->master = master;
  state_->pid = pid;
}

PtyProcess::~PtyProcess() {
  if (state_->pid > 0 && !state_->status) {
    kill(state_->pid, SIGKILL);
    int status = 0;
    while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (state_->master >= 0) close(state_->master);
}

bool PtyProcess::Started() const { return state_->pid > 0; }

std::optional<int> PtyProcess::Finish(std::chrono::milliseconds patience) {
  if (state_->pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Read until the terminal reports that every slave side is closed (the program ended),
  // then collect its status.
  while (state_->master >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{state_->master, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(state_->master, buffer, sizeof buffer);
    if (got > 0) {
      state_->output.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: nobody holds the terminal open any more
    }
  }
  while (!state_->status) {
    int status = 0;
    const pid_t r = waitpid(state_->pid, &status, WNOHANG);
    if (r == state_->pid) {
      state_->status = status;
    } else if (r < 0 && errno != EINTR) {
      return std::nullopt;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    } else {
      usleep(10000);
    }
  }
  if (!WIFEXITED(*state_->status)) return std::nullopt;
  return WEXITSTATUS(*state_->status);
}

const std::string& PtyProcess::Output() const { return state_->output; }
