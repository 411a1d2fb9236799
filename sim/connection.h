#pragma once
// One connection to the simulated board, from accept to close.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "platform/net/sockets.h"
#include "sim/options.h"

namespace boardsim {

struct ConnectionReport {
  bool prg = false;          // "PRG\r" arrived
  std::size_t received = 0;  // payload bytes received after "PRG\r"
  std::size_t commands = 0;  // Telnet commands the client sent (replies included)
  Bytes image;               // the payload bytes that fit in the EEPROM
  const char* result = "";   // how the connection ended (see --help)
  bool stopped = false;      // ended because the program is asked to stop
};

// Serves the connected socket until the client or a fault option ends the connection, or
// until `stop` becomes readable (the program is asked to stop). Closes the socket before
// returning.
ConnectionReport ServeConnection(net::Handle socket, const Options& options, net::Handle stop);

// What the board's side of a connection does with the outside: sends, and pauses.
class BoardLink {
 public:
  virtual ~BoardLink() = default;
  // Sends all the bytes; false when the connection can no longer send.
  virtual bool Send(const Bytes& bytes) = 0;
  // Waits `ms` milliseconds; false when the program is asked to stop meanwhile.
  virtual bool Pause(int ms) = 0;
};

// How a connection ends, or Going while it goes on.
enum class Outcome {
  Going,
  ClientClosed,
  ClientReset,
  SendFailed,
  BoardClosed,
  BoardReset,
  Stopped
};

// The word of ConnectionReport::result for an outcome.
const char* ResultWord(Outcome outcome);

// The board's side of one connection without the socket: what it sends on connect, and
// what it makes of each block of the client's bytes, whatever their segmentation.
class ClientStream {
 public:
  ClientStream(const Options& options, BoardLink& link) : options_(options), link_(link) {}

  // On connect: the negotiation and the greeting the options ask for.
  Outcome Greet();
  // One block of the client's bytes, as received. After an outcome other than Going the
  // rest of the block is not looked at, and no more blocks are to be given.
  Outcome Take(const char* data, std::size_t size);

  ConnectionReport& Report() { return report_; }

 private:
  // Where the reading of the client's bytes stands: in data, or inside a Telnet command.
  enum class Reading { Data, Command, Option, Sub, SubIac };

  Outcome OnByte(std::uint8_t b);
  void CommandEnded();
  Outcome OnData(std::uint8_t b);
  Outcome OnPayload(std::uint8_t b);
  Outcome AfterPayloadByte() const;

  const Options& options_;
  BoardLink& link_;
  ConnectionReport report_;
  Reading reading_ = Reading::Data;
  std::size_t repliesOwed_ = 0;
  std::uint32_t lastFour_ = 0;
};

}  // namespace boardsim
