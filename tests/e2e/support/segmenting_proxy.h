#pragma once
// A TCP proxy on 127.0.0.1 that hands the board's Telnet commands to the client one segment
// at a time: every command the board sends (IAC WILL x, IAC SB ... IAC SE, ...) leaves in a
// segment of its own, a few milliseconds after the one before, as a board or a network may
// deliver them. What the client sends goes to the board unchanged, at once.
//
// One connection at a time: each client connection is joined to a new connection to the
// board. Its own thread does all socket work; every wait is bounded by the sockets' ends.
#include <atomic>
#include <thread>

#include "platform/net/sockets.h"

namespace e2etest {

class SegmentingProxy {
 public:
  // Forwards to the board on 127.0.0.1:boardPort; leaves `gapMs` between two segments.
  explicit SegmentingProxy(int boardPort, int gapMs = 5);
  ~SegmentingProxy();
  SegmentingProxy(const SegmentingProxy&) = delete;
  SegmentingProxy& operator=(const SegmentingProxy&) = delete;

  int Port() const { return port_; }
  // How many segments of commands went to the client, over all connections.
  int CommandSegments() const { return commandSegments_.load(); }
  // How many bytes of the client's went on to the board, over all connections.
  long long ClientBytes() const { return clientBytes_.load(); }

 private:
  void Run();
  void Serve(net::Handle client);

  int boardPort_;
  int gapMs_;
  int port_ = 0;
  net::Handle listener_ = net::kNoHandle;
  net::Waker stop_;
  std::atomic<int> commandSegments_{0};
  std::atomic<long long> clientBytes_{0};
  std::thread thread_;
};

}  // namespace e2etest
