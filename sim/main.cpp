// board-sim: a simulated "Brelvin Web Server" board on loopback, for trying the upload
// tool without hardware, for the end-to-end tests and for the benchmark. See --help.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/fileio/fileio.h"
#include "platform/net/sockets.h"
#include "platform/tcp/tcp_client.h"
#include "sim/connection.h"
#include "sim/options.h"

namespace {

using boardsim::Options;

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

int Run(const Options& options) {
  net::Address address;
  if (!net::ParseNumericAddress(options.listen, options.port, address)) {
    std::fprintf(stderr, "board-sim: --listen '%s' is not a numeric address or localhost\n",
                 options.listen.c_str());
    return 2;
  }
  if (!address.loopback && !options.allowNonLoopback) {
    std::fprintf(stderr,
                 "board-sim: refusing to listen on %s: not a loopback address "
                 "(add --allow-non-loopback to do it anyway)\n",
                 options.listen.c_str());
    return 2;
  }
  // SIGINT and SIGTERM (Ctrl-C and the like on Windows) wake this; every wait of the program
  // watches it. It lives until the program ends.
  static const net::Waker stop;
  if (!stop.Valid() || !net::WakeOnStopRequest(stop)) {
    std::fprintf(stderr, "board-sim: cannot watch for stop requests\n");
    return 1;
  }

  int error = 0;
  const net::Handle listener = net::Listen(address, 8, error);
  if (listener == net::kNoHandle) {
    std::fprintf(stderr, "board-sim: cannot listen on %s:%d: socket error %d %s\n",
                 address.shown.c_str(), options.port, error, SocketErrorText(error).c_str());
    return 1;
  }
  PrintLine("board-sim listening on " + address.shown + ":" +
            std::to_string(net::LocalPort(listener)));

  std::size_t served = 0;
  while (options.maxConnections == 0 || served < options.maxConnections) {
    const net::Handle handles[2] = {listener, stop.ReadEnd()};
    bool ready[2];
    if (net::WaitReadable(handles, ready, 2, -1) < 0) {
      if (net::Interrupted(net::LastError())) continue;
      std::fprintf(stderr, "board-sim: waiting for a connection failed\n");
      break;
    }
    if (ready[1]) break;
    const net::Handle connection = net::Accept(listener);
    if (connection == net::kNoHandle) continue;  // it went away before it was taken
    net::SetNoDelay(connection);
    ++served;
    boardsim::ConnectionReport report =
        boardsim::ServeConnection(connection, options, stop.ReadEnd());

    if (report.prg && !options.imagePath.empty() && !WriteImage(options.imagePath, report.image)) {
      std::fprintf(stderr, "board-sim: cannot write the image to %s\n", options.imagePath.c_str());
    }
    std::string line = "connection " + std::to_string(served) +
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
  net::Close(listener);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  switch (boardsim::ParseOptions(argc, argv, options, error)) {
    case boardsim::ParseOutcome::Help: std::fputs(boardsim::Usage(), stdout); return 0;
    case boardsim::ParseOutcome::Error:
      std::fprintf(stderr, "board-sim: %s (see --help)\n", error.c_str());
      return 2;
    case boardsim::ParseOutcome::Run: break;
  }
  return Run(options);
}
