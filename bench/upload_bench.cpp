// upload-bench: how fast the upload moves bytes to a board, and what it costs while it waits.
//
// Starts board-sim on 127.0.0.1 (a free port) and
//  1. uploads a payload (64 KiB by default) through the real transfer and the real Telnet
//     component, then does the same byte-by-byte echo exchange with a bare blocking socket
//     client, and prints both rates, their ratio and the CPU time the tool used;
//  2. uploads a few hundred bytes to a slow board (board-sim --delay-ms 2) and prints the
//     CPU time the tool used as a share of the wall time.
// Both clients use the system's default send coalescing (no TCP_NODELAY), as the tool does.
// It only prints; nothing here passes or fails on a figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/thread/loop_thread.h"
#include "telnet/telnetclient.h"
#include "telnet_link/telnet_upload_link.h"
#include "testkit/board_sim_process.h"
#include "testkit/headless_view.h"
#include "testkit/text_payload.h"
#include "upload/transfer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time (user + system) of this whole process, reader thread included.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto sec = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// --- board-sim ------------------------------------------------------------------------

// How upload-bench starts board-sim: on a free port, and SIGTERM at the end, as a user
// would stop it.
BoardSimOptions BoardSimAt(const std::string& path) {
  return {.program = path, .stopSignal = SIGTERM};
}

// The port it listens on; throws when it did not start listening.
int ListeningPort(BoardSimProcess& board) {
  if (!board.Started()) throw std::runtime_error(board.StartError());
  if (board.Port() < 0)
    throw std::runtime_error("board-sim did not start: " + board.ListeningLine());
  return board.Port();
}

// The next line it prints (at most 10 s of waiting).
std::string NextLine(BoardSimProcess& board) { return board.ReadLine().value_or("(nothing)"); }

// A figure could not be measured: the text says why; upload-bench prints it and fails.
class BenchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- The tool: the real transfer over the real component --------------------------------

struct RunFigures {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  std::string note;
};

RunFigures UploadWithTool(int port, const Bytes& payload) {
  EchoState echo;
  HeadlessTransferView view(echo);  // the real clock, waits as long as they last
  TTelnet telnet;
  telnet.SetHost("127.0.0.1");
  telnet.SetPort(port);
  telnet.OnDataAvailable = [&](TTelnet&, const Bytes& buffer) { echo.Append(buffer); };
  TelnetUploadLink link(telnet);

  RunFigures figures;
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  try {
    const auto outcome =
        RunTransfer(view, link, echo, payload, static_cast<std::int64_t>(payload.size()));
    figures.ok = outcome == TransferOutcome::Succeeded;
  } catch (const std::exception& e) {
    figures.note = e.what();
  }
  figures.wallSeconds = Seconds(Clock::now() - t0);
  figures.cpuSeconds = ProcessCpuSeconds() - cpu0;
  if (!view.messages.empty()) figures.note = view.messages.back();
  return figures;
}

// --- A bare client: one blocking socket, the same exchange ------------------------------

RunFigures UploadWithRawSocket(int port, const Bytes& payload, bool noDelay) {
  RunFigures figures;
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  // Default socket options, like the tool's connection: Nagle's algorithm stays on unless
  // asked otherwise for comparison.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (noDelay && fd >= 0) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto sendAll = [fd](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            sendAll("PRG\r", 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t i = 0; ok && i < payload.size(); ++i) {
    ok = sendAll(&payload[i], 1);
    char echo = 0;
    ssize_t n = 0;
    while (ok && (n = recv(fd, &echo, 1, 0)) < 0 && errno == EINTR) {
    }
    ok = ok && n == 1 && echo == payload[i];
  }
  if (fd >= 0) {
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  figures.ok = ok;
  figures.wallSeconds = Seconds(Clock::now() - t0);
  figures.cpuSeconds = ProcessCpuSeconds() - cpu0;
  return figures;
}

std::string BoardSimNextToMe() {
  std::error_code ec;
  const auto me = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("board-sim") : (me.parent_path() / "board-sim").string();
}

void Usage() {
  std::puts(
      "Usage: upload-bench [--board-sim PATH] [--bytes N] [--slow-bytes N] [--delay-ms N]\n"
      "                    [--raw-nodelay] [--negotiate-every N]\n"
      "  --board-sim PATH  the board-sim program (default: board-sim next to upload-bench)\n"
      "  --bytes N         payload for the rate comparison (default 65536)\n"
      "  --slow-bytes N    payload for the slow board (default 500)\n"
      "  --delay-ms N      the slow board's pause before each echo (default 2)\n"
      "  --raw-nodelay     set TCP_NODELAY on the bare client (the tool never does)\n"
      "  --negotiate-every N  also upload --slow-bytes bytes to a board that sends IAC WILL ECHO\n"
      "                    before every N-th echo (the tool's reply then precedes its next byte)");
}

struct BenchOptions {
  std::string boardSim = BoardSimNextToMe();
  std::size_t bytes = 64 * 1024;
  std::size_t slowBytes = 500;
  int delayMs = 2;
  bool rawNoDelay = false;
  int negotiateEvery = 0;
};

// The options from the command line; none, with the exit code in `exitCode`, after --help
// or an argument it does not know.
std::optional<BenchOptions> ParseArguments(int argc, char** argv, int& exitCode) {
  BenchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--board-sim" && hasValue) {
      options.boardSim = argv[++i];
    } else if (arg == "--bytes" && hasValue) {
      options.bytes = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--slow-bytes" && hasValue) {
      options.slowBytes = std::max<std::size_t>(2, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--delay-ms" && hasValue) {
      options.delayMs = std::atoi(argv[++i]);
    } else if (arg == "--raw-nodelay") {
      options.rawNoDelay = true;
    } else if (arg == "--negotiate-every" && hasValue) {
      options.negotiateEvery = std::atoi(argv[++i]);
    } else {
      Usage();
      exitCode = arg == "--help" ? 0 : 2;
      return std::nullopt;
    }
  }
  return options;
}

// The EEPROM size board-sim needs for `bytes`, as its --eeprom-kb value.
std::string EepromKbFor(std::size_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// Step 1: the tool and a bare socket client upload the same payload to one board; prints
// both rates, their ratio and the CPU time. Returns the tool's figures.
RunFigures CompareWithRawClient(const BenchOptions& options) {
  const Bytes payload = TextPayload(options.bytes);
  BoardSimProcess board({"--eeprom-kb", EepromKbFor(options.bytes)}, BoardSimAt(options.boardSim));
  const int port = ListeningPort(board);

  const RunFigures tool = UploadWithTool(port, payload);
  const std::string toolLine = NextLine(board);
  const RunFigures raw = UploadWithRawSocket(port, payload, options.rawNoDelay);
  const std::string rawLine = NextLine(board);
  if (!tool.ok || !raw.ok) {
    throw BenchFailure("upload failed: tool " + std::string(tool.ok ? "ok" : "FAILED") + " (" +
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
  BoardSimProcess board({"--delay-ms", std::to_string(options.delayMs), "--eeprom-kb",
                         EepromKbFor(options.slowBytes)},
                        BoardSimAt(options.boardSim));
  const RunFigures slow = UploadWithTool(ListeningPort(board), payload);
  if (!slow.ok)
    throw BenchFailure("slow upload failed: " + slow.note + " [" + NextLine(board) + "]");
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
  BoardSimProcess board({"--negotiate-every", std::to_string(options.negotiateEvery), "--eeprom-kb",
                         EepromKbFor(options.slowBytes)},
                        BoardSimAt(options.boardSim));
  const RunFigures nego = UploadWithTool(ListeningPort(board), payload);
  if (!nego.ok) {
    throw BenchFailure("negotiating upload failed: " + nego.note + " [" + NextLine(board) + "]");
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

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  const std::optional<BenchOptions> options = ParseArguments(argc, argv, exitCode);
  if (!options) return exitCode;
  mainthread::Register();
  try {
    const RunFigures tool = CompareWithRawClient(*options);
    MeasureSlowBoard(*options);
    if (options->negotiateEvery > 0) MeasureNegotiatingBoard(*options, tool);
  } catch (const BenchFailure& e) {
    std::printf("%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::printf("upload-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
