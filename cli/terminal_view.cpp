#include "cli/terminal_view.h"

#include <algorithm>

#include "platform/tcp/tcp_client.h"
#include "platform/thread/loop_thread.h"

int ThreadQueueLoop::RunDeliveries(int timeoutMs) {
  return threadqueue::WaitAndRunQueuedCalls(timeoutMs);
}

TerminalView::TerminalView(EchoState& echo, ViewLoop& loop, UploadReport& report,
                           const std::atomic<int>& stopRequests, int echoTimeoutMs)
    : echo_(echo),
      loop_(loop),
      report_(report),
      stopRequests_(stopRequests),
      timeout_(echoTimeoutMs) {}

void TerminalView::SetGaugeProgress(std::int64_t progress) {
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

void TerminalView::SetTimerEnabled(bool on) {
  if (on && !timerOn_) deadline_ = loop_.Now() + timeout_;
  timerOn_ = on;
}

void TerminalView::TickIfDue() {
  if (!timerOn_ || loop_.Now() < deadline_) return;
  ++ticks_;
  deadline_ += timeout_;
  echo_.MarkTimedOut();
}

void TerminalView::WaitForEvents() {
  if (loop_.RunDeliveries(0) == 0) {
    if (stopRequests_.load() >= 2) throw EUploadInterrupted();
    if (connectionLost && connectionLost()) {
      throw ETcpConnClosedGracefully("Connection Closed Gracefully.");
    }
    auto wait = std::chrono::milliseconds(kWaitSliceMs);
    if (timerOn_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - loop_.Now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    loop_.RunDeliveries(static_cast<int>(wait.count()));
  }
  TickIfDue();
}

void TerminalView::Pause(int milliseconds) {
  const auto end = loop_.Now() + std::chrono::milliseconds(milliseconds);
  for (auto now = loop_.Now(); now < end; now = loop_.Now()) {
    loop_.RunDeliveries(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
  }
}
