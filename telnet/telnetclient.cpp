// The Telnet client component and its reader thread.
//
// Who touches what:
// - the user's thread (the window's, or a worker's): OpenConnection, CloseConnection,
//   SendChar, WriteText, IsConnected, DeliverData and the handlers OnConnect, OnDisconnect,
//   OnDataAvailable; readThread_ and destroying_ belong to it alone.
// - the reader thread: the read, the interpreter (ParseState) with its reply writes and
//   OnTelnetCommand, the disconnection check.
// - shared: PeerIsTelnet and the catch-up marks (atomics), Terminal and the OnTelnetCommand handler
// (valuesMutex_),
//   the connection (the TCP client serialises whole writes and keeps the socket alive under a
//   waiting read), DataBlock (written by the reader before its synchronous call, read by the
//   user's thread inside it: the call's hand-over orders the two).
#include "telnet/telnetclient.h"

#include <chrono>

namespace {
const char* const kServerNotResponding = "server not responding";
const char* const kOnDataAvailableIsNil = "OnDataAvailable event is nil.";
}  // namespace

// One per open connection: read, interpret, hand the data to the thread that opened the
// connection (it creates this thread, so it owns its synchronous calls), check.
class TTelnetReadThread final : public TLoopThread {
 public:
  explicit TTelnetReadThread(TTelnet& client) : TelnetClient(client) { Start(); }
  ~TTelnetReadThread() override {
    Terminate();
    WaitFor();
  }

  TTelnet& TelnetClient;  // not owned; outlives the thread
  Bytes DataBlock;        // the data of the block read last, as the interpreter returned it

 private:
  void RunStep() override {
    // A user catching up with this reader is woken once everything before this read has
    // been answered and delivered: the empty call only wakes it.
    if (TelnetClient.MarkReaderWaiting()) Synchronize([] {});
    const Bytes raw = TelnetClient.ReadAvailable();
    TelnetClient.MarkReaderBusy();
    DataBlock = TelnetClient.ProcessTelnetStream(raw);
    Synchronize([this] { TelnetClient.DeliverData(); });
    TelnetClient.CheckForDisconnect();
  }
};

TTelnet::TTelnet() { SetPort(23); }

TTelnet::~TTelnet() {
  // No handler of the application runs from here on: whoever holds this component is being
  // torn down. A delivery still asked for is dropped, and the reader then ends.
  destroying_ = true;
  {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    onTelnetCommand_ = nullptr;
    onNegotiation_ = nullptr;
  }
  if (readThread_) readThread_->Terminate();
  CloseSocketQuietly();  // wakes a waiting read; neither OnDisconnect nor OnDisconnected
  if (readThread_) {
    readThread_->WaitFor();
    readThread_.reset();
  }
}

void TTelnet::OpenConnection(int timeoutMs) {
  if (IsConnected()) throw ETcpAlreadyConnected("Already connected.");
  // The reader of a connection that the server dropped is done (or about to be, once its
  // last delivery has run): let it finish before a new connection can be seen by it.
  StopAndReleaseReader();
  Connect(timeoutMs);
  try {
    if (OnConnect) OnConnect(*this);
    readThread_ = std::make_unique<TTelnetReadThread>(*this);
  } catch (const EThread&) {
    // A connection without a reader would look open and never deliver anything: close it,
    // quietly as a failed connect, so that the next attempt connects afresh.
    CloseSocketQuietly();
    throw;
  } catch (const ETcpSocketError&) {
    throw ETelnetClientConnectError(kServerNotResponding);
  }
}

void TTelnet::CloseConnection() {
  if (readThread_) readThread_->Terminate();
  peerIsTelnet_.store(false);
  Disconnect();
  if (OnDisconnect) OnDisconnect(*this);
  StopAndReleaseReader();
}

void TTelnet::StopAndReleaseReader() {
  if (!readThread_) return;
  readThread_->Terminate();
  readThread_->WaitFor();  // runs the deliveries it asks for meanwhile
  readThread_.reset();
}

bool TTelnet::ReadThreadEnded() const { return readThread_ && readThread_->Finished(); }

void TTelnet::SendChar(char c) {
  if (c == '\r' && !peerIsTelnet_.load()) {
    WriteText("\r\n");
  } else {
    WriteText(Bytes(1, c));
  }
}

bool TTelnet::CatchUpWithReader(int limitMs) {
  if (!readThread_) return true;
  catchUpWanted_.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool caughtUp = false;
  for (;;) {
    if (!IsConnected() || readThread_->Finished() || ReaderHasNothingToRead()) {
      caughtUp = true;
      break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    // Woken by a delivery, or by the reader once it is back at a read.
    threadqueue::WaitAndRunQueuedCalls(static_cast<int>(left));
  }
  catchUpWanted_.store(false);
  return caughtUp;
}

bool TTelnet::MarkReaderWaiting() {
  readerWaitMark_.store(ReceivesBegun() + 1);
  return catchUpWanted_.load();
}

// The mark is read first and the receive count last: when the count has not moved since
// the read began, no receive has taken anything in between, so no unread bytes at the
// moment between them means that nothing had arrived.
bool TTelnet::ReaderHasNothingToRead() const {
  const std::uint64_t mark = readerWaitMark_.load();
  if (mark == 0 || HasUnreadData()) return false;
  return ReceivesBegun() + 1 == mark;
}

void TTelnet::DeliverData() {
  if (destroying_) return;
  if (!OnDataAvailable) throw ETelnetServerOnDataAvailableIsNil(kOnDataAvailableIsNil);
  static const Bytes kNone;
  OnDataAvailable(*this, readThread_ ? readThread_->DataBlock : kNone);
}

Bytes TTelnet::ProcessTelnetStream(const Bytes& raw) {
  return interpreter_.ProcessTelnetStream(raw, *this);
}

Bytes TTelnet::Terminal() const {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  return terminal_;
}

void TTelnet::SetTerminal(const Bytes& terminal) {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  terminal_ = terminal;
}

void TTelnet::SetOnTelnetCommand(TTelnetCommandEvent handler) {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  onTelnetCommand_ = std::move(handler);
}

void TTelnet::FireTelnetCommand(TTelnetCommand status) {
  TTelnetCommandEvent handler;
  {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    handler = onTelnetCommand_;
  }
  // Called outside the lock, so the handler may read Terminal or replace itself.
  if (handler) handler(*this, status);
}

void TTelnet::SetOnNegotiation(TTelnetNegotiationEvent handler) {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  onNegotiation_ = std::move(handler);
}

void TTelnet::Negotiated(std::uint8_t command, std::uint8_t option, const Bytes& reply) {
  TTelnetNegotiationEvent handler;
  {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    handler = onNegotiation_;
  }
  if (handler) handler(*this, command, option, reply);
}

Bytes TTelnet::TerminalForReply() {
  std::lock_guard<std::mutex> lock(valuesMutex_);
  if (terminal_.empty()) terminal_ = "dumb";
  return terminal_;
}
