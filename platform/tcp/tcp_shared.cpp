// The part of TTcpClient that is the same on every system (see tcp_shared.h).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/tcp/tcp_shared.h"

namespace {

// The test seams. Built on first use, so a test program may install them from a static
// initializer of its own whatever the order in which static objects are built.
struct TestSeams {
  // One mutex guards both seams. Readers copy a seam under the lock and call it after releasing
  // the lock.
  std::mutex mutex;
  TTcpClient::Resolver resolver;   // empty: the system resolver
  TTcpClient::AddressGuard guard;  // empty: every address allowed
};
// A function-local static is built on its first call, and C++ makes that first build thread-safe.
TestSeams& Seams() {
  static TestSeams seams;
  return seams;
}

// A dotted IPv4 address: exactly four decimal parts of 0 to 255, one to three digits each.
bool ParseDottedAddress(const std::string& text, std::uint32_t& addressOut) {
  std::uint8_t parts[4];
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Reading stops after three digits, so "1234.0.0.1" reads 123 and then fails because '4' is
    // not a dot. Leading zeros are read as decimal: "010" is 10.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    parts[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return false;
  // Network order: the first part is the first byte in memory.
  std::uint32_t address = 0;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&address);
  for (int i = 0; i < 4; ++i) bytes[i] = parts[i];
  addressOut = address;
  return true;
}

// A dotted IPv4 address is used as it is; any other text is looked up on a thread of its
// own (the system resolver may take many seconds), waited for until `deadline`. Returns the
// look-up's result, or none when the deadline passed first.
std::optional<tcpwait::LookUpResult> Resolve(const std::string& host,
                                             tcpwait::Clock::time_point deadline,
                                             const std::function<void()>& waiting) {
  // An empty host fails with 11001 at once, without starting a look-up thread.
  if (host.empty()) return tcpwait::LookUpResult{wsa::kHostNotFound, 0};
  std::uint32_t dotted = 0;
  if (ParseDottedAddress(host, dotted)) return tcpwait::LookUpResult{0, dotted};
  // The resolver is copied, so a later SetResolverForTesting does not affect this look-up, and the
  // lock is not held while it runs.
  TTcpClient::Resolver resolver;
  {
    std::lock_guard<std::mutex> lock(Seams().mutex);
    resolver = Seams().resolver;
  }
  return tcpwait::LookUpInTime(
      [host, resolver] {
        tcpwait::LookUpResult r;
        r.code = resolver ? resolver(host, r.address) : tcpshared::SystemResolve(host, r.address);
        return r;
      },
      deadline, waiting);
}

}  // namespace

void TTcpClient::SetResolverForTesting(Resolver resolver) {
  std::lock_guard<std::mutex> lock(Seams().mutex);
  Seams().resolver = std::move(resolver);
}

void TTcpClient::SetAddressGuardForTesting(AddressGuard guard) {
  std::lock_guard<std::mutex> lock(Seams().mutex);
  Seams().guard = std::move(guard);
}

TTcpClient::TTcpClient() : state_(std::make_unique<State>()) {}

TTcpClient::~TTcpClient() { CloseSocketQuietly(); }

bool TTcpClient::IsConnected() const {
  const auto s = state_->Current<tcpshared::SocketBase>();
  return s && s->open.load();
}

std::uint64_t TTcpClient::ReceivesBegun() const {
  const auto s = state_->Current<tcpshared::SocketBase>();
  return s ? s->receivesBegun.load() : 0;
}

bool TTcpClient::HasUnreadData() const {
  const auto s = state_->Current<tcpshared::SocketBase>();
  // The unread-byte check is made only while the socket is open.
  return s && s->open.load() && s->HasUnread();
}

void TTcpClient::CheckForDisconnect() {
  const auto s = state_->Current<tcpshared::SocketBase>();
  if (!s) return;  // released by Disconnect
  if (!s->open.load()) throw ETcpConnClosedGracefully("Connection Closed Gracefully.");
}

void TTcpClient::WriteText(const Bytes& text) {
  if (text.empty()) return;
  const auto s = state_->Current<tcpshared::SocketBase>();
  if (!s) throw ETcpNotConnected("Not Connected");
  if (!s->open.load()) throw ETcpConnClosedGracefully("Connection Closed Gracefully.");

  // The lock makes each WriteText go out whole. Open is checked again after taking the lock
  // because a close may have happened while waiting for it.
  std::lock_guard<std::mutex> lock(s->writeMutex);
  if (!s->open.load()) throw ETcpClosedSocket("Disconnected.");
  std::size_t sent = 0;
  while (sent < text.size()) {
    int code = 0;
    // A partial send moves `sent` forward and the loop sends the rest. A negative result with code
    // 0 is retried.
    const long n = s->SendSome(text.data() + sent, text.size() - sent, code);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (code == 0) continue;
    // Once this side has closed the socket, any send failure is reported as "Disconnected."
    // instead of the socket error.
    if (!s->open.load()) throw ETcpClosedSocket("Disconnected.");
    // Codes 10053, 10054 and 10058 close the socket before the error is raised.
    if (tcpshared::ClosesTheSocket(code)) s->Close();
    tcpshared::RaiseSocketError(code);
  }
}

void TTcpClient::Disconnect() {
  // Take detaches the socket objects, so later reads and writes see none. OnDisconnected fires
  // only when Close returns true.
  const auto s = state_->Take();
  if (s && s->Close() && OnDisconnected) OnDisconnected();
}

void TTcpClient::CloseSocketQuietly() {
  if (const auto s = state_->Take()) s->Close();
}

namespace tcpshared {

// (On Windows the caller has started Winsock.)
int SystemResolve(const std::string& host, std::uint32_t& addressOut) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first IPv4 address found is used.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return wsa::kHostNotFound;
  }
  addressOut = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return 0;
}

// With a give-up time of 21000: a timeoutMs of 5000 uses the caller's deadline of 5000 ms. A
// timeoutMs of 30000 is limited but capped at 21000. A timeoutMs of 0 or -1 is unlimited with
// 21000.
ConnectPlan PlanConnect(int timeoutMs) {
  ConnectPlan plan;
  const int giveUpMs = tcpwait::ConnectGiveUpMs();
  plan.limited = timeoutMs > 0;
  plan.callersDeadline = plan.limited && timeoutMs <= giveUpMs;
  plan.deadline = tcpwait::Clock::now() +
                  std::chrono::milliseconds(plan.callersDeadline ? timeoutMs : giveUpMs);
  return plan;
}

std::optional<tcpwait::LookUpResult> ConnectTarget(const std::string& host, int port,
                                                   const ConnectPlan& plan,
                                                   const std::function<void()>& waiting) {
  auto target = Resolve(host, plan.deadline, waiting);
  if (!target || target->code != 0) return target;
  TTcpClient::AddressGuard guard;
  {
    std::lock_guard<std::mutex> lock(Seams().mutex);
    guard = Seams().guard;
  }
  // The guard sees only a resolved address and gives 10065. The port check comes after it and
  // gives 10049.
  if (guard && !guard(target->address)) return tcpwait::LookUpResult{wsa::kHostUnreach, 0};
  if (port < 0 || port > 65535) return tcpwait::LookUpResult{wsa::kAddrNotAvail, 0};
  return target;
}

// With a caller's limit, the error is ETcpConnectException carrying the full socket-error message.
// Otherwise it is ETcpSocketError with the same number.
std::exception_ptr ConnectFailure(const ConnectPlan& plan, int wsaCode) {
  if (plan.limited)
    return std::make_exception_ptr(ETcpConnectException(SocketErrorMessage(wsaCode)));
  return std::make_exception_ptr(SocketError(wsaCode));
}

// Running out of time gives ETcpConnectTimeout only within the caller's own deadline. A capped
// 30000 gives ETcpConnectException with the 10060 message, and no limit gives ETcpSocketError
// 10060.
std::exception_ptr ConnectTimedOut(const ConnectPlan& plan) {
  if (plan.callersDeadline)
    return std::make_exception_ptr(ETcpConnectTimeout("Connect timed out."));
  return ConnectFailure(plan, wsa::kTimedOut);
}

ETcpSocketError SocketError(int wsaCode) {
  return ETcpSocketError(wsaCode, SocketErrorMessage(wsaCode));
}

void RaiseSocketError(int wsaCode) { throw SocketError(wsaCode); }

bool ClosesTheSocket(int wsaCode) {
  return wsaCode == wsa::kConnAborted || wsaCode == wsa::kConnReset || wsaCode == wsa::kShutdown;
}

// If this side already closed, this raises "Disconnected.". A nonzero code returns false so the
// caller raises it. Code 0 means the server closed, so the socket is closed and OnDisconnected
// fires when Close returns true.
bool EndOfStream(SocketBase& s, int code, const std::function<void()>& onDisconnected) {
  if (!s.open.load()) throw ETcpClosedSocket("Disconnected.");
  if (code != 0) return false;
  if (s.Close() && onDisconnected) onDisconnected();
  return true;
}

// Only 10053 and 10058 close the socket here. A receive that fails with 10054 is raised with the
// socket left open.
void RaiseReceiveError(SocketBase& s, int code) {
  if (code == wsa::kConnAborted || code == wsa::kShutdown) s.Close();
  RaiseSocketError(code);
}

}  // namespace tcpshared
