#pragma once
// An in-process TCP server on 127.0.0.1 for tests: listens on a port chosen by the system,
// accepts connections one after another (a new one replaces the current one), sends scripted
// bytes, records what it receives, and closes or resets the current connection on cue.
//
// Its own thread does all socket work; the test's calls are handed to that thread and return
// once they have been carried out, so a test reads as a script. Every wait is bounded.
// Plain sockets of the platform layer (POSIX or Winsock) and the standard library only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/sockets.h"

namespace testnet {

// 127.0.0.1 in network order, as the TCP client's resolver seam hands addresses over.
inline std::uint32_t LoopbackInNetworkOrder() {
  const unsigned char bytes[4] = {127, 0, 0, 1};
  std::uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// A 127.0.0.1 port where nothing listens: bound (so nobody else takes it) but not listening,
// so a connect to it is refused.
class RefusingPort {
 public:
  RefusingPort() {
    socket_ = net::BindLoopbackOnly();
    if (socket_ == net::kNoHandle) throw std::runtime_error("RefusingPort: bind failed");
    port_ = net::LocalPort(socket_);
  }
  ~RefusingPort() { net::Close(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  net::Handle socket_ = net::kNoHandle;
  int port_ = 0;
};

// A socket listening on 127.0.0.1 at a port the system picks (stored in `port`), with the
// given accept queue length.
inline net::Handle ListenOnLoopback(int backlog, int& port) {
  net::Address loopback;
  int error = 0;
  net::Handle listener = net::kNoHandle;
  if (net::ParseNumericAddress("127.0.0.1", 0, loopback)) {
    listener = net::Listen(loopback, backlog, error);
  }
  if (listener == net::kNoHandle) throw std::runtime_error("cannot listen on 127.0.0.1");
  port = net::LocalPort(listener);
  return listener;
}

// A 127.0.0.1 listener that never accepts and whose accept queue is full: the system then
// drops every further connection request (as a switched-off board or a wrong address on the
// LAN leaves it unanswered), so a connect to it stays pending until the client gives up.
// Full() is false when the queue could not be filled (the connects kept completing).
class FullAcceptQueue {
 public:
  FullAcceptQueue() : listener_(ListenOnLoopback(0, port_)) {
    // Connects until one stays pending; a queue of length 0 takes one or two.
    for (int i = 0; i < 8 && !full_; ++i) {
      const net::Handle filler = net::StartConnectLoopback(port_);
      if (filler == net::kNoHandle) break;
      fillers_.push_back(filler);
      full_ = net::WaitWritable(filler, 200) == 0;
    }
  }
  ~FullAcceptQueue() {
    for (net::Handle h : fillers_) net::Close(h);
    net::Close(listener_);
  }
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;
  int Port() const { return port_; }
  bool Full() const { return full_; }

 private:
  int port_ = 0;
  net::Handle listener_ = net::kNoHandle;
  bool full_ = false;
  std::vector<net::Handle> fillers_;
};

class TestServer {
 public:
  using Clock = std::chrono::steady_clock;

  TestServer() {
    listener_ = ListenOnLoopback(8, port_);
    if (!wake_.Valid()) throw std::runtime_error("TestServer: no wake-up");
    thread_ = std::thread([this] { Run(); });
  }

  ~TestServer() {
    Do([this] { stopping_ = true; });
    thread_.join();
    net::Close(conn_);
    for (net::Handle h : retired_) net::Close(h);
    net::Close(listener_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }

  // Bytes sent on every new connection as soon as it is accepted.
  void SetGreeting(const std::string& bytes) {
    Do([this, bytes] { greeting_ = bytes; });
  }
  // Called on the server's thread with every chunk received; what it returns is sent back.
  void SetResponder(const std::function<std::string(const std::string&)>& responder) {
    Do([this, responder] { responder_ = responder; });
  }
  // Normally a new connection closes the one it replaces; with this set, the replaced one is
  // left open (unread) until the server is destroyed, so its client sees nothing happen.
  void KeepReplacedConnectionsOpen(bool keep) {
    Do([this, keep] { keepReplaced_ = keep; });
  }
  void CloseReplacedConnections() {
    Do([this] {
      for (net::Handle h : retired_) net::Close(h);
      retired_.clear();
    });
  }
  // While paused the server reads nothing, so the client's sends back up.
  void PauseReading(bool paused) {
    Do([this, paused] { paused_ = paused; });
  }

  // While reading is paused: waits until the current connection has something unread (the
  // client's bytes, or its end), at most `timeoutMs`; false if nothing came in that time.
  bool WaitForUnread(int timeoutMs) {
    bool unread = false;
    Do([&] {
      if (conn_ == net::kNoHandle) return;
      bool ready[1] = {false};
      unread = net::WaitReadable(&conn_, ready, 1, timeoutMs) > 0 && ready[0];
    });
    return unread;
  }

  // Sends to the current connection; returns once the bytes are written (or there is none).
  void Send(const std::string& bytes) {
    Do([this, bytes] { SendNow(bytes); });
  }
  // Closes the current connection in order (the client reads the end of the stream).
  void Close() {
    Do([this] { Drop(false); });
  }
  // Closes the current connection abortively: SO_LINGER 0, the client gets a reset.
  void Reset() {
    Do([this] { Drop(true); });
  }

  int Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(received_.size());
  }
  // What the given connection (0-based; -1: the latest) received so far.
  std::string Received(int connection = -1) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_.empty()) return {};
    const auto i = connection < 0 ? received_.size() - 1 : static_cast<std::size_t>(connection);
    return i < received_.size() ? received_[i] : std::string();
  }
  bool WaitForConnections(int count, int timeoutMs) {
    return WaitUntil(timeoutMs, [&] { return static_cast<int>(received_.size()) >= count; });
  }
  // Until the latest connection has received at least `count` bytes.
  bool WaitForReceived(std::size_t count, int timeoutMs) {
    return WaitUntil(timeoutMs,
                     [&] { return !received_.empty() && received_.back().size() >= count; });
  }
  // Until the client has closed the latest connection (end of stream or reset seen).
  bool WaitForPeerClosed(int timeoutMs) {
    return WaitUntil(timeoutMs, [&] { return peerClosed_; });
  }

 private:
  template <class Pred>
  bool WaitUntil(int timeoutMs, Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }

  // Runs `fn` on the server's thread and waits until it has run.
  void Do(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ticket = ++posted_;
    commands_.push_back(std::move(fn));
    wake_.Wake();
    changed_.wait(lock, [&] { return done_ >= ticket; });
  }

  void SendNow(const std::string& bytes) {
    if (conn_ != net::kNoHandle) net::SendAll(conn_, bytes.data(), bytes.size());
  }

  void Drop(bool reset) {
    if (conn_ == net::kNoHandle) return;
    if (reset) {
      net::CloseWithReset(conn_);
    } else {
      net::Close(conn_);
    }
    conn_ = net::kNoHandle;
  }

  void Run() {
    std::vector<char> buf(65536);
    while (true) {
      const net::Handle polled = paused_ ? net::kNoHandle : conn_;
      const net::Handle handles[3] = {wake_.ReadEnd(), listener_, polled};
      bool ready[3];
      if (net::WaitReadable(handles, ready, 3, -1) < 0) continue;

      if (ready[0]) {
        wake_.Drain();
        std::deque<std::function<void()>> todo;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          todo.swap(commands_);
        }
        for (auto& fn : todo) {
          fn();
          std::lock_guard<std::mutex> lock(mutex_);
          ++done_;
        }
        changed_.notify_all();
        if (stopping_) return;
      }
      if (ready[1]) {
        const net::Handle accepted = net::Accept(listener_);
        if (accepted != net::kNoHandle) {
          if (keepReplaced_ && conn_ != net::kNoHandle) {
            retired_.push_back(conn_);
            conn_ = net::kNoHandle;
          }
          Drop(false);
          conn_ = accepted;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.emplace_back();
            peerClosed_ = false;
          }
          changed_.notify_all();
          SendNow(greeting_);
        }
      }
      // (A connection accepted just now replaced the one that was polled.)
      if (ready[2] && polled != net::kNoHandle && polled == conn_) {
        const long n = net::Receive(conn_, buf.data(), buf.size());
        if (n > 0) {
          const std::string chunk(buf.data(), static_cast<std::size_t>(n));
          {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.back() += chunk;
          }
          changed_.notify_all();
          if (responder_) SendNow(responder_(chunk));
        } else if (n == 0 || !net::Interrupted(net::LastError())) {
          Drop(false);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            peerClosed_ = true;
          }
          changed_.notify_all();
        }
      }
    }
  }

  net::Handle listener_ = net::kNoHandle;
  int port_ = 0;
  net::Waker wake_;
  std::thread thread_;

  // The server thread's own (changed only inside commands or by the thread itself).
  net::Handle conn_ = net::kNoHandle;
  std::string greeting_;
  std::function<std::string(const std::string&)> responder_;
  bool paused_ = false;
  bool stopping_ = false;
  bool keepReplaced_ = false;
  std::vector<net::Handle> retired_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<std::function<void()>> commands_;
  unsigned long posted_ = 0, done_ = 0;
  std::vector<std::string> received_;
  bool peerClosed_ = false;
};

}  // namespace testnet
