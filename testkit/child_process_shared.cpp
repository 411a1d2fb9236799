// What the POSIX and the Windows child process share: reading its lines and its output.
#include <utility>

#include "testkit/child_process.h"

using Clock = std::chrono::steady_clock;

namespace {
// The board-sim program of this build tree (set by the build).
constexpr const char* kBuiltBoardSim = BRELVIN_BOARD_SIM_PATH;

// PORT of "board-sim listening on 127.0.0.1:PORT"; -1 for any other line or none.
int ListeningPort(const std::optional<std::string>& line) {
  const std::string prefix = "board-sim listening on 127.0.0.1:";
  // rfind(prefix, 0) is a starts-with test; stoi then reads the leading digits, so
  // "...127.0.0.1:4711" gives 4711, and it throws when no digit follows.
  return line && line->rfind(prefix, 0) == 0 ? std::stoi(line->substr(prefix.size())) : -1;
}
}  // namespace

std::string ChildProcess::ProgramPath() const {
  return options_.program.empty() ? kBuiltBoardSim : options_.program;
}

int ChildProcess::Port() {
  // The line is read on the first call only; later calls return the cached port, even -1.
  if (!port_) {
    const auto line = ReadLine();
    listeningLine_ = line.value_or("(nothing)");
    port_ = ListeningPort(line);
  }
  return *port_;
}

std::vector<int> ChildProcess::Ports(std::size_t boards) {
  std::vector<int> ports;
  // The first port comes from Port()'s cached line and the rest from new lines; any other line or
  // a timeout empties the result, as does a boards of 0, which no count reaches.
  for (int port = Port(); port > 0; port = ListeningPort(ReadLine())) {
    ports.push_back(port);
    if (ports.size() == boards) return ports;
  }
  return {};
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // A complete buffered line is returned before reading more; text past its line feed stays in
    // outText_ for the next call.
    if (auto end = outText_.find('\n'); end != std::string::npos) {
      std::string line = outText_.substr(0, end);
      outText_.erase(0, end + 1);
      return line;
    }
    if (!ReadSome(false, outText_, deadline)) return std::nullopt;
  }
}

bool ChildProcess::WaitForErrorText(const std::string& text, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  // errText_ keeps everything read, so a text split across two reads is still found.
  while (errText_.find(text) == std::string::npos) {
    if (!ReadSome(true, errText_, deadline)) return false;
  }
  return true;
}

std::string ChildProcess::Errors() {
  // What WaitForErrorText collected comes first, then reads go on until end of pipe or patience.
  std::string text = std::exchange(errText_, {});
  const auto deadline = Clock::now() + options_.patience;
  while (ReadSome(true, text, deadline)) {
  }
  return text;
}

std::string ChildProcess::RestOfOutput() {
  const auto deadline = Clock::now() + options_.patience;
  while (ReadSome(false, outText_, deadline)) {
  }
  return std::exchange(outText_, {});
}
