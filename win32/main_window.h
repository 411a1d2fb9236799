#pragma once
// The main window frmMain in plain Win32: the controls of the window's design, the
// handlers bound to them, and the upload's TransferView over them.
//
// Layout: the main window's client area holds a viewport (with scroll bars when it is made
// smaller than the controls) above the status bar, which runs along the bottom edge at
// full width. The viewport holds one panel with every other control at its designed place,
// scaled from 96 dots per inch to the screen's resolution.
//
// The upload runs inside EnvoyerClick on the window's thread. The reader thread's
// deliveries wake this thread by a message posted to the window; the upload's wait runs
// them as soon as they are queued, and leaves painting, input and timer ticks to a full
// pass of the message queue at most every kFullPassInterval.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telnet/telnetclient.h"
#include "upload/echo_state.h"
#include "upload/transfer.h"
#include "win32/gif_frames.h"
#include "win32/window_layout.h"

namespace win32ui {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// A message as a box shows it: CR LF and a lone CR or LF become CR LF.
std::wstring BoxText(std::string_view utf8);
// "HTML|*.html|TEXTE|*.txt" as the file dialog's filter: pairs separated by NULs, ending
// with two.
std::wstring DialogFilter(std::string_view filter);
// The names that a multiple-selection file dialog returns in its buffer: a full name alone,
// or the folder followed by the names in it; each given back as a full name.
std::vector<std::wstring> SplitOpenFileNames(const wchar_t* buffer);

// The boxes, the file dialog and the shell, behind one interface so that tests can stand
// in for them. Every box has the application title as its caption.
class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // A plain box with one OK button; returns when it is acknowledged.
  virtual void ShowMessage(HWND owner, const std::wstring& text) = 0;
  // The error box: stop icon, one OK button.
  virtual void ShowError(HWND owner, const std::wstring& text) = 0;
  // The file-open dialog (multiple selection, the window's filter, the first entry chosen):
  // the chosen full names in the dialog's order; nothing when cancelled.
  virtual std::optional<std::vector<std::wstring>> GetOpenFileNames(HWND owner) = 0;
  // The link's page, opened by the shell; the result is not examined.
  virtual void OpenWebPage(const std::wstring& url) = 0;
};

// The real ones: MessageBoxW, GetOpenFileNameW, ShellExecuteW.
class SystemDialogs : public WindowDialogs {
 public:
  void ShowMessage(HWND owner, const std::wstring& text) override;
  void ShowError(HWND owner, const std::wstring& text) override;
  std::optional<std::vector<std::wstring>> GetOpenFileNames(HWND owner) override;
  void OpenWebPage(const std::wstring& url) override;
};

// The port field's rules: reading (not clamped; text that is not an integer reads as 1),
// setting (clamped), the text after the focus leaves, a step of the buttons or arrow keys.
std::int32_t PortValueOf(const std::string& text);
std::int32_t ClampPort(std::int64_t value);
std::optional<std::string> PortTextOnFocusLoss(const std::string& text);
std::string PortTextAfterStep(const std::string& text, int steps);
// The gauge's percentage: 100 * (progress - min) / (max - min) truncated, 0 when max <= min.
int GaugePercent(std::int64_t progress, std::int64_t min, std::int64_t max);
// The capacity list's completion of `typed`: the first item that begins with it.
std::optional<std::string> CapacityCompletion(const std::string& typed);

}  // namespace win32ui

// The module's process-wide ReceivedText and TransferTimedOut.
extern EchoState BoardEcho;

class TfrmMain : public TransferView {
 public:
  struct Options {
    std::unique_ptr<win32ui::WindowDialogs> dialogs;  // the system's when null
    std::string settingsPath;                         // UTF-8; empty: the located file
    int dpi = 0;                                      // 0: the screen's
    bool quitOnDestroy = true;  // the program's window ends the message loop when it goes
  };

  explicit TfrmMain(Options options);
  ~TfrmMain() override;
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Shows the window (centred when first created) and gives the host box the focus.
  void Show(int showCommand = SW_SHOWNORMAL);

  HWND Handle() const { return hwnd_; }
  HWND ControlHandle(win32ui::Control id) const;
  HWND PortButtons() const { return portButtons_; }
  HWND Viewport() const { return viewport_; }
  HWND Panel() const { return panel_; }
  int Dpi() const { return dpi_; }
  int Scale(int designPixels) const;
  const std::string& SettingsPath() const { return settingsPath_; }
  bool UploadRunning() const { return uploadRunning_; }
  bool CloseRequested() const { return closeRequested_; }
  bool Destroyed() const { return hwnd_ == nullptr; }
  std::int64_t GaugeMax() const { return gaugeMax_; }
  bool Animating() const { return animate_; }
  std::size_t LogoFrame() const { return frame_; }
  std::size_t LogoFrameCount() const { return logo_.frames.size(); }
  COLORREF LinkColour() const { return linkColour_; }
  win32ui::WindowDialogs& Dialogs() { return *dialogs_; }

  // Components, in declaration order.
  HWND edtServer = nullptr;
  HWND lblServer = nullptr;
  HWND spnedtPort = nullptr;  // the edit part; its up-down buttons are PortButtons()
  HWND lblPort = nullptr;
  TTelnet BoardTelnet;
  HWND Envoyer = nullptr;
  HWND Gauge = nullptr;
  HWND StatusBar = nullptr;
  HWND ComboBoxTE = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND GIFAnimator = nullptr;
  HWND LabelLien = nullptr;

  // Handlers; an error that leaves one is shown in the error box.
  void BoardTelnetDataAvailable(TTelnet& Sender, const Bytes& Buffer);
  void EnvoyerClick();
  void TimerTimer();
  void FormCreate();
  void FormClose();
  void LabelLienClick();
  void LabelLienMouseEnter();
  void LabelLienMouseLeave();

  // The port field's value (read rule) and its setter (clamps).
  std::int32_t PortValue() const;
  void SetPortValue(std::int64_t value);

  // What the window does with a message before it is dispatched: the accelerators of the
  // labels (Alt+letter) and the tab order (Tab, Shift+Tab). True: handled, not to dispatch.
  bool PreTranslate(const MSG& msg);
  // Runs the message loop until WM_QUIT; returns its exit code.
  static int RunMessageLoop();
  // Processes every pending message (through PreTranslate); returns how many there were.
  int PumpPending();

  // TransferView
  void SetGaugeMax(std::int64_t max) override;
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override { return gaugeProgress_; }
  void SetPanelText(int panel, const std::string& text) override;
  void SetAnimate(bool on) override;
  void SetTimerEnabled(bool on) override;
  void ShowMessage(const std::string& text) override;
  void WaitForEvents() override;
  void Pause(int milliseconds) override;

  static constexpr std::chrono::milliseconds kFullPassInterval{16};

 private:
  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK ViewportProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK GaugeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK LogoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PortEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                       DWORD_PTR data);
  static LRESULT CALLBACK CapacityEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                           DWORD_PTR data);
  static void RegisterClasses();

  LRESULT OnMainMessage(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnPanelMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void CreateComponents();
  HWND CreateControl(const win32ui::ControlDesign& design);
  void Layout();
  void UpdateScrollBars();
  void Scroll(int bar, WORD request);
  void PaintGauge(HDC dc, const RECT& rc) const;
  void PaintLogo(HDC dc) const;
  void PaintLink(HDC dc, const RECT& rc) const;
  void OnCapacityTyped();
  void OnCommand(int id, int code, HWND control);
  void TimerTick();
  void NextLogoFrame();
  void PumpWithoutInput();
  template <class Body>
  void Guarded(Body&& body);
  void ShowErrorBox(const std::string& utf8Message);
  void RunUpload();
  std::string TextOf(HWND control) const;
  void SetTextOf(HWND control, const std::string& utf8) const;

  std::unique_ptr<win32ui::WindowDialogs> dialogs_;
  std::string settingsPath_;
  bool quitOnDestroy_;
  int dpi_;
  HWND hwnd_ = nullptr;
  HWND viewport_ = nullptr;
  HWND panel_ = nullptr;
  HWND portButtons_ = nullptr;
  HFONT font_ = nullptr;
  HFONT linkFont_ = nullptr;
  HWND lastFocus_ = nullptr;
  int scrollX_ = 0;
  int scrollY_ = 0;

  std::int64_t gaugeMin_ = 0;
  std::int64_t gaugeMax_ = 100;
  std::int64_t gaugeProgress_ = 0;

  GifImage logo_;
  std::vector<std::vector<std::uint32_t>> logoPixels_;  // per frame, transparent filled
  std::size_t frame_ = 0;
  bool animate_ = false;

  COLORREF linkColour_;
  bool linkHot_ = false;
  bool linkPressed_ = false;

  bool uploadRunning_ = false;
  bool closeRequested_ = false;
  bool closing_ = false;

  bool timerOn_ = false;
  std::chrono::steady_clock::time_point timerStarted_{};
  std::int64_t ticksSinceStart_ = 0;
  std::chrono::steady_clock::time_point lastFullPass_{};
};

// The one main window of the process (null while there is none).
extern TfrmMain* frmMain;
