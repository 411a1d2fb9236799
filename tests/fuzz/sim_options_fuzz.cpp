// libFuzzer target for the command line of board-sim.
//
// Input: the arguments after the program name, separated by NUL bytes. Properties (any
// violation aborts):
//   1. nothing crashes; a command line that cannot be used raises EUsage with a message,
//      and nothing else is ever thrown;
//   2. what is accepted holds together: every board's port (each board takes the next
//      one) is at most 65535, the EEPROM is 1 to 65536 KB, one --image only for one board,
//      every fault board is one of the boards, and every board's options (BoardOptions)
//      keep the fault options only when it is a fault board;
//   3. the same arguments read the same way twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sim/options.h"

namespace {

using boardsim::Options;

// The options read, or none with the message in `error`.
std::optional<Options> Parse(const std::vector<std::string>& args, std::string& error) {
  try {
    return boardsim::ParseCommandLine(args);
  } catch (const EUsage& e) {
    error = e.what();
    return std::nullopt;
  }
}

bool Same(const Options& a, const Options& b) {
  return a.help == b.help && a.version == b.version && a.listen == b.listen &&
         a.allowNonLoopback == b.allowNonLoopback && a.port == b.port &&
         a.eepromBytes == b.eepromBytes && a.imagePath == b.imagePath &&
         a.maxConnections == b.maxConnections && a.negotiate == b.negotiate &&
         a.negotiateEvery == b.negotiateEvery && a.delayMs == b.delayMs && a.crlf == b.crlf &&
         a.crlfSeparate == b.crlfSeparate && a.greeting == b.greeting &&
         a.silentAfter == b.silentAfter && a.closeAfter == b.closeAfter &&
         a.resetAfter == b.resetAfter && a.boards == b.boards && a.imageDir == b.imageDir &&
         a.faultBoards == b.faultBoards;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzzsupport::ArgumentsFrom(data, size);

  std::string error;
  const std::optional<Options> read = Parse(args, error);
  std::string againError;
  const std::optional<Options> again = Parse(args, againError);
  FUZZ_CHECK(read.has_value() == again.has_value() && againError == error);
  if (!read) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(Same(*read, *again));
  const Options& o = *read;
  if (o.help || o.version) return 0;

  const std::size_t count = boardsim::BoardCount(o);
  FUZZ_CHECK(o.port >= 0 && o.port <= 65535);
  FUZZ_CHECK(o.eepromBytes >= 1024 && o.eepromBytes <= 65536u * 1024u);
  FUZZ_CHECK(count == 1 || o.imagePath.empty());
  for (const std::size_t b : o.faultBoards) FUZZ_CHECK(b >= 1 && b <= count);
  // The first and the last boards, and the fault boards (a few of them).
  std::vector<std::size_t> numbers{1, count};
  for (std::size_t i = 0; i < o.faultBoards.size() && i < 8; ++i)
    numbers.push_back(o.faultBoards[i]);
  for (const std::size_t n : numbers) {
    const Options b = boardsim::BoardOptions(o, n);
    FUZZ_CHECK(b.port >= 0 && b.port <= 65535);
    FUZZ_CHECK(o.port == 0 ? b.port == 0 : b.port == o.port + static_cast<int>(n) - 1);
    bool fault = o.faultBoards.empty();
    for (const std::size_t f : o.faultBoards) fault = fault || f == n;
    if (fault) {
      FUZZ_CHECK(b.delayMs == o.delayMs && b.greeting == o.greeting &&
                 b.closeAfter == o.closeAfter && b.resetAfter == o.resetAfter &&
                 b.silentAfter == o.silentAfter);
    } else {
      FUZZ_CHECK(b.delayMs == 0 && b.greeting.empty() && !b.closeAfter && !b.resetAfter &&
                 !b.silentAfter && !b.crlf && !b.crlfSeparate);
    }
    FUZZ_CHECK(b.eepromBytes == o.eepromBytes && b.negotiate == o.negotiate);
  }
  return 0;
}
