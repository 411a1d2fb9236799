// board-sim: a simulated "Brelvin Web Server" board on loopback (or many of them, one thread
// each), for trying the upload tool without hardware, for the end-to-end tests and for the
// benchmark. See --help.
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fileio/fileio.h"
#include "platform/net/sockets.h"
#include "platform/tcp/tcp_client.h"
#include "sim/connection.h"
#include "sim/options.h"
#include "version.h"

namespace {

using boardsim::Options;

// SIGINT and SIGTERM (on Windows Ctrl-C and the like) wake this, and so does a board that
// cannot start; every wait of the program watches it. It lives until the program ends.
const net::Waker& StopWaker() {
  static const net::Waker stop;
  return stop;
}

// Writes the image through a temporary file, so that a reader never sees half of it.
bool WriteImage(const std::string& path, const Bytes& image) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) return false;
  }
  return RenameOver(temporary, path);
}

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One simulated board: what it does, and the socket it listens on.
struct Board {
  std::size_t number = 0;  // from 1 with --boards; 0: the single board, no number printed
  Options options;
  net::Address address;
  net::Handle listener = net::kNoHandle;
};

// Opens the board's listening socket; on failure says why on standard error.
bool Listen(Board& board) {
  int error = 0;
  board.listener = net::Listen(board.address, 8, error);
  if (board.listener == net::kNoHandle) {
    std::fprintf(stderr, "board-sim: cannot listen on %s:%d: socket error %d %s\n",
                 board.address.shown.c_str(), board.options.port, error,
                 SocketErrorText(error).c_str());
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
    const net::Handle handles[2] = {board.listener, StopWaker().ReadEnd()};
    bool ready[2];
    if (net::WaitReadable(handles, ready, 2, -1) < 0) {
      if (net::Interrupted(net::LastError())) continue;
      std::fprintf(stderr, "board-sim: waiting for a connection failed\n");
      break;
    }
    if (ready[1]) break;
    const net::Handle connection = net::Accept(board.listener);
    if (connection == net::kNoHandle) continue;  // it went away before it was taken
    net::SetNoDelay(connection);
    ++served;
    boardsim::ConnectionReport report =
        boardsim::ServeConnection(connection, options, StopWaker().ReadEnd());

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
  net::Close(board.listener);
}

int Run(const Options& options) {
  std::vector<Board> boards(boardsim::BoardCount(options));
  for (std::size_t i = 0; i < boards.size(); ++i) {
    boards[i].number = options.boards == 0 ? 0 : i + 1;
    boards[i].options = boardsim::BoardOptions(options, i + 1);
  }
  net::Address& first = boards.front().address;
  if (!net::ParseNumericAddress(options.listen, options.port, first)) {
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
  if (!StopWaker().Valid() || !net::WakeOnStopRequest(StopWaker())) {
    std::fprintf(stderr, "board-sim: cannot watch for stop requests\n");
    return 1;
  }
  // A listening socket and a connection per board, with room to spare.
  net::RaiseHandleLimit(2 * boards.size() + 64);

  for (Board& board : boards) {
    net::ParseNumericAddress(options.listen, board.options.port, board.address);
    if (!Listen(board)) {
      for (Board& opened : boards) net::Close(opened.listener);
      return 1;
    }
  }
  for (const Board& board : boards) {
    PrintLine("board-sim listening on " + board.address.shown + ":" +
              std::to_string(net::LocalPort(board.listener)));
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
      StopWaker().Wake();  // the boards already running stop as on a signal
      status = 1;
      break;
    }
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = threads.size(); status != 0 && i < boards.size(); ++i) {
    net::Close(boards[i].listener);
  }
  return status;
}

// The name the program was started by: the build tree has board-sim, an installation
// brelvin-board-sim.
std::string ProgramName(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  name = name.substr(name.find_last_of('/') + 1);
  return name.empty() ? "board-sim" : name;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = boardsim::ParseCommandLine(ArgumentsOf(argc, argv));
  } catch (const EUsage& e) {
    std::fprintf(stderr, "board-sim: %s (see --help)\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(boardsim::HelpText(ProgramName(argv[0])).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("board-sim %s\n", kBrelvinVersion);
    return 0;
  }
  return Run(options);
}
