// End-to-end tests of board-sim: the real program, started on a free loopback port,
// driven through a raw socket the way the upload tool drives a board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "common/bash_completion.h"
#endif
#include "common/temp_files.h"
#include "common/wine.h"
#include "platform/bytes.h"
#include "platform/net/sockets.h"
#include "sim/options.h"
#include "testkit/child_process.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Bound for whatever should happen promptly: ample, since a receive ends as soon as its bytes
// are in (a thousand echoes, each its own send, took over 5 s under Wine on a loaded machine).
constexpr auto kPatience = 30s;
// A reply slower than this is not seen by its own step; it lands in the next receive and fails
// that comparison instead.
constexpr auto kQuiet = 200ms;  // how long "nothing arrives" is watched

// Converts the time left into whole milliseconds for WaitReadable, clamped at 0 once the deadline
// has passed. For example, 1.5 ms left gives 1, and a deadline 3 ms ago gives 0, so the wait only
// polls.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Turns every byte into two lowercase hex digits and a space, so 'A' then 0xff gives "41 ff ".
// Tests compare these strings so that a mismatch shows NUL and 0xff bytes readably.
std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for exactly two digits, the space and snprintf's terminating NUL.
  char cell[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02x ", Byte(bytes, i));
    out += cell;
  }
  return out;
}

// The board-sim program with exactly the arguments a test gives, its standard error kept
// for Errors().
const ChildProcessOptions kAsGiven{.freePort = false, .captureErrors = true, .patience = kPatience};

// The port of the line "board-sim listening on 127.0.0.1:PORT"; -1 without that line.
int ListeningPort(ChildProcess& sim) {
  const int port = sim.Port();
  // This only records a failure and still returns the negative port, so the caller's ASSERT_GT is
  // what stops the test.
  if (port < 0) ADD_FAILURE() << "no listening line, got: " << sim.ListeningLine();
  return port;
}

// A raw TCP client on 127.0.0.1, as bare as the upload tool's socket.
class Client {
 public:
  // Open until a read sees an orderly end (Closed) or a reset by the peer (Reset); neither state
  // ever goes back to Open.
  enum class State { Open, Closed, Reset };

  explicit Client(int port) {
    socket_ = net::ConnectLoopback(port);
    // A failed connect records a failure and starts the client as Closed, so every later Read
    // returns at once with nothing.
    if (socket_ == net::kNoHandle) {
      ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port;
      state_ = State::Closed;
    }
  }
  // A Client leaving its scope ends the connection; the tests rely on this before reading the
  // board's log line for that connection.
  ~Client() { Close(); }

  // Leaves state_ untouched, so state() still reports how the last read saw the connection.
  void Close() {
    net::Close(socket_);
    socket_ = net::kNoHandle;
  }

  // A short or failed send fails the test, but ASSERT returns only from this helper, so the
  // calling test carries on.
  void Send(const Bytes& bytes) {
    ASSERT_EQ(net::Send(socket_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }

  // Reads until `count` bytes have come (never more), the connection ends or time is up.
  Bytes Receive(std::size_t count) { return Read(count, Clock::now() + kPatience); }

  // Whatever arrives within `time`, stopping early if the connection ends.
  Bytes ReceiveFor(Clock::duration time) { return Read(SIZE_MAX, Clock::now() + time); }

  // Reads until the connection ends or time is up; data arriving meanwhile goes to `extra`.
  State WaitForEnd(Bytes& extra) {
    // With SIZE_MAX as the count, no byte total ends the loop; only the end of the connection or
    // the deadline does.
    extra = Read(SIZE_MAX, Clock::now() + kPatience);
    return state_;
  }

  State state() const { return state_; }

 private:
  // Waits on the one socket for at most the time left, then reads no more than is still wanted, so
  // Receive(n) never takes bytes that belong to the next step.
  Bytes Read(std::size_t count, Clock::time_point deadline) {
    Bytes got;
    char buffer[4096];
    while (got.size() < count && state_ == State::Open) {
      bool ready = false;
      const int r = net::WaitReadable(&socket_, &ready, 1, MillisLeft(deadline));
      // An interrupted wait is retried, and MillisLeft recomputes the remaining time for the new
      // wait.
      if (r < 0 && net::Interrupted(net::LastError())) continue;
      // A timeout (0) or another wait error stops reading but leaves state_ Open; this is how
      // ReceiveFor on a live connection ends.
      if (r <= 0) break;
      // For example, a count of 5 with 2 bytes already read asks for 3; a count of SIZE_MAX asks
      // for the full 4096.
      std::size_t want = std::min(sizeof buffer, count - got.size());
      const long n = net::Receive(socket_, buffer, want);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        state_ = State::Closed;
      } else if (const int error = net::LastError(); !net::Interrupted(error)) {
        state_ = error == 10054 ? State::Reset : State::Closed;  // 10054: reset by peer
      }
    }
    return got;
  }

  net::Handle socket_ = net::kNoHandle;
  State state_ = State::Open;
};

// --- One connection, byte by byte, for each behaviour of the board ---------------------

const Bytes kIacIac = BytesOf({255, 255});
// What --negotiate sends, and the four answers that the tool's Telnet interpreter gives.
const Bytes kNegotiation =
    BytesOf({255, 251, 1, 255, 253, 24, 255, 250, 24, 1, 255, 240, 255, 253, 31});
// The client's replies to kNegotiation; the Negotiate cases send them in this order, either after
// or before "PRG\r".
const Bytes kDoEcho = BytesOf({255, 253, 1});
const Bytes kWillTerminalType = BytesOf({255, 251, 24});
const Bytes kTerminalIsDumb = BytesOf({255, 250, 24, 0, 'd', 'u', 'm', 'b', 255, 240});
const Bytes kWont31 = BytesOf({255, 252, 31});
const Bytes kWillEcho = BytesOf({255, 251, 1});

// One exchange: the client sends `send`, then reads exactly answer.size() bytes, or watches for
// kQuiet when answer is empty.
struct Step {
  Bytes send;
  Bytes answer;  // exactly what the board sends back; empty: nothing within kQuiet
};

// Picks the check the test runs after the last step.
enum class Ending { ClientCloses, BoardCloses, BoardResets };

// One parameterised case; the fixed arguments --port, --image and --max-connections come from the
// test, and `args` are appended after them.
struct ConnectionCase {
  // Also becomes the test's name suffix, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> args;
  Bytes onConnect;  // what the board sends before the client sends anything
  std::vector<Step> steps;
  Ending ending;
  Bytes image;      // the image file afterwards
  std::string log;  // the log line after "connection 1: "
};

// Literals that contain NUL use the s suffix so the NUL is kept, and "\xff" "A" is split because a
// hex escape takes every hex digit after it. Worked case: with --eeprom-kb 1, all 1030 bytes are
// echoed, 1024 are stored and 6 are counted as beyond-eeprom. A case whose single send is
// "PRG\rAB\xff" gets back "AB" plus kIacIac and stores 3 bytes.
const std::vector<ConnectionCase> kConnectionCases = {
    {"EchoesOnlyAfterPrgAndDoublesFF",
     {},
     "",
     {{"hello PR", ""},
      {"G\r", ""},
      {"A", "A"},
      {"\0"s, "\0"s},
      {"\xff", kIacIac},
      {"\x1a", "\x1a"}},
     Ending::ClientCloses,
     "A\0\xff\x1a"s,
     "prg=yes received=4 stored=4 result=closed"},
    {"TelnetCommandsBeforePrgAreRemoved",
     {},
     "",
     {{"x\xff\xffPR\xff\xf1G\r"s, ""}, {"\xff", kIacIac}},
     Ending::ClientCloses,
     "\xff",
     "prg=yes received=1 stored=1 commands=1 result=closed"},
    {"PayloadInTheSameBlockAsPrg",
     {},
     "",
     {{"PRG\rAB\xff", "AB" + kIacIac}},
     Ending::ClientCloses,
     "AB\xff",
     "prg=yes received=3 stored=3 result=closed"},
    {"BytesBeyondTheEepromAreEchoedButNotStored",
     {"--eeprom-kb", "1"},
     "",
     {{"PRG\r", ""}, {Bytes(1030, 'x'), Bytes(1030, 'x')}},
     Ending::ClientCloses,
     Bytes(1024, 'x'),
     "prg=yes received=1030 stored=1024 beyond-eeprom=6 result=closed"},
    {"Greeting",
     {"--greeting", "Hello\\r\\n\\xfe"},
     "Hello\r\n\xfe",
     {{"PRG\r", ""}, {"A", "A"}},
     Ending::ClientCloses,
     "A",
     "prg=yes received=1 stored=1 result=closed"},
    {"Crlf",
     {"--crlf"},
     "",
     {{"PRG\r", ""}, {"A", "A\r\n"}, {"\xff", kIacIac + "\r\n"}},
     Ending::ClientCloses,
     "A\xff",
     "prg=yes received=2 stored=2 result=closed"},
    {"CrlfSeparate",
     {"--crlf-separate"},
     "",
     {{"PRG\r", ""}, {"A", "A\r\n"}, {"B", "B\r\n"}},
     Ending::ClientCloses,
     "AB",
     "prg=yes received=2 stored=2 result=closed"},
    {"DelayedEcho",
     {"--delay-ms", "30"},
     "",
     {{"PRG\r", ""}, {"\0"s, "\0"s}, {"A", "A"}},
     Ending::ClientCloses,
     "\0A"s,
     "prg=yes received=2 stored=2 result=closed"},
    {"SilentAfterKeepsReadingAndStoring",
     {"--silent-after", "1"},
     "",
     {{"PRG\r", ""}, {"A", "A"}, {"B", ""}, {"C", ""}},
     Ending::ClientCloses,
     "ABC",
     "prg=yes received=3 stored=3 result=closed"},
    {"CloseAfter",
     {"--close-after", "2"},
     "",
     {{"PRG\r", ""}, {"A", "A"}, {"B", "B"}},
     Ending::BoardCloses,
     "AB",
     "prg=yes received=2 stored=2 result=board-closed"},
    {"CloseAfterZeroClosesAtPrg",
     {"--close-after", "0"},
     "",
     {{"PRG\r", ""}},
     Ending::BoardCloses,
     "",
     "prg=yes received=0 stored=0 result=board-closed"},
    {"ResetAfter",
     {"--reset-after", "1"},
     "",
     {{"PRG\r", ""}, {"A", "A"}},
     Ending::BoardResets,
     "A",
     "prg=yes received=1 stored=1 result=board-reset"},
    {"NegotiateWithRepliesAfterPrg",
     {"--negotiate"},
     kNegotiation,
     {{"PRG\r" + kDoEcho + kWillTerminalType, ""},
      {kTerminalIsDumb + kWont31, ""},
      {"\xff", kIacIac},
      {"A", "A"}},
     Ending::ClientCloses,
     "\xff"
     "A",
     "prg=yes received=2 stored=2 commands=4 result=closed"},
    {"NegotiateWithRepliesBeforePrg",
     {"--negotiate-only"},
     kNegotiation,
     {{kDoEcho + kWillTerminalType + kTerminalIsDumb + kWont31 + "PRG\r", ""}, {"\xff", kIacIac}},
     Ending::ClientCloses,
     "\xff",
     "prg=yes received=1 stored=1 commands=4 result=closed"},
    {"NegotiateNeverAnsweredEndsAtFirstPayloadByte",
     {"--negotiate"},
     kNegotiation,
     {{"PRG\r", ""}, {"A", "A"}, {"\xff", kIacIac}},
     Ending::ClientCloses,
     "A\xff",
     "prg=yes received=2 stored=2 result=closed"},
    {"NegotiateEveryOtherEcho",
     {"--negotiate-every", "2"},
     "",
     {{"PRG\r", ""},
      {"A", "A"},
      {"B", kWillEcho + "B"},
      {kDoEcho + "\xff", kIacIac},
      {"C", kWillEcho + "C"},
      {kDoEcho, ""}},
     Ending::ClientCloses,
     "AB\xff"
     "C",
     "prg=yes received=4 stored=4 commands=2 result=closed"},
};

// gtest finds this hook by argument-dependent lookup, so failure messages print only the case name
// instead of a byte dump of the struct.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class BoardSimConnection : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(BoardSimConnection, AnswersAsTheBoardWould) {
  const ConnectionCase& c = GetParam();
  testnet::TempFile image("board_sim_");
  // Port 0 lets the system pick a free port, which is then read from the listening line.
  // --max-connections 1 makes the program exit after this connection, so the WaitExit at the end
  // returns.
  std::vector<std::string> args{"--port", "0", "--image", image.path(), "--max-connections", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildProcess sim(args, kAsGiven);
  // Nothing below means anything if the program did not start.
  ASSERT_TRUE(sim.Started());
  int port = ListeningPort(sim);
  ASSERT_GT(port, 0);
  {
    // The inner scope closes the client before ReadLine, because the board writes its log line
    // only once the connection has ended.
    Client client(port);
    // With an empty onConnect, Receive(0) returns at once, since the loop's condition is already
    // false.
    EXPECT_EQ(Hex(client.Receive(c.onConnect.size())), Hex(c.onConnect)) << "on connect";
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      client.Send(step.send);
      // An empty answer means the step only checks that nothing arrives within kQuiet.
      Bytes got =
          step.answer.empty() ? client.ReceiveFor(kQuiet) : client.Receive(step.answer.size());
      EXPECT_EQ(Hex(got), Hex(step.answer)) << "step " << i << ", sent " << Hex(step.send);
    }
    Bytes extra;
    switch (c.ending) {
      case Ending::ClientCloses:
        // The read must end by timeout with nothing, and state must still be Open, showing the
        // board did not end the connection itself.
        EXPECT_EQ(Hex(client.ReceiveFor(kQuiet)), "") << "after the last step";
        EXPECT_EQ(client.state(), Client::State::Open) << "the board must keep the connection open";
        break;
      case Ending::BoardCloses:
        // The board must end the connection in an orderly way, sending no bytes after the last
        // step's answer.
        EXPECT_EQ(client.WaitForEnd(extra), Client::State::Closed);
        EXPECT_EQ(Hex(extra), "");
        break;
      case Ending::BoardResets:
        if (UnderWine()) {
          GTEST_SKIP() << "Wine reports a reset as an orderly close (FD_CLOSE without its "
                          "error, then a receive of 0 bytes), unlike Windows";
        }
        // Only a real reset by the peer, seen as the receive error checked in Read, counts here.
        EXPECT_EQ(client.WaitForEnd(extra), Client::State::Reset);
        EXPECT_EQ(Hex(extra), "");
        break;
    }
  }
  // value_or gives a readable failure if the program ended without printing a line.
  EXPECT_EQ(sim.ReadLine().value_or("(no line)"), "connection 1: " + c.log);
  // Compared as hex so that differing NUL and 0xff bytes show up in the message.
  EXPECT_EQ(Hex(image.Read()), Hex(c.image));
  // With --max-connections 1 the program must exit by itself with 0 once the connection is logged.
  EXPECT_EQ(sim.WaitExit(), 0) << "--max-connections 1 ends the program";
}

// Names each instance by its case, for example
// Cases/BoardSimConnection.AnswersAsTheBoardWould/Crlf.
INSTANTIATE_TEST_SUITE_P(Cases, BoardSimConnection, ::testing::ValuesIn(kConnectionCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- The program around the connections ------------------------------------------------

TEST(BoardSim, ServesConnectionsOneAfterTheOtherUpToMaxConnections) {
  testnet::TempFile image("board_sim_");
  ChildProcess sim({"--port", "0", "--image", image.path(), "--max-connections", "2"}, kAsGiven);
  int port = ListeningPort(sim);
  ASSERT_GT(port, 0);
  {
    Client first(port);
    // The start command and the payload arrive in one send; both payload bytes must still be
    // echoed.
    first.Send("PRG\rAB");
    EXPECT_EQ(first.Receive(2), "AB");
  }
  // Connections are numbered in the order they are served: this is connection 1, and the next one
  // is 2.
  EXPECT_EQ(sim.ReadLine().value_or("(no line)"),
            "connection 1: prg=yes received=2 stored=2 result=closed");
  EXPECT_EQ(image.Read(), "AB");
  {
    Client second(port);
    // Without PRG the board echoes nothing and stores nothing.
    second.Send("no start command");
    EXPECT_EQ(Hex(second.ReceiveFor(kQuiet)), "");
  }
  EXPECT_EQ(sim.ReadLine().value_or("(no line)"),
            "connection 2: prg=no received=0 stored=0 result=closed");
  // The program exits after its second connection, and only after that is the image read again.
  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_EQ(image.Read(), "AB") << "a connection without PRG leaves the image alone";
}

class BoardSimSignal : public ::testing::TestWithParam<int> {};

TEST_P(BoardSimSignal, EndsTheConnectionSavesTheImageAndExitsZero) {
#ifdef _WIN32
  // GTEST_SKIP leaves the test body, so the code below compiles on Windows but never runs there.
  GTEST_SKIP() << "POSIX signals: Windows has no SIGINT or SIGTERM to send to a process";
#endif
  testnet::TempFile image("board_sim_");
  ChildProcess sim({"--port", "0", "--image", image.path()}, kAsGiven);
  int port = ListeningPort(sim);
  ASSERT_GT(port, 0);
  // The client is still connected when the signal arrives, so the connection's result is "stopped"
  // rather than "closed".
  Client client(port);
  client.Send("PRG\rA");
  // Waiting for the echo ensures the board has taken the byte before the signal is sent; otherwise
  // the counts in the log could be 0.
  ASSERT_EQ(client.Receive(1), "A");
  sim.Signal(GetParam());
  EXPECT_EQ(sim.ReadLine().value_or("(no line)"),
            "connection 1: prg=yes received=1 stored=1 result=stopped");
  EXPECT_EQ(sim.WaitExit(), 0);
  EXPECT_EQ(image.Read(), "A");
  Bytes extra;
  // After the program has exited, the client sees an orderly close, not a reset.
  EXPECT_EQ(client.WaitForEnd(extra), Client::State::Closed);
}

INSTANTIATE_TEST_SUITE_P(Signals, BoardSimSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& param_info) {
                           // gtest needs a valid name for each instance, so the two signals are
                           // named by hand.
                           return param_info.param == SIGTERM ? "SIGTERM"s : "SIGINT"s;
                         });

TEST(BoardSim, ExitsZeroOnSignalWhileWaitingForAConnection) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals: Windows has no SIGTERM to send to a process";
#endif
  ChildProcess sim({"--port", "0"}, kAsGiven);
  ASSERT_GT(ListeningPort(sim), 0);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(), 0);
  // Stopping while idle prints no connection line and nothing else after the listening line.
  EXPECT_EQ(sim.RestOfOutput(), "");
}

TEST(BoardSim, ListensOnLocalhostAsLoopback) {
  // "localhost" is accepted as loopback, and the client reaches it at 127.0.0.1.
  ChildProcess sim({"--port", "0", "--listen", "localhost", "--max-connections", "1"}, kAsGiven);
  int port = ListeningPort(sim);
  ASSERT_GT(port, 0);
  { Client client(port); }
  EXPECT_EQ(sim.ReadLine().value_or("(no line)"),
            "connection 1: prg=no received=0 stored=0 result=closed");
  EXPECT_EQ(sim.WaitExit(), 0);
}

// None of these is ever listened on: the address is refused before any socket exists.
class BoardSimRefusedAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(BoardSimRefusedAddress, IsRefusedWithoutAllowNonLoopback) {
  ChildProcess sim({"--port", "0", "--listen", GetParam()}, kAsGiven);
  // The program must exit by itself; an empty value would mean it was still running when the wait
  // gave up.
  auto code = sim.WaitExit();
  ASSERT_TRUE(code.has_value()) << "it must exit by itself";
  // Exit code 2, the same code the command-line errors below use.
  EXPECT_EQ(*code, 2);
  EXPECT_EQ(sim.RestOfOutput(), "") << "nothing may claim to listen";
  EXPECT_NE(sim.Errors().find("refusing to listen on " + std::string(GetParam())),
            std::string::npos);
}

// A non-loopback IPv4 address, the IPv4 and IPv6 wildcard addresses, and that IPv4 address in
// IPv4-mapped IPv6 form.
INSTANTIATE_TEST_SUITE_P(Addresses, BoardSimRefusedAddress,
                         ::testing::Values("192.0.2.1", "0.0.0.0", "::", "::ffff:192.0.2.1"),
                         [](const auto& param_info) {
                           std::string name = "a";
                           for (const char* p = param_info.param; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// --- Many boards at once -------------------------------------------------------------------

// Three boards, the fault option on the second only: each answers on its own port, keeps its
// own image and reports its connection under its own number.
TEST(BoardSimBoards, EachBoardHasItsPortItsImageAndItsFaults) {
  testnet::TempFolder images("board_sim_boards_");
  // --fault-boards 2 gives --close-after 2 to board 2 only; boards 1 and 3 keep echoing.
  ChildProcess sim({"--port", "0", "--boards", "3", "--image-dir", images.path().string(),
                    "--close-after", "2", "--fault-boards", "2", "--max-connections", "1"},
                   kAsGiven);
  // Reads the three ports from the one listening line; fewer than three means that line did not
  // list them all.
  const std::vector<int> ports = sim.Ports(3);
  ASSERT_EQ(ports.size(), 3u) << sim.ListeningLine();
  // Each board must listen on a port of its own.
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 3u);
  // Board 2 closes after its second echo: its client sends no more than that.
  const std::string payload[3] = {"one", "tw", "six"};
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {  // all three connected at once
    clients.push_back(std::make_unique<Client>(ports[i]));
    // Every client sends PRG before any payload, so all three connections stay open while the
    // payloads go out.
    clients.back()->Send("PRG\r");
  }
  // One byte at a time, each awaiting its echo, so that board 2 closes exactly after "tw" and
  // before any further byte is sent.
  for (int i = 0; i < 3; ++i) {
    for (char c : payload[i]) {
      clients[i]->Send(Bytes(1, c));
      EXPECT_EQ(clients[i]->Receive(1), Bytes(1, c));
    }
    if (i == 1) {
      Bytes extra;
      EXPECT_EQ(clients[i]->WaitForEnd(extra), Client::State::Closed);
    }
    // Closing the client lets boards 1 and 3 log "closed"; board 2 has already ended its
    // connection.
    clients[i]->Close();
  }
  std::vector<std::string> lines;
  lines.reserve(3);
  for (int i = 0; i < 3; ++i) lines.push_back(sim.ReadLine().value_or("(no line)"));
  // The boards log in whatever order their connections end, so the lines are sorted before being
  // compared.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "board 1 connection 1: prg=yes received=3 stored=3 result=closed",
                       "board 2 connection 1: prg=yes received=2 stored=2 result=board-closed",
                       "board 3 connection 1: prg=yes received=3 stored=3 result=closed"}));
  EXPECT_EQ(sim.WaitExit(), 0) << "every board has served its one connection";
  for (int i = 0; i < 3; ++i) {
    // Images are named by the 1-based board number, so index 0 is read from board-1.bin.
    std::ifstream in(images.path() / ("board-" + std::to_string(i + 1) + ".bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), payload[i]) << i + 1;
  }
}

// The last board may be the faulty one (here as a range of one board): board 2 of 2 closes
// at its start command, board 1 echoes.
TEST(BoardSimBoards, TheLastBoardCanCarryTheFaults) {
  // "2-2" is a range holding only board 2, and --close-after 0 ends that board's connection at PRG
  // before any echo.
  ChildProcess sim({"--port", "0", "--boards", "2", "--close-after", "0", "--fault-boards", "2-2",
                    "--max-connections", "1"},
                   kAsGiven);
  const std::vector<int> ports = sim.Ports(2);
  ASSERT_EQ(ports.size(), 2u) << sim.ListeningLine();
  // The faulty board is tried first; the good board serves its connection independently of it.
  Client faulty(ports[1]);
  faulty.Send("PRG\r");
  Bytes extra;
  EXPECT_EQ(faulty.WaitForEnd(extra), Client::State::Closed);
  EXPECT_EQ(extra, "");
  Client good(ports[0]);
  good.Send("PRG\rA");
  EXPECT_EQ(good.Receive(1), "A");
  // Closing good now, rather than at scope end, lets board 1 write its line before the ReadLine
  // calls below wait for it.
  good.Close();
  std::vector<std::string> lines;
  lines.reserve(2);
  for (int i = 0; i < 2; ++i) lines.push_back(sim.ReadLine().value_or("(no line)"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "board 1 connection 1: prg=yes received=1 stored=1 result=closed",
                       "board 2 connection 1: prg=yes received=0 stored=0 result=board-closed"}));
  EXPECT_EQ(sim.WaitExit(), 0);
}

// From a given port the boards take the ports that follow it. The last two ports, outside
// the range the system hands out on its own.
TEST(BoardSimBoards, FromAGivenPortEachBoardTakesTheNextOne) {
  // With two boards, 65534 is the highest starting port, since 65535 is the last valid port; the
  // bad-command-line case with three boards fails for that reason.
  ChildProcess sim({"--port", "65534", "--boards", "2", "--max-connections", "1"}, kAsGiven);
  EXPECT_EQ(sim.Ports(2), (std::vector<int>{65534, 65535})) << sim.ListeningLine();
}

TEST(BoardSimBoards, AllStopOnOneSignal) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals: Windows has no SIGTERM to send to a process";
#endif
  // Without --max-connections the program serves until it gets a signal.
  ChildProcess sim({"--port", "0", "--boards", "4"}, kAsGiven);
  const std::vector<int> ports = sim.Ports(4);
  ASSERT_EQ(ports.size(), 4u);
  Client client(ports[2]);
  client.Send("PRG\rA");
  ASSERT_EQ(client.Receive(1), "A");
  sim.Signal(SIGTERM);
  // Only board 3 had a connection, so that line is the only one; idle boards print nothing when
  // they stop.
  EXPECT_EQ(sim.ReadLine().value_or("(no line)"),
            "board 3 connection 1: prg=yes received=1 stored=1 result=stopped");
  EXPECT_EQ(sim.WaitExit(), 0);
}

struct BadCommandLine {
  std::vector<std::string> args;
  // Only needs to be a substring of the error output, not the whole message.
  const char* message;
};

TEST(BoardSim, RefusesBadCommandLinesAndExplainsThem) {
  const BadCommandLine cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--port", "65536"}, "--port: '65536' is not a number from 0 to 65535"},
      {{"--port"}, "--port needs a value"},
      {{"--max-connections", "-1"}, "--max-connections: '-1' is not a number"},
      {{"--greeting", "\\q"}, "--greeting: bad escape"},
      {{"--greeting", "\\x4"}, "--greeting: bad escape"},
      {{"--eeprom-kb", "0"}, "--eeprom-kb must be at least 1"},
      {{"--crlf=yes"}, "--crlf takes no value"},
      {{"--listen", "example.com"}, "is not a numeric address or localhost"},
      {{"--boards", "0"}, "--boards must be at least 1"},
      {{"--boards", "4097"}, "--boards: '4097' is not a number from 0 to 4096"},
      {{"--boards", "2", "--image", "x.bin"}, "--image names one file: use --image-dir"},
      {{"--boards", "3", "--port", "65534"}, "--boards 3 from --port 65534 goes beyond port"},
      {{"--boards", "2", "--fault-boards", "1,3"}, "--fault-boards: there is no board 3"},
      {{"--fault-boards", "2-1"}, "--fault-boards: '2-1' is not a list such as 2,5-7"},
      {{"--boards", "2", "--fault-boards", "0"}, "--fault-boards: '0' is not a list"},
      {{"--fault-boards", "1,"}, "--fault-boards: '1,' is not a list"},
      {{"--port", "0", "stray"}, "unexpected argument 'stray'"},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
  };
  // Each bad command line runs as a program of its own.
  for (const auto& c : cases) {
    ChildProcess sim(c.args, kAsGiven);
    // Every refused command line exits with code 2, even when --help comes first, as the last case
    // shows.
    EXPECT_EQ(sim.WaitExit(), 2) << c.args[0];
    EXPECT_NE(sim.Errors().find(c.message), std::string::npos) << c.args[0];
    // A refused command line prints nothing on standard output, and in particular no listening
    // line.
    EXPECT_EQ(sim.RestOfOutput(), "") << c.args[0];
  }
}

TEST(BoardSim, HelpListsEveryOption) {
  ChildProcess sim({"--help"}, kAsGiven);
  EXPECT_EQ(sim.WaitExit(), 0);
  std::string help = sim.RestOfOutput();
  // Each option in the table must begin a help line indented by two spaces and followed by a
  // space, such as "\n  --port ".
  for (const OptionDoc& option : boardsim::OptionDocs()) {
    EXPECT_NE(help.find(std::string("\n  --") + option.longName + " "), std::string::npos)
        << option.longName;
  }
}

#ifndef _WIN32
// The script the package installs (bash-completion's completions/brelvin-board-sim) offers
// every option of the table that reads the command line, and nothing for operands.
TEST(BoardSim, BashCompletionOffersEveryOptionOfTheTable) {
  const testnet::TempFolder folder("sim_completion_");
  const auto script = folder.path() / boardsim::kInstalledName;
  // The generated script is written under the installed name, so the check below completes
  // commands by that name.
  std::ofstream(script) << boardsim::BashCompletionScript();
  testnet::ExpectCompletionFollowsTable(script, boardsim::kInstalledName, boardsim::OptionDocs(),
                                        false);
}
#endif

}  // namespace
