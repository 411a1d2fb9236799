#include "testkit/headless_view.h"

#include <algorithm>
#include <stdexcept>

#include "platform/thread/loop_thread.h"

namespace {

// Whole milliseconds until `t` (rounded up, so that the wait does not end just before it).
std::int64_t MillisUntil(std::chrono::steady_clock::time_point t) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(t - std::chrono::steady_clock::now()).count();
  return std::max<std::int64_t>(left, 0);
}

}  // namespace

void HeadlessTransferView::SetGaugeProgress(std::int64_t progress) {
  gaugeProgress = std::clamp<std::int64_t>(progress, 0, std::max<std::int64_t>(gaugeMax, 0));
}

void HeadlessTransferView::SetPanelText(int panel, const std::string& text) {
  if (panel == 0 || panel == 1) panels[panel] = text;
}

void HeadlessTransferView::ShowMessage(const std::string& text) {
  messages.push_back(text);
  threadqueue::RunQueuedCalls();
}

void HeadlessTransferView::Pause(int milliseconds) { threadqueue::RunQueuedCallsFor(milliseconds); }

void HeadlessTransferView::WaitForEventsUntil(Clock::time_point deadline) {
  const auto started = Clock::now();
  for (;;) {
    // Block until a delivery comes or the next moment that matters: the deadline, the point
    // where the silence is skipped, the point where the wait gives up.
    std::int64_t waitMs = MillisUntil(deadline - skipped);
    if (fastForwardAfter) waitMs = std::min(waitMs, MillisUntil(started + *fastForwardAfter));
    if (giveUpAfter) waitMs = std::min(waitMs, MillisUntil(started + *giveUpAfter));
    const int ran = threadqueue::WaitAndRunQueuedCalls(static_cast<int>(waitMs));
    if (Now() >= deadline) {
      ++deadlinesReached;
      return;
    }
    if (ran > 0) return;
    if (fastForwardAfter && Clock::now() - started >= *fastForwardAfter) {
      skipped += deadline - Now();
      continue;
    }
    if (giveUpAfter && Clock::now() - started >= *giveUpAfter)
      throw std::runtime_error("no event for too long");
  }
}
