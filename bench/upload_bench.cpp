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
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/fleet.h"
#include "platform/bytes.h"
#include "platform/thread/loop_thread.h"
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

void Usage() {
  std::puts(
      "Usage: upload-bench [--board-sim PATH] [--bytes N] [--slow-bytes N] [--delay-ms N]\n"
      "                    [--raw-nodelay] [--negotiate-every N] [--window-bytes N]\n"
      "                    [--no-window | --window-only]\n"
      "  --board-sim PATH  the board-sim program (default: board-sim next to upload-bench)\n"
      "  --bytes N         payload for the rate comparison (default 65536)\n"
      "  --slow-bytes N    payload for the slow board (default 500)\n"
      "  --delay-ms N      the slow board's pause before each echo (default 2)\n"
      "  --raw-nodelay     set TCP_NODELAY on the bare client (the tool never does)\n"
      "  --negotiate-every N  also upload --slow-bytes bytes to a board that sends IAC WILL ECHO\n"
      "                    before every N-th echo (the tool's reply then precedes its next byte)\n"
      "  --window-bytes N  payload for the window's rows with 1 ms and 2 ms per echo (default "
      "2000)\n"
      "  --no-window       leave out the window's rows\n"
      "  --window-only     only the window's uploads, without the comparisons (for a profiler)\n"
      "  --version         print the version");
  std::puts(FleetUsage());
}

}  // namespace

int main(int argc, char** argv) {
  std::string boardSim = BoardSimNextToMe();
  if (argc > 1 && std::string(argv[1]) == "--fleet") return RunFleet(argc - 2, argv + 2, boardSim);
  std::size_t bytes = 64 * 1024;
  std::size_t slowBytes = 500;
  int delayMs = 2;
  bool rawNoDelay = false;
  int negotiateEvery = 0;
  std::size_t windowBytes = 2000;
  bool window = true;
  bool windowOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--board-sim" && hasValue) {
      boardSim = argv[++i];
    } else if (arg == "--bytes" && hasValue) {
      bytes = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--slow-bytes" && hasValue) {
      slowBytes = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--delay-ms" && hasValue) {
      delayMs = std::atoi(argv[++i]);
    } else if (arg == "--raw-nodelay") {
      rawNoDelay = true;
    } else if (arg == "--negotiate-every" && hasValue) {
      negotiateEvery = std::atoi(argv[++i]);
    } else if (arg == "--window-bytes" && hasValue) {
      windowBytes = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--no-window") {
      window = false;
    } else if (arg == "--window-only") {
      windowOnly = true;
    } else if (arg == "--version") {
      std::printf("upload-bench %s\n", kBrelvinVersion);
      return 0;
    } else {
      Usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  mainthread::Register();

  // The rows of the real window, when it is built (the tail of the run, or all of it).
  auto WindowRows = [&]() -> bool {
#if BRELVIN_BENCH_WINDOW
    return PrintWindowRows(argc, argv,
                           {.boardSim = boardSim,
                            .fastBytes = bytes,
                            .slowBytes = windowBytes,
                            .rawNoDelay = rawNoDelay,
                            .windowOnly = windowOnly});
#else
    (void)windowBytes;
    std::printf("window rows: not built (BRELVIN_BUILD_APP=OFF)\n");
    return !windowOnly;
#endif
  };

  try {
    if (windowOnly) return WindowRows() ? 0 : 1;
    const Bytes payload = Payload(bytes);
    const std::string eepromKb = std::to_string((bytes + 1023) / 1024);
    BoardSim board(boardSim, {"--eeprom-kb", eepromKb});

    const RunFigures tool = UploadWithTool(board.port(), payload);
    const std::string toolLine = board.ReadLine();
    const RunFigures raw = UploadWithRawSocket(board.port(), payload, rawNoDelay);
    const std::string rawLine = board.ReadLine();
    if (!tool.ok || !raw.ok) {
      std::printf("upload failed: tool %s (%s) [%s]; raw %s [%s]\n", tool.ok ? "ok" : "FAILED",
                  tool.note.c_str(), toolLine.c_str(), raw.ok ? "ok" : "FAILED", rawLine.c_str());
      return 1;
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
                rawNoDelay ? " (TCP_NODELAY)" : "", raw.wallSeconds, rawRate,
                1e6 * raw.wallSeconds / n);
    std::printf("ratio tool/raw: %.2f\n", toolRate / rawRate);
    std::printf(
        "tool CPU for %zu bytes: %.3f s (%.1f us per byte, %.0f%% of one core over its wall "
        "time)\n",
        payload.size(), tool.cpuSeconds, 1e6 * tool.cpuSeconds / n,
        100.0 * tool.cpuSeconds / tool.wallSeconds);
    std::printf("raw client CPU for %zu bytes: %.3f s\n", payload.size(), raw.cpuSeconds);

    const Bytes slowPayload = Payload(slowBytes);
    BoardSim slowBoard(boardSim, {"--delay-ms", std::to_string(delayMs), "--eeprom-kb",
                                  std::to_string((slowBytes + 1023) / 1024)});
    const RunFigures slow = UploadWithTool(slowBoard.port(), slowPayload);
    if (!slow.ok) {
      std::printf("slow upload failed: %s [%s]\n", slow.note.c_str(), slowBoard.ReadLine().c_str());
      return 1;
    }
    const double slowN = static_cast<double>(slowPayload.size());
    std::printf(
        "slow board (--delay-ms %d), %zu bytes: %.3f s wall (%.2f ms per byte), %.4f s CPU (%.1f "
        "us per byte)"
        " = %.2f%% of one core\n",
        delayMs, slowPayload.size(), slow.wallSeconds, 1e3 * slow.wallSeconds / slowN,
        slow.cpuSeconds, 1e6 * slow.cpuSeconds / slowN, 100.0 * slow.cpuSeconds / slow.wallSeconds);

    if (negotiateEvery > 0) {
      BoardSim negotiating(boardSim, {"--negotiate-every", std::to_string(negotiateEvery),
                                      "--eeprom-kb", std::to_string((slowBytes + 1023) / 1024)});
      const RunFigures nego = UploadWithTool(negotiating.port(), slowPayload);
      if (!nego.ok) {
        std::printf("negotiating upload failed: %s [%s]\n", nego.note.c_str(),
                    negotiating.ReadLine().c_str());
        return 1;
      }
      const double rounds = std::floor(slowN / negotiateEvery);
      const double plain = tool.wallSeconds / n;
      std::printf(
          "board negotiating before every %d-th echo, %zu bytes: %.3f s wall, about %.1f ms more "
          "per"
          " negotiation than a plain exchange\n",
          negotiateEvery, slowPayload.size(), nego.wallSeconds,
          rounds > 0 ? 1e3 * (nego.wallSeconds - plain * slowN) / rounds : 0.0);
    }
    if (window && !WindowRows()) return 1;
  } catch (const std::exception& e) {
    std::printf("upload-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
