#pragma once
// The main window's behaviour without a toolkit: the handlers of frmMain, the Telnet
// component BoardTelnet and the echo state of the upload, and the upload's wait. A front end
// (window_front_end.h) builds the controls from the window's description, forwards its
// events here (the button's press, the close request, the link's events) and does what the
// core asks of it.
//
// Everything runs on the window's thread. An error that leaves a handler is shown in the
// error box (ErrorBoxText) and the program goes on in the state the handler left.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "telnet/telnetclient.h"
#include "upload/echo_state.h"
#include "upload/transfer.h"
#include "window/window_front_end.h"

class WindowCore : public TransferView {
 public:
  // `settingsPath`: the full path of Parametrage.ini. Sets up BoardTelnet (port 23, terminal
  // "dumb", the data handler, events processed without input while it connects). The front
  // end calls FormCreate once its controls exist.
  WindowCore(WindowFrontEnd& frontEnd, std::string settingsPath);
  // Closes the connection if one is open.
  ~WindowCore() override;
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  // The Telnet component and the upload's ReceivedText / TransferTimedOut.
  TTelnet BoardTelnet;
  EchoState BoardEcho;

  // --- Handlers ----------------------------------------------------------------------------
  // The send button: host and port onto BoardTelnet, the file dialog, the payload, the
  // capacity, the checks, then the transfer. A press while one runs (its wait processes the
  // window's events) is ignored. After a close request during the upload, the window is
  // closed when the handler returns.
  void EnvoyerClick();
  // Loads host, port and capacity from the settings file into the fields.
  void FormCreate();
  // Writes the three settings from the fields.
  void FormClose();
  void BoardTelnetDataAvailable(TTelnet& Sender, const Bytes& Buffer);
  void LabelLienClick();
  void LabelLienMouseEnter();
  void LabelLienMouseLeave();

  // A close request of the window (close box, Alt+F4, system menu): saves the settings
  // (FormClose; a failed save is shown and the close goes on) and says whether the window
  // closes now. During an upload it does not: the upload goes on, its boxes close at once
  // by themselves, and the window is closed (CloseWindow) when EnvoyerClick returns. The
  // close request that this brings back is let through without a second save.
  bool CloseRequest();

  // How long an echo may take (the Timer's interval, 10 000 ms); tests shorten it.
  void SetTimerInterval(int milliseconds) { timerIntervalMs_ = milliseconds; }
  int TimerInterval() const { return timerIntervalMs_; }

  bool UploadRunning() const { return uploadRunning_; }
  bool CloseRequested() const { return closeRequested_; }
  const std::string& SettingsPath() const { return settingsPath_; }

  // Shows an error that left a handler (nothing after a close request during an upload).
  void ShowErrorBox(const std::string& message);

  // --- TransferView: what the upload drives ------------------------------------------------
  void SetGaugeMax(std::int64_t max) override;
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override;
  void SetPanelText(int panel, const std::string& text) override;
  void SetAnimate(bool on) override;
  void ShowMessage(const std::string& text) override;
  // The front end's clock.
  Clock::time_point Now() const override { return frontEnd_.Now(); }
  // The wait for an echo: the reader thread's deliveries run as soon as they come, so the
  // next byte leaves at once; a full pass of the toolkit's events (painting, input, close
  // requests) runs once every kFullEventPassInterval (a pass was due at construction), about
  // the display's pace, and never blocks. In between, the wait blocks until a delivery
  // comes, the next full pass is due or the deadline has come.
  void WaitForEventsUntil(Clock::time_point deadline) override;
  // The pause after the start command: runs only deliveries, for `milliseconds`.
  void Pause(int milliseconds) override;

  // About the display's pace; tests set their own.
  static constexpr std::chrono::milliseconds kFullEventPassInterval{16};
  void SetFullEventPassInterval(std::chrono::milliseconds interval) {
    fullPassInterval_ = interval;
  }

 private:
  template <class Body>
  void Guarded(Body&& body);
  void RunUpload();
  void FinishDeferredClose();
  // The transfer's progress (the gauge's position, the status panels' texts) is held back
  // and shown at the next full pass of events, before a box and when the press ends: one
  // repaint per pass instead of one per byte. What the transfer reads back is what it set.
  void ShowHeldBackProgress();
  void ProcessEvents(EventPass pass);

  WindowFrontEnd& frontEnd_;
  std::string settingsPath_;
  bool uploadRunning_ = false;   // EnvoyerClick is running
  bool closeRequested_ = false;  // a close came during an upload
  bool closing_ = false;         // the deferred close itself: no second save
  int timerIntervalMs_;
  std::int64_t gaugeMax_ = kGauge.maxValue;
  std::optional<std::int64_t> heldProgress_;
  std::optional<std::string> heldPanels_[2];
  std::chrono::milliseconds fullPassInterval_ = kFullEventPassInterval;
  std::chrono::steady_clock::time_point lastFullEventPass_ =
      std::chrono::steady_clock::time_point::min();
};

// The wake-up of the window's thread for the reader threads' deliveries. Called on the
// window's thread: `post` is then called from a reader thread after it has queued a
// delivery, and must only post a wake-up to the window's thread (a toolkit event, a window
// message) and say whether it could; at most one is outstanding at a time. Returns what the
// wake-up's handler runs when it arrives, on the window's thread: every delivery queued until
// then (it returns how many ran). threadqueue::SetWakeHook({}) on that thread unwires it.
std::function<int()> InstallDeliveryWakeUp(std::function<bool()> post);
