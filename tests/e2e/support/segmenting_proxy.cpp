/*
 * A loopback relay for tests that sits between one client and a board port. It forwards the
 * client's bytes unchanged, but cuts the board's replies so that each whole Telnet command leaves
 * in a send of its own, followed by a pause of gapMs milliseconds. The constructor opens the
 * listener and then starts one thread running Run. Run accepts one client at a time and hands it
 * to Serve, which relays until either side ends or stop_ is woken. The destructor wakes stop_,
 * joins that thread and only then closes the listener; clientBytes_ and commandSegments_ count
 * forwarded client bytes and command segments.
 */
#include "e2e/support/segmenting_proxy.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/test_server.h"
#include "platform/net/sockets.h"

namespace e2etest {
namespace {

// The bytes from kWill to kDont are the commands that take exactly one option byte.
constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// False when the send fails; the caller then stops relaying.
bool SendAll(net::Handle socket, const std::string& bytes) {
  return net::SendAll(socket, bytes.data(), bytes.size());
}

// Cuts the board's stream into data runs and whole Telnet commands; keeps its place across
// reads, so a command split over two reads still leaves as one segment.
class Splitter {
 public:
  // Calls emit(segment, isCommand) for every finished piece of `chunk`.
  template <class Emit>
  void Take(const std::string& chunk, Emit emit) {
    for (const char c : chunk) {
      const auto b = static_cast<unsigned char>(c);
      switch (state_) {
        case State::Data:
          // An IAC ends the current data run, which is emitted before the command starts
          // collecting.
          if (b == kIac) {
            if (!piece_.empty()) emit(piece_, false);
            piece_.assign(1, c);
            state_ = State::Command;
          } else {
            piece_ += c;
          }
          continue;
        case State::Command:
          piece_ += c;
          if (b >= kWill && b <= kDont) {
            state_ = State::Option;
          } else if (b == kSb) {
            state_ = State::Sub;
          } else {
            // For example, "AB\xff\xffC" emits "AB", then "\xff\xff" as a data segment of its own,
            // then "C".
            Finish(emit, b != kIac);  // IAC IAC is a data byte 255
          }
          continue;
        case State::Option:
          piece_ += c;
          Finish(emit, true);
          continue;
        case State::Sub:
          piece_ += c;
          // Inside a subnegotiation only IAC followed by SE ends it; IAC followed by any other
          // byte returns to Sub, so doubled 255 in the parameters does not end it.
          if (b == kIac) state_ = State::SubIac;
          continue;
        case State::SubIac:
          piece_ += c;
          if (b == kSe) {
            Finish(emit, true);
          } else {
            state_ = State::Sub;
          }
          continue;
      }
    }
    // At the end of a chunk, a pending data run is sent rather than held back, while an unfinished
    // command stays in piece_ for the next chunk.
    if (state_ == State::Data && !piece_.empty()) {
      emit(piece_, false);
      piece_.clear();
    }
  }

 private:
  enum class State { Data, Command, Option, Sub, SubIac };
  template <class Emit>
  void Finish(Emit& emit, bool isCommand) {
    emit(piece_, isCommand);
    piece_.clear();
    state_ = State::Data;
  }
  State state_ = State::Data;
  std::string piece_;
};

}  // namespace

SegmentingProxy::SegmentingProxy(int boardPort, int gapMs)
    : boardPort_(boardPort), gapMs_(gapMs), listener_(testnet::ListenOnLoopback(4, port_)) {
  // The constructor throws before the thread starts, so no thread is left for the destructor to
  // join.
  if (!stop_.Valid()) throw std::runtime_error("SegmentingProxy: no wake-up");
  // Started last, once the listener and stop_ are ready for Run to wait on.
  thread_ = std::thread([this] { Run(); });
}

SegmentingProxy::~SegmentingProxy() {
  // Waking stop_ first makes the blocking wait in Run or Serve return; the listener is closed only
  // after join, so the thread never waits on a closed handle.
  stop_.Wake();
  thread_.join();
  net::Close(listener_);
}

void SegmentingProxy::Run() {
  for (;;) {
    const net::Handle handles[2] = {stop_.ReadEnd(), listener_};
    bool ready[2];
    if (net::WaitReadable(handles, ready, 2, -1) < 0) continue;
    // Stopping takes priority over a pending client.
    if (ready[0]) return;
    const net::Handle client = net::Accept(listener_);
    if (client == net::kNoHandle) continue;
    // Clients are served one after another; a second client is accepted only after Serve returns.
    Serve(client);
    net::Close(client);
  }
}

void SegmentingProxy::Serve(net::Handle client) {
  // A new board connection is opened for each client; if it fails, the client is dropped when Run
  // closes it.
  const net::Handle board = net::ConnectLoopback(boardPort_);
  if (board == net::kNoHandle) return;
  // Turning off send coalescing keeps each SendAll, and so each segment, in TCP segments of its
  // own.
  net::SetNoDelay(client);
  net::SetNoDelay(board);
  Splitter splitter;
  char buffer[4096];
  bool open = true;
  while (open) {
    const net::Handle handles[3] = {stop_.ReadEnd(), client, board};
    bool ready[3];
    if (net::WaitReadable(handles, ready, 3, -1) < 0) continue;
    if (ready[0]) break;
    if (ready[1]) {
      const long n = net::Receive(client, buffer, sizeof buffer);
      // A client that closes or fails, or a failed forward, ends the relay for both sides.
      open = n > 0 && SendAll(board, std::string(buffer, static_cast<std::size_t>(n)));
      if (open) clientBytes_ += n;
    }
    if (open && ready[2]) {
      const long n = net::Receive(board, buffer, sizeof buffer);
      open = n > 0;
      if (open) {
        splitter.Take(std::string(buffer, static_cast<std::size_t>(n)),
                      [&](const std::string& piece, bool isCommand) {
                        // After a failed send, the rest of the pieces are skipped, but the
                        // splitter still consumes the whole chunk.
                        open = open && SendAll(client, piece);
                        // Only commands are counted and followed by the pause, so data behind a
                        // command leaves in a separate send gapMs later.
                        if (!isCommand) return;
                        ++commandSegments_;
                        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
                      });
      }
    }
  }
  // The client handle is not closed here; Run closes it after Serve returns.
  net::Close(board);
}

}  // namespace e2etest
