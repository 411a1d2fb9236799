// TTcpClient over POSIX sockets. Everything system-specific of the TCP layer lives here;
// tcp_win.cpp is the Winsock one, tcp_shared.cpp and connect_wait.cpp what both share.
//
// The socket objects of one connection (descriptor, open flag, write lock) sit in a Socket
// held by a shared_ptr. Whoever uses the descriptor — a read, a write — holds a copy for the
// time of the call, so the descriptor is closed only when the last user has let go: closing
// "on this side" is a shutdown() that wakes every waiter (close() alone does not wake a
// thread blocked in poll()/recv() on Linux), and the number can never be handed to a new
// socket while a reader still waits on the old one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/tcp/tcp_client.h"
#include "platform/tcp/tcp_shared.h"

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // systems without it have SO_NOSIGPIPE, set on every socket below
#endif

namespace {

struct Socket : tcpshared::SocketBase {
  int fd = -1;

  ~Socket() override {
    if (fd >= 0) ::close(fd);
  }

  long SendSome(const char* data, std::size_t size, int& code) override {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      const int e = errno;
      code = e == EINTR ? 0 : WsaFromSystemError(e);
    }
    return static_cast<long>(n);
  }

  bool HasUnread() override {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
  }

 protected:
  void WakeWaiters() override { ::shutdown(fd, SHUT_RDWR); }
};

// poll() on one descriptor, repeated after a signal with what is left of the time.
int PollOne(int fd, short events, int timeoutMs, short& revents) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    revents = p.revents;
    return r;
  }
}

// --- Connect's steps ----------------------------------------------------------------------
// The deadline and the errors of a connect, and the look-up and check of its target, are
// shared with the Winsock client (tcp_shared); the steps here are the POSIX socket's own.

// A step of Connect failed: `error` is what the caller gets once Connect has closed the
// descriptor and published the closed socket objects.
struct ConnectFailure {
  std::exception_ptr error;
};

[[noreturn]] void FailConnect(std::exception_ptr error) { throw ConnectFailure{std::move(error)}; }

template <class Error>
[[noreturn]] void FailConnect(Error error) {
  FailConnect(std::make_exception_ptr(std::move(error)));
}

// The address to connect to: the host looked up, allowed by the address guard, with a
// usable port.
sockaddr_in TargetOf(const std::string& host, int port, const tcpshared::ConnectPlan& plan,
                     const std::function<void()>& waiting) {
  const auto lookup = tcpshared::ConnectTarget(host, port, plan, waiting);
  if (!lookup) FailConnect(tcpshared::ConnectTimedOut(plan));
  if (lookup->code != 0) FailConnect(tcpshared::SocketError(lookup->code));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = lookup->address;
  return target;
}

int NewSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) FailConnect(ETcpInvalidSocket("Cannot allocate socket."));
#ifdef SO_NOSIGPIPE
  {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
  }
#endif
  return fd;
}

// Non-blocking connect and a wait for its outcome until the deadline, in slices between
// which `waiting` runs; the socket is blocking again afterwards.
void ConnectInTime(int fd, const sockaddr_in& target, const tcpshared::ConnectPlan& plan,
                   const std::function<void()>& waiting) {
  const auto connectFailed = [&](int wsaCode) {
    FailConnect(tcpshared::ConnectFailure(plan, wsaCode));
  };
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    FailConnect(tcpshared::SocketError(WsaFromSystemError(errno)));
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (const int e = errno; e != EINPROGRESS && e != EINTR) connectFailed(WsaFromSystemError(e));
    int pollError = 0;
    const int r = tcpwait::WaitInSlices(plan.deadline, waiting, [&](int sliceMs) {
      short revents = 0;
      const int polled = PollOne(fd, POLLOUT, sliceMs, revents);
      if (polled < 0) pollError = errno;
      return polled;
    });
    if (r == 0) FailConnect(tcpshared::ConnectTimedOut(plan));
    if (r < 0) connectFailed(WsaFromSystemError(pollError));
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) connectFailed(WsaFromSystemError(soError));
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) {
    FailConnect(tcpshared::SocketError(WsaFromSystemError(errno)));
  }
}

}  // namespace

int WsaFromSystemError(int systemError) {
  switch (systemError) {
    case ECONNREFUSED: return wsa::kConnRefused;
    case EHOSTUNREACH: return wsa::kHostUnreach;
    case ENETUNREACH: return wsa::kNetUnreach;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ENETDOWN: return wsa::kNetDown;
    case EADDRNOTAVAIL: return wsa::kAddrNotAvail;
    case ECONNRESET: return wsa::kConnReset;
    case ECONNABORTED: return wsa::kConnAborted;
    case EPIPE: return wsa::kShutdown;
#if defined(ESHUTDOWN) && ESHUTDOWN != EPIPE
    case ESHUTDOWN: return wsa::kShutdown;
#endif
    case EACCES: return wsa::kAccess;
    case EINVAL: return wsa::kInvalid;
    case EAGAIN: return wsa::kWouldBlock;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return wsa::kWouldBlock;
#endif
    case EADDRINUSE: return wsa::kAddrInUse;
    case ENOBUFS: return wsa::kNoBufs;
    case ENOTCONN: return wsa::kNotConn;
    default:
      // Windows Sockets numbers are 10000 plus the BSD number; below 35 Linux agrees with it.
      return 10000 + systemError;
  }
}

void TTcpClient::Connect(int timeoutMs) {
  if (IsConnected()) throw ETcpAlreadyConnected("Already connected.");
  // One deadline for the look-up and the connection: the caller's, or ours.
  const tcpshared::ConnectPlan plan = tcpshared::PlanConnect(timeoutMs);

  // New socket objects: the closed mark of the last connection goes with the old ones. Nothing
  // is buffered between reads, so there are no received bytes to forget.
  auto s = std::make_shared<Socket>();
  try {
    const sockaddr_in target = TargetOf(host_, port_, plan, OnWaiting);
    s->fd = NewSocket();
    ConnectInTime(s->fd, target, plan, OnWaiting);
  } catch (const ConnectFailure& failure) {
    // Any failure leaves these objects in place with the closed mark set, and no descriptor.
    if (s->fd >= 0) {
      ::close(s->fd);
      s->fd = -1;
    }
    state_->Publish(s);
    std::rethrow_exception(failure.error);
  }

  s->open.store(true);
  state_->Publish(std::move(s));
  if (OnConnected) OnConnected();
}

Bytes TTcpClient::ReadAvailable() {
  const auto s = state_->Current<Socket>();
  if (!s) return {};
  if (!s->open.load()) throw ETcpConnClosedGracefully("Connection Closed Gracefully.");

  short revents = 0;
  const int r = PollOne(s->fd, POLLIN, readTimeout_ > 0 ? readTimeout_ : -1, revents);
  if (r < 0) tcpshared::RaiseSocketError(WsaFromSystemError(errno));
  // Nothing arrived in time, or the wait was ended by this side closing the socket.
  if (r == 0 || !s->open.load()) throw ETcpReadTimeout("Read Timeout");

  // One receive into a buffer kept between reads (no allocation per block), returned as
  // exactly the bytes received.
  readBuffer_.resize(static_cast<std::size_t>(recvBufferSize_ > 0 ? recvBufferSize_ : 1));
  s->receivesBegun.fetch_add(1);
  ssize_t n;
  do {
    n = ::recv(s->fd, readBuffer_.data(), readBuffer_.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return Bytes(readBuffer_.data(), static_cast<std::size_t>(n));
  const int code = n == 0 ? 0 : WsaFromSystemError(errno);
  if (tcpshared::EndOfStream(*s, code, OnDisconnected)) return {};
  tcpshared::RaiseReceiveError(*s, code);
}
