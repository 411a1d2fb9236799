#pragma once
// A front end without a toolkit for the window's core: it records what the core asks of it,
// answers the file dialog from a script, keeps a clock that the test can move, and runs a
// pass of "events" as a toolkit would: the reader threads' deliveries and the user's input
// that the test has queued (unless the pass excludes it).
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "window/window_core.h"
#include "window/window_front_end.h"

namespace windowtest {

class FakeFrontEnd : public WindowFrontEnd {
 public:
  using Clock = std::chrono::steady_clock;

  // Set once the core exists; the timer's shot and the close requests go to it.
  WindowCore* core = nullptr;

  // --- What the window shows --------------------------------------------------------------
  std::map<ControlId, std::string> fields = {{ControlId::edtServer, "192.168.0.3"},
                                             {ControlId::spnedtPort, "80"},
                                             {ControlId::ComboBoxTE, "8"}};
  std::int64_t gaugeMax = 100;
  std::int64_t gaugeProgress = 0;
  std::array<std::string, 2> panels = {"Tx : ", ""};
  bool animate = false;
  Rgb linkColour = kMakerLink.colour;
  std::vector<std::string> openedPages;

  // --- Boxes and the file dialog ----------------------------------------------------------
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  int dialogRuns = 0;
  std::vector<std::string> dialogFilters;
  std::optional<std::vector<std::string>> chosenFiles;  // nullopt: cancelled
  std::function<void()> whileDialogOpen;                // runs inside the file dialog
  std::function<void()> whileMessageOpen;  // runs inside a plain box, after it is recorded

  // --- Clock, event passes, closing -------------------------------------------------------
  Clock::duration skew{};  // how far Now() is ahead of the steady clock
  // When set, Now() stands still at this time (plus the skew): only the test moves it.
  std::optional<Clock::time_point> stoppedAt;
  // When a pass finds nothing at all and this says that nothing more will come (a board
  // that has fallen silent), the clock jumps on by fastForwardStep: the silence passes at
  // once.
  std::function<bool()> fastForwardWhen;
  Clock::duration fastForwardStep = std::chrono::seconds(1);
  std::vector<EventPass> passes;
  // The user's input: each runs once, in the first pass that takes input.
  std::deque<std::function<void()>> userInput;
  int closeWindowCalls = 0;
  bool closed = false;

  // The user asks to close the window (close box): true when it closed.
  bool RequestClose();

  // WindowFrontEnd
  std::string FieldText(ControlId field) const override;
  void SetFieldText(ControlId field, const std::string& text) override;
  std::optional<std::vector<std::string>> RunOpenDialog(
      const OpenDialogDescription& dialog) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void SetGaugeMax(std::int64_t max) override;
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override { return gaugeProgress; }
  void SetPanelText(int panel, const std::string& text) override;
  void SetAnimate(bool on) override { animate = on; }
  void SetLinkColour(const Rgb& colour) override { linkColour = colour; }
  void OpenWebPage(const std::string& url) override { openedPages.push_back(url); }
  void ProcessEvents(EventPass pass) override;
  void CloseWindow() override;
  Clock::time_point Now() const override { return stoppedAt.value_or(Clock::now()) + skew; }
};

}  // namespace windowtest
