// TTelnet against the in-process loopback server. The test's own thread plays the window's
// thread: it runs the queued deliveries itself, in bounded loops.
#include "telnet/telnetclient.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/main_pump.h"
#include "common/message_of.h"
#include "common/test_server.h"
#include "common/wine.h"

namespace {

using testnet::MessageOf;
using testnet::PumpFor;
using testnet::PumpUntil;
using testnet::RefusingPort;
using testnet::TestServer;

// Bound in milliseconds for every wait on the server or on the reader, so a wait that runs out
// fails its assertion instead of hanging the test.
constexpr int kWaitMs = 5000;
// The three bytes the server sends to offer echo; MakePeerTelnet and the negotiation test send
// them to make the component answer.
const Bytes kWillEcho = BytesOf({255, 251, 1});
// The three-byte answer the component writes back to that offer; SendChar cases that first made
// the peer telnet expect it at the head of everything the server received.
const Bytes kDoEcho = BytesOf({255, 253, 1});

// Compares only the tail, because socket error messages carry a prefix the tests do not pin down;
// a tail longer than the string gives false instead of an out-of-range compare.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One loopback server and one component per test; the handlers record every delivery and event on
// the test thread, which stands in for the window's thread, and the wake hook counts each call the
// reader queues for that thread.
class TelnetClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the calling thread the window's thread, which the OnDataAvailable handler checks with
    // IsCurrent on every delivery.
    mainthread::Register();
    telnet.SetHost("127.0.0.1");
    telnet.SetPort(server.Port());
    // Checks the sender and the thread, then records the block twice: raw for Delivered, and as a
    // "data:" event so its order against connect and disconnect can be checked; an empty block
    // shows up as plain "data:".
    telnet.OnDataAvailable = [this](TTelnet& sender, const Bytes& buffer) {
      EXPECT_EQ(&sender, &telnet);
      EXPECT_TRUE(mainthread::IsCurrent()) << "a delivery ran off the window's thread";
      blocks.push_back(buffer);
      events.push_back("data:" + buffer);
    };
    telnet.OnConnect = [this](TTelnet& sender) {
      EXPECT_EQ(&sender, &telnet);
      events.push_back("connect");
    };
    telnet.OnDisconnect = [this](TTelnet& sender) {
      EXPECT_EQ(&sender, &telnet);
      // Records whether the reader thread was still held when OnDisconnect ran;
      // CloseWhileTheReaderWaits and the repeat test count on this variant.
      events.push_back(telnet.HasReadThread() ? "disconnect(reader held)" : "disconnect");
    };
    // The hook runs on the reader thread each time it queues a call, so wakes is atomic; tests
    // watch it to know a delivery is waiting without running it.
    threadqueue::SetWakeHook([this] { ++wakes; });
  }
  void TearDown() override {
    // The hook captures this fixture, and the resolver is process-wide, so both are reset before
    // the next test builds a new fixture.
    threadqueue::SetWakeHook(nullptr);
    TTcpClient::SetResolverForTesting(nullptr);
  }

  // Joins all blocks in arrival order; tests that compare contents do not care how the stream was
  // split into blocks.
  Bytes Delivered() const {
    Bytes all;
    for (const auto& b : blocks) all += b;
    return all;
  }
  // Exact matches only: "disconnect" and "disconnect(reader held)" are counted apart.
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
  // Opens and waits until the server has the connection.
  void Open() {
    // Counting from the current total lets Open serve a reconnect too, where the server has
    // already seen earlier connections.
    const int before = server.Connections();
    telnet.OpenConnection(-1);
    ASSERT_TRUE(server.WaitForConnections(before + 1, kWaitMs));
  }
  // The server offers to echo; once the reply is back, PeerIsTelnet is set.
  void MakePeerTelnet() {
    const std::size_t before = server.Received().size();
    const std::size_t deliveries = blocks.size();
    server.Send(kWillEcho);
    // Three more bytes at the server mean the component has written its answer; the flag and the
    // delivery are then waited for by pumping, since that delivery only runs on this thread.
    ASSERT_TRUE(server.WaitForReceived(before + 3, kWaitMs));
    // The flag, and the (empty) delivery of that command-only block.
    ASSERT_TRUE(PumpUntil([&] { return telnet.PeerIsTelnet() && blocks.size() > deliveries; }));
  }
  // Waits (without running deliveries) until the reader is blocked in a synchronous call.
  bool WaitForQueuedDelivery(int wakesBefore) {
    // Only polls wakes and never runs queued calls, so once it returns the reader stays blocked in
    // its synchronous delivery until the test pumps or closes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (wakes.load() <= wakesBefore) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TestServer server;  // declared first: outlives the component
  TTelnet telnet;
  std::vector<Bytes> blocks;        // the window's thread only
  std::vector<std::string> events;  // the window's thread only
  // Written by the hook on the reader thread and read here, hence atomic.
  std::atomic<int> wakes{0};
};

// A component that was never configured or opened, checked field by field.
TEST(TelnetClientDefaults, NewComponent) {
  TTelnet t;
  EXPECT_EQ(t.Port(), 23);
  EXPECT_EQ(t.Terminal(), "dumb");
  EXPECT_EQ(t.Host(), "");
  EXPECT_FALSE(t.PeerIsTelnet());
  EXPECT_FALSE(t.IsConnected());
  EXPECT_FALSE(t.HasReadThread());
  EXPECT_EQ(t.ParseState(), TTelnetParseState::tpsData);
  EXPECT_EQ(t.ReadTimeout(), 0);
  EXPECT_EQ(t.RecvBufferSize(), 32768);
  EXPECT_FALSE(t.OnDataAvailable);
  EXPECT_FALSE(t.OnConnect);
  EXPECT_FALSE(t.OnDisconnect);
}

// Each error keeps the message it was built with, and each is usable through the base reference
// shown, ETelnetError or ETcpException.
TEST(TelnetClientErrors, ClassesAndMessages) {
  const ETelnetClientConnectError connect("server not responding");
  const ETelnetServerOnDataAvailableIsNil nil("OnDataAvailable event is nil.");
  const ETelnetError& e1 = connect;
  const ETcpException& e2 = nil;
  EXPECT_STREQ(e1.what(), "server not responding");
  EXPECT_STREQ(e2.what(), "OnDataAvailable event is nil.");
}

// A second OpenConnection raises and leaves the connection, the reader, the flag and the parse
// state as they were; the final send shows the same reader still delivers.
TEST_F(TelnetClientTest, OpenOnAnOpenConnectionChangesNothing) {
  Open();
  MakePeerTelnet();
  const auto state = telnet.ParseState();
  EXPECT_EQ(MessageOf<ETcpAlreadyConnected>([&] { telnet.OpenConnection(-1); }),
            "Already connected.");
  EXPECT_EQ(Count("connect"), 1);
  EXPECT_TRUE(telnet.IsConnected());
  EXPECT_TRUE(telnet.HasReadThread());
  EXPECT_TRUE(telnet.PeerIsTelnet());
  EXPECT_EQ(telnet.ParseState(), state);
  EXPECT_EQ(server.Connections(), 1);
  server.Send("still");
  EXPECT_TRUE(PumpUntil([&] { return Delivered() == "still"; }));
}

// Nothing listens on the refusing port, so the connect fails with code 10061 and the refused
// message; afterwards SendChar reports a gracefully closed connection, not the "Not Connected" of
// a component that was closed with nothing open.
TEST_F(TelnetClientTest, RefusedConnectLeavesNoConnectionAndNoReader) {
  RefusingPort refusing;
  telnet.SetPort(refusing.Port());
  try {
    telnet.OpenConnection(-1);
    ADD_FAILURE() << "connected";
  } catch (const ETcpSocketError& e) {
    EXPECT_EQ(e.Code(), 10061);
    EXPECT_TRUE(EndsWith(e.what(), "Connection refused.")) << e.what();
  }
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_FALSE(telnet.HasReadThread());
  EXPECT_EQ(Count("connect"), 0);
  EXPECT_EQ(MessageOf<ETcpConnClosedGracefully>([&] { telnet.SendChar('A'); }),
            "Connection Closed Gracefully.");
}

TEST_F(TelnetClientTest, UnknownHostsAreNotFound) {
  // Every lookup, the empty host included, reports host-not-found, so no real name service is
  // asked.
  TTcpClient::SetResolverForTesting(
      [](const std::string&, std::uint32_t&) { return wsa::kHostNotFound; });
  for (const char* host : {"no-such-board.test", ""}) {
    telnet.SetHost(host);
    try {
      telnet.OpenConnection(-1);
      ADD_FAILURE() << "connected to '" << host << "'";
    } catch (const ETcpSocketError& e) {
      EXPECT_TRUE(EndsWith(e.what(), "Host not found.")) << e.what();
    }
    EXPECT_FALSE(telnet.IsConnected());
    EXPECT_FALSE(telnet.HasReadThread());
  }
  EXPECT_EQ(Count("connect"), 0);
}

TEST_F(TelnetClientTest, ResolvedHostNameConnects) {
  // Only "board.test" resolves, to loopback in network order, so Open reaches the test server
  // through the resolver path.
  TTcpClient::SetResolverForTesting([](const std::string& host, std::uint32_t& out) {
    if (host != "board.test") return wsa::kHostNotFound;
    out = testnet::LoopbackInNetworkOrder();
    return 0;
  });
  telnet.SetHost("board.test");
  Open();
  EXPECT_TRUE(telnet.IsConnected());
}

TEST_F(TelnetClientTest, DataIsDeliveredInOrderOnTheWindowsThread) {
  Open();
  EXPECT_EQ(events, std::vector<std::string>{"connect"});
  // The bytes 97, 98, 99 are the "abc" compared below.
  server.Send(BytesOf({97, 98, 99}));
  ASSERT_TRUE(PumpUntil([&] { return Delivered().size() >= 3; }));
  EXPECT_EQ(Delivered(), "abc");

  // Larger than one receive: several blocks, nothing lost or reordered, no IAC in it.
  Bytes big;
  // The modulus keeps each byte in 0..250, so no value from 251 to 255 appears and the whole block
  // passes through as plain data.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i % 251));
  server.Send(big);
  // 200000 bytes get a longer, 20-second bound than the default.
  ASSERT_TRUE(PumpUntil([&] { return Delivered().size() >= 3 + big.size(); }, 20000));
  EXPECT_TRUE(Delivered() == "abc" + big);
  // No block exceeds 32768 bytes, the default RecvBufferSize checked in NewComponent.
  for (const auto& b : blocks) EXPECT_LE(b.size(), 32768u);
}

TEST_F(TelnetClientTest, NegotiationIsAnsweredAndACommandOnlyBlockDeliversNothing) {
  // The command handler runs on the reader thread, so what it records must be atomic;
  // commandOnReader records that it ran off the window's thread.
  std::atomic<int> commands{0};
  std::atomic<bool> commandOnReader{false};
  telnet.SetOnTelnetCommand([&](TTelnet& sender, TTelnetCommand status) {
    EXPECT_EQ(&sender, &telnet);
    EXPECT_EQ(status, TTelnetCommand::tcServerEchoes);
    commandOnReader = !mainthread::IsCurrent();
    ++commands;
  });
  Open();
  server.Send(kWillEcho);
  // The answer is three bytes; once they are at the server, the reader has parsed the offer.
  ASSERT_TRUE(server.WaitForReceived(3, kWaitMs));
  EXPECT_EQ(server.Received(), kDoEcho);
  ASSERT_TRUE(PumpUntil([&] { return !blocks.empty(); }));
  // The block held nothing but the command, so it is delivered as exactly one empty block.
  EXPECT_EQ(blocks, std::vector<Bytes>{""});
  EXPECT_TRUE(telnet.PeerIsTelnet());
  EXPECT_EQ(commands, 1);
  EXPECT_TRUE(commandOnReader);
}

TEST_F(TelnetClientTest, TerminalTypeReplyUsesTerminal) {
  // The request block the server sends, and the answer the component is expected to build around
  // its terminal name.
  const Bytes send = BytesOf({255, 250, 24, 1, 255, 240});
  auto reply = [](const Bytes& terminal) {
    return BytesOf({255, 250, 24, 0}) + terminal + BytesOf({255, 240});
  };
  telnet.SetTerminal("vt100");
  Open();
  server.Send(send);
  // Waiting for exactly the first answer's length before comparing the whole received stream.
  ASSERT_TRUE(server.WaitForReceived(reply("vt100").size(), kWaitMs));
  EXPECT_EQ(server.Received(), reply("vt100"));

  telnet.SetTerminal("");  // an empty Terminal goes out, and stays, as "dumb"
  server.Send(send);
  const Bytes both = reply("vt100") + reply("dumb");
  // (The reader reads the second block once the first one's delivery has run.)
  ASSERT_TRUE(PumpUntil([&] { return server.Received().size() >= both.size(); }));
  EXPECT_EQ(server.Received(), both);
  EXPECT_EQ(telnet.Terminal(), "dumb");
}

// With no OnDataAvailable, the first block ends the reader; the connection stays open and the
// ended thread stays held until CloseConnection.
TEST_F(TelnetClientTest, WithoutOnDataAvailableTheFirstBlockEndsTheReader) {
  telnet.OnDataAvailable = nullptr;
  Open();
  server.Send("abc");
  // ReadThreadEnded and HasReadThread differ: the thread has finished but the component still
  // holds it.
  ASSERT_TRUE(PumpUntil([&] { return telnet.ReadThreadEnded(); }));
  EXPECT_TRUE(telnet.IsConnected());
  EXPECT_TRUE(telnet.HasReadThread());
  // Later data stays unread, even once a handler is set.
  telnet.OnDataAvailable = [&](TTelnet&, const Bytes& b) { blocks.push_back(b); };
  server.Send("later");
  // Pumps for 200 ms: with the reader ended, nothing reads "later", so no delivery can appear even
  // with a handler set.
  PumpFor(200);
  EXPECT_TRUE(blocks.empty());
  // The error ended the thread without a word; CloseConnection still closes everything.
  telnet.CloseConnection();
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_FALSE(telnet.HasReadThread());
  EXPECT_TRUE(server.WaitForPeerClosed(kWaitMs));
}

// An exception from the handler on the window's thread also ends the reader: "two" is never
// delivered, yet the connection stays open until closed.
TEST_F(TelnetClientTest, AHandlerThatRaisesEndsTheReader) {
  telnet.OnDataAvailable = [&](TTelnet&, const Bytes& b) {
    blocks.push_back(b);
    throw std::runtime_error("handler failed");
  };
  Open();
  server.Send("one");
  ASSERT_TRUE(PumpUntil([&] { return telnet.ReadThreadEnded(); }));
  EXPECT_EQ(Delivered(), "one");
  server.Send("two");
  PumpFor(200);
  EXPECT_EQ(Delivered(), "one");
  EXPECT_TRUE(telnet.IsConnected());
  telnet.CloseConnection();
  EXPECT_FALSE(telnet.HasReadThread());
}

// When the server closes, the reader makes one last empty delivery and ends; no plain disconnect
// event is recorded, and the thread stays held until the next Open or Close.
TEST_F(TelnetClientTest, ServerCloseDropsTheConnectionAndAReconnectKeepsPeerIsTelnet) {
  Open();
  MakePeerTelnet();
  server.Send("hi");
  ASSERT_TRUE(PumpUntil([&] { return Delivered() == "hi"; }));
  const std::size_t before = blocks.size();
  server.Close();
  // Both conditions are awaited by pumping, since the final empty delivery must run before the
  // reader can finish.
  ASSERT_TRUE(PumpUntil([&] { return !telnet.IsConnected() && telnet.ReadThreadEnded(); }));
  ASSERT_EQ(blocks.size(), before + 1);
  EXPECT_EQ(blocks.back(), "");         // the empty delivery after the close
  EXPECT_TRUE(telnet.HasReadThread());  // held until released
  EXPECT_EQ(Count("disconnect"), 0);
  EXPECT_EQ(MessageOf<ETcpConnClosedGracefully>([&] { telnet.SendChar('A'); }),
            "Connection Closed Gracefully.");

  // Open releases the held reader and starts a new one.
  Open();  // a new reader; PeerIsTelnet is kept from the first connection
  EXPECT_TRUE(telnet.IsConnected());
  EXPECT_TRUE(telnet.HasReadThread());
  EXPECT_FALSE(telnet.ReadThreadEnded());
  EXPECT_TRUE(telnet.PeerIsTelnet());
  // PeerIsTelnet was kept, so a carriage return goes out alone, as in the SendChar table.
  telnet.SendChar('\r');
  ASSERT_TRUE(server.WaitForReceived(1, kWaitMs));
  EXPECT_EQ(server.Received(), "\r");
  server.Send("again");
  EXPECT_TRUE(PumpUntil([&] { return EndsWith(Delivered(), "again"); }));
}

// Nobody pumps after the server closes, so the reader's last empty delivery is still pending when
// Open is called again.
TEST_F(TelnetClientTest, ReopenAfterADropRunsTheLastDeliveryFirst) {
  Open();
  server.Close();
  // The reader sees the close and then waits in its last (empty) delivery: nobody runs it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls IsConnected only; running the queue here would let the pending delivery run before Open.
  while (telnet.IsConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(telnet.IsConnected());
  Open();
  // The pending empty delivery ran inside the second Open, before its OnConnect.
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "data:", "connect"}));
  server.Send("new");
  EXPECT_TRUE(PumpUntil([&] { return Delivered() == "new"; }));
}

// Closing with nothing open still calls OnDisconnect, without a reader; SendChar then reports "Not
// Connected".
TEST_F(TelnetClientTest, CloseWithoutAConnection) {
  telnet.CloseConnection();
  EXPECT_EQ(events, std::vector<std::string>{"disconnect"});
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_FALSE(telnet.HasReadThread());
  EXPECT_EQ(MessageOf<ETcpNotConnected>([&] { telnet.SendChar('A'); }), "Not Connected");
}

TEST_F(TelnetClientTest, CloseWhileTheReaderWaits) {
  Open();
  MakePeerTelnet();
  // Cleared so that only the events raised by CloseConnection are checked.
  events.clear();
  telnet.CloseConnection();
  // OnDisconnect ran before the wait, while the reader was still held. (Had the reader been
  // between two reads, an empty delivery may follow inside the wait; nothing else may.)
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "disconnect(reader held)");
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i], "data:");
  // An explicit close resets PeerIsTelnet, unlike the server-side drop in the reconnect test.
  EXPECT_FALSE(telnet.PeerIsTelnet());
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_FALSE(telnet.HasReadThread());
  EXPECT_TRUE(server.WaitForPeerClosed(kWaitMs));
  EXPECT_EQ(MessageOf<ETcpNotConnected>([&] { telnet.SendChar('A'); }), "Not Connected");
  // The next connection starts with CR LF again.
  Open();
  // With the flag reset, a carriage return is followed by a line feed again.
  telnet.SendChar('\r');
  ASSERT_TRUE(server.WaitForReceived(2, kWaitMs));
  EXPECT_EQ(server.Received(), "\r\n");
}

// The reader has read "late" and is blocked handing it over; CloseConnection runs OnDisconnect
// first, then that queued delivery while it waits for the reader to finish.
TEST_F(TelnetClientTest, CloseWhileADeliveryIsQueuedRunsItInsideTheWait) {
  Open();
  events.clear();
  const int wakesBefore = wakes;
  server.Send("late");
  ASSERT_TRUE(WaitForQueuedDelivery(wakesBefore));
  telnet.CloseConnection();
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect(reader held)", "data:late"}));
  EXPECT_FALSE(telnet.HasReadThread());
  EXPECT_FALSE(telnet.IsConnected());
}

// SendChar's carriage-return rule, for both values of PeerIsTelnet.
struct SendCharCase {
  // The character passed to SendChar, whether the peer was first made telnet, and the exact bytes
  // the server must then receive.
  int c;
  bool peerIsTelnet;
  std::vector<int> written;
};
class SendCharRule : public TelnetClientTest, public ::testing::WithParamInterface<SendCharCase> {};

TEST_P(SendCharRule, WritesTheExpectedBytes) {
  const SendCharCase& c = GetParam();
  Open();
  Bytes prefix;
  if (c.peerIsTelnet) {
    MakePeerTelnet();
    // The answer to the echo offer is already at the server and precedes the character's bytes.
    prefix = kDoEcho;
  }
  Bytes expected;
  for (int b : c.written) expected.push_back(static_cast<char>(b));
  telnet.SendChar(static_cast<char>(c.c));
  ASSERT_TRUE(server.WaitForReceived(prefix.size() + expected.size(), kWaitMs));
  // Gives any trailing byte time to arrive, so the exact comparison catches an extra line feed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing more follows
  EXPECT_EQ(server.Received(), prefix + expected);
}

// Only 13 depends on the flag: 13 10 for a plain peer, 13 alone for a telnet peer; every other
// value listed, 0 and 255 included, is written unchanged as one byte.
INSTANTIATE_TEST_SUITE_P(
    Characters, SendCharRule,
    ::testing::Values(SendCharCase{65, false, {65}}, SendCharCase{65, true, {65}},
                      SendCharCase{13, false, {13, 10}}, SendCharCase{13, true, {13}},
                      SendCharCase{10, false, {10}}, SendCharCase{10, true, {10}},
                      SendCharCase{0, false, {0}}, SendCharCase{0, true, {0}},
                      SendCharCase{26, false, {26}}, SendCharCase{26, true, {26}},
                      SendCharCase{255, false, {255}}, SendCharCase{255, true, {255}}));

// The catch-up with the reader: it returns at once without a reader, answers and delivers
// what has arrived, and gives up after its limit while the reader stays busy (here held in
// its command handler), so a board that keeps it busy cannot hold an upload up.
TEST_F(TelnetClientTest, CatchingUpWithTheReader) {
  // With no reader, the catch-up returns true at once.
  EXPECT_TRUE(telnet.CatchUpWithReader(kWaitMs));  // no connection, no reader

  Open();
  // A command and a data byte in one send; three bytes back at the server mean the reader has
  // parsed the block and answered.
  server.Send(kDoEcho + "x");
  ASSERT_TRUE(server.WaitForReceived(3, kWaitMs));  // the reader has the block
  EXPECT_TRUE(telnet.CatchUpWithReader(kWaitMs));
  EXPECT_EQ(Delivered(), "x");  // its delivery ran inside the catch-up

  std::atomic<bool> held{false}, release{false};
  // The handler spins on the reader thread until released or until kWaitMs passes, keeping the
  // reader busy without blocking this thread.
  telnet.SetOnTelnetCommand([&](TTelnet&, TTelnetCommand) {
    held.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!release.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  server.Send(kDoEcho);
  ASSERT_TRUE(PumpUntil([&] { return held.load(); }));
  // With a 50 ms limit and the reader held, the catch-up gives up and returns false.
  EXPECT_FALSE(telnet.CatchUpWithReader(50));
  release.store(true);
  EXPECT_TRUE(telnet.CatchUpWithReader(kWaitMs));
  telnet.CloseConnection();
  EXPECT_TRUE(telnet.CatchUpWithReader(kWaitMs));  // the reader is gone
}

TEST_F(TelnetClientTest, EmptyWriteTextDoesNothing) {
  // Empty text writes nothing, so it raises nothing even without a connection.
  EXPECT_NO_THROW(telnet.WriteText(""));  // not connected
  Open();
  telnet.WriteText("");
  telnet.WriteText("PRG\r");
  ASSERT_TRUE(server.WaitForReceived(4, kWaitMs));
  // Only the non-empty text arrives; the empty write added no bytes.
  EXPECT_EQ(server.Received(), "PRG\r");
  telnet.CloseConnection();
  EXPECT_NO_THROW(telnet.WriteText(""));  // closed again
}

// An OnConnect that raises: the connection stays open without a reader.
struct ConnectFailureCase {
  // The suffix gtest puts in the test name, and whether OnConnect raises a socket error or another
  // exception.
  const char* name;
  bool socketError;
};
class OnConnectRaises : public TelnetClientTest,
                        public ::testing::WithParamInterface<ConnectFailureCase> {};

TEST_P(OnConnectRaises, LeavesTheConnectionOpenWithoutReader) {
  // A socket error from OnConnect comes out of OpenConnection as ETelnetClientConnectError with
  // "server not responding"; any other exception comes out unchanged.
  telnet.OnConnect = [&](TTelnet&) {
    if (GetParam().socketError) {
      throw ETcpSocketError(wsa::kConnReset, SocketErrorMessage(wsa::kConnReset));
    }
    throw std::runtime_error("handler's own error");
  };
  if (GetParam().socketError) {
    EXPECT_EQ(MessageOf<ETelnetClientConnectError>([&] { telnet.OpenConnection(-1); }),
              "server not responding");
  } else {
    EXPECT_EQ(MessageOf<std::runtime_error>([&] { telnet.OpenConnection(-1); }),
              "handler's own error");
  }
  // Either way the connection stays open and no reader was started, so data sent now is never
  // delivered and a second Open reports "Already connected."
  EXPECT_TRUE(telnet.IsConnected());
  EXPECT_FALSE(telnet.HasReadThread());
  // The connection was made before OnConnect raised, so the server has already seen it.
  ASSERT_TRUE(server.WaitForConnections(1, kWaitMs));
  server.Send("unread");
  PumpFor(150);
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(MessageOf<ETcpAlreadyConnected>([&] { telnet.OpenConnection(-1); }),
            "Already connected.");
  telnet.CloseConnection();
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_TRUE(server.WaitForPeerClosed(kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Errors, OnConnectRaises,
                         ::testing::Values(ConnectFailureCase{"SocketError", true},
                                           ConnectFailureCase{"OtherError", false}),
                         [](const ::testing::TestParamInfo<ConnectFailureCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TelnetClientTest, ReadTimeoutEndsTheReaderOnASilentServer) {
  // A 200 ms read timeout against a server that sends nothing.
  telnet.SetReadTimeout(200);
  Open();
  // The timeout ends the reader without a delivery and without closing the connection, so later
  // data stays unread.
  ASSERT_TRUE(PumpUntil([&] { return telnet.ReadThreadEnded(); }));
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(telnet.IsConnected());
  server.Send("late");
  PumpFor(200);
  EXPECT_TRUE(blocks.empty());
  telnet.CloseConnection();
}

TEST_F(TelnetClientTest, PeerResetMidStream) {
  // Skipped under Wine, whose report of a reset differs as the message explains.
  if (UnderWine()) {
    GTEST_SKIP() << "Wine reports a reset as an orderly close (FD_CLOSE without its error, "
                    "then a receive of 0 bytes), unlike Windows";
  }
  Open();
  server.Send("abc");
  ASSERT_TRUE(PumpUntil([&] { return Delivered() == "abc"; }));
  // The server aborts its side while the connection is open.
  server.Reset();

  int code = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Sends until a send raises a socket error; each round pumps briefly so the reader's deliveries
  // can run, and the loop ends after 5 s.
  while (code == 0 && std::chrono::steady_clock::now() < deadline) {
    try {
      telnet.SendChar('x');
      PumpFor(2);
    } catch (const ETcpSocketError& e) {
      code = e.Code();
      EXPECT_EQ(std::string(e.what()), SocketErrorMessage(code));
    }
  }
  // Any of three error codes is accepted; the message must be the one SocketErrorMessage gives for
  // that code.
  EXPECT_TRUE(code == 10053 || code == 10054 || code == 10058) << code;
  EXPECT_FALSE(telnet.IsConnected());
  // After the error the connection counts as closed gracefully, as after a server close.
  EXPECT_EQ(MessageOf<ETcpConnClosedGracefully>([&] { telnet.SendChar('x'); }),
            "Connection Closed Gracefully.");
  EXPECT_TRUE(PumpUntil([&] { return telnet.ReadThreadEnded(); }));
  telnet.CloseConnection();
  EXPECT_FALSE(telnet.HasReadThread());
}

// OnDisconnect raising makes CloseConnection raise too: the connection is marked closed, but the
// reader stays held until a later close succeeds.
TEST_F(TelnetClientTest, AnErrorInOnDisconnectLeavesTheReaderHeldUntilTheNextClose) {
  Open();
  telnet.OnDisconnect = [](TTelnet&) { throw std::runtime_error("from OnDisconnect"); };
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { telnet.CloseConnection(); }), "from OnDisconnect");
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_TRUE(telnet.HasReadThread());
  ASSERT_TRUE(PumpUntil([&] { return telnet.ReadThreadEnded(); }));
  telnet.OnDisconnect = nullptr;
  telnet.CloseConnection();
  EXPECT_FALSE(telnet.HasReadThread());
}

// Destroying the component never hangs and never calls the application's handlers, whatever
// its reader is doing.
enum class ReaderAt { WaitingForData, InADelivery, Dropped, EndedByAnError };
// Indexes the array by the enum's value, so the names must stay in the enum's order.
std::string ReaderAtName(const ::testing::TestParamInfo<ReaderAt>& info) {
  const char* const names[] = {"WaitingForData", "InADelivery", "Dropped", "EndedByAnError"};
  return names[static_cast<int>(info.param)];
}
class DestroyWithReader : public ::testing::TestWithParam<ReaderAt> {};

// Needs no fixture: the component is destroyed mid-test while the server and the counters live on.
TEST_P(DestroyWithReader, EndsAndReleasesIt) {
  mainthread::Register();
  TestServer server;
  std::atomic<int> wakes{0};
  threadqueue::SetWakeHook([&] { ++wakes; });
  int delivered = 0, disconnects = 0;
  auto telnet = std::make_unique<TTelnet>();
  telnet->SetHost("127.0.0.1");
  telnet->SetPort(server.Port());
  telnet->OnDataAvailable = [&](TTelnet&, const Bytes&) { ++delivered; };
  telnet->OnDisconnect = [&](TTelnet&) { ++disconnects; };
  telnet->OpenConnection(-1);
  ASSERT_TRUE(server.WaitForConnections(1, kWaitMs));
  switch (GetParam()) {
    case ReaderAt::WaitingForData: break;
    case ReaderAt::InADelivery: {
      const int before = wakes;
      server.Send("pending");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // A new wake means the reader has queued the delivery of "pending" and is blocked; nothing
      // is pumped, so it stays queued.
      while (wakes == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_GT(wakes, before);
      break;
    }
    case ReaderAt::Dropped:
      server.Close();
      ASSERT_TRUE(PumpUntil([&] { return telnet->ReadThreadEnded(); }));
      break;
    case ReaderAt::EndedByAnError:
      telnet->OnDataAvailable = nullptr;
      server.Send("x");
      ASSERT_TRUE(PumpUntil([&] { return telnet->ReadThreadEnded(); }));
      break;
  }
  const int deliveredBefore = delivered;
  // Destruction must neither run that delivery nor call OnDisconnect, in any of the four states.
  telnet.reset();
  EXPECT_EQ(delivered, deliveredBefore);
  EXPECT_EQ(disconnects, 0);
  // In the Dropped case the server already closed its side, so there is no peer close to wait for.
  if (GetParam() != ReaderAt::Dropped) {
    EXPECT_TRUE(server.WaitForPeerClosed(kWaitMs));
  }
  threadqueue::SetWakeHook(nullptr);
  // Nothing is left for the window's thread to run after the component is gone.
  EXPECT_EQ(threadqueue::RunQueuedCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, DestroyWithReader,
                         ::testing::Values(ReaderAt::WaitingForData, ReaderAt::InADelivery,
                                           ReaderAt::Dropped, ReaderAt::EndedByAnError),
                         ReaderAtName);

TEST_F(TelnetClientTest, RepeatedOpenAndCloseUnderTraffic) {
  // The server keeps sending while the component connects and disconnects: every close
  // returns, every reader is released, and deliveries only ever run on this thread.
  server.SetResponder([](const std::string& chunk) { return chunk; });  // echo
  for (int round = 0; round < 15; ++round) {
    Open();
    for (int i = 0; i < 5; ++i) telnet.SendChar(static_cast<char>('a' + i));
    // Every third round pumps briefly, so some closes find deliveries already run and others find
    // them still queued.
    if (round % 3 == 1) PumpFor(2);
    telnet.CloseConnection();
    EXPECT_FALSE(telnet.HasReadThread());
    EXPECT_FALSE(telnet.IsConnected());
  }
  // In all 15 rounds OnDisconnect ran while the reader was still held.
  EXPECT_EQ(Count("disconnect(reader held)"), 15);
}

#ifdef __linux__
// The system gives no thread for the reader: OpenConnection closes the connection again
// before EThread leaves, so that the next press connects afresh instead of finding a
// connection without a reader (which would send "PRG\r" and fail only after 10 seconds).
// Runs in a child process that may start no thread: RLIMIT_NPROC 1, under an unprivileged
// user when run as the super-user (who is not bound by that limit).
TEST(TelnetClientWithoutThreads, ReaderThreadThatCannotStartClosesTheConnection) {
  // The threadsafe style runs the child in a freshly started copy of the test binary, so the
  // limits set below bind only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    mainthread::Register();
    TestServer server;  // its thread starts before the limit
    TTelnet telnet;
    telnet.SetHost("127.0.0.1");
    telnet.SetPort(server.Port());
    telnet.OnDataAvailable = [](TTelnet&, const Bytes&) {};
    // The super-user is not bound by RLIMIT_NPROC, so the child drops to uid and gid 65534, group
    // first, since after setuid the group could no longer be changed; exit code 2 marks a setup
    // failure, apart from 1 for a failed check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      std::fprintf(stderr, "cannot become an unprivileged user\n");
      std::_Exit(2);
    }
    const rlimit one{1, 1};
    // A limit of one process for this user leaves no room for a new thread.
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(2);
    try {
      telnet.OpenConnection(-1);
      std::fprintf(stderr, "OpenConnection did not fail\n");
      std::_Exit(1);
    } catch (const EThread& e) {
      // rfind at position 0 is a prefix test on the thread-creation error message.
      if (std::string(e.what()).rfind("Erreur de création de thread : ", 0) != 0) {
        std::fprintf(stderr, "unexpected message: %s\n", e.what());
        std::_Exit(1);
      }
    }
    // After the failed thread start, neither the connection nor a reader may remain.
    if (telnet.IsConnected() || telnet.HasReadThread()) {
      std::fprintf(stderr, "the connection stayed open\n");
      std::_Exit(1);
    }
    if (!server.WaitForPeerClosed(kWaitMs)) {
      std::fprintf(stderr, "the server never saw the connection close\n");
      std::_Exit(1);
    }
    std::_Exit(0);
  };
  // Only exit code 0 passes; any other code fails, with the child's stderr message kept.
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
