// The upload end to end: RunTransfer over the real Telnet component and its reader thread,
// against the real board-sim program started on a free loopback port.
//
// The window is the small non-Qt view of the testkit: its wait runs the reader thread's
// queued deliveries on this (the main) thread. In uploads to a board that is meant to fail,
// once the board has been silent for a second during an echo's wait, the view moves its
// clock on to the timer's deadline, so a missing echo fails at once instead of after 10
// seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_files.h"
#include "common/test_server.h"
#include "e2e/support/segmenting_proxy.h"
#include "platform/bytes.h"
#include "platform/tcp/tcp_client.h"
#include "platform/thread/loop_thread.h"
#include "telnet/telnetclient.h"
#include "telnet_link/telnet_upload_link.h"
#include "testkit/board_sim_process.h"
#include "testkit/headless_view.h"
#include "testkit/text_payload.h"
#include "upload/transfer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr auto kPatience = 10s;  // bound for whatever should happen promptly

// The value of "key=" in a board-sim connection line.
std::string Field(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

// --- The tests ----------------------------------------------------------------------------

class UploadE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainthread::Register();
    view.giveUpAfter = kPatience;
    telnet.SetHost("127.0.0.1");
    telnet.OnDataAvailable = [this](TTelnet&, const Bytes& buffer) { echo.Append(buffer); };
  }
  void TearDown() override { telnet.CloseConnection(); }

  // To a board that echoes every byte: the view keeps the real clock, so only a real
  // 10-second silence could fail a byte.
  TransferOutcome Upload(int port, const Bytes& payload, std::int64_t capacity) {
    view.fastForwardAfter = std::nullopt;
    telnet.SetPort(port);
    return RunTransfer(view, link, echo, payload, capacity);
  }
  // To a board that leaves an echo missing: a second of silence makes the 10 seconds pass.
  TransferOutcome UploadToFailingBoard(int port, const Bytes& payload, std::int64_t capacity) {
    view.fastForwardAfter = std::chrono::seconds(1);
    telnet.SetPort(port);
    return RunTransfer(view, link, echo, payload, capacity);
  }

  // The window and the connection as every upload leaves them. (A connection that the
  // board dropped is not closed by the transfer: its ended reader thread stays held until
  // the next connection.)
  void ExpectFinished() {
    EXPECT_FALSE(view.animate);
    EXPECT_EQ(view.panels[1], "");
    EXPECT_EQ(view.gaugeProgress, 0);
    EXPECT_FALSE(telnet.IsConnected());
  }
  // ...and the reader thread gone, after an upload that closed the connection itself.
  void ExpectClosedByTheTransfer() {
    ExpectFinished();
    EXPECT_FALSE(telnet.HasReadThread());
  }

  EchoState echo;
  HeadlessTransferView view;
  TTelnet telnet;
  TelnetUploadLink link{telnet};
};

TEST_F(UploadE2eTest, TwoBytePayloadReachesTheBoard) {
  testnet::TempFile image("upload_e2e_");
  BoardSimProcess board({"--image", image.path()});
  ASSERT_GT(board.Port(), 0);
  const Bytes payload = BytesOf({0x00, 0x1A});
  EXPECT_EQ(Upload(board.Port(), payload, 8192), TransferOutcome::Succeeded);
  EXPECT_THAT(
      view.messages,
      ElementsAre(
          "Transmission réussie, 2 caractères programmés en eeprom.\r0% de la mémoire occupée."));
  EXPECT_EQ(view.panels[0], "Tx : 2/2");
  EXPECT_EQ(view.deadlinesReached, 0);
  EXPECT_EQ(echo.ReceivedText(), "");
  ExpectClosedByTheTransfer();

  const auto line = board.ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Field(*line, "prg"), "yes") << *line;
  EXPECT_EQ(Field(*line, "received"), "2") << *line;
  EXPECT_EQ(Field(*line, "result"), "closed") << *line;
  EXPECT_EQ(image.Read(), payload);
}

// Boards that work: every byte confirmed, the image equals the payload, the message gives
// the share of the EEPROM.
TEST_F(UploadE2eTest, WorkingBoards) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes payload;
    int capacityKb;
    const char* percent;
    const char* commands;  // Telnet commands board-sim saw from the client ("" for none)
  } const cases[] = {
      {"every byte value but CR and LF, 0xFF doubled by the board",
       {},
       [] {
         Bytes p;
         for (int v = 0; v < 256; ++v)
           if (v != 13 && v != 10) p.push_back(static_cast<char>(v));
         p.push_back(0x00);
         p.push_back(0x1A);
         return p;
       }(),
       8,
       "3",
       ""},
      {"negotiation only", {"--negotiate-only"}, TextPayload(19), 8, "0", "4"},
      {"negotiation on connect", {"--negotiate"}, TextPayload(40), 8, "0", "4"},
      {"12.5 percent", {"--eeprom-kb", "2"}, TextPayload(256), 2, "12", ""},
      {"37.5 percent", {"--eeprom-kb", "2"}, TextPayload(768), 2, "38", ""},
      {"exactly the capacity", {"--eeprom-kb", "2"}, TextPayload(2048), 2, "100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testnet::TempFile image("upload_e2e_");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--image", image.path()});
    BoardSimProcess board(args);
    ASSERT_GT(board.Port(), 0);
    const auto n = static_cast<std::int64_t>(c.payload.size());
    view.messages.clear();
    EXPECT_EQ(Upload(board.Port(), c.payload, c.capacityKb * 1024), TransferOutcome::Succeeded);
    EXPECT_THAT(view.messages, ElementsAre("Transmission réussie, " + std::to_string(n) +
                                           " caractères programmés en eeprom.\r" + c.percent +
                                           "% de la mémoire occupée."));
    EXPECT_EQ(view.panels[0], "Tx : " + std::to_string(n) + "/" + std::to_string(n));
    ExpectClosedByTheTransfer();
    const auto line = board.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(Field(*line, "received"), std::to_string(n)) << *line;
    EXPECT_EQ(Field(*line, "commands"), c.commands) << *line;
    EXPECT_EQ(Field(*line, "result"), "closed") << *line;
    EXPECT_EQ(image.Read(), c.payload);
  }
}

// A board whose negotiation reaches the client in several segments, each read on its own:
// the replies to all of them must go out during the pause after the start command, before
// the first payload byte, or the board takes the late replies for page bytes.
TEST_F(UploadE2eTest, NegotiationInSeparateSegments) {
  testnet::TempFile image("upload_e2e_");
  BoardSimProcess board({"--negotiate", "--image", image.path()});
  ASSERT_GT(board.Port(), 0);
  e2etest::SegmentingProxy proxy(board.Port());
  // A board sends its negotiation as soon as the connection opens, well within the pause.
  // board-sim behind the proxy may take longer on a loaded machine (under Wine above all),
  // and a command that comes after the pause is another case: here the pause lasts until
  // the proxy has handed over all four commands. What the transfer then owes is the same:
  // every reply out before the first payload byte.
  struct PauseUntilNegotiated : HeadlessTransferView {
    const e2etest::SegmentingProxy* proxy = nullptr;
    void Pause(int milliseconds) override {
      HeadlessTransferView::Pause(milliseconds);
      const auto deadline = Clock::now() + kPatience;
      while (proxy->CommandSegments() < 4 && Clock::now() < deadline) {
        threadqueue::RunQueuedCallsFor(5);
      }
    }
  } pausing;
  pausing.proxy = &proxy;
  pausing.giveUpAfter = kPatience;
  telnet.SetPort(proxy.Port());
  const Bytes payload = TextPayload(300);
  EXPECT_EQ(RunTransfer(pausing, link, echo, payload, 8192), TransferOutcome::Succeeded);
  EXPECT_THAT(pausing.messages, ElementsAre(SuccessMessage(300, 8192)));
  EXPECT_EQ(pausing.panels[0], "Tx : 300/300");
  EXPECT_FALSE(pausing.animate);
  EXPECT_FALSE(telnet.IsConnected());
  EXPECT_FALSE(telnet.HasReadThread());
  EXPECT_EQ(proxy.CommandSegments(), 4);
  const auto line = board.ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Field(*line, "received"), "300") << *line;
  EXPECT_EQ(Field(*line, "commands"), "4") << *line;
  EXPECT_EQ(image.Read(), payload);
}

// Boards that spoil an echo or never send it: the upload fails with the message, sends
// nothing after the failed byte, and ends closed. The view's clock makes the 10 seconds pass.
TEST_F(UploadE2eTest, BoardsThatFail) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::int64_t> failingBytes;  // the byte that fails, whichever may
  } const cases[] = {
      {"line break with each echo", {"--crlf"}, {1}},
      // The second byte meets the first one's line break, unless the reader was late enough
      // to read the echo and the line break together: then the first byte fails.
      {"line break after each echo, in its own send", {"--crlf-separate"}, {1, 2}},
      {"greeting on connection", {"--greeting", "Brelvin\\r\\n"}, {1}},
      {"silent after three bytes", {"--silent-after", "3"}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimProcess board(c.args);
    ASSERT_GT(board.Port(), 0);
    view.messages.clear();
    const auto started = Clock::now();
    EXPECT_EQ(UploadToFailingBoard(board.Port(), TextPayload(10), 8192), TransferOutcome::Failed);
    EXPECT_LT(Clock::now() - started, 9s);  // not the real 10 seconds
    EXPECT_THAT(view.messages, ElementsAre(kTransferFailedMessage));
    std::vector<std::string> panels;
    for (std::int64_t b : c.failingBytes) panels.push_back("Tx : " + std::to_string(b) + "/10");
    EXPECT_THAT(panels, ::testing::Contains(view.panels[0]));
    EXPECT_EQ(echo.ReceivedText(), "");
    ExpectClosedByTheTransfer();
    const auto line = board.ReadLine();
    ASSERT_TRUE(line);
    // The board got the failing byte and nothing after it.
    EXPECT_EQ("Tx : " + Field(*line, "received") + "/10", view.panels[0]) << *line;
  }
}

TEST_F(UploadE2eTest, RefusedConnectionLeavesWithTheSocketError) {
  testnet::RefusingPort refusing;
  ASSERT_GT(refusing.Port(), 0);
  try {
    Upload(refusing.Port(), TextPayload(5), 8192);
    FAIL() << "no error";
  } catch (const ETcpSocketError& e) {
    EXPECT_THAT(e.what(), EndsWith("Connection refused."));
    EXPECT_THAT(e.what(), HasSubstr("10061"));
  }
  EXPECT_FALSE(view.animate);
  EXPECT_EQ(view.gaugeMax, 5);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_FALSE(telnet.IsConnected());
}

// A board that closes as soon as the start command arrives: the close is seen during the
// 100 ms pause, so the first byte's write fails. The transfer cleans up and closes the
// connection, the error goes on to the caller, and the next upload connects to the board
// the window names then.
TEST_F(UploadE2eTest, WriteFailingAfterTheBoardClosedThenAGoodBoard) {
  BoardSimProcess closing({"--close-after", "0"});
  BoardSimProcess good({});
  ASSERT_GT(closing.Port(), 0);
  ASSERT_GT(good.Port(), 0);
  try {
    UploadToFailingBoard(closing.Port(), TextPayload(10), 8192);
    FAIL() << "no error";
  } catch (const ETcpConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.panels[0], "Tx : ");
  ExpectClosedByTheTransfer();
  const auto line = closing.ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Field(*line, "prg"), "yes") << *line;
  EXPECT_EQ(Field(*line, "received"), "0") << *line;

  EXPECT_EQ(Upload(good.Port(), TextPayload(10), 8192), TransferOutcome::Succeeded);
  EXPECT_THAT(view.messages, ElementsAre(SuccessMessage(10, 8192)));
  ExpectClosedByTheTransfer();
}

// A board that goes away in the middle: depending on whether the close has been noticed
// before the next byte is written, the write fails (the error leaves the transfer after
// it has cleaned up) or the byte's echo never comes. Either way nothing hangs, and the
// next upload connects to the board the window names then.
TEST_F(UploadE2eTest, BoardGoingAwayMidUploadThenAGoodBoard) {
  for (const char* fault : {"--close-after", "--reset-after"}) {
    SCOPED_TRACE(fault);
    BoardSimProcess failing({fault, "3"});
    BoardSimProcess good({});
    ASSERT_GT(failing.Port(), 0);
    ASSERT_GT(good.Port(), 0);
    view.messages.clear();
    const auto started = Clock::now();
    try {
      EXPECT_EQ(UploadToFailingBoard(failing.Port(), TextPayload(10), 8192),
                TransferOutcome::Failed);
      EXPECT_THAT(view.messages, ElementsAre(kTransferFailedMessage));
    } catch (const ETcpException& e) {
      EXPECT_TRUE(view.messages.empty()) << e.what();
      EXPECT_FALSE(telnet.HasReadThread());  // the transfer closed the connection
    }
    EXPECT_LT(Clock::now() - started, 9s);  // not the real 10 seconds
    // Byte 3 was echoed before the board went; byte 4 may have gone out before that was seen.
    EXPECT_THAT(view.panels[0], ::testing::AnyOf("Tx : 3/10", "Tx : 4/10"));
    ExpectFinished();

    view.messages.clear();
    EXPECT_EQ(Upload(good.Port(), TextPayload(10), 8192), TransferOutcome::Succeeded);
    EXPECT_THAT(view.messages, ElementsAre(SuccessMessage(10, 8192)));
    const auto line = good.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(Field(*line, "received"), "10") << *line;
    ExpectClosedByTheTransfer();
  }
}

// A failed upload leaves the timer off, so the next one's first byte gets a full period
// (the second upload runs on the real clock), and the second board sees a fresh
// connection with the whole payload.
TEST_F(UploadE2eTest, FailedUploadThenAGoodOne) {
  testnet::TempFile image("upload_e2e_");
  BoardSimProcess board({"--silent-after", "1"});
  BoardSimProcess second({"--image", image.path()});
  ASSERT_GT(board.Port(), 0);
  ASSERT_GT(second.Port(), 0);
  EXPECT_EQ(UploadToFailingBoard(board.Port(), TextPayload(4), 8192), TransferOutcome::Failed);
  EXPECT_EQ(view.panels[0], "Tx : 2/4");
  ExpectClosedByTheTransfer();
  const auto failed = board.ReadLine();
  ASSERT_TRUE(failed);
  EXPECT_EQ(Field(*failed, "received"), "2") << *failed;

  view.messages.clear();
  const Bytes payload = TextPayload(30);
  EXPECT_EQ(Upload(second.Port(), payload, 8192), TransferOutcome::Succeeded);
  EXPECT_EQ(view.deadlinesReached, 1);  // the first upload's only
  EXPECT_THAT(view.messages, ElementsAre(SuccessMessage(30, 8192)));
  ExpectClosedByTheTransfer();
  const auto line = second.ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Field(*line, "received"), "30") << *line;
  EXPECT_EQ(image.Read(), payload);
}

// --- The replies to the board's negotiation go before the start command ---------------------
//
// A board that takes every byte after "PRG\r" as page data: a Telnet reply that the client
// writes after the start command lands among the pages. The client must answer what has
// reached it before it writes "PRG\r", and what arrives during the pause before the first
// byte, however late the system lets the reader thread run. The board here holds the
// reader up for certain: it sends its second command only once the reply to the first has
// come back, so the reader is then still inside its first delivery (which runs only when
// the uploading thread runs its queued calls) and the second command waits unread.
class NegotiationOrderTest : public ::testing::Test {
 protected:
  static constexpr unsigned char kIac = 255, kDo = 253;

  void SetUp() override {
    mainthread::Register();
    view.giveUpAfter = kPatience;
    telnet.SetHost("127.0.0.1");
    telnet.SetPort(server.Port());
    telnet.OnDataAvailable = [this](TTelnet&, const Bytes& buffer) { echo.Append(buffer); };
  }
  void TearDown() override { telnet.CloseConnection(); }

  static std::string Do(unsigned char option) {
    return std::string{static_cast<char>(kIac), static_cast<char>(kDo), static_cast<char>(option)};
  }

  // The board: `beforeStart` are the commands it sends from the connection on, `afterStart`
  // those from "PRG\r" on, each one once the reply to the one before has come back; it
  // echoes every other byte after "PRG\r". Runs on the server's thread.
  void PlayBoard(std::vector<std::string> beforeStart, std::vector<std::string> afterStart) {
    server.SetGreeting(beforeStart.front());
    server.SetResponder([=, got = std::string(), next = std::size_t{1}, started = false,
                         scanned = std::size_t{0}](const std::string& chunk) mutable {
      got += chunk;
      std::string out;
      while (scanned < got.size()) {
        if (static_cast<unsigned char>(got[scanned]) == kIac) {  // a reply: three bytes
          if (got.size() - scanned < 3) break;
          scanned += 3;
          const auto& commands = started ? afterStart : beforeStart;
          if (next < commands.size()) out += commands[next++];
        } else if (!started) {
          if (got.compare(scanned, 4, "PRG\r") != 0) break;  // wait for the whole command
          scanned += 4;
          started = true;
          next = 1;
          if (!afterStart.empty()) out += afterStart.front();
        } else {
          out += got[scanned++];  // the echo
        }
      }
      return out;
    });
  }

  // The bytes in hexadecimal, so that a failure shows where a reply landed.
  static std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char b : bytes) {
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
      text += ' ';
    }
    return text;
  }

  // Until the board has `replies` bytes of the client's replies (and start command) and
  // the client has bytes that its reader has not taken: the board's next command, sent
  // once those replies were in, so the reader is done with everything before it.
  bool WaitUntilTheNextCommandWaits(std::size_t replies) {
    if (!server.WaitForReceived(replies,
                                static_cast<int>(std::chrono::milliseconds(kPatience).count())))
      return false;
    const auto deadline = Clock::now() + kPatience;
    while (!telnet.HasUnreadData()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  testnet::TestServer server;
  EchoState echo;
  TTelnet telnet;
  TelnetUploadLink link{telnet};
  HeadlessTransferView view;
};

// Connected before the upload starts, with the board's second command still unread: the
// start command must wait for its reply.
TEST_F(NegotiationOrderTest, RepliesToWhatHasArrivedGoBeforeTheStartCommand) {
  PlayBoard({Do(1), Do(31)}, {});
  telnet.OpenConnection(-1);
  ASSERT_TRUE(WaitUntilTheNextCommandWaits(3));  // after WILL ECHO

  const Bytes payload = TextPayload(20);
  EXPECT_EQ(RunTransfer(view, link, echo, payload, 8192), TransferOutcome::Succeeded);
  // WILL ECHO, WONT 31, then the start command and the pages, nothing else among them.
  EXPECT_EQ(Hex(server.Received()), Hex("\xff\xfb\x01\xff\xfc\x1f"
                                        "PRG\r" +
                                        payload));
}

// A pause that lets no delivery run, as when the reader is not scheduled during it: what
// arrived meanwhile is answered before the first payload byte all the same.
TEST_F(NegotiationOrderTest, RepliesToWhatArrivedDuringThePauseGoBeforeTheFirstByte) {
  struct StarvedPause : HeadlessTransferView {
    std::function<void()> during;
    void Pause(int) override { during(); }
  } starved;
  starved.giveUpAfter = kPatience;
  // After WILL ECHO, "PRG\r" and WONT 3.
  starved.during = [this] { ASSERT_TRUE(WaitUntilTheNextCommandWaits(10)); };
  PlayBoard({Do(1)}, {Do(3), Do(31)});
  // Connected, and the board's first command answered, before the upload starts: a board
  // whose first command comes only after "PRG\r" has left is another case, which a loaded
  // machine would otherwise make of this one.
  telnet.OpenConnection(-1);
  ASSERT_TRUE(
      server.WaitForReceived(3, static_cast<int>(std::chrono::milliseconds(kPatience).count())));

  const Bytes payload = TextPayload(20);
  EXPECT_EQ(RunTransfer(starved, link, echo, payload, 8192), TransferOutcome::Succeeded);
  // WILL ECHO, the start command, WONT 3 and WONT 31 in the pause, then the pages.
  EXPECT_EQ(Hex(server.Received()), Hex("\xff\xfb\x01"
                                        "PRG\r"
                                        "\xff\xfc\x03\xff\xfc\x1f" +
                                        payload));
}

}  // namespace
