#include "sim/connection.h"

#include <chrono>
#include <cstdint>

namespace boardsim {
namespace {

// WILL, WONT, DO and DONT are the four codes from kWill to kDont.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kEcho = 1, kTerminalType = 24, kSend = 1;

// What --negotiate sends on connect, and how many replies a Telnet client owes for it. The
// byte strings are built on first use, where a failed allocation can still be caught.
const Bytes& Negotiation() {
  static const Bytes negotiation = BytesOf({kIac, kWill, kEcho,                          //
                                            kIac, kDo, kTerminalType,                    //
                                            kIac, kSb, kTerminalType, kSend, kIac, kSe,  //
                                            kIac, kDo, 31});
  return negotiation;
}
constexpr std::size_t kNegotiationReplies = 4;
const Bytes& WillEcho() {
  static const Bytes willEcho = BytesOf({kIac, kWill, kEcho});
  return willEcho;
}

constexpr int kCrlfSeparatePauseMs = 100;

// The socket's side: sends on it, and ends a pause when the program is asked to stop.
class SocketLink : public BoardLink {
 public:
  SocketLink(net::Handle socket, net::Handle stop) : socket_(socket), stop_(stop) {}

  bool Send(const Bytes& bytes) override {
    return net::SendAll(socket_, bytes.data(), bytes.size());
  }

  bool Pause(int ms) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // Rounded up: a wait may end a little early, and a truncated wait would cut the
      // pause short by up to a millisecond each time.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      bool stopped = false;
      const int r = net::WaitReadable(&stop_, &stopped, 1, static_cast<int>(left.count()));
      if (r > 0) return false;
      if (r < 0 && !net::Interrupted(net::LastError())) return false;
    }
  }

 private:
  net::Handle socket_;
  net::Handle stop_;
};

class Connection {
 public:
  Connection(net::Handle socket, const Options& options, net::Handle stop)
      : socket_(socket), stop_(stop), link_(socket, stop), stream_(options, link_) {}

  ConnectionReport Serve() {
    Outcome outcome = stream_.Greet();
    while (outcome == Outcome::Going) outcome = ReadAndAnswer();
    if (outcome == Outcome::BoardReset) {
      net::CloseWithReset(socket_);
    } else {
      net::Close(socket_);
    }
    ConnectionReport& report = stream_.Report();
    report.result = ResultWord(outcome);
    report.stopped = outcome == Outcome::Stopped;
    return report;
  }

 private:
  Outcome ReadAndAnswer() {
    const net::Handle handles[2] = {socket_, stop_};
    bool ready[2];
    if (net::WaitReadable(handles, ready, 2, -1) < 0) {
      return net::Interrupted(net::LastError()) ? Outcome::Going : Outcome::ClientReset;
    }
    if (ready[1]) return Outcome::Stopped;
    char buffer[4096];
    const long n = net::Receive(socket_, buffer, sizeof buffer);
    if (n == 0) return Outcome::ClientClosed;
    if (n < 0) return net::Interrupted(net::LastError()) ? Outcome::Going : Outcome::ClientReset;
    return stream_.Take(buffer, static_cast<std::size_t>(n));
  }

  net::Handle socket_;
  net::Handle stop_;
  SocketLink link_;
  ClientStream stream_;
};

constexpr std::uint32_t kPrg = 0x5052470Du;  // 'P' 'R' 'G' '\r'

}  // namespace

ConnectionReport ServeConnection(net::Handle socket, const Options& options, net::Handle stop) {
  return Connection(socket, options, stop).Serve();
}

const char* ResultWord(Outcome o) {
  switch (o) {
    case Outcome::Going:
    case Outcome::ClientClosed: return "closed";
    case Outcome::ClientReset: return "reset";
    case Outcome::SendFailed: return "send-failed";
    case Outcome::BoardClosed: return "board-closed";
    case Outcome::BoardReset: return "board-reset";
    case Outcome::Stopped: return "stopped";
  }
  return "closed";
}

Outcome ClientStream::Greet() {
  if (options_.negotiate) {
    if (!link_.Send(Negotiation())) return Outcome::SendFailed;
    repliesOwed_ += kNegotiationReplies;
  }
  if (!options_.greeting.empty() && !link_.Send(options_.greeting)) return Outcome::SendFailed;
  return Outcome::Going;
}

Outcome ClientStream::Take(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const Outcome o = OnByte(static_cast<std::uint8_t>(data[i]));
    if (o != Outcome::Going) return o;  // the rest of the block is not looked at
  }
  return Outcome::Going;
}

// Takes one byte of the client's stream: a Telnet command byte or a data byte.
Outcome ClientStream::OnByte(std::uint8_t b) {
  switch (reading_) {
    case Reading::Data:
      // After "PRG\r" a single 0xFF is payload, unless a reply is still due.
      if (b == kIac && (!report_.prg || repliesOwed_ > 0)) {
        reading_ = Reading::Command;
        return Outcome::Going;
      }
      return OnData(b);
    case Reading::Command:
      reading_ = Reading::Data;
      if (b == kIac) return OnData(b);  // IAC IAC: a data byte 255
      if (b >= kWill && b <= kDont) {
        reading_ = Reading::Option;
      } else if (b == kSb) {
        reading_ = Reading::Sub;
      } else {
        ++report_.commands;  // NOP, Go Ahead and the like: dropped, never a reply
      }
      return Outcome::Going;
    case Reading::Option:
      reading_ = Reading::Data;
      CommandEnded();
      return Outcome::Going;
    case Reading::Sub:
      if (b == kIac) reading_ = Reading::SubIac;
      return Outcome::Going;
    case Reading::SubIac:
      if (b == kSe) {
        reading_ = Reading::Data;
        CommandEnded();
      } else {
        reading_ = b == kIac ? Reading::Sub : Reading::Data;  // anything else: broken, dropped
      }
      return Outcome::Going;
  }
  return Outcome::Going;
}

void ClientStream::CommandEnded() {
  ++report_.commands;
  if (repliesOwed_ > 0) --repliesOwed_;
}

Outcome ClientStream::OnData(std::uint8_t b) {
  if (!report_.prg) {
    // Looking for "PRG\r": the last four data bytes are all that matter.
    lastFour_ = (lastFour_ << 8) | b;
    if (lastFour_ != kPrg) return Outcome::Going;
    report_.prg = true;
    return AfterPayloadByte();  // --close-after 0 and --reset-after 0 act here
  }
  return OnPayload(b);
}

Outcome ClientStream::OnPayload(std::uint8_t b) {
  repliesOwed_ = 0;  // a client sends its next byte only once it has answered
  ++report_.received;
  if (report_.image.size() < options_.eepromBytes) report_.image.push_back(static_cast<char>(b));
  if (options_.silentAfter && report_.received > *options_.silentAfter) return AfterPayloadByte();
  if (options_.delayMs > 0 && !link_.Pause(options_.delayMs)) return Outcome::Stopped;
  if (options_.negotiateEvery > 0 && report_.received % options_.negotiateEvery == 0) {
    // Sent before the echo, so the client's reply comes before its next byte.
    if (!link_.Send(WillEcho())) return Outcome::SendFailed;
    ++repliesOwed_;
  }
  Bytes echo(1, static_cast<char>(b));
  if (b == kIac) echo.push_back(static_cast<char>(kIac));  // a single 0xFF would open a command
  if (options_.crlf && !options_.crlfSeparate) echo += "\r\n";
  if (!link_.Send(echo)) return Outcome::SendFailed;
  if (options_.crlfSeparate) {
    if (!link_.Pause(kCrlfSeparatePauseMs)) return Outcome::Stopped;
    if (!link_.Send("\r\n")) return Outcome::SendFailed;
  }
  return AfterPayloadByte();
}

Outcome ClientStream::AfterPayloadByte() const {
  if (options_.closeAfter && report_.received >= *options_.closeAfter) return Outcome::BoardClosed;
  if (options_.resetAfter && report_.received >= *options_.resetAfter) return Outcome::BoardReset;
  return Outcome::Going;
}

}  // namespace boardsim
