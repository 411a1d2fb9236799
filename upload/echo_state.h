#pragma once
// The board's echo as the transfer waits for it, in one place: `ReceivedText`, every data
// block the Telnet component has delivered since it was last emptied, and
// `TransferTimedOut`, the mark that the transfer sets when a byte's echo is late.
//
// Each upload owns one (the window's core keeps the window's). The component's data handler
// appends to it, and RunTransfer marks, reads and empties it. All of that happens on the
// thread that opened the connection (the window's, or a worker's when the uploader serves
// several boards): the reader thread's deliveries run there too, so it takes no lock.
#include "platform/bytes.h"

class EchoState {
 public:
  // The data handler: appends a delivered block (an empty one changes nothing).
  void Append(const Bytes& block) { receivedText_.append(block); }
  // The echo's time is up.
  void MarkTimedOut() { transferTimedOut_ = true; }

  // Before each byte's wait: the mark is cleared.
  void ClearTimedOut() { transferTimedOut_ = false; }
  // At the end of each byte's wait: what came is dropped.
  void ClearReceived() { receivedText_.clear(); }

  // ReceivedText is exactly the one byte `byte`: the same length, one, and the same value.
  bool HoldsExactly(char byte) const {
    return receivedText_.size() == 1 && receivedText_[0] == byte;
  }

  const Bytes& ReceivedText() const { return receivedText_; }
  bool TransferTimedOut() const { return transferTimedOut_; }

 private:
  Bytes receivedText_;
  bool transferTimedOut_ = false;
};
