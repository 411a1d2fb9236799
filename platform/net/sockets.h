#pragma once
// Plain sockets for the simulated board and the tests' servers: listen, accept, connect on
// loopback, send, receive, wait on several sockets at once, close in order or with a reset.
// POSIX sockets in sockets_posix.cpp, Winsock in sockets_win.cpp. Error numbers are Windows
// Sockets numbers on every system (as in the TCP client's messages).
//
// The upload tool itself does not use this: it goes through TTcpClient (platform/tcp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// A socket (or, on POSIX, any descriptor that can be waited on). kNoHandle when there is none.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// A numeric listening address with its port, checked before any socket exists.
struct Address {
  std::array<unsigned char, 32> storage{};  // the system's socket address
  int length = 0;
  bool loopback = false;
  std::string shown;  // as printed: 127.0.0.1 or [::1]
};
// An IPv4 or IPv6 address in numeric form, or "localhost" (127.0.0.1); no name lookups.
bool ParseNumericAddress(const std::string& text, int port, Address& out);

// A listening socket on `address` (address reuse on, so a restarted program gets its port
// back at once). kNoHandle on failure, with the error number in `error`.
Handle Listen(const Address& address, int backlog, int& error);
// A socket bound to 127.0.0.1 on a free port and not listening: a connect to it is refused.
Handle BindLoopbackOnly();
// The local port of a bound socket; -1 when the system does not say.
int LocalPort(Handle socket);
// The next connection of a listening socket; kNoHandle when it went away before it was taken.
Handle Accept(Handle listener);
// A blocking connect to 127.0.0.1:port; kNoHandle on failure.
Handle ConnectLoopback(int port);
// A connect to 127.0.0.1:port started on a non-blocking socket (WaitWritable tells when it
// is over); kNoHandle when it could not be started.
Handle StartConnectLoopback(int port);
// Waits until the socket may be written (a started connect is over), at most `timeoutMs`.
// Returns > 0 when it may, 0 when the time ran out, -1 on an error.
int WaitWritable(Handle socket, int timeoutMs);

// Sends at most `size` bytes; the count sent, or -1 (LastError()). A send to a connection the
// peer has closed fails; it never ends the program.
long Send(Handle socket, const char* data, std::size_t size);
// Sends every byte; false when a send fails.
bool SendAll(Handle socket, const char* data, std::size_t size);
// Receives at most `size` bytes: the count received, 0 at the end of the stream, -1 on an
// error (LastError()).
long Receive(Handle socket, char* data, std::size_t size);
// The Windows Sockets number of the last failed call of this thread.
int LastError();
// True for the error of an interrupted call, which is simply repeated.
bool Interrupted(int error);

void SetNoDelay(Handle socket);
void Close(Handle socket);
// Closes with a zero linger time: the peer gets a reset instead of the end of the stream.
void CloseWithReset(Handle socket);

// Waits until one of `handles` has something to read (or is closed or failed), at most
// `timeoutMs` (negative: no limit); kNoHandle entries are skipped. Returns how many are
// ready, 0 when the time ran out, -1 on an error; ready[i] tells which.
int WaitReadable(const Handle* handles, bool* ready, int count, int timeoutMs);

// Lets the program hold `needed` sockets and descriptors when the system allows it (POSIX
// has a per-process limit that a few hundred boards reach; Windows has none to raise).
void RaiseHandleLimit(std::size_t needed);

// Starts the system's sockets where they need it (Winsock); every call here does it first.
void StartSockets();

// Something to wake a WaitReadable from another thread, or from a stop request (a POSIX signal
// handler or a Windows console handler): its ReadEnd() becomes readable after Wake().
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool Valid() const { return readEnd_ != kNoHandle && writeEnd_ != kNoHandle; }
  Handle ReadEnd() const { return readEnd_; }
  // Safe inside a signal handler.
  void Wake() const;
  // Takes back what Wake() left, so the read end waits again.
  void Drain() const;

 private:
  Handle readEnd_ = kNoHandle;
  Handle writeEnd_ = kNoHandle;
};

// From now on the user's requests to stop the program (Ctrl-C, SIGINT, SIGTERM; on Windows
// the console's Ctrl-C, Ctrl-Break and close) call waker.Wake() instead of ending it. The
// waker must live until the program ends. On POSIX a write to a closed connection no longer
// ends the program either. False when it could not be set up.
bool WakeOnStopRequest(const Waker& waker);

}  // namespace net
