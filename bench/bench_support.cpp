// What the parts of upload-bench share.
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <thread>

#include "platform/thread/loop_thread.h"
#include "telnet/telnetclient.h"
#include "telnet_link/telnet_upload_link.h"
#include "testkit/headless_view.h"
#include "upload/transfer.h"

double Seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Adds user and system time from getrusage(RUSAGE_SELF), so every thread of the process counts;
// callers take it before and after a run and subtract, e.g. 2.30 s before and 2.42 s after gives
// 0.12 s.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // tv_usec is in microseconds: tv_sec 1 with tv_usec 250000 gives 1.25.
  auto sec = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

BoardSim::BoardSim(const std::string& path, const std::vector<std::string>& args)
    : process_(args, {.program = path, .stopSignal = SIGTERM}) {
  // A BoardSim that gets constructed has started and printed a port; otherwise the constructor
  // throws with board-sim's own error or listening line.
  if (!process_.Started()) throw std::runtime_error(process_.StartError());
  if (process_.Port() < 0)
    throw std::runtime_error("board-sim did not start: " + process_.ListeningLine());
}

RunFigures UploadWithTool(int port, const Bytes& payload) {
  EchoState echo;
  HeadlessTransferView view;  // the real clock, waits as long as they last
  TTelnet telnet;
  telnet.SetHost("127.0.0.1");
  telnet.SetPort(port);
  // Every byte the component delivers goes into `echo`, which RunTransfer reads to match each sent
  // byte with its echo.
  telnet.OnDataAvailable = [&](TTelnet&, const Bytes& buffer) { echo.Append(buffer); };
  TelnetUploadLink link(telnet);

  RunFigures figures;
  // The component and link are built before the clocks start, so only RunTransfer is timed.
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = BenchClock::now();
  try {
    const auto outcome =
        RunTransfer(view, link, echo, payload, static_cast<std::int64_t>(payload.size()));
    figures.ok = outcome == TransferOutcome::Succeeded;
  } catch (const std::exception& e) {
    figures.note = e.what();
  }
  figures.wallSeconds = Seconds(BenchClock::now() - t0);
  figures.cpuSeconds = ProcessCpuSeconds() - cpu0;
  // The view's last message replaces any exception text in `note`.
  if (!view.messages.empty()) figures.note = view.messages.back();
  return figures;
}

RunFigures UploadWithRawSocket(int port, const Bytes& payload, bool noDelay) {
  RunFigures figures;
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = BenchClock::now();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With fd < 0 nothing is set or closed, and `ok` below is false at once.
  if (noDelay && fd >= 0) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Loops over partial sends and EINTR; an error or a zero-byte send returns false. MSG_NOSIGNAL
  // turns a closed peer into an error instead of SIGPIPE.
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
  // The pause is taken even when connecting failed, and it counts toward wallSeconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t i = 0; ok && i < payload.size(); ++i) {
    ok = sendAll(&payload[i], 1);
    char echo = 0;
    ssize_t n = 0;
    // Retries recv on EINTR; 0 (the board closed) or a wrong byte ends the loop with `ok` false.
    while (ok && (n = recv(fd, &echo, 1, 0)) < 0 && errno == EINTR) {
    }
    ok = ok && n == 1 && echo == payload[i];
  }
  if (fd >= 0) {
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  figures.ok = ok;
  figures.wallSeconds = Seconds(BenchClock::now() - t0);
  figures.cpuSeconds = ProcessCpuSeconds() - cpu0;
  return figures;
}
