// The Win32 window in this process, under Wine on a virtual X server: its controls where
// the design puts them at 96 and 144 dots per inch, the tab order and the accelerators,
// the port field, the gauge, the capacity box, the link and the logo, the settings, and
// presses of the send button through a stand-in for the boxes and the file dialog, against
// board-sim.exe.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_files.h"
#include "testkit/child_process.h"
#include "win32/gif_frames.h"
#include "win32/main_window.h"
#include "window/control_rules.h"

namespace fs = std::filesystem;

namespace {

// The boxes, the file dialog and the shell as the tests see them.
struct FakeDialogs : win32ui::WindowDialogs {
  std::vector<std::wstring> messages;
  std::vector<std::wstring> errors;
  std::vector<std::wstring> pages;
  std::optional<std::vector<std::wstring>> names;  // what the dialog returns
  int dialogRuns = 0;
  std::string filter;  // as the last dialog was given it
  bool multiSelect = false;
  std::function<void()> whileDialogOpen;  // what the "person" does before choosing

  void ShowMessage(HWND, const std::wstring& text) override { messages.push_back(text); }
  void ShowError(HWND, const std::wstring& text) override { errors.push_back(text); }
  std::optional<std::vector<std::wstring>> GetOpenFileNames(
      HWND, const OpenDialogDescription& dialog) override {
    ++dialogRuns;
    filter = std::string(dialog.filter);
    multiSelect = dialog.multiSelect;
    if (whileDialogOpen) whileDialogOpen();
    return names;
  }
  void OpenWebPage(const std::wstring& url) override { pages.push_back(url); }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
    ::InitCommonControlsEx(&controls);
  }
  void TearDown() override { form_.reset(); }

  TfrmMain& Make(int dpi = 96, bool show = true) {
    auto dialogs = std::make_unique<FakeDialogs>();
    dialogs_ = dialogs.get();
    TfrmMain::Options options;
    options.dialogs = std::move(dialogs);
    options.settingsPath = SettingsPath().string();
    options.dpi = dpi;
    options.quitOnDestroy = false;
    form_ = std::make_unique<TfrmMain>(std::move(options));
    if (show) form_->Show();
    Pump();
    return *form_;
  }

  fs::path SettingsPath() const { return folder_.path() / "Parametrage.ini"; }

  // Processes the pending messages.
  void Pump() {
    if (form_) form_->PumpPending();
  }
  // Processes messages until `done`, at most `limit` (a guard against a hang only).
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      form_->PumpPending();
    }
    return true;
  }

  std::string Text(HWND h) const {
    wchar_t buffer[512] = {};
    ::GetWindowTextW(h, buffer, 512);
    return win32ui::Utf8(buffer);
  }
  void SetText(HWND h, const std::string& text) {
    ::SetWindowTextW(h, win32ui::Wide(text).c_str());
  }
  // A key as the keyboard gives it, through the window's own handling of keys.
  void Key(UINT message, WPARAM key, bool alt = false) {
    MSG msg{};
    msg.hwnd = ::GetFocus();
    msg.message = message;
    msg.wParam = key;
    msg.lParam = 1 | (alt ? (1 << 29) : 0);
    if (!form_->PreTranslate(msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    Pump();
  }
  // The control that has the keyboard focus (the capacity box for its edit part).
  HWND FocusedControl() const {
    HWND focus = ::GetFocus();
    if (focus && ::GetParent(focus) == form_->ComboBoxTE) return form_->ComboBoxTE;
    return focus;
  }
  // The control's rectangle in the coordinates of `reference`'s client area.
  static RECT RectIn(HWND control, HWND reference) {
    RECT rc{};
    ::GetWindowRect(control, &rc);
    ::MapWindowPoints(HWND_DESKTOP, reference, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
  }

  testnet::TempFolder folder_{"win32_"};
  std::unique_ptr<TfrmMain> form_;
  FakeDialogs* dialogs_ = nullptr;
};

// --- The design ----------------------------------------------------------------------------

class Win32LayoutTest : public Win32WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(Win32LayoutTest, WindowAndControlsAtTheirScaledRectangles) {
  const int dpi = GetParam();
  TfrmMain& form = Make(dpi);
  const auto s = [dpi](int v) { return ::MulDiv(v, dpi, 96); };

  EXPECT_EQ(Text(form.Handle()), "Brelvin Web Server");
  RECT client{};
  ::GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, s(274));
  EXPECT_EQ(client.bottom, s(160));

  const LONG_PTR style = ::GetWindowLongPtrW(form.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_SYSMENU);

  // Centred on the work area.
  RECT outer{};
  ::GetWindowRect(form.Handle(), &outer);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(std::abs((outer.left + outer.right) - (work.left + work.right)), 1);
  EXPECT_LE(std::abs((outer.top + outer.bottom) - (work.top + work.bottom)), 1);

  for (const ControlDescription& d : kWindowControls) {
    SCOPED_TRACE(std::string(d.name));
    const HWND h = form.ControlHandle(d.id);
    ASSERT_TRUE(h);
    RECT rc = RectIn(h, d.id == ControlId::StatusBar ? form.Handle() : form.Panel());
    if (d.kind == ControlKind::SpinEdit) {
      // The field and its up-down buttons at its right share the rectangle.
      const RECT buttons = RectIn(form.PortButtons(), form.Panel());
      EXPECT_EQ(buttons.left, rc.right);
      EXPECT_EQ(buttons.top, rc.top);
      rc.right = buttons.right;
    }
    // (The closed capacity box: its list drops below it.)
    EXPECT_EQ(rc.left, s(d.rect.left));
    EXPECT_EQ(rc.top, s(d.rect.top));
    EXPECT_EQ(rc.right - rc.left, s(d.rect.width));
    if (d.kind == ControlKind::ComboBox) {
      // The system keeps the capacity box's text field at least as high as its font: with
      // the bitmap font's sizes that may be a pixel or two more than the exact scale.
      EXPECT_GE(rc.bottom - rc.top, s(d.rect.height));
      EXPECT_LE(rc.bottom - rc.top, s(d.rect.height) + 2);
    } else {
      EXPECT_EQ(rc.bottom - rc.top, d.id == ControlId::StatusBar
                                        ? s(160) - s(141)  // what the client area leaves below
                                        : s(d.rect.height));
    }
  }

  // No scroll bar at the designed size.
  EXPECT_FALSE(::GetWindowLongPtrW(form.Viewport(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
}

TEST_P(Win32LayoutTest, FontAndTextsFitTheirControls) {
  const int dpi = GetParam();
  TfrmMain& form = Make(dpi);
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(form.edtServer, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  ASSERT_TRUE(::GetObjectW(font, sizeof lf, &lf));
  EXPECT_STREQ(lf.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(lf.lfHeight, -::MulDiv(8, dpi, 72));

  // The font in use is the bitmap font itself, not a stand-in.
  HDC dc = ::GetDC(form.edtServer);
  HGDIOBJ old = ::SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  ::GetTextFaceW(dc, LF_FACESIZE, face);
  EXPECT_STREQ(face, L"MS Sans Serif");
  // Every caption fits its control at this resolution: nothing is clipped.
  for (const ControlDescription& d : kWindowControls) {
    if (d.kind != ControlKind::Label && d.kind != ControlKind::PushButton &&
        d.kind != ControlKind::LinkLabel) {
      continue;
    }
    SCOPED_TRACE(std::string(d.name));
    std::wstring caption = win32ui::Wide(d.caption);
    caption.erase(std::remove(caption.begin(), caption.end(), L'&'), caption.end());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    RECT rc{};
    ::GetClientRect(form.ControlHandle(d.id), &rc);
    EXPECT_LE(size.cx, rc.right) << win32ui::Utf8(caption);
    EXPECT_LE(size.cy, rc.bottom) << win32ui::Utf8(caption);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(form.edtServer, dc);
}

INSTANTIATE_TEST_SUITE_P(Dpi, Win32LayoutTest, ::testing::Values(96, 144));

TEST_F(Win32WindowTest, StartsAsDesignedWithoutSettingsFile) {
  TfrmMain& form = Make();
  EXPECT_EQ(Text(form.edtServer), "192.168.0.3");
  EXPECT_EQ(Text(form.spnedtPort), "80");
  EXPECT_EQ(Text(form.ComboBoxTE), "4");  // the settings' default, not the design's 8
  EXPECT_EQ(Text(form.lblServer), "&Hôte :");
  EXPECT_EQ(Text(form.Label1), "&Capacité eeprom :");
  EXPECT_EQ(Text(form.Envoyer), "Envoyer fichier(s) HTML -> EEPROM");
  std::vector<std::string> items;
  const LRESULT count = ::SendMessageW(form.ComboBoxTE, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t item[16] = {};
    ::SendMessageW(form.ComboBoxTE, CB_GETLBTEXT, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(item));
    items.push_back(win32ui::Utf8(item));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"2", "4", "8", "16", "64", "128", "256"}));
  // Status bar: "Tx : " in a first panel of 120 pixels, the second to the right edge.
  wchar_t panel[32] = {};
  ::SendMessageW(form.StatusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(panel));
  EXPECT_STREQ(panel, L"Tx : ");
  int edges[2] = {};
  ASSERT_EQ(::SendMessageW(form.StatusBar, SB_GETPARTS, 2, reinterpret_cast<LPARAM>(edges)), 2);
  EXPECT_EQ(edges[0], 120);
  EXPECT_EQ(edges[1], -1);
  EXPECT_TRUE(::GetWindowLongPtrW(form.StatusBar, GWL_STYLE) & SBARS_SIZEGRIP);
  EXPECT_EQ(FocusedControl(), form.edtServer);
  EXPECT_FALSE(form.Animating());
  EXPECT_EQ(form.LogoFrame(), 0u);
  EXPECT_EQ(form.GaugeProgress(), 0);
  EXPECT_TRUE(dialogs_->errors.empty());
  EXPECT_FALSE(fs::exists(SettingsPath()));  // starting writes nothing
}

TEST_F(Win32WindowTest, SmallerWindowGetsScrollBarsAndKeepsTheStatusBarAtTheBottom) {
  TfrmMain& form = Make();
  RECT outer{};
  ::GetWindowRect(form.Handle(), &outer);
  ::SetWindowPos(form.Handle(), nullptr, 0, 0, (outer.right - outer.left) - 100,
                 (outer.bottom - outer.top) - 60, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  const LONG_PTR style = ::GetWindowLongPtrW(form.Viewport(), GWL_STYLE);
  EXPECT_TRUE(style & WS_HSCROLL);
  EXPECT_TRUE(style & WS_VSCROLL);
  RECT client{};
  ::GetClientRect(form.Handle(), &client);
  const RECT bar = RectIn(form.StatusBar, form.Handle());
  EXPECT_EQ(bar.left, 0);
  EXPECT_EQ(bar.right, client.right);
  EXPECT_EQ(bar.bottom, client.bottom);
  // Scrolled to the end, the last control shows.
  ::SendMessageW(form.Viewport(), WM_VSCROLL, SB_BOTTOM, 0);
  ::SendMessageW(form.Viewport(), WM_HSCROLL, SB_BOTTOM, 0);
  RECT view{};
  ::GetClientRect(form.Viewport(), &view);
  const RECT link = RectIn(form.LabelLien, form.Viewport());
  EXPECT_LE(link.bottom, view.bottom);
  EXPECT_LE(link.right, view.right);
  EXPECT_GE(link.top, 0);
  // Made wide again: the bars go, the controls are back at their places.
  ::SetWindowPos(form.Handle(), nullptr, 0, 0, outer.right - outer.left + 200,
                 outer.bottom - outer.top + 100, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  EXPECT_FALSE(::GetWindowLongPtrW(form.Viewport(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
  EXPECT_EQ(RectIn(form.Envoyer, form.Viewport()).left, 9);
  const RECT wideBar = RectIn(form.StatusBar, form.Handle());
  ::GetClientRect(form.Handle(), &client);
  EXPECT_EQ(wideBar.right, client.right);
}

// While a connection is being made the core asks for passes without the user's input: the
// window paints and runs its timers and posted messages, and keys stay queued for later.
TEST_F(Win32WindowTest, PassWithoutInputLeavesKeysQueuedAndPaints) {
  TfrmMain& form = Make();
  ::SetForegroundWindow(form.Handle());
  ::SetFocus(form.edtServer);
  ::SetWindowTextW(form.edtServer, L"");
  Pump();
  // A real key press, through the X server: it reaches this thread's input queue.
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = 'Q';
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(::SendInput(2, keys, sizeof(INPUT)), 2u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(HIWORD(::GetQueueStatus(QS_KEY)) & QS_KEY) &&
         std::chrono::steady_clock::now() < deadline) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_KEY, MWMO_INPUTAVAILABLE);
  }
  // (The high word: the kinds of message in the queue now.)
  ASSERT_TRUE(HIWORD(::GetQueueStatus(QS_KEY)) & QS_KEY) << "the key never reached the window";
  ::InvalidateRect(form.Gauge, nullptr, FALSE);
  ::PostMessageW(form.Handle(), WM_NULL, 0, 0);
  form.ProcessEvents(EventPass::WithoutUserInput);
  RECT update{};
  EXPECT_FALSE(::GetUpdateRect(form.Gauge, &update, FALSE));  // painted
  EXPECT_EQ(Text(form.edtServer), "");                        // the key waits
  EXPECT_TRUE(HIWORD(::GetQueueStatus(QS_KEY)) & QS_KEY);
  form.ProcessEvents(EventPass::All);
  EXPECT_EQ(Text(form.edtServer), "q");
}

// --- Keyboard --------------------------------------------------------------------------

TEST_F(Win32WindowTest, TabRunsHostPortCapacityButtonAndShiftTabBack) {
  TfrmMain& form = Make();
  const HWND order[] = {form.edtServer, form.spnedtPort, form.ComboBoxTE, form.Envoyer,
                        form.edtServer};
  ::SetFocus(form.edtServer);
  for (std::size_t i = 1; i < std::size(order); ++i) {
    Key(WM_KEYDOWN, VK_TAB);
    EXPECT_EQ(FocusedControl(), order[i]) << "after " << i << " tabs";
  }
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  ::SetKeyboardState(keys);
  Key(WM_KEYDOWN, VK_TAB);
  keys[VK_SHIFT] = 0;
  ::SetKeyboardState(keys);
  EXPECT_EQ(FocusedControl(), form.Envoyer);
}

struct AcceleratorCase {
  const char* name;
  WPARAM key;
  ControlId target;
};

const AcceleratorCase kAccelerators[] = {
    {"AltH_host", 'H', ControlId::edtServer},
    {"AltP_port", 'P', ControlId::spnedtPort},
    {"AltC_host_not_capacity", 'C', ControlId::edtServer},
};

class Win32AcceleratorTest : public Win32WindowTest,
                             public ::testing::WithParamInterface<AcceleratorCase> {};

TEST_P(Win32AcceleratorTest, MovesTheFocusToItsTarget) {
  TfrmMain& form = Make();
  ::SetFocus(form.Envoyer);
  Key(WM_SYSKEYDOWN, GetParam().key, true);
  EXPECT_EQ(FocusedControl(), form.ControlHandle(GetParam().target));
}

INSTANTIATE_TEST_SUITE_P(Keys, Win32AcceleratorTest, ::testing::ValuesIn(kAccelerators),
                         CaseName<AcceleratorCase>);

// --- The port field --------------------------------------------------------------------

struct PortCase {
  const char* name;
  const char* typed;
  enum Action { LeaveField, ButtonUp, ButtonDown, KeyUp, KeyDown } action;
  std::int32_t valueBefore;  // read while the field has the focus
  const char* textAfter;
  std::int32_t valueAfter;
};

const PortCase kPortCases[] = {
    {"above_range_clamped_on_leave", "65536", PortCase::LeaveField, 65536, "65535", 65535},
    {"zero_clamped_on_leave", "0", PortCase::LeaveField, 0, "1", 1},
    {"negative_clamped_on_leave", "-5", PortCase::LeaveField, -5, "1", 1},
    {"empty_stays", "", PortCase::LeaveField, 1, "", 1},
    {"letters_stay", "abc", PortCase::LeaveField, 1, "abc", 1},
    {"hexadecimal_reads", "$50", PortCase::LeaveField, 80, "$50", 80},
    {"in_range_stays", "8080", PortCase::LeaveField, 8080, "8080", 8080},
    {"button_up", "80", PortCase::ButtonUp, 80, "81", 81},
    {"button_down", "80", PortCase::ButtonDown, 80, "79", 79},
    {"button_up_at_top_stays", "65535", PortCase::ButtonUp, 65535, "65535", 65535},
    {"button_down_at_bottom_stays", "1", PortCase::ButtonDown, 1, "1", 1},
    {"key_up", "23", PortCase::KeyUp, 23, "24", 24},
    {"key_down_at_bottom_stays", "1", PortCase::KeyDown, 1, "1", 1},
    {"key_up_from_letters", "abc", PortCase::KeyUp, 1, "2", 2},
};

class Win32PortTest : public Win32WindowTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(Win32PortTest, ReadsClampsAndSteps) {
  const PortCase& c = GetParam();
  TfrmMain& form = Make();
  ::SetFocus(form.spnedtPort);
  SetText(form.spnedtPort, c.typed);
  EXPECT_EQ(SpinEditValue(Text(form.spnedtPort)), c.valueBefore);
  switch (c.action) {
    case PortCase::LeaveField: ::SetFocus(form.edtServer); break;
    case PortCase::ButtonUp:
    case PortCase::ButtonDown: {
      // A click on the upper or the lower half of the up-down buttons.
      RECT rc{};
      ::GetClientRect(form.PortButtons(), &rc);
      const int y = c.action == PortCase::ButtonUp ? rc.bottom / 4 : rc.bottom * 3 / 4;
      ::SendMessageW(form.PortButtons(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right / 2, y));
      ::SendMessageW(form.PortButtons(), WM_LBUTTONUP, 0, MAKELPARAM(rc.right / 2, y));
      break;
    }
    case PortCase::KeyUp: Key(WM_KEYDOWN, VK_UP); break;
    case PortCase::KeyDown: Key(WM_KEYDOWN, VK_DOWN); break;
  }
  Pump();
  EXPECT_EQ(Text(form.spnedtPort), c.textAfter);
  EXPECT_EQ(SpinEditValue(Text(form.spnedtPort)), c.valueAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32PortTest, ::testing::ValuesIn(kPortCases), CaseName<PortCase>);

// --- Capacity box, gauge, link, logo ------------------------------------------------------

TEST_F(Win32WindowTest, CapacityBoxCompletesWhatIsTyped) {
  TfrmMain& form = Make();
  SetText(form.ComboBoxTE, "");
  ::SetFocus(form.ComboBoxTE);
  const auto type = [&](wchar_t c) { Key(WM_CHAR, c); };
  const auto selection = [&] {
    const LRESULT sel = ::SendMessageW(form.ComboBoxTE, CB_GETEDITSEL, 0, 0);
    return std::make_pair(LOWORD(sel), HIWORD(sel));
  };
  type(L'1');
  EXPECT_EQ(Text(form.ComboBoxTE), "16");
  EXPECT_EQ(selection(), std::make_pair(WORD{1}, WORD{2}));  // the completed part selected
  type(L'2');
  EXPECT_EQ(Text(form.ComboBoxTE), "128");
  type(L'\b');  // deleting the completed part completes nothing
  EXPECT_EQ(Text(form.ComboBoxTE), "12");
  type(L'7');  // not in the list: stays as typed
  EXPECT_EQ(Text(form.ComboBoxTE), "127");
  SetText(form.ComboBoxTE, "");
  type(L'3');  // there is no 32
  EXPECT_EQ(Text(form.ComboBoxTE), "3");
}

// The gauge as it is drawn: the blue bar's share of the inside width.
TEST_F(Win32WindowTest, GaugeFillsItsShareInBlue) {
  TfrmMain& form = Make();
  const struct {
    std::int64_t max, progress;
    int percent;
  } cases[] = {{3, 1, 33}, {3, 2, 66}, {100, 0, 0}, {5, 9, 100}, {0, 0, 0}};
  for (const auto& c : cases) {
    form.SetGaugeMax(c.max);
    form.SetGaugeProgress(c.progress);
    EXPECT_EQ(GaugePercent(form.GaugeProgress(), 0, c.max), c.percent);
    ::UpdateWindow(form.Gauge);
    RECT rc{};
    ::GetClientRect(form.Gauge, &rc);
    HDC dc = ::GetDC(form.Gauge);
    int blue = 0;
    const int y = 2;  // above the percentage text
    for (int x = 1; x < rc.right - 1; ++x) {
      if (::GetPixel(dc, x, y) == RGB(0, 0, 255)) ++blue;
    }
    ::ReleaseDC(form.Gauge, dc);
    const int inside = rc.right - 2;
    const std::int64_t shown = c.max > 0 ? std::min(c.progress, c.max) : 0;
    const int expected = c.max > 0 ? static_cast<int>(inside * shown / c.max) : 0;
    EXPECT_NEAR(blue, expected, 1) << c.progress << "/" << c.max;
  }
}

TEST_F(Win32WindowTest, LinkTurnsRedUnderThePointerAndOpensThePage) {
  TfrmMain& form = Make();
  EXPECT_EQ(form.LinkColour(), RGB(0, 0, 255));
  ::SendMessageW(form.LabelLien, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(form.LinkColour(), RGB(255, 0, 0));
  ::SendMessageW(form.LabelLien, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(form.LinkColour(), RGB(0, 0, 255));
  EXPECT_EQ(::GetClassLongPtrW(form.LabelLien, GCLP_HCURSOR),
            reinterpret_cast<LONG_PTR>(::LoadCursorW(nullptr, IDC_HAND)));
  ::SendMessageW(form.LabelLien, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  ::SendMessageW(form.LabelLien, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  ASSERT_EQ(dialogs_->pages.size(), 1u);
  EXPECT_EQ(win32ui::Utf8(dialogs_->pages[0]), "http://www.example.com/");
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(Win32WindowTest, LogoRunsItsFiveFramesAndStopsWhereItIs) {
  TfrmMain& form = Make();
  ASSERT_EQ(form.LogoFrameCount(), 5u);
  form.SetAnimate(true);
  std::vector<std::size_t> seen;
  std::size_t last = form.LogoFrame();
  ASSERT_TRUE(PumpUntil([&] {
    if (form.LogoFrame() != last) {
      last = form.LogoFrame();
      seen.push_back(last);
    }
    return seen.size() >= 6;
  }));
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 0, 1}));
  form.SetAnimate(false);
  const std::size_t stopped = form.LogoFrame();
  // A good second later (five frames' time) it still shows the same frame.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(form.LogoFrame(), stopped);
}

TEST(GifDecoderTest, TheLogoHasFiveFramesOf200MsAndATransparentFirstFrame) {
  const std::string bytes = ReadAll(fs::path("Z:" BRELVIN_SOURCE_DIR) / "resources/logo.gif");
  const GifImage image = DecodeGif(bytes);
  EXPECT_EQ(image.width, 89);
  EXPECT_EQ(image.height, 32);
  EXPECT_EQ(image.loopCount, 0);
  ASSERT_EQ(image.frames.size(), 5u);
  for (std::size_t i = 0; i < image.frames.size(); ++i) {
    EXPECT_EQ(image.frames[i].delayMs, 200);
    EXPECT_EQ(image.frames[i].hasTransparentColour, i == 0);
  }
  EXPECT_EQ(image.frames[0].transparentIndex, 255);
  // The first frame's corner is its transparent background; later frames are opaque.
  EXPECT_EQ(image.frames[0].pixels[0] >> 24, 0u);
  EXPECT_EQ(image.frames[1].pixels[0] >> 24, 0xFFu);
  EXPECT_NE(image.frames[1].pixels, image.frames[2].pixels);  // the pulse moves
  EXPECT_THROW(DecodeGif(bytes.substr(0, 40)), EGifError);
  EXPECT_THROW(DecodeGif("GIF90a"), EGifError);
}

// The program's resources, which the test program carries too: the icon's six images, the
// manifest's DPI awareness and common controls 6.
TEST(Win32ResourcesTest, IconHasSixImagesAndTheManifestMakesItDpiAware) {
  HRSRC group =
      ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_TRUE(group);
  const auto* dir =
      static_cast<const std::uint8_t*>(::LockResource(::LoadResource(nullptr, group)));
  ASSERT_TRUE(dir);
  const int count = dir[4] | (dir[5] << 8);
  EXPECT_EQ(count, 6);
  std::vector<std::pair<int, int>> images;  // width, colour count (0: 256)
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = dir + 6 + 14 * i;
    images.emplace_back(entry[0], entry[2]);
  }
  EXPECT_EQ(images, (std::vector<std::pair<int, int>>{
                        {48, 0}, {48, 16}, {32, 0}, {32, 16}, {16, 0}, {16, 16}}));
  EXPECT_TRUE(::IsProcessDPIAware());
  // The manifest asks for common controls 6 (Wine loads its own either way).
  HRSRC manifest =
      ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_TRUE(manifest);
  const std::string text(
      static_cast<const char*>(::LockResource(::LoadResource(nullptr, manifest))),
      ::SizeofResource(nullptr, manifest));
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
}

// --- Settings ---------------------------------------------------------------------------

TEST_F(Win32WindowTest, SettingsLoadAndSaveThroughTheControls) {
  WriteFile(SettingsPath(), "[TELNET]\r\nIP=10.0.0.7\r\nPORT=70000\r\nCAPAMEM=32\r\n");
  TfrmMain& form = Make();
  EXPECT_EQ(Text(form.edtServer), "10.0.0.7");
  EXPECT_EQ(Text(form.spnedtPort), "65535");
  EXPECT_EQ(Text(form.ComboBoxTE), "32");
  SetText(form.edtServer, "carte-é");
  SetText(form.spnedtPort, "zz");
  ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(form.Destroyed());
  EXPECT_EQ(ReadAll(SettingsPath()), "[TELNET]\r\nIP=carte-\xE9\r\nPORT=1\r\nCAPAMEM=32\r\n");
}

TEST_F(Win32WindowTest, PortThatIsNoNumberShowsTheErrorBoxAndKeepsTheDesign) {
  WriteFile(SettingsPath(), "[TELNET]\r\nIP=board\r\nPORT=abc\r\nCAPAMEM=16\r\n");
  TfrmMain& form = Make();
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(win32ui::Utf8(dialogs_->errors[0]), "'abc' n'est pas une valeur entière correcte.");
  EXPECT_EQ(Text(form.edtServer), "board");
  EXPECT_EQ(Text(form.spnedtPort), "80");
  EXPECT_EQ(Text(form.ComboBoxTE), "8");
}

// --- Presses of the send button against board-sim.exe ------------------------------------

class Win32UploadTest : public Win32WindowTest {
 protected:
  // A board for one connection that keeps its image in the test's folder.
  std::unique_ptr<ChildProcess> StartBoard(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--max-connections", "1", "--image", ImagePath().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto board = std::make_unique<ChildProcess>(args);
    EXPECT_TRUE(board->Started()) << board->StartError();
    return board;
  }
  fs::path ImagePath() const { return folder_.path() / "eeprom.bin"; }
  // A page whose name has an accent, as a person's files do.
  std::wstring Page(const std::string& bytes) {
    const fs::path path = folder_.path() / fs::path(L"pagé d'accueil.html");
    WriteFile(path, bytes);
    return path.wstring();
  }
  void PointAt(TfrmMain& form, int port, const char* capacity = "8") {
    SetText(form.edtServer, "127.0.0.1");
    SetText(form.spnedtPort, std::to_string(port));
    SetText(form.ComboBoxTE, capacity);
  }
  // The button pressed as a click does it.
  void Press(TfrmMain& form) { ::SendMessageW(form.Envoyer, BM_CLICK, 0, 0); }

  const std::string page_ = "<html>\r\n<p>Bonjour</p>\r\n</html>\r\n";
  const std::string payload_ = std::string("<html><p>Bonjour</p></html>") + '\0' + '\x1A';
};

TEST_F(Win32UploadTest, PressUploadsThePageAndShowsTheSuccessBox) {
  auto board = StartBoard();
  const int port = board->Port();
  ASSERT_GT(port, 0) << board->ListeningLine();
  TfrmMain& form = Make();
  PointAt(form, port);
  dialogs_->names = std::vector<std::wstring>{Page(page_)};
  Press(form);
  EXPECT_EQ(dialogs_->filter, "HTML|*.html|TEXTE|*.txt");
  EXPECT_TRUE(dialogs_->multiSelect);
  ASSERT_TRUE(board->WaitExit().has_value());
  EXPECT_EQ(ReadAll(ImagePath()), payload_);
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(win32ui::Utf8(dialogs_->messages[0]),
            "Transmission réussie, 29 caractères programmés en eeprom.\r\n"
            "0% de la mémoire occupée.");
  EXPECT_TRUE(dialogs_->errors.empty());
  // Back at rest.
  EXPECT_EQ(form.GaugeProgress(), 0);
  EXPECT_FALSE(form.Animating());
  EXPECT_FALSE(form.Core().BoardTelnet.IsConnected());
  wchar_t panel[32] = {};
  ::SendMessageW(form.StatusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(panel));
  EXPECT_STREQ(panel, L"Tx : 29/29");
  ::SendMessageW(form.StatusBar, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(panel));
  EXPECT_STREQ(panel, L"");
}

TEST_F(Win32UploadTest, SilentBoardFailsAfterTheFullTimeOut) {
  auto board = StartBoard({"--silent-after", "3"});
  const int port = board->Port();
  ASSERT_GT(port, 0);
  TfrmMain& form = Make();
  PointAt(form, port);
  dialogs_->names = std::vector<std::wstring>{Page(page_)};
  const auto start = std::chrono::steady_clock::now();
  Press(form);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(win32ui::Utf8(dialogs_->messages[0]), "Echec lors de la transmission");
  // The fourth byte waited its full 10 seconds: the time-out never gives up early.
  EXPECT_GE(took, std::chrono::milliseconds(10000));
  EXPECT_FALSE(form.Animating());
}

TEST_F(Win32UploadTest, RefusedConnectionShowsTheErrorBox) {
  // A port that was free a moment ago: nothing listens there.
  WSADATA wsa{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::closesocket(probe);
  ASSERT_GT(port, 0);
  TfrmMain& form = Make();
  PointAt(form, port);
  dialogs_->names = std::vector<std::wstring>{Page(page_)};
  Press(form);
  ::WSACleanup();
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_NE(win32ui::Utf8(dialogs_->errors[0]).find("10061"), std::string::npos);
  EXPECT_EQ(dialogs_->errors[0].back(), L'.');
  EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(Win32UploadTest, TooLargeWarnsAndCancelledSendsNothing) {
  TfrmMain& form = Make();
  PointAt(form, 9, "0");
  dialogs_->names = std::vector<std::wstring>{Page(page_)};
  Press(form);
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(win32ui::Utf8(dialogs_->messages[0]),
            "ATTENTION :\r\n\r\nTaille fichier(s) > capacité eeprom");
  dialogs_->names.reset();           // cancelled
  SetText(form.ComboBoxTE, "1 Ko");  // read only after the dialog: not reached
  Press(form);
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(win32ui::Utf8(dialogs_->errors[0]), "'1 Ko' n'est pas une valeur entière correcte.");
  EXPECT_EQ(dialogs_->messages.size(), 1u);
}

TEST_F(Win32UploadTest, SecondPressIsIgnoredAndCloseDuringUploadEndsAfterIt) {
  auto board = StartBoard({"--delay-ms", "30"});
  const int port = board->Port();
  ASSERT_GT(port, 0);
  TfrmMain& form = Make();
  PointAt(form, port, "16");
  dialogs_->names = std::vector<std::wstring>{Page(page_)};
  dialogs_->whileDialogOpen = [&] {
    // What the person does while the upload will run: presses again, then closes.
    dialogs_->whileDialogOpen = nullptr;
    ::PostMessageW(form.Envoyer, BM_CLICK, 0, 0);
    ::PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
  };
  Press(form);
  // The press returned after the whole upload: the board has every byte.
  EXPECT_EQ(dialogs_->dialogRuns, 1);
  EXPECT_TRUE(form.Core().CloseRequested());
  ASSERT_TRUE(board->WaitExit().has_value());
  EXPECT_EQ(ReadAll(ImagePath()), payload_);
  // Saved at the close request; no box after it; the window goes once the press is over.
  EXPECT_EQ(ReadAll(SettingsPath()),
            "[TELNET]\r\nIP=127.0.0.1\r\nPORT=" + std::to_string(port) + "\r\nCAPAMEM=16\r\n");
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_TRUE(PumpUntil([&] { return form.Destroyed(); }));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
