// upload-bench: how fast the upload moves bytes to a board, and what it costs while it waits.
//
// Starts board-sim on 127.0.0.1 (a free port) and
//  1. uploads a payload (64 KiB by default) through the real transfer and the real Telnet
//     component, then does the same byte-by-byte echo exchange with a bare blocking socket
//     client, and prints both rates, their ratio and the CPU time the tool used;
//  2. uploads a few hundred bytes to a slow board (board-sim --delay-ms 2) and prints the
//     CPU time the tool used as a share of the wall time;
//  3. when the window is built, does the same through the real window for a board without
//     delay and boards with 1 ms and 2 ms before each echo (window_rows.cpp).
// Both clients use the system's default send coalescing (no TCP_NODELAY), as the tool does.
// With --fleet first it measures many boards at once instead (bench/fleet.cpp).
// It only prints; nothing here passes or fails on a figure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/fleet.h"
#include "platform/bytes.h"
#include "platform/options/option_reader.h"
#include "platform/thread/loop_thread.h"
#include "testkit/text_payload.h"
#include "version.h"
#if BRELVIN_BENCH_WINDOW
#include "bench/window_rows.h"
#endif

namespace {

std::string BoardSimNextToMe() {
  std::error_code ec;
  const auto me = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("board-sim") : (me.parent_path() / "board-sim").string();
}

struct BenchOptions {
  std::string boardSim = BoardSimNextToMe();
  std::size_t bytes = 64 * 1024;
  std::size_t slowBytes = 500;
  int delayMs = 2;
  bool rawNoDelay = false;
  int negotiateEvery = 0;
  std::size_t windowBytes = 2000;
  bool window = true;
  bool windowOnly = false;
  bool help = false;
  bool version = false;
};

constexpr std::uint64_t kMaxBytes = 64 << 20;

std::size_t ByteCount(const OptionUse& use) {
  return static_cast<std::size_t>(NumberValue(use, 2, kMaxBytes));
}

// Every option of upload-bench (without --fleet), in the order of --help.
const std::vector<Option<BenchOptions>>& Table() {
  static const std::vector<Option<BenchOptions>> table = {
      {{"board-sim", 0, "PATH", Completion::File, "",
        "the board-sim program (default: board-sim next to\nupload-bench)"},
       [](BenchOptions& o, const OptionUse& u) { o.boardSim = u.value; }},
      {{"bytes", 0, "N", Completion::Nothing, nullptr,
        "payload for the rate comparison (default 65536)"},
       [](BenchOptions& o, const OptionUse& u) { o.bytes = ByteCount(u); }},
      {{"slow-bytes", 0, "N", Completion::Nothing, nullptr,
        "payload for the slow board (default 500)"},
       [](BenchOptions& o, const OptionUse& u) { o.slowBytes = ByteCount(u); }},
      {{"delay-ms", 0, "N", Completion::Nothing, nullptr,
        "the slow board's pause before each echo (default 2)"},
       [](BenchOptions& o, const OptionUse& u) {
         o.delayMs = static_cast<int>(NumberValue(u, 0, 600000));
       }},
      {{"raw-nodelay", 0, nullptr, Completion::Nothing, nullptr,
        "set TCP_NODELAY on the bare client (the tool never does)"},
       [](BenchOptions& o, const OptionUse&) { o.rawNoDelay = true; }},
      {{"negotiate-every", 0, "N", Completion::Nothing, nullptr,
        "also upload --slow-bytes bytes to a board that sends\n"
        "IAC WILL ECHO before every N-th echo (the tool's reply\n"
        "then precedes its next byte)"},
       [](BenchOptions& o, const OptionUse& u) {
         o.negotiateEvery = static_cast<int>(NumberValue(u, 0, 1000000));
       }},
      {{"window-bytes", 0, "N", Completion::Nothing, nullptr,
        "payload for the window's rows with 1 ms and 2 ms per\necho (default 2000)"},
       [](BenchOptions& o, const OptionUse& u) { o.windowBytes = ByteCount(u); }},
      {{"no-window", 0, nullptr, Completion::Nothing, nullptr, "leave out the window's rows"},
       [](BenchOptions& o, const OptionUse&) { o.window = false; }},
      {{"window-only", 0, nullptr, Completion::Nothing, nullptr,
        "only the window's uploads, without the comparisons (for\na profiler)"},
       [](BenchOptions& o, const OptionUse&) { o.windowOnly = true; }},
      {{"help", 0, nullptr, Completion::Nothing, nullptr, "print the help and exit"},
       [](BenchOptions& o, const OptionUse&) { o.help = true; }},
      {{"version", 0, nullptr, Completion::Nothing, nullptr, "print the version and exit"},
       [](BenchOptions& o, const OptionUse&) { o.version = true; }},
  };
  return table;
}

std::string HelpText() {
  return "Usage: upload-bench [OPTION]...\n"
         "  or:  upload-bench --fleet [OPTION]...\n"
         "Measures the upload against board-sim on loopback: the tool against a bare client,\n"
         "a slow board, and the real window when it is built; with --fleet, many boards at\n"
         "once. It only prints figures.\n\n" +
         OptionList(DocsOf(Table())) + "\n" + FleetHelp();
}

// A figure could not be measured: the text says why; upload-bench prints it and fails.
class EBenchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The EEPROM size board-sim needs for `bytes`, as its --eeprom-kb value.
std::string EepromKbFor(std::size_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// Step 1: the tool and a bare socket client upload the same payload to one board; prints
// both rates, their ratio and the CPU time. Returns the tool's figures.
RunFigures CompareWithRawClient(const BenchOptions& options) {
  const Bytes payload = TextPayload(options.bytes);
  BoardSim board(options.boardSim, {"--eeprom-kb", EepromKbFor(options.bytes)});

  RunFigures tool = UploadWithTool(board.port(), payload);
  const std::string toolLine = board.ReadLine();
  const RunFigures raw = UploadWithRawSocket(board.port(), payload, options.rawNoDelay);
  const std::string rawLine = board.ReadLine();
  if (!tool.ok || !raw.ok) {
    throw EBenchFailure("upload failed: tool " + std::string(tool.ok ? "ok" : "FAILED") + " (" +
                        tool.note + ") [" + toolLine + "]; raw " + (raw.ok ? "ok" : "FAILED") +
                        " [" + rawLine + "]");
  }
  const double n = static_cast<double>(payload.size());
  const double toolRate = n / tool.wallSeconds;
  const double rawRate = n / raw.wallSeconds;
  std::printf(
      "payload: %zu bytes, each sent after the previous one's echo (connect, \"PRG\\r\", 100 ms "
      "pause included)\n",
      payload.size());
  std::printf("tool (RunTransfer + TTelnet): %.3f s wall, %.0f bytes/s, %.1f us per byte\n",
              tool.wallSeconds, toolRate, 1e6 * tool.wallSeconds / n);
  std::printf("raw blocking socket client%s:   %.3f s wall, %.0f bytes/s, %.1f us per byte\n",
              options.rawNoDelay ? " (TCP_NODELAY)" : "", raw.wallSeconds, rawRate,
              1e6 * raw.wallSeconds / n);
  std::printf("ratio tool/raw: %.2f\n", toolRate / rawRate);
  std::printf(
      "tool CPU for %zu bytes: %.3f s (%.1f us per byte, %.0f%% of one core over its wall "
      "time)\n",
      payload.size(), tool.cpuSeconds, 1e6 * tool.cpuSeconds / n,
      100.0 * tool.cpuSeconds / tool.wallSeconds);
  std::printf("raw client CPU for %zu bytes: %.3f s\n", payload.size(), raw.cpuSeconds);
  return tool;
}

// Step 2: the tool's CPU time as a share of the wall time against a board that delays
// each echo.
void MeasureSlowBoard(const BenchOptions& options) {
  const Bytes payload = TextPayload(options.slowBytes);
  BoardSim board(options.boardSim, {"--delay-ms", std::to_string(options.delayMs), "--eeprom-kb",
                                    EepromKbFor(options.slowBytes)});
  const RunFigures slow = UploadWithTool(board.port(), payload);
  if (!slow.ok)
    throw EBenchFailure("slow upload failed: " + slow.note + " [" + board.ReadLine() + "]");
  const double n = static_cast<double>(payload.size());
  std::printf(
      "slow board (--delay-ms %d), %zu bytes: %.3f s wall (%.2f ms per byte), %.4f s CPU (%.1f "
      "us per byte)"
      " = %.2f%% of one core\n",
      options.delayMs, payload.size(), slow.wallSeconds, 1e3 * slow.wallSeconds / n,
      slow.cpuSeconds, 1e6 * slow.cpuSeconds / n, 100.0 * slow.cpuSeconds / slow.wallSeconds);
}

// Step 3 (with --negotiate-every): what a negotiation in the middle of the upload costs,
// against `plain`, the tool's figures of step 1.
void MeasureNegotiatingBoard(const BenchOptions& options, const RunFigures& plain) {
  const Bytes payload = TextPayload(options.slowBytes);
  BoardSim board(options.boardSim, {"--negotiate-every", std::to_string(options.negotiateEvery),
                                    "--eeprom-kb", EepromKbFor(options.slowBytes)});
  const RunFigures nego = UploadWithTool(board.port(), payload);
  if (!nego.ok) {
    throw EBenchFailure("negotiating upload failed: " + nego.note + " [" + board.ReadLine() + "]");
  }
  const double n = static_cast<double>(payload.size());
  const double rounds = std::floor(n / options.negotiateEvery);
  const double plainPerByte = plain.wallSeconds / static_cast<double>(options.bytes);
  std::printf(
      "board negotiating before every %d-th echo, %zu bytes: %.3f s wall, about %.1f ms more "
      "per"
      " negotiation than a plain exchange\n",
      options.negotiateEvery, payload.size(), nego.wallSeconds,
      rounds > 0 ? 1e3 * (nego.wallSeconds - plainPerByte * n) / rounds : 0.0);
}

// Step 4: the rows of the real window, when it is built (the tail of the run, or all of it
// with --window-only). False when they failed.
bool MeasureWindow(int argc, char** argv, const BenchOptions& options) {
#if BRELVIN_BENCH_WINDOW
  return PrintWindowRows(argc, argv,
                         {.boardSim = options.boardSim,
                          .fastBytes = options.bytes,
                          .slowBytes = options.windowBytes,
                          .rawNoDelay = options.rawNoDelay,
                          .windowOnly = options.windowOnly});
#else
  (void)argc;
  (void)argv;
  std::printf("window rows: not built (BRELVIN_BUILD_APP=OFF)\n");
  return !options.windowOnly;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ArgumentsOf(argc, argv);
  BenchOptions options;
  FleetOptions fleet;
  const bool fleetMode = !args.empty() && args[0] == "--fleet";
  try {
    if (fleetMode) {
      fleet = ParseFleetArguments({args.begin() + 1, args.end()}, BoardSimNextToMe());
      options.help = fleet.help;
    } else {
      ReadCommandLine(Table(), args, options, Operands::None);
    }
  } catch (const EUsage& e) {
    std::fprintf(stderr, "upload-bench: %s (see --help)\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("upload-bench %s\n", kBrelvinVersion);
    return 0;
  }
  if (fleetMode) return MeasureFleets(fleet);
  mainthread::Register();
  try {
    if (options.windowOnly) return MeasureWindow(argc, argv, options) ? 0 : 1;
    const RunFigures tool = CompareWithRawClient(options);
    MeasureSlowBoard(options);
    if (options.negotiateEvery > 0) MeasureNegotiatingBoard(options, tool);
    if (options.window && !MeasureWindow(argc, argv, options)) return 1;
  } catch (const EBenchFailure& e) {
    std::printf("%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::printf("upload-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
