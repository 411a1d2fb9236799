#pragma once
// What the POSIX and the Winsock implementations of TTcpClient share: the socket objects'
// marks and their slot in the client, the test seams, the resolution and check of the connect
// target, and the raising of socket errors. Internal to platform/tcp.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

 protected:
  // Ends every wait on the socket (a close alone does not, on either system).
  virtual void WakeWaiters() = 0;
};

// Looks a host name up with the system's resolver: 0 and the IPv4 address in network order,
// or a Windows Sockets error number.
int SystemResolve(const std::string& host, std::uint32_t& addressOut);

// Resolves `host` (a dotted IPv4 address directly, any other text through the resolver seam
// or SystemResolve), asks the address guard, and checks the port. Returns 0 and the address
// in network order, or the Windows Sockets error number to fail the connect with.
int ConnectTarget(const std::string& host, int port, std::uint32_t& addressOut);

[[noreturn]] void RaiseSocketError(int wsaCode);

// A send error after which the socket is closed on this side.
bool ClosesTheSocket(int wsaCode);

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
