#pragma once
// What the POSIX and the Winsock implementations of TTcpClient share: the socket objects'
// marks and their slot in the client, the test seams, the resolution and check of the connect
// target, and the raising of socket errors. Internal to platform/tcp.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/tcp/connect_wait.h"
#include "platform/tcp/tcp_client.h"

namespace tcpshared {

// The socket objects of one connection; each implementation derives its Socket with the
// system's handle. Whoever uses the handle holds a reference for the time of the call, so the
// handle is closed only when the last user has let go and can never be handed to a new
// socket under a waiting reader.
struct SocketBase {
  virtual ~SocketBase() = default;
  std::atomic<bool> open{false};  // false: the closed mark
  std::mutex writeMutex;          // one whole WriteText at a time
  // Receives begun by ReadAvailable: counted once its wait has found something to take and
  // before the receive takes it (see TTcpClient::ReceivesBegun).
  std::atomic<std::uint64_t> receivesBegun{0};

  // Closes the connection on this side: marks it closed and ends every wait on it. Returns
  // true for the one call that did it. The handle itself goes with the last reference.
  bool Close() {
    if (!open.exchange(false)) return false;
    WakeWaiters();
    return true;
  }

  // One send of at most `size` bytes: the count sent, or -1 with the Windows Sockets number
  // in `code` (0 when the send only has to be tried again: interrupted, or the send buffer
  // was full and has room now).
  virtual long SendSome(const char* data, std::size_t size, int& code) = 0;
  // True when bytes have arrived that no receive has taken yet (false when the system
  // cannot tell).
  virtual bool HasUnread() = 0;

 protected:
  // Ends every wait on the socket (a close alone does not, on either system).
  virtual void WakeWaiters() = 0;
};

// Looks a host name up with the system's resolver: 0 and the IPv4 address in network order,
// or a Windows Sockets error number.
int SystemResolve(const std::string& host, std::uint32_t& addressOut);

// One connect's time limit: the caller's when it has one up to kConnectGiveUpMs, else ours;
// the host-name look-up and the connection share the one deadline.
struct ConnectPlan {
  bool limited = false;          // the caller gave a positive time-out
  bool callersDeadline = false;  // ... and it is the one that holds
  tcpwait::Clock::time_point deadline;
};
ConnectPlan PlanConnect(int timeoutMs);

// Resolves `host` (a dotted IPv4 address directly, any other text through the resolver seam
// or SystemResolve on a look-up thread, waited for in slices that call `waiting`), asks the
// address guard, and checks the port. Returns none when the deadline passed first; else code
// 0 and the address in network order, or the Windows Sockets error number to fail with.
std::optional<tcpwait::LookUpResult> ConnectTarget(const std::string& host, int port,
                                                   const ConnectPlan& plan,
                                                   const std::function<void()>& waiting);

// The error of a failed connection: ETcpConnectException with the socket error's message
// when the caller gave a time-out, else ETcpSocketError.
std::exception_ptr ConnectFailure(const ConnectPlan& plan, int wsaCode);
// The error when the deadline passed: ETcpConnectTimeout "Connect timed out." when it was
// the caller's, else the failure 10060 "Connection timed out.".
std::exception_ptr ConnectTimedOut(const ConnectPlan& plan);

ETcpSocketError SocketError(int wsaCode);
[[noreturn]] void RaiseSocketError(int wsaCode);

// Throws `error`: an exception object, or the one an exception_ptr holds.
template <class Error>
[[noreturn]] void Throw(Error&& error) {
  if constexpr (std::is_same_v<std::decay_t<Error>, std::exception_ptr>) {
    std::rethrow_exception(error);
  } else {
    throw std::forward<Error>(error);
  }
}

// A send error after which the socket is closed on this side.
bool ClosesTheSocket(int wsaCode);

// What a receive that took no bytes means, `code` being its Windows Sockets error number (0
// when it found the end of the stream). Raises ETcpClosedSocket when this side closed the
// socket meanwhile. At the end of the stream (the server closed the connection) closes it on
// this side too, runs `onDisconnected` when that close was the one that did it, and returns
// true: the read returns no bytes. Otherwise returns false and the caller handles `code`.
bool EndOfStream(SocketBase& s, int code, const std::function<void()>& onDisconnected);
// A receive's error `code`: an aborted or shut-down connection is closed on this side first.
[[noreturn]] void RaiseReceiveError(SocketBase& s, int code);

}  // namespace tcpshared

struct TTcpClient::State {
  std::mutex mutex;                               // guards `socket` (the pointer)
  std::shared_ptr<tcpshared::SocketBase> socket;  // the last connection's objects, or none

  template <class Socket>
  std::shared_ptr<Socket> Current() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::static_pointer_cast<Socket>(socket);
  }
  std::shared_ptr<tcpshared::SocketBase> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(socket);
  }
  void Publish(std::shared_ptr<tcpshared::SocketBase> s) {
    std::lock_guard<std::mutex> lock(mutex);
    socket = std::move(s);
  }
};
