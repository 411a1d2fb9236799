// TTcpClient over Winsock. Everything Windows-specific of the TCP layer lives here;
// tcp_posix.cpp is the POSIX one, tcp_shared.cpp what both share. The error numbers are
// Winsock's own, so the messages are those of the POSIX build, number for number.
//
// The socket objects of one connection sit in a Socket held by a shared_ptr, as on POSIX:
// whoever uses the handle holds a copy for the time of the call, so the handle is closed only
// when its last user has let go and can never be handed to a new socket under a waiting
// reader. Closing "on this side" marks the socket closed, shuts it down and sets the wake
// event: a read waits on the socket's network event and on that wake event together, so the
// close ends the wait at once (a shutdown alone does not end a wait on Windows).
//
// After the connect the socket is in event-select mode (FD_READ | FD_CLOSE), which makes it
// non-blocking: a send that finds the send buffer full waits for room and tries again.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

#include "platform/tcp/tcp_client.h"
#include "platform/tcp/tcp_shared.h"

namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once, on first use, and stays up until the process ends. Returns 0 or
// the error number of the start.
int StartWinsock() {
  static const int code = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return code;
}

struct Socket : tcpshared::SocketBase {
  SOCKET handle = INVALID_SOCKET;
  WSAEVENT network = WSA_INVALID_EVENT;  // FD_READ and FD_CLOSE of the socket
  HANDLE wake = nullptr;                 // manual reset; set when closed on this side
  // The server's close has been seen by a wait. FD_CLOSE is recorded only once, so from then
  // on a read receives without waiting (the rest of the data, then the end of the stream).
  std::atomic<bool> peerClosed{false};
  // The error that came with FD_CLOSE (a reset: 10054), 0 for an orderly close. A receive
  // after a reset may already find the end of the stream instead of the error, so the end of
  // the stream reads as this error when there is one.
  std::atomic<int> closeError{0};

  ~Socket() override {
    if (handle != INVALID_SOCKET) ::closesocket(handle);
    if (network != WSA_INVALID_EVENT) ::WSACloseEvent(network);
    if (wake != nullptr) ::CloseHandle(wake);
  }

  long SendSome(const char* data, std::size_t size, int& code) override;

  bool HasUnread() override {
    u_long pending = 0;
    return ::ioctlsocket(handle, FIONREAD, &pending) == 0 && pending > 0;
  }

 protected:
  void WakeWaiters() override {
    ::shutdown(handle, SD_BOTH);
    ::SetEvent(wake);
  }
};

int MillisLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Waits until the socket has something to read (data, or the server's close), at most
// `timeoutMs` (negative: no limit). Returns 1 when there is something, 0 when the time ran
// out or this side closed the socket, -1 with the error number in `code` when the wait failed.
int WaitReadable(Socket& s, int timeoutMs, int& code) {
  if (s.peerClosed.load()) return 1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const DWORD wait = timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(MillisLeft(deadline));
    WSAEVENT events[2] = {s.network, s.wake};
    const DWORD r = ::WSAWaitForMultipleEvents(2, events, FALSE, wait, FALSE);
    if (r == WSA_WAIT_EVENT_0 + 1 || r == WSA_WAIT_TIMEOUT) return 0;
    if (r != WSA_WAIT_EVENT_0) {
      code = ::WSAGetLastError();
      return -1;
    }
    WSANETWORKEVENTS happened{};
    if (::WSAEnumNetworkEvents(s.handle, s.network, &happened) != 0) {
      code = ::WSAGetLastError();
      return -1;
    }
    if (happened.lNetworkEvents & FD_CLOSE) {
      s.closeError.store(happened.iErrorCode[FD_CLOSE_BIT]);
      s.peerClosed.store(true);
    }
    if (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) return 1;
    if (timeoutMs >= 0 && MillisLeft(deadline) == 0) return 0;
  }
}

// Waits until a send may go on: the socket has room again, or it has been closed on this side
// (then the caller sees the closed mark). Looked at in short steps, since the wake event of
// a read cannot be waited on together with a select(); the send buffer is full only when the
// peer stops reading, never on the upload's road.
void WaitWritable(Socket& s) {
  while (s.open.load()) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s.handle, &writable);
    timeval step{0, 50 * 1000};
    if (::select(0, nullptr, &writable, nullptr, &step) != 0) return;
  }
}

long Socket::SendSome(const char* data, std::size_t size, int& code) {
  const int n = ::send(handle, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n < 0) {
    code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      WaitWritable(*this);
      code = 0;
    }
  }
  return n;
}

// One slice of the wait for a non-blocking connect: at most `sliceMs`. Returns > 0 once the
// outcome is known (in `outcome`: 0 or the error number), 0 when the slice ran out, < 0
// with the error number in `outcome` when the wait itself failed.
int WaitForConnect(SOCKET handle, int sliceMs, int& outcome) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval limit{sliceMs / 1000, (sliceMs % 1000) * 1000};
  const int r = ::select(0, nullptr, &writable, &failed, &limit);
  if (r == 0) return 0;
  if (r < 0) {
    outcome = ::WSAGetLastError();
    return r;
  }
  int soError = 0;
  int length = sizeof soError;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0) {
    soError = ::WSAGetLastError();
  }
  if (soError == 0 && FD_ISSET(handle, &failed)) soError = WSAECONNREFUSED;
  outcome = soError;
  return 1;
}

}  // namespace

int WsaFromSystemError(int systemError) { return systemError; }

void TTcpClient::Connect(int timeoutMs) {
  if (IsConnected()) throw ETcpAlreadyConnected("Already connected.");
  // One deadline for the look-up and the connection: the caller's, or ours.
  const tcpshared::ConnectPlan plan = tcpshared::PlanConnect(timeoutMs);

  // New socket objects: the closed mark of the last connection goes with the old ones.
  auto s = std::make_shared<Socket>();
  // Any failure leaves these objects in place with the closed mark set, and no handle.
  auto fail = [&](auto&& error) {
    if (s->handle != INVALID_SOCKET) {
      ::closesocket(s->handle);
      s->handle = INVALID_SOCKET;
    }
    state_->Publish(s);
    tcpshared::Throw(error);
  };
  auto connectFailed = [&](int wsaCode) { fail(tcpshared::ConnectFailure(plan, wsaCode)); };

  if (const int code = StartWinsock(); code != 0) fail(tcpshared::SocketError(code));
  const auto target = tcpshared::ConnectTarget(Host(), Port(), plan, OnWaiting);
  if (!target) fail(tcpshared::ConnectTimedOut(plan));
  if (target->code != 0) fail(tcpshared::SocketError(target->code));

  s->handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s->handle == INVALID_SOCKET) fail(ETcpInvalidSocket("Cannot allocate socket."));
  // Not handed down to programs this one starts.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s->handle), HANDLE_FLAG_INHERIT, 0);
  s->network = ::WSACreateEvent();
  s->wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s->network == WSA_INVALID_EVENT || s->wake == nullptr) {
    fail(tcpshared::SocketError(wsa::kNoBufs));
  }

  // Non-blocking connect and a wait for its outcome until the deadline, in slices between
  // which OnWaiting runs.
  u_long nonBlocking = 1;
  if (::ioctlsocket(s->handle, FIONBIO, &nonBlocking) != 0) {
    fail(tcpshared::SocketError(::WSAGetLastError()));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(Port()));
  address.sin_addr.s_addr = target->address;
  if (::connect(s->handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (const int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK) connectFailed(e);
    int outcome = 0;
    const int r = tcpwait::WaitInSlices(plan.deadline, OnWaiting, [&](int sliceMs) {
      return WaitForConnect(s->handle, sliceMs, outcome);
    });
    if (r == 0) fail(tcpshared::ConnectTimedOut(plan));
    if (outcome != 0) connectFailed(outcome);
  }
  // From here on reads wait on the network event; data that came already is recorded at once.
  if (::WSAEventSelect(s->handle, s->network, FD_READ | FD_CLOSE) != 0) {
    fail(tcpshared::SocketError(::WSAGetLastError()));
  }

  s->open.store(true);
  state_->Publish(std::move(s));
  if (OnConnected) OnConnected();
}

Bytes TTcpClient::ReadAvailable() {
  const auto s = state_->Current<Socket>();
  if (!s) return {};
  if (!s->open.load()) throw ETcpConnClosedGracefully("Connection Closed Gracefully.");

  const int limit = ReadTimeout() > 0 ? ReadTimeout() : -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(limit, 0));
  // One receive into a buffer kept between reads (no allocation per block), returned as
  // exactly the bytes received.
  readBuffer_.resize(static_cast<std::size_t>(RecvBufferSize() > 0 ? RecvBufferSize() : 1));
  for (;;) {
    int code = 0;
    const int ready = WaitReadable(*s, limit < 0 ? -1 : MillisLeft(deadline), code);
    if (ready < 0) tcpshared::RaiseSocketError(code);
    // Nothing arrived in time, or the wait was ended by this side closing the socket.
    if (ready == 0 || !s->open.load()) throw ETcpReadTimeout("Read Timeout");

    s->receivesBegun.fetch_add(1);
    const int n = ::recv(s->handle, readBuffer_.data(),
                         static_cast<int>(std::min<std::size_t>(readBuffer_.size(), INT_MAX)), 0);
    if (n > 0) return Bytes(readBuffer_.data(), static_cast<std::size_t>(n));
    code = n < 0 ? ::WSAGetLastError() : s->closeError.exchange(0);
    if (tcpshared::EndOfStream(*s, code, OnDisconnected)) return {};
    if (code == WSAEWOULDBLOCK) continue;  // the data was announced but not there yet
    tcpshared::RaiseReceiveError(*s, code);
  }
}
