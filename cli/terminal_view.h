#pragma once
// The transfer's view on a terminal: no window, the progress goes to an UploadReport, the
// messages are kept for the caller, and the waits run the reader thread's deliveries.
//
// Its time and its wait come from a ViewLoop, so a test can run it on a clock of its own
// without any real wait; its output is the UploadReport it is given.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/upload_report.h"
#include "upload/transfer.h"

// The time and the wait of one upload's thread.
class ViewLoop {
 public:
  virtual ~ViewLoop() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Runs the deliveries queued for this thread, waiting at most `timeoutMs` for the
  // first; returns how many ran.
  virtual int RunDeliveries(int timeoutMs) = 0;
};

// The steady clock and the calling thread's own queue of deliveries: the connection's
// reader delivers to the thread that opened it, so an upload may run on any thread.
class ThreadQueueLoop : public ViewLoop {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  int RunDeliveries(int timeoutMs) override;
};

// The user asked twice to stop: the wait for the byte in flight is given up.
class EUploadInterrupted : public std::runtime_error {
 public:
  EUploadInterrupted() : std::runtime_error("interrupted") {}
};

class TerminalView : public TransferView {
 public:
  // The longest single wait, so that stop requests and a lost connection are seen soon.
  static constexpr int kWaitSliceMs = 100;

  // `stopRequests`: how many times the user asked to stop (1: after the byte in flight,
  // 2 or more: at once).
  TerminalView(ViewLoop& loop, UploadReport& report, const std::atomic<int>& stopRequests);

  // Asked in a wait with nothing to deliver: true means the board has closed or reset the
  // connection, and the wait raises "Connection Closed Gracefully." as a write would.
  std::function<bool()> connectionLost;

  // The messages the transfer showed, in order.
  const std::vector<std::string>& Messages() const { return messages_; }
  // The most bytes the board confirmed during the transfer.
  std::int64_t Confirmed() const { return confirmed_; }

  void SetGaugeMax(std::int64_t max) override { total_ = max; }
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override { return progress_; }
  void SetPanelText(int, const std::string&) override {}
  void SetAnimate(bool on) override;
  void ShowMessage(const std::string& text) override { messages_.push_back(text); }
  Clock::time_point Now() const override { return loop_.Now(); }
  // Waits in slices of at most kWaitSliceMs, looking at the stop requests and the
  // connection between them.
  void WaitForEventsUntil(Clock::time_point deadline) override;
  // Runs the deliveries that come meanwhile, nothing else.
  void Pause(int milliseconds) override;
  bool StopRequested() override { return stopRequests_.load() >= 1; }

 private:
  ViewLoop& loop_;
  UploadReport& report_;
  const std::atomic<int>& stopRequests_;
  std::int64_t total_ = 0;
  std::int64_t progress_ = 0;
  std::int64_t confirmed_ = 0;
  bool animate_ = false;
  std::vector<std::string> messages_;
};
