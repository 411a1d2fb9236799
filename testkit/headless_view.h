#pragma once
// A window without a toolkit for the upload, for the end-to-end tests and upload-bench.
//
// Its wait runs the reader thread's queued deliveries on the thread that uses the view (the
// one that opened the connection: the main thread, or a worker of a fleet). Its clock is the
// steady clock plus whatever the view has skipped: with fastForwardAfter set, once the board
// has been silent that long during one wait, the view moves its clock on to the wait's
// deadline, so a missing echo fails at once instead of after 10 seconds. Nothing is skipped
// by default.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upload/transfer.h"

class HeadlessTransferView : public TransferView {
 public:
  using Clock = std::chrono::steady_clock;

  // Silence during one wait after which the view's clock jumps to the wait's deadline;
  // none: the real clock only.
  std::optional<std::chrono::milliseconds> fastForwardAfter;
  // A wait in which nothing at all happens for this long throws std::runtime_error; none:
  // only its deadline ends it.
  std::optional<std::chrono::milliseconds> giveUpAfter;

  // What the window shows, as the transfer left it.
  std::int64_t gaugeMax = 0;
  std::int64_t gaugeProgress = 0;
  std::string panels[2] = {"Tx : ", ""};
  bool animate = false;
  std::vector<std::string> messages;
  int deadlinesReached = 0;   // waits that ended at their deadline: the echoes given up
  Clock::duration skipped{};  // how far the view's clock is ahead of the steady clock

  void SetGaugeMax(std::int64_t max) override { gaugeMax = max; }
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override { return gaugeProgress; }
  void SetPanelText(int panel, const std::string& text) override;
  void SetAnimate(bool on) override { animate = on; }
  Clock::time_point Now() const override { return Clock::now() + skipped; }
  // Records the text; like a modal box, it keeps processing events meanwhile.
  void ShowMessage(const std::string& text) override;
  // Runs the reader thread's deliveries meanwhile, nothing else.
  void Pause(int milliseconds) override;
  // One pass: returns once at least one delivery has run or the deadline has come.
  void WaitForEventsUntil(Clock::time_point deadline) override;
};
