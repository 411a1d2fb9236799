#pragma once
// The main window frmMain in plain Win32: a front end of the window's core (window/). It
// builds its controls from the window's description, scaled from 96 dots per inch to the
// screen's resolution, forwards the button, the close request, the link's events and the
// timer's shot to WindowCore, and does what the core asks of it (WindowFrontEnd).
//
// Layout: the main window's client area holds a viewport (with scroll bars when it is made
// smaller than the controls) above the status bar, which runs along the bottom edge at
// full width. The viewport holds one panel with every other control at its designed place.
//
// The reader thread's deliveries wake this thread by a message posted to the window
// (InstallDeliveryWakeUp); the upload's wait (WindowCore::WaitForEventsUntil) runs them as they
// come and asks for a pass of the message queue at the display's pace.
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/gif_frames.h"
#include "window/window_core.h"
#include "window/window_description.h"
#include "window/window_front_end.h"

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
  // The file-open dialog as `dialog` describes it: the chosen full names in the dialog's
  // order; nothing when cancelled.
  virtual std::optional<std::vector<std::wstring>> GetOpenFileNames(
      HWND owner, const OpenDialogDescription& dialog) = 0;
  // The link's page, opened by the shell; the result is not examined.
  virtual void OpenWebPage(const std::wstring& url) = 0;
};

// The real ones: MessageBoxW, GetOpenFileNameW, ShellExecuteW.
class SystemDialogs : public WindowDialogs {
 public:
  void ShowMessage(HWND owner, const std::wstring& text) override;
  void ShowError(HWND owner, const std::wstring& text) override;
  std::optional<std::vector<std::wstring>> GetOpenFileNames(
      HWND owner, const OpenDialogDescription& dialog) override;
  void OpenWebPage(const std::wstring& url) override;
};

}  // namespace win32ui

class TfrmMain : public WindowFrontEnd {
 public:
  struct Options {
    std::unique_ptr<win32ui::WindowDialogs> dialogs;  // the system's when null
    std::string settingsPath;                         // UTF-8; empty: the located file
    int dpi = 0;                                      // 0: the screen's
    bool quitOnDestroy = true;  // the program's window ends the message loop when it goes
  };

  // Makes the window and its controls (hidden) and runs FormCreate.
  explicit TfrmMain(Options options);
  ~TfrmMain() override;
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Shows the window (centred) and gives the host box the focus.
  void Show(int showCommand = SW_SHOWNORMAL);

  WindowCore& Core() { return *core_; }
  HWND Handle() const { return hwnd_; }
  HWND ControlHandle(ControlId id) const;
  HWND PortButtons() const { return portButtons_; }
  HWND Viewport() const { return viewport_; }
  HWND Panel() const { return panel_; }
  int Dpi() const { return dpi_; }
  int Scale(int designPixels) const;
  bool Destroyed() const { return hwnd_ == nullptr; }
  std::int64_t GaugeMax() const { return gaugeMax_; }
  bool Animating() const { return animate_; }
  std::size_t LogoFrame() const { return frame_; }
  std::size_t LogoFrameCount() const { return logo_.frames.size(); }
  COLORREF LinkColour() const { return linkColour_; }

  // Components that the user sees, in declaration order (the Telnet component, the timer and
  // the file dialog are the core's).
  HWND edtServer = nullptr;
  HWND lblServer = nullptr;
  HWND spnedtPort = nullptr;  // the edit part; its up-down buttons are PortButtons()
  HWND lblPort = nullptr;
  HWND Envoyer = nullptr;
  HWND Gauge = nullptr;
  HWND StatusBar = nullptr;
  HWND ComboBoxTE = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND GIFAnimator = nullptr;
  HWND LabelLien = nullptr;

  // What the window does with a message before it is dispatched: the accelerators of the
  // labels (Alt+letter) and the tab order (Tab, Shift+Tab). True: handled, not to dispatch.
  bool PreTranslate(const MSG& msg);
  // Runs the message loop until WM_QUIT (with this window's PreTranslate); returns its exit
  // code.
  int RunMessageLoop();
  // Processes every pending message (through PreTranslate); returns how many there were.
  int PumpPending();

  // WindowFrontEnd
  std::string FieldText(ControlId field) const override;
  void SetFieldText(ControlId field, const std::string& text) override;
  std::optional<std::vector<std::string>> RunOpenDialog(
      const OpenDialogDescription& dialog) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void SetGaugeMax(std::int64_t max) override;
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override { return gaugeProgress_; }
  void SetPanelText(int panel, const std::string& text) override;
  void SetAnimate(bool on) override;
  void SetLinkColour(const Rgb& colour) override;
  void OpenWebPage(const std::string& url) override;
  void ProcessEvents(EventPass pass) override;
  void CloseWindow() override;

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
  HWND CreateControl(const ControlDescription& design);
  void Layout();
  void UpdateScrollBars();
  void Scroll(int bar, WORD request);
  void PaintGauge(HDC dc, const RECT& rc) const;
  void PaintLogo(HDC dc) const;
  void PaintLink(HDC dc, const RECT& rc) const;
  void OnCapacityTyped();
  void NextLogoFrame();
  void PumpWithoutInput();
  std::string TextOf(HWND control) const;
  void SetTextOf(HWND control, const std::string& utf8) const;

  std::unique_ptr<win32ui::WindowDialogs> dialogs_;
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

  std::int64_t gaugeMin_;
  std::int64_t gaugeMax_;
  std::int64_t gaugeProgress_;
  // What each status panel shows: a new text repaints the status bar at once, so the same
  // text again is not sent.
  std::array<std::wstring, kStatusPanels.size()> panelTexts_;

  GifImage logo_;
  std::vector<std::vector<std::uint32_t>> logoPixels_;  // per frame, transparent filled
  std::size_t frame_ = 0;
  bool animate_ = false;

  COLORREF linkColour_;
  bool linkHot_ = false;
  bool linkPressed_ = false;

  // Last: it refers to this front end, and goes first.
  std::unique_ptr<WindowCore> core_;
  std::function<int()> runWokenDeliveries_;  // the deliveries' wake-up handler
};
