// TTelnet used from threads other than the test's own: each component delivers its data to the
// thread that opened its connection, and only while that thread runs its queued calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/main_pump.h"
#include "common/test_server.h"
#include "platform/thread/loop_thread.h"
#include "telnet/telnetclient.h"

namespace {

using namespace std::chrono_literals;
using testnet::PumpFor;
using testnet::PumpUntil;
using testnet::TestServer;

constexpr int kWaitMs = 5000;

// Spins (bounded) until `done()` holds, without running any queued call.
template <class Done>
bool SpinUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A component used by one worker thread; what its handlers saw, read once the worker is done.
struct Board {
  explicit Board(const TestServer& server) {
    telnet->SetHost("127.0.0.1");
    telnet->SetPort(server.Port());
    telnet->OnDataAvailable = [this](TTelnet&, const Bytes& buffer) {
      received += buffer;
      deliveredOn.push_back(std::this_thread::get_id());
      events.push_back("data:" + buffer);
      ++deliveries;
    };
    telnet->OnDisconnect = [this](TTelnet&) { events.push_back("disconnect"); };
  }
  // On the worker: its queue's wake hook counts the deliveries queued for it, then it opens.
  void Open() {
    worker = std::this_thread::get_id();
    threadqueue::SetWakeHook([this] { ++queued; });
    telnet->OpenConnection(-1);
  }
  // On the worker: runs its queued calls until `done()` holds (bounded).
  template <class Done>
  bool PumpUntilDone(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      threadqueue::WaitAndRunQueuedCalls(5);
    }
    return true;
  }
  bool AllOnWorker() const {
    for (const auto& id : deliveredOn) {
      if (id != worker) return false;
    }
    return true;
  }

  std::unique_ptr<TTelnet> telnet = std::make_unique<TTelnet>();
  std::atomic<int> queued{0};
  std::atomic<int> deliveries{0};
  // The worker's own while it runs.
  std::thread::id worker;
  Bytes received;
  std::vector<std::thread::id> deliveredOn;
  std::vector<std::string> events;
};

TEST(TelnetOnThreads, TwoComponentsOnTwoThreadsDeliverEachToItsOwnThread) {
  mainthread::Register();
  TestServer servers[2];
  const std::string sent[2] = {"abcdefghijklmnop", "ABCDEFGHIJKLMNOP"};
  std::unique_ptr<Board> boards[2];
  std::vector<std::thread> workers;
  bool ok[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    servers[i].SetResponder([](const std::string& chunk) { return chunk; });  // echo
    boards[i] = std::make_unique<Board>(servers[i]);
    workers.emplace_back([&, i] {
      Board& b = *boards[i];
      b.Open();
      for (char c : sent[i]) {
        b.telnet->SendChar(c);
        // One byte at a time, as the upload does: the next goes once this one is back.
        const std::size_t want = b.received.size() + 1;
        if (!b.PumpUntilDone([&] { return b.received.size() >= want; })) return;
      }
      b.telnet->CloseConnection();
      ok[i] = true;
    });
  }
  PumpFor(50);  // the test's thread runs its own queue meanwhile: nothing is queued there
  for (auto& w : workers) w.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ok[i]);
    EXPECT_EQ(boards[i]->received, sent[i]);
    EXPECT_NE(boards[i]->worker, std::this_thread::get_id());
    EXPECT_TRUE(boards[i]->AllOnWorker()) << "a delivery ran off the thread that opened";
  }
  EXPECT_NE(boards[0]->worker, boards[1]->worker);
  EXPECT_EQ(threadqueue::RunQueuedCalls(), 0);
}

TEST(TelnetOnThreads, AThreadThatNeverWaitsNeverReceives) {
  mainthread::Register();
  TestServer server;
  Board b(server);
  std::atomic<bool> opened{false}, mayWait{false};
  bool received = false;
  std::thread worker([&] {
    b.Open();
    opened = true;
    SpinUntil([&] { return mayWait.load(); });  // busy: no queued call runs here meanwhile
    received = b.PumpUntilDone([&] { return b.received == "abc"; });
    b.telnet->CloseConnection();
  });
  ASSERT_TRUE(SpinUntil([&] { return opened.load(); }));
  ASSERT_TRUE(server.WaitForConnections(1, kWaitMs));
  server.Send("abc");
  ASSERT_TRUE(SpinUntil([&] { return b.queued.load() > 0; }));
  PumpFor(100);  // the test's thread waits and runs its queue: the delivery is not there
  EXPECT_EQ(b.deliveries, 0);
  mayWait = true;
  worker.join();
  EXPECT_TRUE(received);
  EXPECT_TRUE(b.AllOnWorker());
}

// The user's thread closes while the reader is blocked in a delivery to it: the close waits
// for the reader, running that delivery meanwhile (after OnDisconnect), and returns.
TEST(TelnetOnThreads, CloseWhileTheReaderWaitsInADeliveryToTheClosingThread) {
  mainthread::Register();
  TestServer server;
  Board b(server);
  std::atomic<bool> closed{false};
  std::thread worker([&] {
    b.Open();
    if (!server.WaitForConnections(1, kWaitMs)) return;
    server.Send("late");
    if (!SpinUntil([&] { return b.queued.load() > 0; })) return;
    b.telnet->CloseConnection();
    closed = true;
  });
  worker.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(b.events, (std::vector<std::string>{"disconnect", "data:late"}));
  EXPECT_TRUE(b.AllOnWorker());
  EXPECT_FALSE(b.telnet->HasReadThread());
  EXPECT_TRUE(server.WaitForPeerClosed(kWaitMs));
}

// The thread that opened the connection ends while a delivery is queued for it: the reader is
// released instead of waiting for ever, the delivery never runs, and the component can still
// be destroyed elsewhere.
TEST(TelnetOnThreads, AnOpenerThatEndsWithADeliveryQueuedReleasesTheReader) {
  mainthread::Register();
  TestServer server;
  Board b(server);
  std::thread worker([&] {
    b.Open();
    if (!server.WaitForConnections(1, kWaitMs)) return;
    server.Send("never");
    SpinUntil([&] { return b.queued.load() > 0; });
  });  // ends without running its queue
  worker.join();
  ASSERT_EQ(b.queued, 1);
  EXPECT_TRUE(PumpUntil([&] { return b.telnet->ReadThreadEnded(); }));
  EXPECT_EQ(b.deliveries, 0);
  EXPECT_TRUE(b.telnet->IsConnected());
  b.telnet.reset();  // from another thread than the one that opened: the reader is done
  EXPECT_TRUE(server.WaitForPeerClosed(kWaitMs));
}

}  // namespace
