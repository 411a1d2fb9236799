/*
 * Parses board-sim's command line from a single option table: each entry pairs its help entry with
 * a lambda that stores the value into Options, and the same table feeds --help, OptionDocs and the
 * bash completion script. ParseCommandLine hands the table to the shared reader, then CheckBoards
 * tests the rules that need every option at once. These checks are skipped for --help and
 * --version. BoardOptions later derives each board's own Options from that parsed whole: its port
 * offset, its image file under --image-dir, and the fault options cleared for boards outside
 * --fault-boards.
 */
#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace boardsim {

namespace {

// The --help text before the option list, and after it.
const char* const kHelpIntro = R"(
A simulated "Brelvin Web Server" board for trying the upload tool without hardware.
It accepts one TCP connection at a time, waits for the start command "PRG\r", then
echoes every byte it receives (a byte 0xFF as the pair 0xFF 0xFF) and keeps those
bytes as its EEPROM image. When listening it prints one line:
  board-sim listening on ADDRESS:PORT
and when each connection ends one line such as:
  connection 1: prg=yes received=19 stored=19 result=closed
(with "beyond-eeprom=N" when bytes did not fit, "commands=N" when the client sent
Telnet commands; results: closed, reset, send-failed, board-closed, board-reset,
stopped).

)";

const char* const kHelpOutro =
    R"(How the stream is read: before "PRG\r" the client's bytes are Telnet (commands
are removed, IAC IAC is a byte 255) and the board looks for the four bytes
"PRG\r" anywhere in the data, ignoring what comes before them. After "PRG\r"
every byte is payload, a single 0xFF included, except while the board still
waits for replies to commands it sent (--negotiate, --negotiate-every): then an
IAC starts a reply. The first plain payload byte ends that wait, since a client
sends its next byte only after answering; a client that never answers must
therefore not begin its payload with 0xFF.
)";

// Bounds both --boards and every number in --fault-boards, so a list can never name a board above
// 4096.
constexpr std::uint64_t kMaxBoards = 4096;
// Counts are capped at the 32-bit maximum even though the fields holding them are size_t.
constexpr std::uint64_t kCountMax = std::numeric_limits<std::uint32_t>::max();

// True only when the whole text is a decimal number no larger than max. from_chars stops at the
// first non-digit, so the end check rejects "12x". An overflow makes ec nonzero, and a leading
// sign is not accepted for an unsigned type.
bool ToNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// Gives -1 for any character that is not a hex digit, which Unescape treats as a bad escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the escapes of --greeting into bytes.
bool Unescape(std::string_view text, Bytes& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // A backslash as the last character has nothing to escape and fails.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        // Two hex digits must follow the 'x'. For "\x4" the text has size 3 and i is 1, so i+2 is
        // 3, which is not less than 3, and the call fails.
        if (i + 2 >= text.size()) return false;
        int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // For example "\x41" gives 4*16+1 = 65.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Steps over both digits here; the loop's ++i then moves past the last one.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// A number from 0 to `max`.
template <class Target>
Target Number(const OptionUse& use, std::uint64_t max) {
  // Passes the bounds 0 and max to NumberValue, then casts; each caller picks a max that fits its
  // Target, such as 65535 for the int port.
  return static_cast<Target>(NumberValue(use, 0, max));
}

// A number from 1 to `max` ("--boards must be at least 1").
std::uint64_t Count(const OptionUse& use, std::uint64_t max) {
  const std::uint64_t count = NumberValue(use, 0, max);
  // Zero is rejected here rather than through NumberValue's lower bound, so the message says "at
  // least 1".
  if (count == 0) throw EUsage(use.name + " must be at least 1");
  return count;
}

Bytes Greeting(const OptionUse& use) {
  Bytes greeting;
  if (!Unescape(use.value, greeting)) {
    throw EUsage("--greeting: bad escape in '" + use.value + "' (use \\r \\n \\t \\\\ or \\xHH)");
  }
  return greeting;
}

// The board numbers of --fault-boards: "2,5-7" -> 2 5 6 7. False for anything else.
bool ParseFaultBoardNumbers(std::string_view text, std::vector<std::size_t>& out) {
  out.clear();
  while (!text.empty()) {
    // With no comma, substr(0, npos) takes the whole rest as the last item.
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    std::uint64_t first = 0, last = 0;
    // An empty first part fails, so "-3", ",2" and "" as an item are rejected; "1-2-3" fails on
    // its second part "2-3".
    if (!ToNumber(item.substr(0, dash), kMaxBoards, first)) return false;
    last = first;
    if (dash != std::string_view::npos && !ToNumber(item.substr(dash + 1), kMaxBoards, last)) {
      return false;
    }
    // Rejects board 0 and reversed ranges such as "7-5". "5-5" gives just 5.
    if (first == 0 || last < first) return false;
    // Duplicates are kept as given: "2,2-3" yields 2 2 3.
    for (std::uint64_t b = first; b <= last; ++b) out.push_back(b);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;  // a trailing comma
  }
  // An empty value never enters the loop and so returns false.
  return !out.empty();
}

std::vector<std::size_t> FaultBoards(const OptionUse& use) {
  std::vector<std::size_t> boards;
  if (!ParseFaultBoardNumbers(use.value, boards)) {
    throw EUsage("--fault-boards: '" + use.value + "' is not a list such as 2,5-7");
  }
  return boards;
}

// What only the whole command line can tell.
void CheckBoards(const Options& options) {
  // Runs after every option is read, so --boards may come before or after --image, --port or
  // --fault-boards.
  const std::size_t count = BoardCount(options);
  if (count > 1 && !options.imagePath.empty()) {
    throw EUsage("--image names one file: use --image-dir with --boards");
  }
  // Port 0 is skipped because each board then gets a free port. From --port 65530, 6 boards reach
  // 65535 and pass, while 10 boards reach 65539 and fail.
  if (options.port != 0 && static_cast<std::size_t>(options.port) + count - 1 > 65535) {
    throw EUsage("--boards " + std::to_string(count) + " from --port " +
                 std::to_string(options.port) + " goes beyond port 65535");
  }
  for (std::size_t b : options.faultBoards) {
    // Board numbers can only be checked here, since the count is known only once the whole line is
    // read.
    if (b > count) throw EUsage("--fault-boards: there is no board " + std::to_string(b));
  }
}

using SimOption = Option<Options>;
constexpr Completion kNone = Completion::Nothing;

// Every option of board-sim, in the order of --help.
const std::vector<SimOption>& Table() {
  // Built once on first use. The entries appear in --help in this order, and some help texts run
  // on into the next entry's: --listen's "unless" ends with --allow-non-loopback's "is given as
  // well". Reordering them breaks the sentence.
  static const std::vector<SimOption> table = {
      {{"port", 0, "N", kNone, "Listening", "TCP port (default 2323; 0 picks a free port)"},
       [](Options& o, const OptionUse& u) { o.port = Number<int>(u, 65535); }},
      {{"listen", 0, "ADDR", kNone, nullptr,
        "numeric address or \"localhost\" (default 127.0.0.1); only\n"
        "loopback addresses (127.0.0.0/8, ::1) are accepted unless"},
       [](Options& o, const OptionUse& u) { o.listen = u.value; }},
      {{"allow-non-loopback", 0, nullptr, kNone, nullptr, "is given as well"},
       [](Options& o, const OptionUse&) { o.allowNonLoopback = true; }},
      {{"max-connections", 0, "N", kNone, nullptr,
        "exit (status 0) once N connections have been served\n"
        "(default 0: serve until SIGINT or SIGTERM)"},
       [](Options& o, const OptionUse& u) {
         // 0 keeps the default of serving until stopped.
         o.maxConnections = Number<std::size_t>(u, kCountMax);
       }},
      {{"eeprom-kb", 0, "N", kNone, "The board",
        "EEPROM size in KB (default 8); bytes beyond it are echoed\nbut not stored"},
       [](Options& o, const OptionUse& u) { o.eepromBytes = Count(u, 65536) * 1024; }},
      {{"image", 0, "FILE", Completion::File, nullptr,
        "when a connection that sent \"PRG\\r\" ends, write the bytes\n"
        "received after \"PRG\\r\" (up to the EEPROM size) to FILE;\n"
        "a connection without \"PRG\\r\" leaves FILE alone"},
       [](Options& o, const OptionUse& u) { o.imagePath = u.value; }},
      {{"negotiate", 0, nullptr, kNone, "Telnet",
        "on connect send IAC WILL ECHO, IAC DO TERMINAL-TYPE,\n"
        "IAC SB TERMINAL-TYPE SEND IAC SE and IAC DO 31, and take\n"
        "the client's four replies out of the stream"},
       [](Options& o, const OptionUse&) { o.negotiate = true; }},
      {{"negotiate-only", 0, nullptr, kNone, nullptr,
        "the same as --negotiate: a board's Telnet commands carry\n"
        "no data, so the echoes are unchanged"},
       [](Options& o, const OptionUse&) { o.negotiate = true; }},
      {{"negotiate-every", 0, "N", kNone, nullptr,
        "send IAC WILL ECHO just before every N-th echo; the\n"
        "client's reply is due before its next byte"},
       [](Options& o, const OptionUse& u) {
         // 0 leaves the periodic IAC WILL ECHO off.
         o.negotiateEvery = Number<std::size_t>(u, kCountMax);
       }},
      {{"delay-ms", 0, "N", kNone, "Faults", "wait N ms before each echo"},
       [](Options& o, const OptionUse& u) { o.delayMs = Number<int>(u, 600000); }},
      {{"crlf", 0, nullptr, kNone, nullptr, "send \"\\r\\n\" after each echo, in the same send"},
       [](Options& o, const OptionUse&) { o.crlf = true; }},
      {{"crlf-separate", 0, nullptr, kNone, nullptr,
        "send \"\\r\\n\" after each echo in a separate send, 100 ms\n"
        "later (instead of --crlf when both are given)"},
       [](Options& o, const OptionUse&) { o.crlfSeparate = true; }},
      {{"greeting", 0, "TEXT", kNone, nullptr,
        "send TEXT on connect; \\r \\n \\t \\\\ and \\xHH are understood"},
       [](Options& o, const OptionUse& u) { o.greeting = Greeting(u); }},
      {{"silent-after", 0, "N", kNone, nullptr, "stop echoing after N payload bytes; keep reading"},
       [](Options& o, const OptionUse& u) { o.silentAfter = Number<std::size_t>(u, kCountMax); }},
      {{"close-after", 0, "N", kNone, nullptr,
        "close the connection after the N-th payload byte's echo\n"
        "(0: as soon as \"PRG\\r\" arrives)"},
       [](Options& o, const OptionUse& u) { o.closeAfter = Number<std::size_t>(u, kCountMax); }},
      {{"reset-after", 0, "N", kNone, nullptr, "the same, but reset the connection (RST)"},
       [](Options& o, const OptionUse& u) { o.resetAfter = Number<std::size_t>(u, kCountMax); }},
      {{"boards", 0, "N", kNone, "Many boards",
        "run N boards at once (1 to 4096), each on its own port:\n"
        "free ports with --port 0, else PORT, PORT+1, ...; one\n"
        "\"board-sim listening on\" line per board, in board order,\n"
        "and each connection's line starts with \"board K \"\n"
        "(K from 1); --max-connections counts per board"},
       [](Options& o, const OptionUse& u) {
         // Count rejects an explicit --boards 0, although the default 0 stands for the single
         // board without board numbers.
         o.boards = static_cast<std::size_t>(Count(u, kMaxBoards));
       }},
      {{"image-dir", 0, "DIR", Completion::Folder, nullptr,
        "each board K writes its image to DIR/board-K.bin (instead\n"
        "of --image, which is for a single board)"},
       [](Options& o, const OptionUse& u) { o.imageDir = u.value; }},
      {{"fault-boards", 0, "LIST", kNone, nullptr,
        "the fault options apply to these boards only (default:\n"
        "all); LIST is numbers and ranges, e.g. 2,5-7"},
       [](Options& o, const OptionUse& u) { o.faultBoards = FaultBoards(u); }},
      {{"help", 0, nullptr, kNone, "", "print this text"},
       [](Options& o, const OptionUse&) { o.help = true; }},
      {{"version", 0, nullptr, kNone, nullptr, "print the version"},
       [](Options& o, const OptionUse&) { o.version = true; }},
  };
  return table;
}

}  // namespace

Options BoardOptions(const Options& all, std::size_t number) {
  Options board = all;
  // Number is 1-based: from port 2323, board 3 listens on 2325. Port 0 stays 0 so each board picks
  // its own free port.
  if (all.port != 0) board.port = all.port + static_cast<int>(number) - 1;
  // --image-dir replaces imagePath; for DIR "out", board 2 writes "out/board-2.bin".
  if (!all.imageDir.empty())
    board.imagePath = all.imageDir + "/board-" + std::to_string(number) + ".bin";
  // An empty list makes every board faulty.
  const bool faulty =
      all.faultBoards.empty() ||
      std::find(all.faultBoards.begin(), all.faultBoards.end(), number) != all.faultBoards.end();
  // Only the fault options are cleared; negotiation, EEPROM size and connection limits stay the
  // same on every board.
  if (!faulty) {
    board.delayMs = 0;
    board.crlf = board.crlfSeparate = false;
    board.greeting.clear();
    board.silentAfter = board.closeAfter = board.resetAfter = std::nullopt;
  }
  return board;
}

Options ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  ReadCommandLine(Table(), args, options, Operands::None);
  // Help and version skip the combination checks, so "--help --image x --boards 2" still prints
  // the help.
  if (!options.help && !options.version) CheckBoards(options);
  return options;
}

std::vector<OptionDoc> OptionDocs() { return DocsOf(Table()); }

// Built from the same table as --help, so completion and help list the same options.
std::string BashCompletionScript() { return BashCompletion(kInstalledName, OptionDocs(), false); }

std::string HelpText(const std::string& program) {
  // kHelpIntro begins and ends with a newline, which leaves a blank line after the usage line and
  // before the option list.
  return "Usage: " + program + " [options]\n" + kHelpIntro + OptionList(OptionDocs()) + "\n" +
         kHelpOutro;
}

}  // namespace boardsim
