// board-sim: a simulated "Brelvin Web Server" board on loopback (or many of them, one thread
// each), for trying the upload tool without hardware, for the end-to-end tests and for the
// benchmark. See --help.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/connection.h"
#include "sim/options.h"
#include "version.h"

namespace {

using boardsim::Options;

// SIGINT and SIGTERM write a byte here; every wait of the program watches the read end.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &b, 1);
  errno = saved;
}

bool InstallSignals() {
  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) return false;
  std::signal(SIGPIPE, SIG_IGN);  // a write to a closed connection must not end the program
  return true;
}

// The listening address, checked before any socket exists.
struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool loopback = false;
  std::string shown;  // as printed: 127.0.0.1 or [::1]
};

bool ParseListenAddress(const std::string& text, int port, ListenAddress& out) {
  std::string numeric = text == "localhost" ? "127.0.0.1" : text;  // no name lookups
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v4;
    out.loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    out.shown = numeric;
    return true;
  }
  if (inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v6;
    out.loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    out.shown = "[" + numeric + "]";
    return true;
  }
  return false;
}

int PortOf(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Writes the image through a temporary file, so that a reader never sees half of it.
bool WriteImage(const std::string& path, const Bytes& image) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Lets the program hold `needed` descriptors when the system allows it (many boards).
void RaiseFileLimit(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// One simulated board: what it does, and the socket it listens on.
struct Board {
  std::size_t number = 0;  // from 1 with --boards; 0: the single board, no number printed
  Options options;
  ListenAddress address;
  int listener = -1;
};

// Opens the board's listening socket; on failure says why on standard error.
bool Listen(Board& board) {
  const Options& options = board.options;
  board.listener = socket(board.address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (board.listener < 0) {
    std::perror("board-sim: socket");
    return false;
  }
  int on = 1;
  setsockopt(board.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  SetNoDelay(board.listener);
  if (bind(board.listener, reinterpret_cast<sockaddr*>(&board.address.storage),
           board.address.length) != 0 ||
      listen(board.listener, 8) != 0) {
    std::fprintf(stderr, "board-sim: cannot listen on %s:%d: %s\n", board.address.shown.c_str(),
                 options.port, std::generic_category().message(errno).c_str());
    close(board.listener);
    board.listener = -1;
    return false;
  }
  return true;
}

// Serves the board's connections one after another until it has served its count or the
// program is asked to stop; closes its listening socket.
void Serve(const Board& board) {
  const Options& options = board.options;
  const std::string name = board.number == 0 ? "" : "board " + std::to_string(board.number) + " ";
  std::size_t served = 0;
  while (options.maxConnections == 0 || served < options.maxConnections) {
    pollfd fds[2] = {{board.listener, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("board-sim: poll");
      break;
    }
    if (fds[1].revents != 0) break;
    int fd = accept4(board.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the connection went away before it was taken, or EINTR
    SetNoDelay(fd);
    ++served;
    boardsim::ConnectionReport report = boardsim::ServeConnection(fd, options, g_stopPipe[0]);

    if (report.prg && !options.imagePath.empty() && !WriteImage(options.imagePath, report.image)) {
      std::fprintf(stderr, "board-sim: cannot write the image to %s\n", options.imagePath.c_str());
    }
    std::string line = name + "connection " + std::to_string(served) +
                       ": prg=" + (report.prg ? "yes" : "no") +
                       " received=" + std::to_string(report.received) +
                       " stored=" + std::to_string(report.image.size());
    if (report.received > report.image.size()) {
      line += " beyond-eeprom=" + std::to_string(report.received - report.image.size());
    }
    if (report.commands > 0) line += " commands=" + std::to_string(report.commands);
    line += std::string(" result=") + report.result;
    PrintLine(line);
    if (report.stopped) break;
  }
  close(board.listener);
}

int Run(const Options& options) {
  std::vector<Board> boards(boardsim::BoardCount(options));
  for (std::size_t i = 0; i < boards.size(); ++i) {
    boards[i].number = options.boards == 0 ? 0 : i + 1;
    boards[i].options = boardsim::BoardOptions(options, i + 1);
  }
  ListenAddress& first = boards.front().address;
  if (!ParseListenAddress(options.listen, options.port, first)) {
    std::fprintf(stderr, "board-sim: --listen '%s' is not a numeric address or localhost\n",
                 options.listen.c_str());
    return 2;
  }
  if (!first.loopback && !options.allowNonLoopback) {
    std::fprintf(stderr,
                 "board-sim: refusing to listen on %s: not a loopback address "
                 "(add --allow-non-loopback to do it anyway)\n",
                 options.listen.c_str());
    return 2;
  }
  if (!InstallSignals()) {
    std::perror("board-sim: signals");
    return 1;
  }
  // A listening socket and a connection per board, with room to spare.
  RaiseFileLimit(static_cast<rlim_t>(2 * boards.size() + 64));

  for (Board& board : boards) {
    ParseListenAddress(options.listen, board.options.port, board.address);
    if (!Listen(board)) {
      for (Board& opened : boards) {
        if (opened.listener >= 0) close(opened.listener);
      }
      return 1;
    }
  }
  for (const Board& board : boards) {
    PrintLine("board-sim listening on " + board.address.shown + ":" +
              std::to_string(PortOf(board.listener)));
  }

  if (boards.size() == 1) {
    Serve(boards.front());
    return 0;
  }
  std::vector<std::thread> threads;
  threads.reserve(boards.size());
  int status = 0;
  for (const Board& board : boards) {
    try {
      threads.emplace_back([&board] { Serve(board); });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "board-sim: cannot start board %zu: %s\n", board.number, e.what());
      OnStopSignal(SIGTERM);  // the boards already running stop as on a signal
      status = 1;
      break;
    }
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = threads.size(); status != 0 && i < boards.size(); ++i) {
    close(boards[i].listener);
  }
  return status;
}

// The help text under the name the program was started by: the build tree has board-sim, an
// installation brelvin-board-sim.
std::string HelpText(const char* argv0) {
  std::string text = boardsim::Usage();
  const std::string built = "Usage: board-sim ";
  std::string name = argv0 ? argv0 : "";
  name = name.substr(name.find_last_of('/') + 1);
  if (!name.empty() && text.rfind(built, 0) == 0) {
    text.replace(0, built.size(), "Usage: " + name + " ");
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  switch (boardsim::ParseOptions(argc, argv, options, error)) {
    case boardsim::ParseOutcome::Help: std::fputs(HelpText(argv[0]).c_str(), stdout); return 0;
    case boardsim::ParseOutcome::Version: std::printf("board-sim %s\n", kBrelvinVersion); return 0;
    case boardsim::ParseOutcome::Error:
      std::fprintf(stderr, "board-sim: %s (see --help)\n", error.c_str());
      return 2;
    case boardsim::ParseOutcome::Run: break;
  }
  return Run(options);
}
