// Plain sockets over Winsock (see sockets.h).
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/net/sockets.h"

namespace net {
namespace {

SOCKET S(Handle h) { return static_cast<SOCKET>(h); }
// INVALID_SOCKET becomes kNoHandle, so callers test a single value on both systems.
Handle H(SOCKET s) { return s == INVALID_SOCKET ? kNoHandle : static_cast<Handle>(s); }

// Not handed down to programs this one starts.
SOCKET NewSocket(int family) {
  const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}

sockaddr_in LoopbackV4(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Winsock's send and recv take int lengths, so larger sizes are cut to INT_MAX and come back as a
// short count that SendAll's loop continues.
int Clamp(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

const Waker* g_stopWaker = nullptr;

BOOL WINAPI OnConsoleStop(DWORD) {
  // Returning FALSE before a waker is set lets the next console handler, and finally the default
  // one, deal with the event.
  if (g_stopWaker == nullptr) return FALSE;
  g_stopWaker->Wake();
  return TRUE;
}

}  // namespace

// Winsock is started once, on first use, and stays up until the process ends.
void StartSockets() {
  // A function-local static is initialized once, even with several threads. A failed start is not
  // retried; later calls then fail with their own errors.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Windows has no per-process socket limit to raise.
void RaiseHandleLimit(std::size_t) {}

Handle Listen(const Address& address, int backlog, int& error) {
  StartSockets();
  const auto* sa = reinterpret_cast<const sockaddr*>(address.storage.data());
  const SOCKET s = NewSocket(sa->sa_family);
  if (s == INVALID_SOCKET) {
    error = LastError();
    return kNoHandle;
  }
  // No SO_REUSEADDR here: on Windows it lets a second program take a port in use. A closed
  // listening port is free again at once without it.
  if (::bind(s, sa, address.length) != 0 || ::listen(s, backlog) != 0) {
    // The error is read before closesocket so the close cannot overwrite WSAGetLastError.
    error = LastError();
    ::closesocket(s);
    return kNoHandle;
  }
  return H(s);
}

Handle BindLoopbackOnly() {
  StartSockets();
  const SOCKET s = NewSocket(AF_INET);
  sockaddr_in a = LoopbackV4(0);
  if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return H(s);
  if (s != INVALID_SOCKET) ::closesocket(s);
  return kNoHandle;
}

int LocalPort(Handle socket) {
  sockaddr_storage bound{};
  int length = sizeof bound;
  if (::getsockname(S(socket), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

Handle Accept(Handle listener) {
  // accept cannot make the socket non-inheritable in the same call, so the flag is cleared
  // afterwards.
  const SOCKET s = ::accept(S(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return H(s);
}

Handle ConnectLoopback(int port) {
  StartSockets();
  const SOCKET s = NewSocket(AF_INET);
  sockaddr_in a = LoopbackV4(port);
  if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    return H(s);
  }
  if (s != INVALID_SOCKET) ::closesocket(s);
  return kNoHandle;
}

Handle StartConnectLoopback(int port) {
  StartSockets();
  const SOCKET s = NewSocket(AF_INET);
  if (s == INVALID_SOCKET) return kNoHandle;
  u_long nonBlocking = 1;
  sockaddr_in a = LoopbackV4(port);
  // Non-blocking mode is set before connect. WSAEWOULDBLOCK is Winsock's code for a pending
  // connect, where POSIX gives EINPROGRESS. If ioctlsocket fails, the socket is closed.
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
      (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
       ::WSAGetLastError() == WSAEWOULDBLOCK)) {
    return H(s);
  }
  ::closesocket(s);
  return kNoHandle;
}

int WaitWritable(Handle socket, int timeoutMs) {
  // POLLWRNORM is the writable event that WSAPoll takes.
  WSAPOLLFD p{S(socket), POLLWRNORM, 0};
  return ::WSAPoll(&p, 1, timeoutMs);
}

long Send(Handle socket, const char* data, std::size_t size) {
  return ::send(S(socket), data, Clamp(size), 0);
}

bool SendAll(Handle socket, const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const long n = Send(socket, data + sent, size - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

long Receive(Handle socket, char* data, std::size_t size) {
  return ::recv(S(socket), data, Clamp(size), 0);
}

// Winsock's numbers are used as they are.
int LastError() { return ::WSAGetLastError(); }

bool Interrupted(int error) { return error == WSAEINTR; }

void SetNoDelay(Handle socket) {
  BOOL on = TRUE;
  ::setsockopt(S(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void Close(Handle socket) {
  if (socket != kNoHandle) ::closesocket(S(socket));
}

void CloseWithReset(Handle socket) {
  if (socket == kNoHandle) return;
  linger hard{1, 0};
  ::setsockopt(S(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  ::closesocket(S(socket));
}

int WaitReadable(const Handle* handles, bool* ready, int count, int timeoutMs) {
  // Only real sockets go to WSAPoll, and index maps each one back to its position in handles.
  // ready is cleared first, so skipped entries and entries after a timeout read false.
  std::vector<WSAPOLLFD> fds;
  std::vector<int> index;
  for (int i = 0; i < count; ++i) {
    ready[i] = false;
    if (handles[i] == kNoHandle) continue;
    fds.push_back({S(handles[i]), POLLRDNORM, 0});
    index.push_back(i);
  }
  const int r =
      ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs < 0 ? -1 : timeoutMs);
  // Any revents counts, hang-up and error included.
  for (std::size_t k = 0; r > 0 && k < fds.size(); ++k) ready[index[k]] = fds[k].revents != 0;
  return r;
}

// A connected pair of loopback sockets: Windows has no pipe that a socket wait can watch.
Waker::Waker() {
  StartSockets();
  const SOCKET listener = NewSocket(AF_INET);
  // Port 0 lets the system choose a port, which getsockname then reads back into a.
  sockaddr_in a = LoopbackV4(0);
  int length = sizeof a;
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) ||
      ::listen(listener, 1) || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length)) {
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    return;
  }
  // A blocking connect to a listening loopback socket completes once it is queued, so the accept
  // that follows does not wait.
  writeEnd_ = ConnectLoopback(ntohs(a.sin_port));
  if (writeEnd_ != kNoHandle) readEnd_ = Accept(H(listener));
  ::closesocket(listener);
  // The read end is made non-blocking so Drain stops once nothing is left. No-delay on the write
  // end sends a one-byte wake at once instead of holding it back. If the accept failed, Valid() is
  // false and the write end stays open until the destructor.
  if (readEnd_ != kNoHandle) {
    u_long nonBlocking = 1;
    ::ioctlsocket(S(readEnd_), FIONBIO, &nonBlocking);
    SetNoDelay(writeEnd_);
  }
}

Waker::~Waker() {
  Close(readEnd_);
  Close(writeEnd_);
}

// Called from the console handler's thread; a failed send is ignored.
void Waker::Wake() const {
  const char b = 1;
  ::send(S(writeEnd_), &b, 1, 0);
}

void Waker::Drain() const {
  char buffer[64];
  // recv fails with WSAEWOULDBLOCK once the non-blocking read end is empty, which ends the loop.
  while (::recv(S(readEnd_), buffer, sizeof buffer, 0) > 0) {
  }
}

bool WakeOnStopRequest(const Waker& waker) {
  g_stopWaker = &waker;
  // TRUE adds the handler to the process's list of console handlers.
  return ::SetConsoleCtrlHandler(OnConsoleStop, TRUE) != 0;
}

}  // namespace net
