// The terminal view under the real transfer, on a fake clock: the echo time-out, the pause
// after the start command, the progress it reports, a lost connection and stop requests.
#include "cli/terminal_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/tcp/tcp_client.h"
#include "support/cli_fakes.h"
#include "upload/transfer.h"

namespace {

using clitest::FakeLoop;
using ::testing::ElementsAre;

// Records what the view reports.
struct RecordingReport : UploadReport {
  std::vector<std::string> calls;
  void Connecting() override { calls.push_back("connecting"); }
  void Sending(std::int64_t total) override { calls.push_back("sending " + std::to_string(total)); }
  void Progress(std::int64_t confirmed, std::int64_t total) override {
    calls.push_back(std::to_string(confirmed) + "/" + std::to_string(total));
  }
  void Ended() override { calls.push_back("ended"); }
};

// A board on the fake clock: echoes each byte `echoMs` later, up to `echoes` bytes.
struct EchoLink : UploadLink {
  FakeLoop& loop;
  EchoState& echo;
  int echoMs = 3;
  std::size_t echoes = static_cast<std::size_t>(-1);
  bool connected = false;
  std::vector<std::string> writes;
  std::int64_t startSentAtMs = -1;
  std::int64_t firstByteAtMs = -1;

  EchoLink(FakeLoop& l, EchoState& e) : loop(l), echo(e) {}
  bool IsConnected() override { return connected; }
  void OpenConnection(int) override { connected = true; }
  void WriteText(const Bytes& text) override {
    writes.push_back(text);
    startSentAtMs = loop.ElapsedMs();
  }
  void SendChar(char c) override {
    if (firstByteAtMs < 0) firstByteAtMs = loop.ElapsedMs();
    writes.emplace_back(1, c);
    if (writes.size() - 1 > echoes) return;
    loop.Deliver(echoMs, [this, c] { echo.Append(Bytes(1, c)); });
  }
  void CloseConnection() override { connected = false; }
  void CatchUpWithReader(int) override {}  // this board sends nothing unasked
};

struct Rig {
  FakeLoop loop;
  EchoState echo;
  RecordingReport report;
  std::atomic<int> stops{0};
  int timeoutMs = 300;
  TerminalView view{loop, report, stops};
  EchoLink link{loop, echo};

  TransferOutcome Run(const Bytes& payload) {
    return RunTransfer(view, link, echo, payload, 8192, std::chrono::milliseconds(timeoutMs));
  }
};

TEST(TerminalView, WholeUploadReportsEveryConfirmedByte) {
  Rig rig;
  EXPECT_EQ(rig.Run("abc"), TransferOutcome::Succeeded);
  EXPECT_THAT(rig.report.calls, ElementsAre("sending 3", "1/3", "2/3", "3/3", "ended"));
  EXPECT_EQ(rig.view.Confirmed(), 3);
  ASSERT_EQ(rig.view.Messages().size(), 1u);
  EXPECT_EQ(rig.view.Messages()[0], SuccessMessage(3, 8192));
  // The pause after the start command lasts 100 ms of the clock, then 3 ms per echo.
  EXPECT_EQ(rig.link.startSentAtMs, 0);
  EXPECT_EQ(rig.link.firstByteAtMs, 100);
  EXPECT_EQ(rig.loop.ElapsedMs(), 109);
}

TEST(TerminalView, PauseRunsTheDeliveriesThatCome) {
  Rig rig;
  rig.loop.Deliver(30, [&] { rig.echo.Append("x"); });
  rig.view.Pause(100);
  EXPECT_EQ(rig.echo.ReceivedText(), "x");
  EXPECT_EQ(rig.loop.ElapsedMs(), 100);
}

TEST(TerminalView, MissingEchoFailsWhenTheTimeOutHasPassedAndNotBefore) {
  Rig rig;
  rig.link.echoes = 2;  // the third byte gets no echo
  EXPECT_EQ(rig.Run("abcd"), TransferOutcome::Failed);
  EXPECT_THAT(rig.view.Messages(), ElementsAre(kTransferFailedMessage));
  // The third byte went out at 106 ms and was given up exactly 300 ms later.
  EXPECT_EQ(rig.loop.ElapsedMs(), 106 + 300);
  EXPECT_EQ(rig.view.Confirmed(), 2);
  EXPECT_LE(rig.loop.longestWaitMs, TerminalView::kWaitSliceMs);
}

TEST(TerminalView, FirstStopRequestEndsAfterTheByteInFlight) {
  Rig rig;
  // The request comes while the second byte's echo is awaited.
  rig.loop.Deliver(104, [&] { rig.stops = 1; });
  EXPECT_EQ(rig.Run("abcdef"), TransferOutcome::Stopped);
  EXPECT_THAT(rig.link.writes, ElementsAre("PRG\r", "a", "b"));
  EXPECT_EQ(rig.view.Confirmed(), 2);
  EXPECT_FALSE(rig.link.connected);
}

TEST(TerminalView, SecondStopRequestGivesTheWaitUp) {
  Rig rig;
  rig.link.echoes = 1;  // the second byte's echo never comes
  rig.loop.Deliver(150, [&] { rig.stops = 1; });
  rig.loop.Deliver(200, [&] { rig.stops = 2; });
  EXPECT_THROW(rig.Run("abc"), EUploadInterrupted);
  EXPECT_EQ(rig.loop.ElapsedMs(), 200);
  EXPECT_EQ(rig.view.Confirmed(), 1);
  EXPECT_FALSE(rig.link.connected);  // the transfer's clean-up closed it
}

TEST(TerminalView, LostConnectionEndsTheWaitWithTheComponentsError) {
  Rig rig;
  rig.link.echoes = 1;
  rig.view.connectionLost = [&] { return rig.loop.ElapsedMs() >= 150; };
  try {
    rig.Run("abc");
    FAIL() << "no error";
  } catch (const ETcpConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_LT(rig.loop.ElapsedMs(), 150 + TerminalView::kWaitSliceMs + 1);
  EXPECT_EQ(rig.view.Confirmed(), 1);
}

}  // namespace
