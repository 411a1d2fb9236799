#pragma once
// How a connect waits: its deadline, the waiting hook called between short slices of the
// wait, and the host-name look-up run on a thread of its own so that it can be waited for
// the same way. Nothing system-specific: every socket layer's Connect uses it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tcpwait {

using Clock = std::chrono::steady_clock;

// How long a connect without a limit of the caller's own waits: kConnectGiveUpMs, unless a
// test changed it (TTcpClient::SetConnectGiveUpForTesting).
int ConnectGiveUpMs();

// Calls `waitOnce(ms)` -- a wait of at most ms milliseconds that returns > 0 when what it
// waits for has happened, < 0 when it failed, 0 when nothing happened yet -- until it
// returns other than 0 or `deadline` passes, calling `waiting` (when set) after every empty
// slice. Without `waiting` the wait is one slice up to the deadline. Returns the last result
// of `waitOnce`, 0 when the deadline passed first.
int WaitInSlices(Clock::time_point deadline, const std::function<void()>& waiting,
                 const std::function<int(int timeoutMs)>& waitOnce);

struct LookUpResult {
  int code = 0;               // 0, or a Windows Sockets error number
  std::uint32_t address = 0;  // IPv4, network order, when code is 0
};

// Runs `lookUp` on a short-lived thread and waits for it as WaitInSlices does. Returns its
// result, or none when `deadline` passed first: the thread then ends by itself later and
// its result is dropped. When no thread can be made, runs `lookUp` on the calling thread.
std::optional<LookUpResult> LookUpInTime(const std::function<LookUpResult()>& lookUp,
                                         Clock::time_point deadline,
                                         const std::function<void()>& waiting);

}  // namespace tcpwait
