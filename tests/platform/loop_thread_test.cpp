// TLoopThread and the per-thread queues of synchronous calls.
#include "platform/thread/loop_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/main_pump.h"

namespace {

using namespace std::chrono_literals;
using testnet::PumpFor;
using testnet::PumpUntil;

// A loop thread whose run step is a function; it stops and waits in its own destructor, as
// every class derived from TLoopThread must.
class StepThread final : public TLoopThread {
 public:
  explicit StepThread(std::function<void(StepThread&)> step) : step_(std::move(step)) { Start(); }
  ~StepThread() override {
    Terminate();
    WaitFor();
  }
  void Sync(const std::function<void()>& call) { Synchronize(call); }

 private:
  void RunStep() override { step_(*this); }
  std::function<void(StepThread&)> step_;
};

struct Boom : std::runtime_error {
  explicit Boom(const std::string& m) : std::runtime_error(m) {}
};

// Spins (bounded) until `flag` holds, without running queued calls.
bool SpinUntil(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class LoopThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainthread::Register();
    mainId = std::this_thread::get_id();
    ASSERT_TRUE(mainthread::IsCurrent());
  }
  void TearDown() override {
    threadqueue::SetWakeHook(nullptr);
    EXPECT_EQ(threadqueue::RunQueuedCalls(), 0) << "a test left a call queued";
  }
  std::thread::id mainId;
};

TEST_F(LoopThreadTest, SynchronousCallRunsOnTheMainThreadAndBlocksTheCaller) {
  std::atomic<bool> queued{false};
  std::thread::id hookThread, workerThread;
  threadqueue::SetWakeHook([&] {
    hookThread = std::this_thread::get_id();
    queued = true;
  });
  std::thread::id ranOn;
  std::atomic<int> returned{0};
  StepThread t([&](StepThread& self) {
    workerThread = std::this_thread::get_id();
    self.Sync([&] { ranOn = std::this_thread::get_id(); });
    ++returned;
    self.Terminate();
  });

  ASSERT_TRUE(SpinUntil(queued));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(returned, 0) << "the caller went on before its call had run";
  EXPECT_EQ(threadqueue::RunQueuedCalls(), 1);
  t.WaitFor();
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(hookThread, workerThread);  // the hook is called by the queuing thread
  EXPECT_EQ(t.EndingError(), nullptr);
}

TEST_F(LoopThreadTest, AnErrorOfTheCallIsRaisedAgainInTheCallingThread) {
  std::string caught;
  StepThread t([&](StepThread& self) {
    try {
      self.Sync([] { throw Boom("boom"); });
    } catch (const Boom& e) {
      caught = e.what();
    }
    // Uncaught this time: it ends the loop.
    self.Sync([] { throw Boom("second"); });
  });
  t.WaitFor();
  EXPECT_EQ(caught, "boom");
  ASSERT_NE(t.EndingError(), nullptr);
  try {
    std::rethrow_exception(t.EndingError());
  } catch (const Boom& e) {
    EXPECT_STREQ(e.what(), "second");
  }
}

TEST_F(LoopThreadTest, WaitForRunsQueuedCallsUntilTheThreadEnds) {
  std::vector<int> order;  // touched on the main thread only
  StepThread t([&](StepThread& self) {
    for (int i = 0; i < 5; ++i) self.Sync([&, i] { order.push_back(i); });
    self.Terminate();
  });
  t.WaitFor();  // nobody else runs the calls
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(t.Finished());
}

TEST_F(LoopThreadTest, StopRequestIsSeenBetweenRunStepsOnly) {
  std::atomic<int> steps{0};
  std::atomic<bool> inStep{false}, release{false};
  std::atomic<bool> sawStopInside{false};
  StepThread t([&](StepThread& self) {
    ++steps;
    inStep = true;
    SpinUntil(release);
    sawStopInside = self.Terminated();
  });
  ASSERT_TRUE(SpinUntil(inStep));
  t.Terminate();
  EXPECT_FALSE(t.Finished());  // the step in progress is not interrupted
  release = true;
  t.WaitFor();
  EXPECT_TRUE(sawStopInside);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(t.EndingError(), nullptr);
}

TEST_F(LoopThreadTest, RunStepsRepeatUntilOneRaises) {
  std::atomic<int> steps{0};
  StepThread t([&](StepThread&) {
    if (++steps == 3) throw Boom("third step");
  });
  t.WaitFor();
  EXPECT_EQ(steps, 3);
  EXPECT_TRUE(t.Finished());
  ASSERT_NE(t.EndingError(), nullptr);
  EXPECT_THROW(std::rethrow_exception(t.EndingError()), Boom);
}

TEST_F(LoopThreadTest, SynchronousCallFromTheMainThreadRunsAtOnce) {
  std::atomic<bool> stop{false};
  StepThread t([&](StepThread& self) {
    if (stop) self.Terminate();
    std::this_thread::sleep_for(1ms);
  });
  int ran = 0;
  t.Sync([&] { ++ran; });  // called here, on the main thread
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(threadqueue::RunQueuedCalls(), 0);
  stop = true;
  t.WaitFor();
}

TEST_F(LoopThreadTest, OnlyTheMainThreadRunsQueuedCalls) {
  std::atomic<bool> queued{false};
  threadqueue::SetWakeHook([&] { queued = true; });
  std::atomic<bool> ran{false};
  StepThread t([&](StepThread& self) {
    self.Sync([&] { ran = true; });
    self.Terminate();
  });
  ASSERT_TRUE(SpinUntil(queued));
  int ranElsewhere = -1;
  std::thread other([&] { ranElsewhere = threadqueue::RunQueuedCalls(); });
  other.join();
  EXPECT_EQ(ranElsewhere, 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(mainthread::IsCurrent());
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
  t.WaitFor();
}

TEST_F(LoopThreadTest, WaitAndRunQueuedCallsTimesOutWhenNothingComes) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(threadqueue::WaitAndRunQueuedCalls(50), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST_F(LoopThreadTest, WaitAndRunQueuedCallsWakesForACall) {
  std::atomic<bool> ran{false};
  StepThread t([&](StepThread& self) {
    std::this_thread::sleep_for(20ms);
    self.Sync([&] { ran = true; });
    self.Terminate();
  });
  int total = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (total == 0 && std::chrono::steady_clock::now() < deadline) {
    total += threadqueue::WaitAndRunQueuedCalls(-1 /* no limit: the call is sure to come */);
  }
  EXPECT_EQ(total, 1);
  EXPECT_TRUE(ran);
  t.WaitFor();
}

TEST_F(LoopThreadTest, ManyThreadsCallingAtOnceAllGetTheirTurn) {
  constexpr int kThreads = 4, kCalls = 50;
  int counter = 0;  // main thread only: a race here is reported by ThreadSanitizer
  std::vector<std::unique_ptr<StepThread>> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<StepThread>([&](StepThread& self) {
      for (int c = 0; c < kCalls; ++c) self.Sync([&] { ++counter; });
      self.Terminate();
    }));
  }
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(counter, kThreads * kCalls);
}

TEST_F(LoopThreadTest, ACallMayRunQueuedCallsItself) {
  // A call that runs a modal loop (a message box, say): other threads' calls run inside it.
  std::atomic<bool> innerRan{false};
  StepThread outer([&](StepThread& self) {
    self.Sync([&] { EXPECT_TRUE(PumpUntil([&] { return innerRan.load(); })); });
    self.Terminate();
  });
  StepThread inner([&](StepThread& self) {
    std::this_thread::sleep_for(20ms);
    self.Sync([&] { innerRan = true; });
    self.Terminate();
  });
  outer.WaitFor();
  inner.WaitFor();
  EXPECT_TRUE(innerRan);
}

TEST_F(LoopThreadTest, DestroyingARunningThreadStopsItAndRunsItsPendingCall) {
  int delivered = 0;
  {
    StepThread t([&](StepThread& self) { self.Sync([&] { ++delivered; }); });
    EXPECT_TRUE(PumpUntil([&] { return delivered >= 2; }));
  }  // its destructor: stop request, then a wait that runs the call it is blocked in
  EXPECT_GE(delivered, 2);
}

// --- Every thread its own queue ----------------------------------------------------------

// A thread that plays the owner: it sets `wake` as its queue's wake hook, builds a StepThread
// (so the StepThread's calls are queued for it), then runs `body` with it. The StepThread goes
// with the owner unless `handOver` is given, which takes it out to the test's thread.
class Owner {
 public:
  using Body = std::function<void(StepThread&)>;
  Owner(std::function<void(StepThread&)> step, Body body, std::function<void()> wake = nullptr,
        std::unique_ptr<StepThread>* handOver = nullptr)
      : thread_([this, step = std::move(step), body = std::move(body), wake = std::move(wake),
                 handOver] {
          id = std::this_thread::get_id();
          threadqueue::SetWakeHook(wake);
          auto t = std::make_unique<StepThread>(step);
          body(*t);
          if (handOver) *handOver = std::move(t);
        }) {}
  ~Owner() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id id;  // read after Join

 private:
  std::thread thread_;
};

// Each of two owners runs its own thread's calls, and only those; the main thread gets none.
TEST_F(LoopThreadTest, TwoOwnersEachRunTheirOwnThreadsCalls) {
  constexpr int kCalls = 40;
  struct Seen {
    std::vector<std::thread::id> ranOn;  // touched by the owner only
    std::atomic<bool> done{false};
  } seen[2];
  auto step = [](Seen& s) {
    return [&s](StepThread& self) {
      for (int c = 0; c < kCalls; ++c) {
        self.Sync([&s] { s.ranOn.push_back(std::this_thread::get_id()); });
      }
      self.Terminate();
    };
  };
  auto body = [](Seen& s) {
    return [&s](StepThread& t) {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (s.ranOn.size() < kCalls && std::chrono::steady_clock::now() < deadline) {
        threadqueue::WaitAndRunQueuedCalls(5);
      }
      t.WaitFor();
      s.done = true;
    };
  };
  {
    Owner a(step(seen[0]), body(seen[0]));
    Owner b(step(seen[1]), body(seen[1]));
    PumpFor(20);  // the main thread runs its queue meanwhile: nothing of theirs is on it
    a.Join();
    b.Join();
    for (int i = 0; i < 2; ++i) {
      const std::thread::id owner = i == 0 ? a.id : b.id;
      EXPECT_NE(owner, mainId);
      EXPECT_TRUE(seen[i].done);
      ASSERT_EQ(seen[i].ranOn.size(), static_cast<std::size_t>(kCalls));
      for (const auto& id : seen[i].ranOn) EXPECT_EQ(id, owner) << "owner " << i;
    }
  }
}

// A call waits for its owner: neither the main thread nor anyone else runs it meanwhile.
TEST_F(LoopThreadTest, AnOwnerThatDoesNotWaitRunsNothing) {
  std::atomic<bool> queued{false}, ran{false}, ownerWaits{false};
  std::thread::id ranOn;
  Owner owner(
      [&](StepThread& self) {
        self.Sync([&] {
          ranOn = std::this_thread::get_id();
          ran = true;
        });
        self.Terminate();
      },
      [&](StepThread& t) {
        SpinUntil(ownerWaits);  // busy elsewhere: its queue is not looked at
        t.WaitFor();            // runs it now
      },
      [&] { queued = true; });
  ASSERT_TRUE(SpinUntil(queued));
  PumpFor(100);
  EXPECT_FALSE(ran) << "a call ran before its owner waited";
  ownerWaits = true;
  owner.Join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, owner.id);
}

// An owner that ends with a call queued for it releases the caller with an error instead of
// leaving it blocked; the call never runs, and a later call fails at once.
TEST_F(LoopThreadTest, AnOwnerThatEndsReleasesItsQueuedCall) {
  std::atomic<bool> queued{false}, ran{false};
  std::atomic<int> refused{0};
  std::unique_ptr<StepThread> t;
  Owner owner(
      [&](StepThread& self) {
        try {
          self.Sync([&] { ran = true; });
        } catch (const EThreadOwnerGone&) {
          if (++refused == 2) self.Terminate();
        }
      },
      [&](StepThread&) { SpinUntil(queued); }, [&] { queued = true; }, &t);
  owner.Join();  // the owner has ended with the call still queued
  ASSERT_TRUE(t);
  t->WaitFor();  // from another thread: only joins
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(t->EndingError(), nullptr);
}

// RunQueuedCallsFor runs each call as it comes, on the main thread, and lasts its full time
// however many calls ran; the worker's calls after it ended wait for the next run. The
// worker needs a few tens of milliseconds for its three calls: the run gives it a second,
// so that a busy machine still gets them all in.
TEST_F(LoopThreadTest, RunQueuedCallsForRunsCallsAsTheyComeForItsWholeTime) {
  std::atomic<int> step{0};
  std::vector<int> ran;  // main thread only
  StepThread worker([&](StepThread& self) {
    const int k = ++step;
    if (k <= 3) {
      std::this_thread::sleep_for(20ms);
      self.Sync([&ran, k] { ran.push_back(k); });
    } else {
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(threadqueue::RunQueuedCallsFor(1000), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// Short threads, each waited for by its owner just as it ends, again and again: the owner
// must never miss a thread's end, or it would wait for ever. The owner begins its wait as
// soon as the thread runs, and the thread does a little more work each time before it ends,
// so that its end falls at every point of the owner's way into the wait. A watchdog that
// sees no thread end for a long time wakes the owner with a call of its own (its wait then
// looks again) and the test fails. A busy machine makes threads slow to start: the loop
// stops starting new ones after a time budget, so it ends well within the test's limit.
TEST_F(LoopThreadTest, AnOwnerNeverMissesTheEndOfAShortThread) {
#ifdef _WIN32
  constexpr int kThreads = 10000;  // a thread costs much more under Wine
#else
  constexpr int kThreads = 100000;
#endif
  constexpr auto kNoProgress = 20s;  // far beyond what one short thread takes
  constexpr auto kBudget = 40s;      // about 6 s for all of them on an idle machine
  const auto budgetEnds = std::chrono::steady_clock::now() + kBudget;
  std::atomic<int> ended{0};
  std::atomic<bool> stuck{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool over = false;  // guarded by mutex
  StepThread watchdog(
      [&, seen = -1, since = std::chrono::steady_clock::now()](StepThread& self) mutable {
        {
          std::unique_lock<std::mutex> lock(mutex);
          if (changed.wait_for(lock, 200ms, [&] { return over; })) {
            self.Terminate();
            return;
          }
        }
        const auto now = std::chrono::steady_clock::now();
        if (ended.load() != seen) {
          seen = ended.load();
          since = now;
        } else if (now - since > kNoProgress) {
          stuck = true;
          self.Sync([] {});  // runs inside the owner's wait, which then sees the thread's end
          self.Terminate();
        }
      });
  int started = 0;
  for (; started < kThreads && !stuck.load(); ++started) {
    if (started >= 1000 && std::chrono::steady_clock::now() > budgetEnds) break;
    const int i = started;
    std::atomic<bool> running{false};
    const int work = i % 64 * 32;
    StepThread t([&running, work](StepThread& self) {
      running.store(true);
      std::atomic<int> steps{0};
      while (steps.fetch_add(1, std::memory_order_relaxed) < work) {
      }
      self.Terminate();
    });
    // The owner's wait begins as soon as the thread runs (the spin is bounded).
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (!running.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    t.WaitFor();
    ended.fetch_add(1);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
  }
  changed.notify_all();
  EXPECT_FALSE(stuck.load()) << "the owner missed the end of thread " << ended.load() + 1;
  EXPECT_EQ(ended.load(), started);
  EXPECT_GE(started, 1000);
  if (started < kThreads) std::printf("%d short threads within the time budget\n", started);
}

}  // namespace
