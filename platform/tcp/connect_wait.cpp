// The connect's wait, shared by every socket layer.
#include "platform/tcp/connect_wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/tcp/tcp_client.h"

namespace {
// Zero means no override, so ConnectGiveUpMs falls back to kConnectGiveUpMs. The value is atomic,
// so a test thread can set it while a connect reads it on another thread.
std::atomic<int> giveUpForTesting{0};  // 0: kConnectGiveUpMs
}  // namespace

// A zero or negative value is stored as 0, which restores kConnectGiveUpMs.
void TTcpClient::SetConnectGiveUpForTesting(int ms) { giveUpForTesting.store(ms > 0 ? ms : 0); }

namespace tcpwait {

int ConnectGiveUpMs() {
  const int forTesting = giveUpForTesting.load();
  return forTesting > 0 ? forTesting : kConnectGiveUpMs;
}

int WaitInSlices(Clock::time_point deadline, const std::function<void()>& waiting,
                 const std::function<int(int timeoutMs)>& waitOnce) {
  for (;;) {
    // Rounded up, so that the last slice does not end just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // With a hook, each slice is at most kConnectWaitSliceMs. For example, 25 ms left gives slices
    // of 10, 10 and 5, and the hook runs after each empty one.
    const auto slice = waiting ? std::min<std::int64_t>(left, kConnectWaitSliceMs) : left;
    if (const int r = waitOnce(static_cast<int>(slice)); r != 0) return r;
    if (waiting) waiting();
  }
}

std::optional<LookUpResult> LookUpInTime(const std::function<LookUpResult()>& lookUp,
                                         Clock::time_point deadline,
                                         const std::function<void()>& waiting) {
  // Shared with the look-up's thread, which may outlive this call.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<LookUpResult> result;
  };
  // Held by shared_ptr, so the detached thread keeps the mutex and result alive after this call
  // has given up.
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, lookUp] {
      const LookUpResult result = lookUp();
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = result;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the look-up runs here and the deadline does not apply.
    return lookUp();
  }
  // The result of WaitInSlices is not used; the result field is read below instead.
  WaitInSlices(deadline, waiting, [&shared](int timeoutMs) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return shared->result.has_value(); })
               ? 1
               : 0;
  });
  // A result that arrived just after the last slice ended is still returned.
  std::lock_guard<std::mutex> lock(shared->mutex);
  return shared->result;
}

}  // namespace tcpwait
