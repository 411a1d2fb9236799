#pragma once
// Stand-ins for the command line's surroundings: a clock with scripted deliveries that
// never really waits, and an output that keeps what was written.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "cli/console_output.h"
#include "cli/terminal_view.h"

namespace clitest {

using Clock = std::chrono::steady_clock;

// Time moves only when the view waits: a wait jumps to the next scripted delivery (and
// runs it) or to the end of the wait, whichever is first.
class FakeLoop : public ViewLoop {
 public:
  Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  Clock::time_point now = start;
  int waits = 0;
  int longestWaitMs = 0;

  // Runs `call` as a delivery `afterMs` from now.
  void Deliver(int afterMs, std::function<void()> call) {
    script_.emplace(now + std::chrono::milliseconds(afterMs), std::move(call));
  }
  std::int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  }

  Clock::time_point Now() override { return now; }
  int RunDeliveries(int timeoutMs) override {
    ++waits;
    if (timeoutMs > longestWaitMs) longestWaitMs = timeoutMs;
    const auto end = now + std::chrono::milliseconds(timeoutMs);
    if (script_.empty() || script_.begin()->first > end) {
      now = end;
      return 0;
    }
    if (script_.begin()->first > now) now = script_.begin()->first;
    int ran = 0;
    while (!script_.empty() && script_.begin()->first <= now) {
      auto call = std::move(script_.begin()->second);
      script_.erase(script_.begin());
      call();
      ++ran;
    }
    return ran;
  }

 private:
  std::multimap<Clock::time_point, std::function<void()>> script_;
};

class RecordingOutput : public ConsoleOutput {
 public:
  void Out(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    out += text;
  }
  void Err(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    err += text;
  }
  std::string out;
  std::string err;

 private:
  std::mutex mutex_;
};

}  // namespace clitest
