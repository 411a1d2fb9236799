// libFuzzer target for the --hosts file of brelvin-upload (and each --host entry).
//
// Input: two bytes give the default port (0 taken as 23), the rest is the file's text.
// Properties (any violation aborts):
//   1. nothing crashes; a list that cannot be used raises EUsage naming the file, and
//      nothing else is ever thrown;
//   2. every board read has a host without blanks and a port from 1 to 65535, and there is
//      at most one board a line (lines end with LF, CR LF or a lone CR);
//   3. every board's name (HOST:PORT, as shown in the output) reads back, as a --host
//      entry and as a line of a list, to the same host and port, whatever the default.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/fleet.h"
#include "cli/options.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int defaultPort = data[0] * 256 + data[1];
  if (defaultPort == 0) defaultPort = 23;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<BoardAddress> boards;
  try {
    boards = ParseHostsFile(text, defaultPort, "list.txt");
  } catch (const EUsage& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("list.txt", 0) == 0);
    return 0;
  }
  // Lines end with LF, CR LF or a lone CR.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  FUZZ_CHECK(!boards.empty() && boards.size() <= lines);
  for (const BoardAddress& b : boards) {
    FUZZ_CHECK(!b.host.empty() && b.host.find_first_of(" \t") == std::string::npos);
    FUZZ_CHECK(b.port >= 1 && b.port <= 65535);
    const int otherDefault = b.port == 80 ? 81 : 80;
    const BoardAddress entry = ParseBoardAddress(b.Name(), otherDefault, "--host");
    FUZZ_CHECK(entry.host == b.host && entry.port == b.port);
    const std::vector<BoardAddress> line = ParseHostsFile(b.Name() + "\n", otherDefault, "again");
    FUZZ_CHECK(line.size() == 1 && line[0].host == b.host && line[0].port == b.port);
  }
  return 0;
}
