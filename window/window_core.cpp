#include "window/window_core.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text/message_text.h"
#include "platform/thread/loop_thread.h"
#include "settings/board_settings.h"
#include "telnet_link/telnet_upload_link.h"
#include "upload/payload.h"
#include "window/control_rules.h"

namespace {

// Clears a flag when the scope ends, however it ends.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

// Whole milliseconds from now until `due`, rounded up so that a shot never comes early.
int MillisecondsUntil(std::chrono::steady_clock::time_point now,
                      std::chrono::steady_clock::time_point due) {
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

}  // namespace

std::function<int()> InstallDeliveryWakeUp(std::function<bool()> post) {
  mainthread::Register();
  // Set while a wake-up is on its way to the window's thread; shared by the hook and the
  // wake-up's handler only, so a new installation starts with none on its way.
  auto posted = std::make_shared<std::atomic<bool>>(false);
  threadqueue::SetWakeHook([posted, post = std::move(post)] {
    // One wake-up on its way at a time: the deliveries it runs are every one queued until
    // then, and the mark is cleared before they run, so a delivery queued later posts anew.
    // During an upload most deliveries run straight from the wait, and the wake-ups they
    // would have posted are not piled up for the next pass of the toolkit's events.
    if (posted->exchange(true)) return;
    if (!post()) posted->store(false);
  });
  return [posted] {
    posted->store(false);
    return threadqueue::RunQueuedCalls();
  };
}

WindowCore::WindowCore(WindowFrontEnd& frontEnd, std::string settingsPath)
    : frontEnd_(frontEnd),
      settingsPath_(std::move(settingsPath)),
      timerIntervalMs_(kTimerIntervalMs) {
  BoardTelnet.SetPort(kBoardTelnetPort);
  BoardTelnet.SetTerminal(kBoardTelnetTerminal);
  BoardTelnet.OnDataAvailable = [this](TTelnet& sender, const Bytes& buffer) {
    BoardTelnetDataAvailable(sender, buffer);
  };
  // While a connect or its name look-up waits, the window repaints and its timers and
  // deliveries run; the user's input waits, so no second press and no close runs inside it.
  BoardTelnet.OnWaiting = [this] { ProcessEvents(EventPass::WithoutUserInput); };
}

WindowCore::~WindowCore() {
  try {
    BoardTelnet.CloseConnection();
  } catch (...) {
    // Closing raises nothing by design; nothing to report while the window goes away.
  }
}

template <class Body>
void WindowCore::Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox(std::string());
  }
}

void WindowCore::ShowErrorBox(const std::string& message) {
  // After a close request during an upload, every box the upload opens closes at once.
  if (closeRequested_) return;
  ShowHeldBackProgress();
  frontEnd_.ShowError(ErrorBoxText(message));
}

// --- Handlers -----------------------------------------------------------------------------

void WindowCore::BoardTelnetDataAvailable(TTelnet&, const Bytes& Buffer) {
  Guarded([&] { BoardEcho.Append(Buffer); });
}

void WindowCore::EnvoyerClick() {
  // A press while an upload runs (its wait processes the window's events) is ignored.
  if (uploadRunning_) return;
  {
    FlagScope running(uploadRunning_);
    Guarded([&] { RunUpload(); });
    ShowHeldBackProgress();
  }
  FinishDeferredClose();
}

void WindowCore::RunUpload() {
  BoardTelnet.SetHost(frontEnd_.FieldText(ControlId::edtServer));
  BoardTelnet.SetPort(SpinEditValue(frontEnd_.FieldText(ControlId::spnedtPort)));

  std::vector<std::string> fileNames;
  if (std::optional<std::vector<std::string>> chosen = frontEnd_.RunOpenDialog(kOpenDialog)) {
    fileNames = std::move(*chosen);
  }
  const Bytes payload = BuildPayload(fileNames);
  // The capacity text is read only now, after the files.
  const std::int64_t capacity = CapacityBytes(frontEnd_.FieldText(ControlId::ComboBoxTE));

  switch (CheckPayload(static_cast<std::int64_t>(payload.size()), capacity)) {
    case PayloadCheck::Stop: return;
    case PayloadCheck::TooLarge: ShowMessage(kTooLargeWarning); return;
    case PayloadCheck::Send: break;
  }
  TelnetUploadLink link(BoardTelnet);
  RunTransfer(*this, link, BoardEcho, payload, capacity,
              std::chrono::milliseconds(timerIntervalMs_));
}

void WindowCore::FormCreate() {
  Guarded([&] {
    const BoardSettings settings = ReadBoardSettings(settingsPath_);
    frontEnd_.SetFieldText(ControlId::edtServer, settings.host);
    // Set as the port field's value: converted (a PORT that is not an integer raises here,
    // before the capacity is shown), then clamped.
    frontEnd_.SetFieldText(ControlId::spnedtPort,
                           SpinEditText(PortFromSettingsText(settings.port)));
    frontEnd_.SetFieldText(ControlId::ComboBoxTE, settings.capacity);
  });
}

void WindowCore::FormClose() {
  Guarded([&] {
    // The port's value as the field reads it: not clamped, 1 for text that is no integer.
    WriteBoardSettings(
        settingsPath_,
        BoardSettings{frontEnd_.FieldText(ControlId::edtServer),
                      std::to_string(SpinEditValue(frontEnd_.FieldText(ControlId::spnedtPort))),
                      frontEnd_.FieldText(ControlId::ComboBoxTE)});
  });
}

void WindowCore::LabelLienClick() {
  // The result is not examined: a page that cannot be opened is not reported.
  Guarded([&] { frontEnd_.OpenWebPage(std::string(kMakerLink.url)); });
}

void WindowCore::LabelLienMouseEnter() {
  Guarded([&] { frontEnd_.SetLinkColour(kMakerLink.hotColour); });
}

void WindowCore::LabelLienMouseLeave() {
  Guarded([&] { frontEnd_.SetLinkColour(kMakerLink.colour); });
}

// --- Closing ------------------------------------------------------------------------------

bool WindowCore::CloseRequest() {
  if (closing_) return true;  // the close deferred until the upload ended: saved already
  // Every close request saves. A failed save has been shown; the close goes on anyway, so
  // that a program whose folder is read-only can still be closed.
  FormClose();
  if (uploadRunning_) {
    // The upload goes on to its end; the window closes when its handler returns.
    closeRequested_ = true;
    return false;
  }
  return true;
}

void WindowCore::FinishDeferredClose() {
  if (!closeRequested_ || uploadRunning_) return;
  closing_ = true;
  frontEnd_.CloseWindow();
}

// --- TransferView -------------------------------------------------------------------------

void WindowCore::SetGaugeMax(std::int64_t max) {
  // Once per upload: shown at once, with the progress held back so far.
  ShowHeldBackProgress();
  gaugeMax_ = max;
  frontEnd_.SetGaugeMax(max);
}

void WindowCore::SetGaugeProgress(std::int64_t progress) {
  heldProgress_ = std::clamp(progress, kGauge.minValue, std::max(kGauge.minValue, gaugeMax_));
}

std::int64_t WindowCore::GaugeProgress() const {
  return heldProgress_ ? *heldProgress_ : frontEnd_.GaugeProgress();
}

void WindowCore::SetPanelText(int panel, const std::string& text) {
  if (panel == 0 || panel == 1) {
    heldPanels_[panel] = text;
  } else {
    frontEnd_.SetPanelText(panel, text);
  }
}

void WindowCore::ShowHeldBackProgress() {
  if (heldProgress_) {
    frontEnd_.SetGaugeProgress(*heldProgress_);
    heldProgress_.reset();
  }
  for (int panel = 0; panel < 2; ++panel) {
    if (!heldPanels_[panel]) continue;
    frontEnd_.SetPanelText(panel, *heldPanels_[panel]);
    heldPanels_[panel].reset();
  }
}

void WindowCore::ProcessEvents(EventPass pass) {
  ShowHeldBackProgress();
  frontEnd_.ProcessEvents(pass);
}

void WindowCore::SetAnimate(bool on) { frontEnd_.SetAnimate(on); }

void WindowCore::ShowMessage(const std::string& text) {
  if (closeRequested_) return;  // closes at once by itself after a close request
  ShowHeldBackProgress();
  frontEnd_.ShowMessage(text);
}

void WindowCore::WaitForEventsUntil(Clock::time_point deadline) {
  // The echo that the transfer waits for is a delivery from the reader thread: it runs as
  // soon as it is queued, so the next byte can leave at once. Everything else -- painting
  // the gauge, the status bar and the logo, user input, a close request -- runs in a full
  // pass once every kFullEventPassInterval; repaints asked for meanwhile are coalesced into
  // that pass. The first wait for a byte runs the pass when it is due, so that it overlaps
  // the byte's way to the board and back. The pacing runs on the steady clock, the deadline
  // on the front end's.
  const Clock::time_point nextFullPass = lastFullEventPass_ + fullPassInterval_;
  const Clock::time_point now = Clock::now();
  if (now >= nextFullPass) {
    threadqueue::RunQueuedCalls();
    ProcessEvents(EventPass::All);
    lastFullEventPass_ = Clock::now();
    return;
  }
  const auto untilPass = std::chrono::ceil<std::chrono::milliseconds>(nextFullPass - now);
  const auto untilDeadline = std::chrono::milliseconds(MillisecondsUntil(Now(), deadline));
  threadqueue::WaitAndRunQueuedCalls(
      static_cast<int>(std::min<std::chrono::milliseconds>(untilPass, untilDeadline).count()));
}

void WindowCore::Pause(int milliseconds) { threadqueue::RunQueuedCallsFor(milliseconds); }
