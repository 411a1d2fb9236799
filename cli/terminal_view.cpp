/*
 * Implements the terminal view over an injected ViewLoop. Progress goes to the UploadReport only
 * when it rises, the animation switch maps to Sending and Ended, and the waits run queued
 * deliveries in slices, checking the stop requests and the connection between them.
 */
#include "cli/terminal_view.h"

#include <algorithm>

#include "platform/tcp/tcp_client.h"
#include "platform/thread/loop_thread.h"

int ThreadQueueLoop::RunDeliveries(int timeoutMs) {
  return threadqueue::WaitAndRunQueuedCalls(timeoutMs);
}

TerminalView::TerminalView(ViewLoop& loop, UploadReport& report,
                           const std::atomic<int>& stopRequests)
    : loop_(loop), report_(report), stopRequests_(stopRequests) {}

void TerminalView::SetGaugeProgress(std::int64_t progress) {
  // Clamped to 0..total_ (a negative maximum counts as 0); confirmed_ only grows, so reports never
  // go back.
  progress_ = std::clamp<std::int64_t>(progress, 0, std::max<std::int64_t>(total_, 0));
  if (progress_ > confirmed_) {
    confirmed_ = progress_;
    report_.Progress(confirmed_, total_);
  }
}

void TerminalView::SetAnimate(bool on) {
  // The logo runs from the open connection to the end of the transfer.
  if (on && !animate_) report_.Sending(total_);
  if (!on && animate_) report_.Ended();
  animate_ = on;
}

void TerminalView::WaitForEventsUntil(Clock::time_point deadline) {
  // Deliveries already queued end the wait at once, before the stop and connection checks.
  if (loop_.RunDeliveries(0) > 0) return;
  if (stopRequests_.load() >= 2) throw EUploadInterrupted();
  if (connectionLost && connectionLost()) {
    throw ETcpConnClosedGracefully("Connection Closed Gracefully.");
  }
  // Rounded up so that a remainder under 1 ms still waits; a deadline already passed gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - loop_.Now());
  const auto wait =
      std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(kWaitSliceMs));
  loop_.RunDeliveries(static_cast<int>(wait.count()));
}

void TerminalView::Pause(int milliseconds) {
  const auto end = loop_.Now() + std::chrono::milliseconds(milliseconds);
  for (auto now = loop_.Now(); now < end; now = loop_.Now()) {
    loop_.RunDeliveries(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
  }
}
