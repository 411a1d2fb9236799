#pragma once
// What the window's core needs from a toolkit: the narrow interface that each front end
// (Qt, Win32, a test's fake) implements. Everything is called on the window's thread, except
// the wake-up of InstallDeliveryWakeUp (window_core.h).
//
// Texts are UTF-8; a carriage return in a box's text starts a new line ("\r\r" leaves an
// empty line). File names are the strings that the payload's file reading opens (UTF-8).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "window/window_description.h"

// One pass of the toolkit's events, as the core asks for it. Neither blocks: each returns
// when nothing of its kind is left.
enum class EventPass {
  // Everything pending (painting, input, timers, posted calls).
  All,
  // Everything pending except the user's input (keys, mouse, close requests), which waits
  // for a later pass: the window keeps painting while a connection attempt runs.
  WithoutUserInput,
};

class WindowFrontEnd {
 public:
  virtual ~WindowFrontEnd() = default;

  // The texts of the three fields: ControlId::edtServer, spnedtPort and ComboBoxTE.
  virtual std::string FieldText(ControlId field) const = 0;
  virtual void SetFieldText(ControlId field, const std::string& text) = 0;

  // Runs the file-open dialog modally (its events keep running meanwhile): the chosen full
  // file names in the dialog's order, or nothing when it was cancelled.
  virtual std::optional<std::vector<std::string>> RunOpenDialog(
      const OpenDialogDescription& dialog) = 0;
  // A plain modal box: the application title as caption, one OK button, no icon. Returns
  // once it is acknowledged.
  virtual void ShowMessage(const std::string& text) = 0;
  // The error box: the same with the stop icon. The text already has its full stop.
  virtual void ShowError(const std::string& text) = 0;

  // The progress display.
  virtual void SetGaugeMax(std::int64_t max) = 0;
  virtual void SetGaugeProgress(std::int64_t progress) = 0;  // the gauge clamps
  virtual std::int64_t GaugeProgress() const = 0;
  virtual void SetPanelText(int panel, const std::string& text) = 0;  // status panels 0, 1
  virtual void SetAnimate(bool on) = 0;                               // the logo

  // The link label: its font colour, and opening the maker's page (the result is ignored).
  virtual void SetLinkColour(const Rgb& colour) = 0;
  virtual void OpenWebPage(const std::string& url) = 0;

  // One pass of the toolkit's events.
  virtual void ProcessEvents(EventPass pass) = 0;

  // The core's deferred close: close the window now. Its close request comes back to
  // WindowCore::CloseRequest, which lets it through without saving again.
  virtual void CloseWindow() = 0;

  // The clock of the echo's deadline (a test's fake may move its own).
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }
};
