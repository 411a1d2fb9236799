// Plain sockets over POSIX (see sockets.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "platform/net/sockets.h"
#include "platform/tcp/tcp_client.h"

#ifndef MSG_NOSIGNAL
// Where the system lacks MSG_NOSIGNAL, Send passes no flag, and only the SIGPIPE ignore in
// WakeOnStopRequest keeps a send to a closed peer from ending the program.
#define MSG_NOSIGNAL 0
#endif

namespace net {
namespace {

// On POSIX a Handle is a plain descriptor widened to intptr_t; this narrows it back for the system
// calls.
int Fd(Handle h) { return static_cast<int>(h); }

// Port 0 asks the system for a free port, as BindLoopbackOnly does.
sockaddr_in LoopbackV4(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Only a pointer is kept, so the waker must outlive every signal that can arrive.
const Waker* g_stopWaker = nullptr;

// Runs inside a signal handler. Wake does a single write, and errno is saved and restored so the
// interrupted code sees no change.
void OnStopSignal(int) {
  const int saved = errno;
  if (g_stopWaker != nullptr) g_stopWaker->Wake();
  errno = saved;
}

}  // namespace

void StartSockets() {}

// Raises only the soft limit, and never above the hard limit unless the hard limit is unlimited.
// With soft 1024 and hard 4096, needed 3000 gives 3000 and needed 8000 gives 4096. A failing
// setrlimit is not reported.
void RaiseHandleLimit(std::size_t needed) {
  rlimit limit{};
  const auto want = static_cast<rlim_t>(needed);
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= want) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

Handle Listen(const Address& address, int backlog, int& error) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  // The family comes from the parsed address, so the socket is IPv4 or IPv6 to match it.
  // SOCK_CLOEXEC keeps the socket from programs started later.
  const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = LastError();
    return kNoHandle;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, sa, static_cast<socklen_t>(address.length)) != 0 || ::listen(fd, backlog) != 0) {
    // The error is read before close, so the close cannot change the errno it comes from.
    error = LastError();
    ::close(fd);
    return kNoHandle;
  }
  return fd;
}

Handle BindLoopbackOnly() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = LoopbackV4(0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return kNoHandle;
}

int LocalPort(Handle socket) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
  // The port sits in a different field for IPv4 and IPv6 addresses.
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

Handle Accept(Handle listener) {
  // accept4 sets close-on-exec in the same call that makes the descriptor.
  const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoHandle : fd;
}

Handle ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = LoopbackV4(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return kNoHandle;
}

Handle StartConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = LoopbackV4(port);
  if (fd < 0) return kNoHandle;
  // EINPROGRESS means the connect is still under way, and the caller waits for it with
  // WaitWritable. A connect that finished at once is returned too.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) {
    return fd;
  }
  ::close(fd);
  return kNoHandle;
}

int WaitWritable(Handle socket, int timeoutMs) {
  pollfd p{Fd(socket), POLLOUT, 0};
  // poll's return already matches the contract: > 0, 0 or -1, and a negative timeout waits without
  // limit.
  return ::poll(&p, 1, timeoutMs);
}

long Send(Handle socket, const char* data, std::size_t size) {
  return static_cast<long>(::send(Fd(socket), data, size, MSG_NOSIGNAL));
}

bool SendAll(Handle socket, const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const long n = Send(socket, data + sent, size - sent);
    // A send interrupted by a signal is repeated. Any other failure, or a count of 0, ends the
    // loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long Receive(Handle socket, char* data, std::size_t size) {
  return static_cast<long>(::recv(Fd(socket), data, size, 0));
}

// errno is turned into its Windows Sockets number so that both systems report the same numbers.
int LastError() { return WsaFromSystemError(errno); }

bool Interrupted(int error) { return error == WsaFromSystemError(EINTR); }

void SetNoDelay(Handle socket) {
  int on = 1;
  ::setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Close(Handle socket) {
  if (socket != kNoHandle) ::close(Fd(socket));
}

void CloseWithReset(Handle socket) {
  if (socket == kNoHandle) return;
  // With l_onoff 1 and l_linger 0, close discards unsent data and sends a reset.
  linger hard{1, 0};
  ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(Fd(socket));
}

int WaitReadable(const Handle* handles, bool* ready, int count, int timeoutMs) {
  std::vector<pollfd> fds(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // poll ignores an entry with a negative fd and leaves its revents 0, so kNoHandle entries are
    // never reported ready.
    fds[static_cast<std::size_t>(i)] = {handles[i] == kNoHandle ? -1 : Fd(handles[i]), POLLIN, 0};
  }
  const int r = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  // Any revents counts, POLLHUP and POLLERR included, so a closed or failed socket also reads as
  // ready. On a timeout or an error every entry is false.
  for (int i = 0; i < count; ++i) ready[i] = r > 0 && fds[static_cast<std::size_t>(i)].revents != 0;
  return r;
}

Waker::Waker() {
  int ends[2];
  // Non-blocking, so Wake never blocks in a signal handler on a full pipe and Drain stops once the
  // pipe is empty. On failure both ends stay kNoHandle and Valid() is false.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
  }
}

Waker::~Waker() {
  Close(readEnd_);
  Close(writeEnd_);
}

void Waker::Wake() const {
  const char b = 1;
  // A write to a full pipe fails and is dropped; the read end is already readable then, so the
  // wake is not lost.
  [[maybe_unused]] const ssize_t n = ::write(Fd(writeEnd_), &b, 1);
}

void Waker::Drain() const {
  char buffer[64];
  // Reads until read returns -1 (empty) or 0.
  while (::read(Fd(readEnd_), buffer, sizeof buffer) > 0) {
  }
}

bool WakeOnStopRequest(const Waker& waker) {
  // The pointer is set before the handlers are installed, so a signal arriving right after them
  // already finds the waker.
  g_stopWaker = &waker;
  struct sigaction sa {};
  // sa_flags stays zero, so there is no SA_RESTART: a blocking call interrupted by the signal
  // fails with EINTR, which Interrupted and SendAll handle.
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) return false;
  // Reached only when both handlers were installed; on an earlier failure SIGPIPE keeps its
  // default.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace net
