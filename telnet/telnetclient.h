#pragma once
// TTelnet: one Telnet client connection. A reader thread per open connection takes what the
// server sends, runs it through the interpreter (which answers negotiation itself) and hands
// the remaining data to the thread that opened the connection, where OnDataAvailable runs.
//
// Threads: construction, OpenConnection, CloseConnection, SendChar, WriteText, IsConnected
// and OnDataAvailable belong to one thread, the component's user: the window's thread in the
// tool, a worker thread per board when many boards are programmed at once. Deliveries run
// only while that thread runs its queued calls (see platform/thread/loop_thread.h). The read,
// the interpreter with its reply writes and OnTelnetCommand run on the reader thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bytes.h"
#include "platform/tcp/tcp_client.h"
#include "platform/thread/loop_thread.h"
#include "telnet/telnet_interpreter.h"

class ETelnetError : public ETcpException {
 public:
  explicit ETelnetError(const std::string& message) : ETcpException(message) {}
};
class ETelnetClientConnectError : public ETelnetError {  // "server not responding"
 public:
  explicit ETelnetClientConnectError(const std::string& message) : ETelnetError(message) {}
};
class ETelnetServerOnDataAvailableIsNil : public ETelnetError {  // "OnDataAvailable event is nil."
 public:
  explicit ETelnetServerOnDataAvailableIsNil(const std::string& message) : ETelnetError(message) {}
};

class TTelnet;
using TTelnetDataAvailEvent = std::function<void(TTelnet& Sender, const Bytes& Buffer)>;
using TTelnetCommandEvent = std::function<void(TTelnet& Sender, TTelnetCommand Status)>;
using TNotifyEvent = std::function<void(TTelnet& Sender)>;
// A negotiation the server sent and the reply written for it (see TelnetInterpreterHost).
using TTelnetNegotiationEvent = std::function<void(TTelnet& Sender, std::uint8_t command,
                                                   std::uint8_t option, const Bytes& reply)>;

class TTelnetReadThread;

class TTelnet : public TTcpClient, private TelnetInterpreterHost {
 public:
  TTelnet();  // Port 23, Terminal "dumb", PeerIsTelnet false, no reader thread
  // Stop request, socket closed (neither OnDisconnect nor OnDisconnected fires), then a wait
  // for the reader that runs queued calls; its own last deliveries are dropped without calling
  // OnDataAvailable, and OnTelnetCommand is no longer called. Destroy on the user's thread.
  ~TTelnet() override;

  // Connects and starts the reader thread. timeoutMs as TTcpClient::Connect. When the reader
  // thread cannot be created, the connection is closed again (firing nothing) before EThread
  // leaves.
  void OpenConnection(int timeoutMs);
  // Stop request, PeerIsTelnet cleared, TCP disconnect, OnDisconnect, wait for the reader
  // (running its deliveries meanwhile), release it. Valid in every state. Never call it from
  // an OnDataAvailable or OnTelnetCommand handler: it would wait for itself.
  void CloseConnection();
  // One byte; a carriage return goes out as CR LF until the server has sent an IAC.
  void SendChar(char c);
  // Lets the reader catch up with the board: returns once the reader has read everything
  // that had reached this side of the connection, written the Telnet replies to it and had
  // its data delivered (the deliveries run here meanwhile, nothing else), or once
  // `limitMs` has passed, so that a board that keeps talking cannot hold the caller up.
  // True when caught up; at once when no reader runs or the connection has ended. A writer
  // that must not get ahead of the replies (a command after the board's negotiation) calls
  // it first: how soon the reader gets to run is the system's choice otherwise.
  bool CatchUpWithReader(int limitMs);
  // Runs on the user's thread through the reader thread's synchronous call.
  void DeliverData();
  // One block through the interpreter (the reader thread's run step calls it).
  Bytes ProcessTelnetStream(const Bytes& raw);

  Bytes Terminal() const;
  void SetTerminal(const Bytes& terminal);
  bool PeerIsTelnet() const { return peerIsTelnet_.load(); }
  TTelnetParseState ParseState() const { return interpreter_.ParseState(); }

  // --- For tests only: the reader thread's lifetime, which the program never asks about.
  bool HasReadThread() const { return readThread_ != nullptr; }
  // True when a reader thread is held and has ended (a dropped connection, or an error that
  // ended its loop); it is released by CloseConnection, the next OpenConnection or destruction.
  bool ReadThreadEnded() const;

  // Events. OnDataAvailable, OnConnect and OnDisconnect are set and called on the user's
  // thread; OnTelnetCommand is called on the reader thread, so its setter takes a lock.
  TTelnetDataAvailEvent OnDataAvailable;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  void SetOnTelnetCommand(TTelnetCommandEvent handler);
  // Called on the reader thread after each negotiation reply, for logs; its setter takes
  // the same lock.
  void SetOnNegotiation(TTelnetNegotiationEvent handler);

 private:
  friend class TTelnetReadThread;
  // TelnetInterpreterHost
  void WriteReply(const Bytes& reply) override { WriteText(reply); }
  void FireTelnetCommand(TTelnetCommand status) override;
  void SetPeerIsTelnet() override { peerIsTelnet_.store(true); }
  Bytes TerminalForReply() override;
  void Negotiated(std::uint8_t command, std::uint8_t option, const Bytes& reply) override;

  // The reader's side of CatchUpWithReader: it marks the start of each read, and true asks
  // it to wake a waiting user (a user's catch-up is on).
  bool MarkReaderWaiting();
  void MarkReaderBusy() { readerWaitMark_.store(0); }
  // True when the reader sits in a read with nothing to take.
  bool ReaderHasNothingToRead() const;

  // Stops the reader thread held, if any, whether it still runs or has ended; waits for it
  // (running its deliveries meanwhile) and releases it.
  void StopAndReleaseReader();

  TTelnetInterpreter interpreter_;  // touched by the reader thread only
  mutable std::mutex valuesMutex_;  // guards terminal_, onTelnetCommand_ and onNegotiation_
  Bytes terminal_ = "dumb";
  TTelnetCommandEvent onTelnetCommand_;
  TTelnetNegotiationEvent onNegotiation_;
  std::atomic<bool> peerIsTelnet_{false};
  // 0 while the reader is not in a read; else 1 + the client's ReceivesBegun() when the
  // read began, so that a receive since then shows.
  std::atomic<std::uint64_t> readerWaitMark_{0};
  std::atomic<bool> catchUpWanted_{false};         // a user waits in CatchUpWithReader
  std::unique_ptr<TTelnetReadThread> readThread_;  // the user's thread only
  bool destroying_ = false;                        // the user's thread only
};
