// The window core's wait for an echo with its timer, the pause, the data handler and the
// link's handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/thread/loop_thread.h"
#include "window/support/core_fixture.h"

namespace windowtest {
namespace {

using std::chrono::milliseconds;

TEST_F(CoreTest, TheDataHandlerAppendsEveryBlock) {
  WindowCore& core = MakeCore();
  ASSERT_TRUE(static_cast<bool>(core.BoardTelnet.OnDataAvailable));
  core.BoardTelnet.OnDataAvailable(core.BoardTelnet, "A");
  core.BoardTelnet.OnDataAvailable(core.BoardTelnet, "");
  core.BoardTelnet.OnDataAvailable(core.BoardTelnet, std::string("\0\x1A", 2));
  EXPECT_EQ(core.BoardEcho.ReceivedText(), std::string("A\0\x1A", 3));
}

TEST_F(CoreTest, TheComponentIsSetUpAsDesigned) {
  WindowCore& core = MakeCore();
  EXPECT_EQ(core.BoardTelnet.Port(), 23);
  EXPECT_EQ(core.BoardTelnet.Terminal(), "dumb");
  EXPECT_TRUE(core.BoardTelnet.Host().empty());
  EXPECT_FALSE(core.BoardTelnet.IsConnected());
}

TEST_F(CoreTest, TheLinkOpensTheMakersPageAndTurnsRedUnderThePointer) {
  WindowCore& core = MakeCore();
  core.LabelLienMouseEnter();
  EXPECT_EQ(front.linkColour, (Rgb{255, 0, 0}));
  core.LabelLienMouseLeave();
  EXPECT_EQ(front.linkColour, (Rgb{0, 0, 255}));
  core.LabelLienClick();
  EXPECT_EQ(front.openedPages, std::vector<std::string>{"http://www.example.com/"});
  EXPECT_TRUE(front.errors.empty());
}

// A thread that has `call` run on the thread that made it, as the reader thread hands over
// a data block, and then ends.
class OneDelivery : public TLoopThread {
 public:
  explicit OneDelivery(std::function<void()> call) : call_(std::move(call)) { Start(); }
  ~OneDelivery() override {
    Terminate();
    WaitFor();
  }

 protected:
  void RunStep() override {
    Synchronize(call_);
    Terminate();
  }

 private:
  std::function<void()> call_;
};

// Wires the test thread's deliveries to a wake-up that only marks that one was queued, as
// a front end's would post its event; unwired again at the end.
class WokenDeliveries {
 public:
  WokenDeliveries() {
    runWoken = InstallDeliveryWakeUp([this] {
      ++posts;
      return true;
    });
  }
  ~WokenDeliveries() { threadqueue::SetWakeHook({}); }
  WokenDeliveries(const WokenDeliveries&) = delete;
  WokenDeliveries& operator=(const WokenDeliveries&) = delete;
  // Until a delivery has been queued (bounded: a guard against a hang only).
  bool AwaitPost(int count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (posts.load() < count && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    return posts.load() >= count;
  }
  std::atomic<int> posts{0};
  std::function<int()> runWoken;
};

TEST_F(CoreTest, TheWaitRunsADeliveryWithoutAFullPassUntilOneIsDue) {
  WindowCore& core = MakeCore();
  core.SetFullEventPassInterval(std::chrono::hours(1));
  const auto deadline = core.Now() + std::chrono::hours(1);
  // The first full pass is due at once: it runs first, takes the user's input and does not
  // block.
  front.userInput.push_back([] {});
  core.WaitForEventsUntil(deadline);
  EXPECT_EQ(front.passes, std::vector<EventPass>{EventPass::All});
  EXPECT_TRUE(front.userInput.empty());
  // The next is not due for an hour: a delivery runs as soon as it comes, without it.
  front.userInput.push_back([] {});
  bool delivered = false;
  OneDelivery delivery([&] { delivered = true; });
  for (int i = 0; i < 100 && !delivered; ++i) core.WaitForEventsUntil(deadline);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(front.passes.size(), 1u);
  EXPECT_EQ(front.userInput.size(), 1u);  // the input waits for the next full pass
}

// With nothing coming, the wait blocks until the deadline, and ends neither before it nor
// by spinning.
TEST_F(CoreTest, TheWaitEndsAtTheDeadlineAndNotBefore) {
  using Clock = std::chrono::steady_clock;
  WindowCore& core = MakeCore();
  core.SetFullEventPassInterval(std::chrono::hours(1));
  core.WaitForEventsUntil(core.Now());  // the first full pass, due at once
  const auto started = Clock::now();
  const auto deadline = core.Now() + milliseconds(150);
  int waits = 0;
  for (; waits < 100 && core.Now() < deadline; ++waits) core.WaitForEventsUntil(deadline);
  EXPECT_GE(Clock::now() - started, milliseconds(150));
  EXPECT_LT(waits, 10);
  EXPECT_EQ(front.passes.size(), 1u);
}

// The front end's clock sets the deadline: a test's clock that stands still keeps the wait
// going, pass after pass at the display's pace, until it is moved on.
TEST_F(CoreTest, TheDeadlineIsOnTheFrontEndsClock) {
  front.stoppedAt = FakeFrontEnd::Clock::now();
  WindowCore& core = MakeCore();
  core.SetFullEventPassInterval(milliseconds(0));
  const auto deadline = core.Now() + milliseconds(10000);
  for (int i = 0; i < 3; ++i) core.WaitForEventsUntil(deadline);
  EXPECT_EQ(front.passes.size(), 3u);
  EXPECT_LT(core.Now(), deadline);
  front.fastForwardWhen = [] { return true; };  // each pass with nothing in it: 1 s on
  int waits = 0;
  for (; waits < 100 && core.Now() < deadline; ++waits) core.WaitForEventsUntil(deadline);
  EXPECT_EQ(waits, 10);
  EXPECT_EQ(core.Now(), deadline);
}

TEST(DeliveryWakeUpTest, OneWakeUpOnItsWayAtATime) {
  std::atomic<int> posts{0};
  std::atomic<bool> canPost{false};
  const std::function<int()> runWoken = InstallDeliveryWakeUp([&] {
    ++posts;
    return canPost.load();
  });
  const auto awaitPosts = [&](int count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (posts.load() < count && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    return posts.load() >= count;
  };
  {
    // A wake-up that could not be posted does not hold back the next one.
    bool first = false;
    OneDelivery one([&] { first = true; });
    ASSERT_TRUE(awaitPosts(1));
    canPost = true;
    bool second = false;
    OneDelivery two([&] { second = true; });
    ASSERT_TRUE(awaitPosts(2));
    // Both are queued: the wake-up runs them both.
    EXPECT_EQ(runWoken(), 2);
    EXPECT_TRUE(first && second);
    // Once it has run, the next delivery posts anew.
    bool third = false;
    OneDelivery three([&] { third = true; });
    ASSERT_TRUE(awaitPosts(3));
    EXPECT_EQ(runWoken(), 1);
    EXPECT_TRUE(third);
  }
  threadqueue::SetWakeHook({});
}

TEST_F(CoreTest, ThePauseRunsDeliveriesAndNothingElse) {
  WindowCore& core = MakeCore();
  front.userInput.push_back([] {});
  bool delivered = false;
  OneDelivery delivery([&] { delivered = true; });
  const auto started = std::chrono::steady_clock::now();
  // Long enough for the delivery on a busy machine; the pause never ends early.
  core.Pause(300);
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(300));
  EXPECT_TRUE(front.passes.empty());
  EXPECT_EQ(front.userInput.size(), 1u);
  if (!delivered) {
    // The machine was too busy for the thread to start within the pause: the delivery
    // still runs at the next chance.
    for (int i = 0; i < 100 && !delivered; ++i) core.Pause(100);
  }
  EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace windowtest
