#pragma once
// Command line of board-sim: what the simulated board does and which faults it shows.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/options/option_reader.h"

namespace boardsim {

struct Options {
  bool help = false;                 // --help: print the help and exit
  bool version = false;              // --version: print the version and exit
  std::string listen = "127.0.0.1";  // numeric address or "localhost"; loopback unless allowed
  bool allowNonLoopback = false;
  int port = 2323;  // 0: the system picks a free port
  std::size_t eepromBytes = 8 * 1024;
  std::string imagePath;                   // empty: the image is kept in memory only
  std::size_t maxConnections = 0;          // 0: serve connections until stopped
  bool negotiate = false;                  // Telnet negotiation on connect
  std::size_t negotiateEvery = 0;          // 0: off; else IAC WILL ECHO before every N-th echo
  int delayMs = 0;                         // pause before each echo
  bool crlf = false;                       // "\r\n" after each echo, in the same send
  bool crlfSeparate = false;               // "\r\n" after each echo, in a later send
  Bytes greeting;                          // data sent on connect (after the negotiation)
  std::optional<std::size_t> silentAfter;  // no echo after this many payload bytes
  std::optional<std::size_t> closeAfter;   // close after this many payload bytes
  std::optional<std::size_t> resetAfter;   // reset (RST) after this many payload bytes
  // Many boards at once: 0 is the one board of old (no board numbers in its output).
  std::size_t boards = 0;
  std::string imageDir;                  // each board's image as DIR/board-K.bin
  std::vector<std::size_t> faultBoards;  // the boards the fault options apply to; empty: all
};

// How many boards run: `boards`, or the single one.
inline std::size_t BoardCount(const Options& options) {
  return options.boards == 0 ? 1 : options.boards;
}

// What board `number` (1-based) does: the options with its own port and image file, and
// without the fault options when it is not one of the fault boards.
Options BoardOptions(const Options& all, std::size_t number);

// Reads the arguments (without the program name) with the shared option reader. Raises
// EUsage for an unknown option or argument, a missing or bad value, and options that do not
// go together (unless --help or --version).
Options ParseCommandLine(const std::vector<std::string>& args);

// Every option of board-sim, as --help lists them.
std::vector<OptionDoc> OptionDocs();

// The name an installation gives board-sim.
inline constexpr const char* kInstalledName = "brelvin-board-sim";

// The bash completion script of board-sim under its installed name, made from the same table.
std::string BashCompletionScript();

// The --help text, under the name `program` (board-sim in the build tree).
std::string HelpText(const std::string& program);

}  // namespace boardsim
