/*
 * Builds the main window from the control descriptions and turns its messages into calls on the
 * WindowCore, which in turn drives the window through the FieldText, Set… and ProcessEvents
 * methods at the end. The constructor registers the window classes, decodes the embedded GIF logo
 * and creates the fonts before the main window exists. It then creates the window, the viewport
 * and panel, the controls and the layout, and only then calls core_->FormCreate. The form pointer
 * lives in the top-level window's user data, so every child procedure reaches it through FormOf.
 * Child handles are kept as members and are looked up by ControlId in ControlHandle. All controls
 * sit on a panel that is moved inside a scrolling viewport, with the status bar below it.
 */
#include "win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "platform/text/message_text.h"
#include "platform/thread/loop_thread.h"
#include "settings/board_settings.h"
#include "win32/resource.h"
#include "window/control_rules.h"

namespace {

// Names of the classes that RegisterClasses registers; kMainClass is also compared by pointer
// there to decide which class gets the icon.
const wchar_t* const kMainClass = L"BrelvinWebServerMain";
const wchar_t* const kViewportClass = L"BrelvinViewport";
const wchar_t* const kPanelClass = L"BrelvinPanel";
const wchar_t* const kGaugeClass = L"BrelvinGauge";
const wchar_t* const kLogoClass = L"BrelvinLogo";
const wchar_t* const kLinkClass = L"BrelvinLink";

// Messages and timers of the main window.
constexpr UINT kWakeMessage = WM_APP + 1;  // the reader thread queued a delivery
// WM_TIMER is matched against this id; SetAnimate and NextLogoFrame arm it on hwnd_, and
// WM_DESTROY kills it.
constexpr UINT_PTR kLogoTimer = 3;         // the logo's next frame

// COLORREF keeps red in the low byte, so Rgb{255, 0, 0} gives 0x000000FF.
COLORREF ColourOf(const Rgb& c) { return RGB(c.red, c.green, c.blue); }

// Child ids are the enum value plus 100, so they never meet the up-down buttons' id 99 or 0.
int ControlIdOf(ControlId id) { return 100 + static_cast<int>(id); }

// Returns null before MainProc stores the pointer at WM_NCCREATE and after WM_NCDESTROY clears it,
// so every caller checks it.
TfrmMain* FormOf(HWND hwnd) {
  // Every window of ours keeps the form in its user data (the main window's own, the
  // others' through their top-level ancestor).
  HWND top = ::GetAncestor(hwnd, GA_ROOT);
  return reinterpret_cast<TfrmMain*>(::GetWindowLongPtrW(top ? top : hwnd, GWLP_USERDATA));
}

// The running executable's folder, as UTF-8 with its trailing separator, or empty when the path
// cannot be read or has no separator.
std::string ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles (260,
  // 520, 1040…) until n falls below it.
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Cutting after the last separator keeps it: "C:\app\x.exe" gives "C:\app\".
  const std::wstring::size_type last = path.find_last_of(L"\\/:");
  return win32ui::Utf8(last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1));
}

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // A reading of zero or less falls back to the design DPI, which makes Scale return design pixels
  // unchanged.
  return dpi > 0 ? dpi : kWindow.designDpi;
}

std::string LoadLogoBytes() {
  // Resource type 10 is RT_RCDATA: the logo is stored as raw GIF bytes.
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_LOGO_GIF), MAKEINTRESOURCEW(10));
  if (!found) return std::string();
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::string();
  // The bytes are copied out of the locked resource, so the string does not depend on the module's
  // memory.
  return std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, found));
}

}  // namespace

// --- Texts and dialogs ----------------------------------------------------------------------

namespace win32ui {

// Two passes: the first call returns the length in UTF-16 units, the second fills a string of
// exactly that size; when the conversion fails, n is 0 and the result is empty.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  }
  return wide;
}

// Same two-pass scheme in the other direction, with n counted in UTF-8 bytes.
std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                          nullptr, nullptr);
  }
  return utf8;
}

// Message boxes want CRLF, so each LF gets a CR before it: "a\nb" becomes "a\r\nb".
std::wstring BoxText(std::string_view utf8) {
  const std::wstring wide = Wide(WithLineFeeds(std::string(utf8)));
  std::wstring text;
  for (const wchar_t c : wide) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return text;
}

// OPENFILENAME wants NUL-separated pairs ending in two NULs: "Text|*.txt" becomes
// "Text\0*.txt\0\0", plus the NUL that c_str adds.
std::wstring DialogFilter(std::string_view filter) {
  std::wstring wide = Wide(filter);
  std::replace(wide.begin(), wide.end(), L'|', L'\0');
  wide.push_back(L'\0');
  wide.push_back(L'\0');
  return wide;
}

// Splits the explorer-style multi-select buffer. One name alone is already a full path. Otherwise
// the first part is the folder: "C:\d\0a\0b\0\0" gives "C:\d\a" and "C:\d\b".
std::vector<std::wstring> SplitOpenFileNames(const wchar_t* buffer) {
  std::vector<std::wstring> parts;
  // The loop stops at the empty string that the final double NUL makes; each step skips a name and
  // its NUL.
  for (const wchar_t* p = buffer; *p; p += parts.back().size() + 1) parts.emplace_back(p);
  if (parts.size() <= 1) return parts;
  std::wstring folder = parts.front();
  // A root folder such as "C:\" already ends in a backslash, so none is added.
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::vector<std::wstring> names;
  for (std::size_t i = 1; i < parts.size(); ++i) names.push_back(folder + parts[i]);
  return names;
}

void SystemDialogs::ShowMessage(HWND owner, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), Wide(kWindow.caption).c_str(), MB_OK);
}

void SystemDialogs::ShowError(HWND owner, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), Wide(kWindow.caption).c_str(), MB_OK | MB_ICONSTOP);
}

std::optional<std::vector<std::wstring>> SystemDialogs::GetOpenFileNames(
    HWND owner, const OpenDialogDescription& dialog) {
  const std::wstring filter = DialogFilter(dialog.filter);
  // 64K UTF-16 units hold the whole selection; a longer one makes GetOpenFileNameW fail, which
  // comes back as nullopt like a cancel.
  std::vector<wchar_t> buffer(64 * 1024, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(dialog.filterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  // Chosen names need not exist: one that does not is skipped when the payload is built.
  ofn.Flags =
      OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  // Cancel and failure both give nullopt, so the caller cannot tell them apart.
  if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
  return SplitOpenFileNames(buffer.data());
}

void SystemDialogs::OpenWebPage(const std::wstring& url) {
  ::ShellExecuteW(::GetDesktopWindow(), L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace win32ui

// --- Creation -----------------------------------------------------------------------------

void TfrmMain::RegisterClasses() {
  // Once per process: a second TfrmMain reuses the classes, and registering them again would make
  // RegisterClassExW fail.
  static bool registered = false;
  if (registered) return;
  registered = true;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto add = [instance](const wchar_t* name, WNDPROC proc, HCURSOR cursor, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = cursor;
    // A system colour index plus one stands for the system brush of that colour.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    // Pointer comparison with the constant, not a string comparison: only the call that passes
    // kMainClass itself gets the icons.
    if (name == kMainClass) {
      wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON));
      wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON),
                                                   IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), 0));
    }
    ::RegisterClassExW(&wc);
  };
  HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
  add(kMainClass, MainProc, arrow, 0);
  add(kViewportClass, ViewportProc, arrow, 0);
  add(kPanelClass, PanelProc, arrow, 0);
  // Redraw on every resize, because the gauge's bar and text depend on the whole client width.
  add(kGaugeClass, GaugeProc, arrow, CS_HREDRAW | CS_VREDRAW);
  add(kLogoClass, LogoProc, arrow, 0);
  // The link class shows a hand cursor; every other class shows the arrow.
  add(kLinkClass, LinkProc, ::LoadCursorW(nullptr, IDC_HAND), 0);
}

// Options can replace the dialogs, the DPI and the settings path; an empty path means the settings
// file is located from the executable's folder.
TfrmMain::TfrmMain(Options options)
    : dialogs_(options.dialogs ? std::move(options.dialogs)
                               : std::make_unique<win32ui::SystemDialogs>()),
      quitOnDestroy_(options.quitOnDestroy),
      dpi_(options.dpi > 0 ? options.dpi : ScreenDpi()),
      gaugeMin_(kGauge.minValue),
      gaugeMax_(kGauge.maxValue),
      gaugeProgress_(kGauge.progress),
      linkColour_(ColourOf(kMakerLink.colour)),
      core_(std::make_unique<WindowCore>(*this, options.settingsPath.empty()
                                                    ? LocateSettingsFile(ExecutableFolder())
                                                    : options.settingsPath)) {
  RegisterClasses();

  try {
    // Decoding happens before CreateComponents, because the AnimatedImage control takes its size
    // from logo_.
    logo_ = DecodeGif(LoadLogoBytes());
  } catch (const EGifError&) {
    // No logo in the program: the control stays empty.
    logo_ = GifImage{};
  }
  // GetSysColor returns 0x00BBGGRR; the channels are moved to 0xAARRGGBB, so RGB(240,240,240)
  // gives 0xFFF0F0F0.
  const DWORD face = ::GetSysColor(COLOR_BTNFACE);
  const std::uint32_t faceArgb =
      0xFF000000u | (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  // StretchDIBits ignores alpha, so pixels with alpha 0 are given the panel's face colour; logo_
  // keeps the decoded frames unchanged.
  for (const GifFrame& f : logo_.frames) {
    std::vector<std::uint32_t> pixels = f.pixels;
    for (std::uint32_t& p : pixels) {
      if ((p >> 24) == 0) p = faceArgb;
    }
    logoPixels_.push_back(std::move(pixels));
  }

  // A negative height asks for that character height: 8 points at 96 dpi gives -MulDiv(8,96,72) =
  // -11.
  font_ = ::CreateFontW(-::MulDiv(kWindow.fontPoints, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                        win32ui::Wide(kWindow.fontName).c_str());
  // Same font, underlined, for the link label.
  linkFont_ =
      ::CreateFontW(-::MulDiv(kWindow.fontPoints, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, TRUE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_SWISS, win32ui::Wide(kWindow.fontName).c_str());

  // The outer size that gives the designed client area.
  const DWORD style =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // AdjustWindowRectEx grows the designed client rectangle by the caption and borders of this
  // style.
  RECT outer{0, 0, Scale(kWindow.clientWidth), Scale(kWindow.clientHeight)};
  ::AdjustWindowRectEx(&outer, style, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centred in the work area; a window larger than the work area gets a negative offset and
  // overhangs on both sides.
  const int x = work.left + ((work.right - work.left) - width) / 2;
  const int y = work.top + ((work.bottom - work.top) - height) / 2;
  hwnd_ = ::CreateWindowExW(0, kMainClass, win32ui::Wide(kWindow.caption).c_str(), style, x, y,
                            width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  // `this` goes in as the create parameter; MainProc picks it up at WM_NCCREATE and sets hwnd_
  // before CreateWindowExW returns.
  if (!hwnd_) throw std::runtime_error("CreateWindowEx a échoué");

  // The reader threads' deliveries wake this thread by a message to the window.
  HWND target = hwnd_;
  // The hook captures the handle, not the form, and only posts kWakeMessage; OnMainMessage then
  // runs the returned function on this thread.
  runWokenDeliveries_ =
      InstallDeliveryWakeUp([target] { return ::PostMessageW(target, kWakeMessage, 0, 0) != 0; });

  // The controls need hwnd_, Layout needs the viewport and status bar, and FormCreate comes last
  // so the core finds every control in place.
  CreateComponents();
  Layout();
  core_->FormCreate();
}

TfrmMain::~TfrmMain() {
  // Released first, while the window and the wake hook still exist.
  core_.reset();  // closes the connection, if one is open
  // An empty hook: deliveries queued from now on post nothing to a window about to be destroyed.
  threadqueue::SetWakeHook({});
  if (hwnd_) {
    // Cleared so that destruction from here posts no WM_QUIT.
    quitOnDestroy_ = false;
    ::DestroyWindow(hwnd_);
  }
  if (font_) ::DeleteObject(font_);
  if (linkFont_) ::DeleteObject(linkFont_);
}

// For example, 100 design pixels at 144 dpi with a design DPI of 96 gives MulDiv(100,144,96) =
// 150, rounded to the nearest pixel.
int TfrmMain::Scale(int designPixels) const {
  return ::MulDiv(designPixels, dpi_, kWindow.designDpi);
}

// Null for a value outside the enum; this is the single mapping that the core's field calls and
// PreTranslate go through.
HWND TfrmMain::ControlHandle(ControlId id) const {
  switch (id) {
    case ControlId::edtServer: return edtServer;
    case ControlId::lblServer: return lblServer;
    case ControlId::spnedtPort: return spnedtPort;
    case ControlId::lblPort: return lblPort;
    case ControlId::Envoyer: return Envoyer;
    case ControlId::Gauge: return Gauge;
    case ControlId::StatusBar: return StatusBar;
    case ControlId::ComboBoxTE: return ComboBoxTE;
    case ControlId::Label1: return Label1;
    case ControlId::Label2: return Label2;
    case ControlId::GIFAnimator: return GIFAnimator;
    case ControlId::LabelLien: return LabelLien;
  }
  return nullptr;
}

// Makes one control from its description at its scaled place. Every control except the status bar
// is a child of panel_, so the panel's scrolling moves them all.
HWND TfrmMain::CreateControl(const ControlDescription& d) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const int x = Scale(d.rect.left);
  const int y = Scale(d.rect.top);
  int w = Scale(d.rect.width);
  int h = Scale(d.rect.height);
  const HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlIdOf(d.id)));
  const std::wstring caption = win32ui::Wide(d.caption);
  // A negative tabOrder means the control takes no tab stop.
  const DWORD tab = d.tabOrder >= 0 ? WS_TABSTOP : 0;
  const DWORD child = WS_CHILD | WS_VISIBLE | tab;
  HWND made = nullptr;
  switch (d.kind) {
    case ControlKind::Label:
      made = ::CreateWindowExW(0, L"STATIC", caption.c_str(), child | SS_LEFT | SS_NOTIFY, x, y, w,
                               h, panel_, id, instance, nullptr);
      break;
    case ControlKind::Edit:
      made = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", caption.c_str(), child | ES_AUTOHSCROLL,
                               x, y, w, h, panel_, id, instance, nullptr);
      ::SendMessageW(made, EM_SETLIMITTEXT, 0, 0);  // no length limit
      break;
    case ControlKind::SpinEdit: {
      // The field and its up-down buttons at its right share the designed rectangle.
      const int buttonsWidth = Scale(16);
      made = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", caption.c_str(), child | ES_AUTOHSCROLL,
                               x, y, w - buttonsWidth, h, panel_, id, instance, nullptr);
      ::SetWindowSubclass(made, PortEditProc, 1, reinterpret_cast<DWORD_PTR>(this));
      portButtons_ = ::CreateWindowExW(
          0, UPDOWN_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, x + w - buttonsWidth, y, buttonsWidth,
          h, panel_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(99)), instance, nullptr);
      ::SendMessageW(portButtons_, UDM_SETRANGE32, static_cast<WPARAM>(-0x7FFFFFFF), 0x7FFFFFFF);
      // The up-down control may take a width of its own when made.
      ::SetWindowPos(portButtons_, nullptr, x + w - buttonsWidth, y, buttonsWidth, h,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case ControlKind::PushButton:
      made = ::CreateWindowExW(0, L"BUTTON", caption.c_str(), child | BS_PUSHBUTTON, x, y, w, h,
                               panel_, id, instance, nullptr);
      break;
    case ControlKind::Gauge:
      made = ::CreateWindowExW(0, kGaugeClass, nullptr, child, x, y, w, h, panel_, id, instance,
                               nullptr);
      break;
    case ControlKind::StatusBar:
      // Placed by Layout along the bottom edge; its size grip resizes the window.
      made = ::CreateWindowExW(
          0, STATUSCLASSNAMEW, nullptr,
          WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
          x, y, w, h, hwnd_, id, instance, nullptr);
      break;
    case ControlKind::ComboBox: {
      // The height given covers the drop-down list as well: up to eight rows.
      const int listHeight = Scale(kCapacityBox.itemHeight) * kCapacityBox.dropDownRows + 2;
      made = ::CreateWindowExW(0, WC_COMBOBOXW, nullptr,
                               child | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, x, y, w,
                               h + listHeight, panel_, id, instance, nullptr);
      for (const std::string_view item : kCapacityBox.items) {
        ::SendMessageW(made, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(win32ui::Wide(item).c_str()));
      }
      ::SendMessageW(made, CB_LIMITTEXT, 0, 0);
      ::SendMessageW(made, CB_SETMINVISIBLE, kCapacityBox.dropDownRows, 0);
      ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      // The list's rows 13 pixels high.
      ::SendMessageW(made, CB_SETITEMHEIGHT, 0, Scale(kCapacityBox.itemHeight));
      // The closed box as designed: its text field's height set so that the edges around
      // it (which the system draws) make up the rest.
      for (int attempt = 0; attempt < 3; ++attempt) {
        RECT box{};
        ::GetWindowRect(made, &box);
        const int off = h - (box.bottom - box.top);
        if (off == 0) break;
        const LRESULT field = ::SendMessageW(made, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
        ::SendMessageW(made, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field + off);
      }
      ::SetWindowTextW(made, caption.c_str());
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      // The edit inside the box is subclassed for completion; without a separate edit, the box
      // simply does not complete.
      if (::GetComboBoxInfo(made, &info) && info.hwndItem) {
        ::SetWindowSubclass(info.hwndItem, CapacityEditProc, 2, reinterpret_cast<DWORD_PTR>(this));
      }
      break;
    }
    case ControlKind::AnimatedImage:
      // Its size follows the image.
      if (!logo_.frames.empty()) {
        w = Scale(logo_.width);
        h = Scale(logo_.height);
      }
      made = ::CreateWindowExW(0, kLogoClass, nullptr, child, x, y, w, h, panel_, id, instance,
                               nullptr);
      break;
    case ControlKind::LinkLabel:
      made = ::CreateWindowExW(0, kLinkClass, caption.c_str(), child, x, y, w, h, panel_, id,
                               instance, nullptr);
      break;
  }
  // Any failed creation aborts construction with the control's name.
  if (!made) throw std::runtime_error("Impossible de créer " + std::string(d.name));
  // The status bar keeps the system's status-bar font; the capacity box has its font already
  // (a new one would undo its height).
  if (d.kind != ControlKind::StatusBar && d.kind != ControlKind::ComboBox) {
    ::SendMessageW(made, WM_SETFONT,
                   reinterpret_cast<WPARAM>(d.kind == ControlKind::LinkLabel ? linkFont_ : font_),
                   FALSE);
  }
  return made;
}

void TfrmMain::CreateComponents() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // The viewport fills the area above the status bar once Layout sizes it; it starts at zero size.
  viewport_ = ::CreateWindowExW(0, kViewportClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
  // The panel always keeps the full designed size; UpdateScrollBars moves it to negative offsets
  // to scroll.
  panel_ = ::CreateWindowExW(
      WS_EX_CONTROLPARENT, kPanelClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
      Scale(kWindow.clientWidth), Scale(kWindow.clientHeight - kStatusBarHeight), viewport_,
      nullptr, instance, nullptr);
  for (const ControlDescription& d : kWindowControls) {
    const HWND made = CreateControl(d);
    switch (d.id) {
      case ControlId::edtServer: edtServer = made; break;
      case ControlId::lblServer: lblServer = made; break;
      case ControlId::spnedtPort: spnedtPort = made; break;
      case ControlId::lblPort: lblPort = made; break;
      case ControlId::Envoyer: Envoyer = made; break;
      case ControlId::Gauge: Gauge = made; break;
      case ControlId::StatusBar: StatusBar = made; break;
      case ControlId::ComboBoxTE: ComboBoxTE = made; break;
      case ControlId::Label1: Label1 = made; break;
      case ControlId::Label2: Label2 = made; break;
      case ControlId::GIFAnimator: GIFAnimator = made; break;
      case ControlId::LabelLien: LabelLien = made; break;
    }
  }
  // The tab stops follow the designed order, which is their order among the panel's children.
  std::vector<const ControlDescription*> tabbed;
  for (const ControlDescription& d : kWindowControls) {
    if (d.tabOrder >= 0) tabbed.push_back(&d);
  }
  // Sorted by tabOrder; ties keep no set order.
  std::sort(tabbed.begin(), tabbed.end(),
            [](const ControlDescription* a, const ControlDescription* b) {
              return a->tabOrder < b->tabOrder;
            });
  // The first tabbed control goes to the top of the panel's z-order, and each next one right after
  // the previous.
  HWND after = HWND_TOP;
  for (const ControlDescription* d : tabbed) {
    const HWND h = ControlHandle(d->id);
    ::SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = h;
  }

  // Each panel ends at the sum of the widths up to it; the last reaches the right edge.
  int parts[kStatusPanels.size()] = {};
  int edge = 0;
  for (std::size_t i = 0; i < kStatusPanels.size(); ++i) {
    edge += kStatusPanels[i].width;
    parts[i] = i + 1 < kStatusPanels.size() ? Scale(edge) : -1;
  }
  ::SendMessageW(StatusBar, SB_SETPARTS, kStatusPanels.size(), reinterpret_cast<LPARAM>(parts));
  for (std::size_t i = 0; i < kStatusPanels.size(); ++i) {
    // SetPanelText also fills panelTexts_, so later identical texts are skipped.
    SetPanelText(static_cast<int>(i), std::string(kStatusPanels[i].text));
  }
}

void TfrmMain::Show(int showCommand) {
  ::ShowWindow(hwnd_, showCommand);
  ::UpdateWindow(hwnd_);
  ::SetFocus(edtServer);
}

// The status bar along the bottom edge at full width, the viewport above it.
void TfrmMain::Layout() {
  // Does nothing until the window and viewport exist.
  if (!hwnd_ || !viewport_) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  // The bar's scaled height is what the scaled client area leaves below the scaled panel,
  // so the two meet without a gap however the scaling rounds.
  const int barHeight =
      Scale(kWindow.clientHeight) - Scale(kWindow.clientHeight - kStatusBarHeight);
  const int width = client.right;
  const int height = std::max<int>(0, client.bottom - barHeight);
  ::MoveWindow(StatusBar, 0, height, width, barHeight, TRUE);
  ::MoveWindow(viewport_, 0, 0, width, height, TRUE);
  UpdateScrollBars();
}

void TfrmMain::UpdateScrollBars() {
  const int extentX = Scale(kWindow.clientWidth);
  const int extentY = Scale(kWindow.clientHeight - kStatusBarHeight);
  // The viewport's whole area; a bar that appears takes room from the other direction.
  RECT outer{};
  ::GetWindowRect(viewport_, &outer);
  int width = outer.right - outer.left;
  int height = outer.bottom - outer.top;
  bool horizontal = false;
  bool vertical = false;
  // Two rounds settle it: a horizontal bar can make the vertical one needed, which then narrows
  // the width for the horizontal test a second time.
  for (int round = 0; round < 2; ++round) {
    horizontal = extentX > width - (vertical ? ::GetSystemMetrics(SM_CXVSCROLL) : 0);
    vertical = extentY > height - (horizontal ? ::GetSystemMetrics(SM_CYHSCROLL) : 0);
  }
  if (vertical) width -= ::GetSystemMetrics(SM_CXVSCROLL);
  if (horizontal) height -= ::GetSystemMetrics(SM_CYHSCROLL);
  width = std::max(width, 0);
  height = std::max(height, 0);
  // The positions are clamped so a larger window never shows space past the panel's edge; with no
  // bar, the position is reset to 0.
  scrollX_ = horizontal ? std::clamp(scrollX_, 0, extentX - width) : 0;
  scrollY_ = vertical ? std::clamp(scrollY_, 0, extentY - height) : 0;
  const auto set = [this](int bar, bool shown, int extent, int page, int pos) {
    ::ShowScrollBar(viewport_, bar, shown ? TRUE : FALSE);
    if (!shown) return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // With range 0..extent-1 and a page of the visible size, the largest position is extent -
    // page.
    si.nMax = extent - 1;
    si.nPage = static_cast<UINT>(page);
    si.nPos = pos;
    ::SetScrollInfo(viewport_, bar, &si, TRUE);
  };
  set(SB_HORZ, horizontal, extentX, width, scrollX_);
  set(SB_VERT, vertical, extentY, height, scrollY_);
  ::SetWindowPos(panel_, nullptr, -scrollX_, -scrollY_, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Moves one bar's position by a request from the viewport's scroll message, then reapplies it
// through UpdateScrollBars.
void TfrmMain::Scroll(int bar, WORD request) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ::GetScrollInfo(viewport_, bar, &si);
  int pos = si.nPos;
  // One line step is 13 design pixels.
  const int line = Scale(13);
  switch (request) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    // Beyond the last position; the clamp below brings it back.
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  // nMax - nPage + 1 equals extent - page; for a page larger than the range it is 0.
  const int last = std::max(0, si.nMax - static_cast<int>(si.nPage) + 1);
  pos = std::clamp(pos, 0, last);
  (bar == SB_HORZ ? scrollX_ : scrollY_) = pos;
  UpdateScrollBars();
}

// --- Window procedures --------------------------------------------------------------------

LRESULT CALLBACK TfrmMain::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_GETMINMAXINFO arrives before WM_NCCREATE, while there is no form yet, and goes to
  // DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* form = static_cast<TfrmMain*>(create->lpCreateParams);
    form->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TfrmMain*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return form->OnMainMessage(msg, wp, lp);
}

LRESULT TfrmMain::OnMainMessage(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  switch (msg) {
    case kWakeMessage: runWokenDeliveries_(); return 0;
    case WM_TIMER:
      if (wp == kLogoTimer) NextLogoFrame();
      return 0;
    case WM_SIZE: Layout(); return 0;
    // The window may shrink until scroll bars appear, down to a 40-pixel client width and a fixed
    // height of the bar plus 20 scaled pixels.
    case WM_GETMINMAXINFO: {
      // Small enough to show the scroll bars, never so small that the status bar is lost.
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      RECT outer{0, 0, Scale(40), Scale(kStatusBarHeight) + Scale(20)};
      ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                           0);
      info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, outer.right - outer.left);
      info->ptMinTrackSize.y = outer.bottom - outer.top;
      return 0;
    }
    case WM_ACTIVATE:
      // Leaving: the focused child is remembered. Coming back: it gets the focus again, and
      // returning 0 keeps DefWindowProcW from focusing the main window.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(hwnd, focus)) lastFocus_ = focus;
      } else if (lastFocus_ && ::IsWindow(lastFocus_)) {
        ::SetFocus(lastFocus_);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Every close request saves; during an upload the window closes when it is over.
      if (core_->CloseRequest()) ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::KillTimer(hwnd, kLogoTimer);
      if (quitOnDestroy_) ::PostQuitMessage(0);
      return 0;
    // Cleared so that late messages reach DefWindowProcW; with hwnd_ null, the destructor, Layout
    // and PreTranslate no longer touch the window.
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default: break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TfrmMain::ViewportProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TfrmMain* form = FormOf(hwnd);
  // While CreateWindowExW for the viewport runs, viewport_ is not yet set, so messages arriving
  // then are not taken for scrolling.
  if (form && form->viewport_ == hwnd) {
    if (msg == WM_HSCROLL) {
      form->Scroll(SB_HORZ, LOWORD(wp));
      return 0;
    }
    if (msg == WM_VSCROLL) {
      form->Scroll(SB_VERT, LOWORD(wp));
      return 0;
    }
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TfrmMain::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TfrmMain* form = FormOf(hwnd);
  if (form && form->panel_ == hwnd) return form->OnPanelMessage(hwnd, msg, wp, lp);
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TfrmMain::OnPanelMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // Only a click on Envoyer reaches the core; other commands from the panel's children are
      // consumed.
      if (reinterpret_cast<HWND>(lp) == Envoyer && HIWORD(wp) == BN_CLICKED) core_->EnvoyerClick();
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lp);
      if (header->hwndFrom == portButtons_ && header->code == UDN_DELTAPOS) {
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lp);
        // Only the sign of the delta counts: each notification steps the text by exactly 1 up or
        // down.
        SetTextOf(spnedtPort, SpinEditStep(TextOf(spnedtPort), change->iDelta > 0 ? 1 : -1));
        // Returning nonzero from UDN_DELTAPOS rejects the change.
        return 1;  // the buttons' own position stays as it is
      }
      break;
    }
    // Labels draw on the button-face colour, the same as the panel's class brush.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    default: break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TfrmMain::PortEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                        DWORD_PTR data) {
  auto* form = reinterpret_cast<TfrmMain*>(data);
  // Up and Down step the port text like the buttons, then select it all; the key never reaches the
  // edit.
  if (msg == WM_KEYDOWN && (wp == VK_UP || wp == VK_DOWN)) {
    form->SetTextOf(hwnd, SpinEditStep(form->TextOf(hwnd), wp == VK_UP ? 1 : -1));
    ::SendMessageW(hwnd, EM_SETSEL, 0, -1);
    return 0;
  }
  if (msg == WM_KILLFOCUS) {
    // The text is replaced only when SpinEditTextOnFocusLoss gives one; the message still goes on
    // to the edit.
    if (const std::optional<std::string> text = SpinEditTextOnFocusLoss(form->TextOf(hwnd))) {
      form->SetTextOf(hwnd, *text);
    }
  }
  return ::DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TfrmMain::GaugeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(hwnd, &ps);
    RECT rc{};
    ::GetClientRect(hwnd, &rc);
    if (TfrmMain* form = FormOf(hwnd)) form->PaintGauge(dc, rc);
    ::EndPaint(hwnd, &ps);
    return 0;
  }
  // PaintGauge fills the whole client area, so skipping the erase avoids flicker.
  if (msg == WM_ERASEBKGND) return 1;
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TfrmMain::LogoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(hwnd, &ps);
    if (TfrmMain* form = FormOf(hwnd)) form->PaintLogo(dc);
    ::EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TfrmMain::LinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TfrmMain* form = FormOf(hwnd);
  // Only the form's LabelLien gets the link behaviour; a window of this class made before the
  // member is set is handled by default.
  if (!form || form->LabelLien != hwnd) return ::DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT rc{};
      ::GetClientRect(hwnd, &rc);
      form->PaintLink(dc, rc);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      // TME_LEAVE yields one WM_MOUSELEAVE and must then be asked for again, so linkHot_ makes the
      // core see one enter per entry.
      if (!form->linkHot_) {
        form->linkHot_ = true;
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        ::TrackMouseEvent(&track);
        form->core_->LabelLienMouseEnter();
      }
      return 0;
    case WM_MOUSELEAVE:
      form->linkHot_ = false;
      form->core_->LabelLienMouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
      form->linkPressed_ = true;
      ::SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      const bool pressed = form->linkPressed_;
      form->linkPressed_ = false;
      if (::GetCapture() == hwnd) ::ReleaseCapture();
      RECT rc{};
      ::GetClientRect(hwnd, &rc);
      const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (pressed && ::PtInRect(&rc, at)) form->core_->LabelLienClick();
      return 0;
    }
    // Swallowed: PaintLink selects linkFont_ itself.
    case WM_SETFONT: return 0;
    default: break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// --- Drawing ------------------------------------------------------------------------------

void TfrmMain::PaintGauge(HDC dc, const RECT& rc) const {
  // Single black border, white background, the bar in blue from the left, the percentage
  // centred: in the window's text colour over the background, in the background's over the
  // bar.
  ::FrameRect(dc, &rc, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  RECT inner = rc;
  ::InflateRect(&inner, -1, -1);
  const int width = std::max<int>(0, inner.right - inner.left);
  RECT bar = inner;
  bar.right =
      inner.left + static_cast<int>(GaugeProportion(gaugeProgress_, gaugeMin_, gaugeMax_, width));
  RECT rest = inner;
  rest.left = bar.right;
  HBRUSH barBrush = ::CreateSolidBrush(ColourOf(kGauge.bar));
  HBRUSH background = ::CreateSolidBrush(ColourOf(kGauge.background));
  ::FillRect(dc, &bar, barBrush);
  ::FillRect(dc, &rest, background);
  ::DeleteObject(barBrush);
  ::DeleteObject(background);
  if (!kGauge.showText) return;

  const std::wstring text = win32ui::Wide(GaugePercentText(gaugeProgress_, gaugeMin_, gaugeMax_));
  HGDIOBJ old = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  // The centred text is drawn twice, each time clipped to one part. Where the bar ends in the
  // middle of the digits, the part over the bar shows in the background colour and the rest in the
  // window text colour.
  const auto draw = [&](const RECT& clip, COLORREF colour) {
    // An empty part (0% or 100%) draws nothing.
    if (clip.right <= clip.left) return;
    HRGN region = ::CreateRectRgnIndirect(&clip);
    ::SelectClipRgn(dc, region);
    ::SetTextColor(dc, colour);
    RECT where = inner;
    ::DrawTextW(dc, text.c_str(), -1, &where, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectClipRgn(dc, nullptr);
    ::DeleteObject(region);
  };
  draw(rest, ::GetSysColor(COLOR_WINDOWTEXT));
  draw(bar, ColourOf(kGauge.background));
  ::SelectObject(dc, old);
}

void TfrmMain::PaintLogo(HDC dc) const {
  RECT rc{};
  ::GetClientRect(GIFAnimator, &rc);
  // Without a decoded logo, the control is just filled with the face colour.
  if (logoPixels_.empty()) {
    ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = logo_.width;
  // A negative height gives top-down rows, matching GifFrame's order; 0xAARRGGBB in memory is the
  // B, G, R, A byte order a 32-bit BI_RGB DIB reads.
  info.bmiHeader.biHeight = -logo_.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  ::SetStretchBltMode(dc, COLORONCOLOR);
  ::StretchDIBits(dc, 0, 0, rc.right, rc.bottom, 0, 0, logo_.width, logo_.height,
                  logoPixels_[frame_].data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

void TfrmMain::PaintLink(HDC dc, const RECT& rc) const {
  ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ old = ::SelectObject(dc, linkFont_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, linkColour_);
  RECT where = rc;
  const std::wstring text = win32ui::Wide(kMakerLink.caption);
  ::DrawTextW(dc, text.c_str(), -1, &where, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
}

// Advances to the next frame (wrapping after the last) and repaints the logo.
void TfrmMain::NextLogoFrame() {
  if (!animate_ || logo_.frames.empty()) return;
  const int shownFor = logo_.frames[frame_].delayMs;
  // For example, delays 100, 100 and 500: moving to frame 1 keeps the 100 ms timer, and moving to
  // frame 2 re-arms it at 500.
  frame_ = (frame_ + 1) % logo_.frames.size();
  ::InvalidateRect(GIFAnimator, nullptr, FALSE);
  // The timer repeats: re-armed only for a frame that stays longer or shorter, so frames of
  // one length keep a fixed rhythm however late a pass handles a tick.
  if (logo_.frames[frame_].delayMs != shownFor) {
    ::SetTimer(hwnd_, kLogoTimer, static_cast<UINT>(std::max(logo_.frames[frame_].delayMs, 10)),
               nullptr);
  }
}

// --- Input --------------------------------------------------------------------------------

// Typing a character at the end of the capacity text completes it to the first list item
// that begins with what is there; the completed part is selected, so the next key replaces
// it. Deleting completes nothing.
void TfrmMain::OnCapacityTyped() {
  // The text and the selection are compared in UTF-16 units, which is what CB_GETEDITSEL counts.
  const std::string typed = TextOf(ComboBoxTE);
  const std::size_t typedChars = win32ui::Wide(typed).size();
  const LRESULT selection = ::SendMessageW(ComboBoxTE, CB_GETEDITSEL, 0, 0);
  // Completion happens only when the caret sits at the end with nothing selected.
  if (LOWORD(selection) != typedChars || HIWORD(selection) != typedChars) return;
  const std::optional<std::string> item = CapacityCompletion(typed);
  if (!item || *item == typed) return;
  SetTextOf(ComboBoxTE, *item);
  ::SendMessageW(ComboBoxTE, CB_SETEDITSEL, 0, MAKELPARAM(typedChars, -1));
}

LRESULT CALLBACK TfrmMain::CapacityEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                            DWORD_PTR data) {
  // Control characters (backspace is 8) and DEL (127) are excluded. The default processing runs
  // first, so the character is in the text before completion reads it.
  if (msg == WM_CHAR && wp >= 32 && wp != 127) {
    const LRESULT result = ::DefSubclassProc(hwnd, msg, wp, lp);
    reinterpret_cast<TfrmMain*>(data)->OnCapacityTyped();
    return result;
  }
  return ::DefSubclassProc(hwnd, msg, wp, lp);
}

bool TfrmMain::PreTranslate(const MSG& msg) {
  // Only messages for this window or its descendants are considered.
  if (!hwnd_ || !msg.hwnd || (msg.hwnd != hwnd_ && !::IsChild(hwnd_, msg.hwnd))) return false;
  const auto focusControl = [](HWND target) {
    ::SetFocus(target);
    wchar_t cls[32] = {};
    ::GetClassNameW(target, cls, 32);
    if (::lstrcmpiW(cls, L"EDIT") == 0) ::SendMessageW(target, EM_SETSEL, 0, -1);
    if (::lstrcmpiW(cls, WC_COMBOBOXW) == 0) {
      ::SendMessageW(target, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    }
  };
  // Alt with a label's letter: the focus goes to that label's target.
  if ((msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSCHAR) &&
      (HIWORD(msg.lParam) & KF_ALTDOWN)) {
    // Letters above 0x7F match no label.
    if (msg.wParam > 0x7F) return false;
    const std::optional<ControlId> target = AcceleratorTarget(static_cast<char>(msg.wParam));
    if (!target) return false;
    // WM_SYSCHAR is consumed as well, but only the key-down moves the focus, so the focus moves
    // once per press.
    if (msg.message == WM_SYSKEYDOWN) focusControl(ControlHandle(*target));
    return true;
  }
  // Tab and Shift+Tab: the next or previous control in the tab order.
  if ((msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) ||
      (msg.message == WM_CHAR && msg.wParam == L'\t')) {
    // The Tab character is swallowed so that no control inserts it or beeps.
    if (msg.message == WM_CHAR) return true;
    // Ctrl+Tab is passed through untouched.
    if (::GetKeyState(VK_CONTROL) < 0) return false;
    const std::array<ControlId, 4> order = TabOrder();
    const HWND focus = ::GetFocus();
    int current = -1;
    // IsChild also matches the combo box's inner edit. When no control in the order has the focus,
    // current stays -1: Tab goes to the first control and Shift+Tab to the last.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const HWND h = ControlHandle(order[i]);
      if (focus == h || ::IsChild(h, focus)) current = static_cast<int>(i);
    }
    const int n = static_cast<int>(order.size());
    const int next =
        ::GetKeyState(VK_SHIFT) < 0 ? (current <= 0 ? n - 1 : current - 1) : (current + 1) % n;
    focusControl(ControlHandle(order[static_cast<std::size_t>(next)]));
    return true;
  }
  return false;
}

int TfrmMain::RunMessageLoop() {
  MSG msg{};
  // A result of -1 (error) ends the loop like WM_QUIT; msg.wParam is then the exit code only after
  // a WM_QUIT.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (PreTranslate(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// Handles every queued message, input included; the count includes a WM_QUIT that was seen.
int TfrmMain::PumpPending() {
  int count = 0;
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++count;
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the message loop to see
      break;
    }
    if (PreTranslate(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return count;
}

// Painting, timers, posted messages (the deliveries' wake-ups) and sent ones; input stays
// queued.
void TfrmMain::PumpWithoutInput() {
  MSG msg{};
  // The QS flags leave keyboard and mouse messages in the queue for a later pass.
  while (::PeekMessageW(&msg, nullptr, 0, 0,
                        PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// --- Texts of the controls -----------------------------------------------------------------

std::string TfrmMain::TextOf(HWND control) const {
  const int length = ::GetWindowTextLengthW(control);
  // One more unit for the terminating NUL; the string is then cut to what was actually copied.
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return win32ui::Utf8(text);
}

void TfrmMain::SetTextOf(HWND control, const std::string& utf8) const {
  ::SetWindowTextW(control, win32ui::Wide(utf8).c_str());
}

// --- What the core asks of the window ----------------------------------------------------

std::string TfrmMain::FieldText(ControlId field) const { return TextOf(ControlHandle(field)); }

void TfrmMain::SetFieldText(ControlId field, const std::string& text) {
  SetTextOf(ControlHandle(field), text);
}

// The chosen names as UTF-8, or nullopt on cancel or failure.
std::optional<std::vector<std::string>> TfrmMain::RunOpenDialog(
    const OpenDialogDescription& dialog) {
  const auto chosen = dialogs_->GetOpenFileNames(hwnd_, dialog);
  if (!chosen) return std::nullopt;
  std::vector<std::string> names;
  for (const std::wstring& name : *chosen) names.push_back(win32ui::Utf8(name));
  return names;
}

void TfrmMain::ShowMessage(const std::string& text) {
  dialogs_->ShowMessage(hwnd_, win32ui::BoxText(text));
}

void TfrmMain::ShowError(const std::string& text) {
  dialogs_->ShowError(hwnd_, win32ui::BoxText(text));
}

void TfrmMain::SetGaugeMax(std::int64_t max) {
  gaugeMax_ = max;
  // Progress is clamped into [min, max(min, max)]: a maximum below the minimum leaves only the
  // minimum.
  gaugeProgress_ = std::clamp(gaugeProgress_, gaugeMin_, std::max(gaugeMin_, gaugeMax_));
  ::InvalidateRect(Gauge, nullptr, FALSE);
}

void TfrmMain::SetGaugeProgress(std::int64_t progress) {
  // With 0..100, a progress of 150 becomes 100; an unchanged value causes no repaint.
  const std::int64_t clamped = std::clamp(progress, gaugeMin_, std::max(gaugeMin_, gaugeMax_));
  if (clamped == gaugeProgress_) return;  // nothing to repaint
  gaugeProgress_ = clamped;
  ::InvalidateRect(Gauge, nullptr, FALSE);
}

void TfrmMain::SetPanelText(int panel, const std::string& text) {
  std::wstring wide = win32ui::Wide(text);
  // panelTexts_ caches the shown texts so an identical text sends nothing; indices outside it are
  // always sent.
  if (panel >= 0 && static_cast<std::size_t>(panel) < panelTexts_.size()) {
    std::wstring& shown = panelTexts_[static_cast<std::size_t>(panel)];
    if (shown == wide) return;
    shown = wide;
  }
  ::SendMessageW(StatusBar, SB_SETTEXTW, static_cast<WPARAM>(panel),
                 reinterpret_cast<LPARAM>(wide.c_str()));
}

void TfrmMain::SetAnimate(bool on) {
  if (on == animate_) return;
  animate_ = on;
  // Switched on again, it goes on from the frame it stopped on.
  if (on && !logo_.frames.empty()) {
    ::SetTimer(hwnd_, kLogoTimer, static_cast<UINT>(std::max(logo_.frames[frame_].delayMs, 10)),
               nullptr);
  } else {
    ::KillTimer(hwnd_, kLogoTimer);
  }
}

void TfrmMain::SetLinkColour(const Rgb& colour) {
  linkColour_ = ColourOf(colour);
  ::InvalidateRect(LabelLien, nullptr, TRUE);
}

void TfrmMain::OpenWebPage(const std::string& url) { dialogs_->OpenWebPage(win32ui::Wide(url)); }

// All handles every queued message; WithoutUserInput leaves keyboard and mouse input in the queue.
void TfrmMain::ProcessEvents(EventPass pass) {
  switch (pass) {
    case EventPass::All: PumpPending(); break;
    case EventPass::WithoutUserInput: PumpWithoutInput(); break;
  }
}

void TfrmMain::CloseWindow() {
  // The close request comes back as WM_CLOSE, which the core lets through.
  if (hwnd_) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}
