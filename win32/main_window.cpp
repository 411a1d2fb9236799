#include "win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "platform/text/message_text.h"
#include "platform/text/strtoint.h"
#include "platform/thread/loop_thread.h"
#include "settings/board_settings.h"
#include "telnet_link/telnet_upload_link.h"
#include "upload/payload.h"
#include "win32/resource.h"

EchoState BoardEcho;
TfrmMain* frmMain = nullptr;

using win32ui::Control;
using win32ui::ControlDesign;
using win32ui::Kind;

namespace {

const wchar_t* const kMainClass = L"BrelvinWebServerMain";
const wchar_t* const kViewportClass = L"BrelvinViewport";
const wchar_t* const kPanelClass = L"BrelvinPanel";
const wchar_t* const kGaugeClass = L"BrelvinGauge";
const wchar_t* const kLogoClass = L"BrelvinLogo";
const wchar_t* const kLinkClass = L"BrelvinLink";

// Messages and timers of the main window.
constexpr UINT kWakeMessage = WM_APP + 1;  // the reader thread queued a call
constexpr UINT_PTR kEchoTimer = 1;         // Timer: the 10-second time-out
constexpr UINT_PTR kLateTickTimer = 2;     // brings an early tick back at its due time
constexpr UINT_PTR kLogoTimer = 3;         // the logo's next frame

constexpr COLORREF kLinkBlue = RGB(0, 0, 255);
constexpr COLORREF kLinkRed = RGB(255, 0, 0);
constexpr COLORREF kGaugeBlue = RGB(0, 0, 255);

int ControlIdOf(Control id) { return 100 + static_cast<int>(id); }

// A wake-up for the queued calls waits in the window's message queue.
std::atomic<bool> wakePosted{false};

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

TfrmMain* FormOf(HWND hwnd) {
  // Every window of ours keeps the form in its user data (the main window's own, the
  // others' through their top-level ancestor).
  HWND top = ::GetAncestor(hwnd, GA_ROOT);
  return reinterpret_cast<TfrmMain*>(::GetWindowLongPtrW(top ? top : hwnd, GWLP_USERDATA));
}

std::string ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::wstring::size_type last = path.find_last_of(L"\\/:");
  return win32ui::Utf8(last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1));
}

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : win32ui::kDesignDpi;
}

std::string LoadLogoBytes() {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_LOGO_GIF), MAKEINTRESOURCEW(10));
  if (!found) return std::string();
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::string();
  return std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, found));
}

// Case-insensitive comparison of ASCII letters, as the completion compares them.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// --- Texts and rules ----------------------------------------------------------------------

namespace win32ui {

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

std::wstring BoxText(std::string_view utf8) {
  const std::wstring wide = Wide(WithLineFeeds(std::string(utf8)));
  std::wstring text;
  for (const wchar_t c : wide) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return text;
}

std::wstring DialogFilter(std::string_view filter) {
  std::wstring wide = Wide(filter);
  std::replace(wide.begin(), wide.end(), L'|', L'\0');
  wide.push_back(L'\0');
  wide.push_back(L'\0');
  return wide;
}

std::vector<std::wstring> SplitOpenFileNames(const wchar_t* buffer) {
  std::vector<std::wstring> parts;
  for (const wchar_t* p = buffer; *p; p += parts.back().size() + 1) parts.emplace_back(p);
  if (parts.size() <= 1) return parts;
  std::wstring folder = parts.front();
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::vector<std::wstring> names;
  for (std::size_t i = 1; i < parts.size(); ++i) names.push_back(folder + parts[i]);
  return names;
}

void SystemDialogs::ShowMessage(HWND owner, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), Wide(kApplicationTitle).c_str(), MB_OK);
}

void SystemDialogs::ShowError(HWND owner, const std::wstring& text) {
  ::MessageBoxW(owner, text.c_str(), Wide(kApplicationTitle).c_str(), MB_OK | MB_ICONSTOP);
}

std::optional<std::vector<std::wstring>> SystemDialogs::GetOpenFileNames(HWND owner) {
  const std::wstring filter = DialogFilter(kFilterText);
  std::vector<wchar_t> buffer(64 * 1024, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  // Chosen names need not exist: one that does not is skipped when the payload is built.
  ofn.Flags =
      OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
  return SplitOpenFileNames(buffer.data());
}

void SystemDialogs::OpenWebPage(const std::wstring& url) {
  ::ShellExecuteW(::GetDesktopWindow(), L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::int32_t PortValueOf(const std::string& text) {
  std::int32_t value = kPortMin;
  return TryStrToInt(text, value) ? value : kPortMin;
}

std::int32_t ClampPort(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kPortMin, kPortMax));
}

std::optional<std::string> PortTextOnFocusLoss(const std::string& text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value) || (value >= kPortMin && value <= kPortMax)) return std::nullopt;
  return std::to_string(ClampPort(value));
}

std::string PortTextAfterStep(const std::string& text, int steps) {
  return std::to_string(ClampPort(static_cast<std::int64_t>(PortValueOf(text)) + steps));
}

int GaugePercent(std::int64_t progress, std::int64_t min, std::int64_t max) {
  if (max <= min) return 0;
  progress = std::clamp(progress, min, max);
  const long double share =
      static_cast<long double>(progress - min) * 100.0L / static_cast<long double>(max - min);
  return static_cast<int>(share);
}

std::optional<std::string> CapacityCompletion(const std::string& typed) {
  if (typed.empty()) return std::nullopt;
  for (const std::string_view item : kCapacityItems) {
    if (StartsWithNoCase(std::string(item), typed)) return std::string(item);
  }
  return std::nullopt;
}

}  // namespace win32ui

// --- Creation -----------------------------------------------------------------------------

void TfrmMain::RegisterClasses() {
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
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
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
  add(kGaugeClass, GaugeProc, arrow, CS_HREDRAW | CS_VREDRAW);
  add(kLogoClass, LogoProc, arrow, 0);
  add(kLinkClass, LinkProc, ::LoadCursorW(nullptr, IDC_HAND), 0);
}

TfrmMain::TfrmMain(Options options)
    : dialogs_(options.dialogs ? std::move(options.dialogs)
                               : std::make_unique<win32ui::SystemDialogs>()),
      settingsPath_(options.settingsPath.empty() ? LocateSettingsFile(ExecutableFolder())
                                                 : options.settingsPath),
      quitOnDestroy_(options.quitOnDestroy),
      dpi_(options.dpi > 0 ? options.dpi : ScreenDpi()),
      linkColour_(kLinkBlue) {
  mainthread::Register();
  RegisterClasses();

  try {
    logo_ = DecodeGif(LoadLogoBytes());
  } catch (const EGifError&) {
    // No logo in the program: the control stays empty.
    logo_ = GifImage{};
  }
  const DWORD face = ::GetSysColor(COLOR_BTNFACE);
  const std::uint32_t faceArgb =
      0xFF000000u | (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  for (const GifFrame& f : logo_.frames) {
    std::vector<std::uint32_t> pixels = f.pixels;
    for (std::uint32_t& p : pixels) {
      if ((p >> 24) == 0) p = faceArgb;
    }
    logoPixels_.push_back(std::move(pixels));
  }

  font_ = ::CreateFontW(-::MulDiv(win32ui::kFontPoints, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                        win32ui::Wide(win32ui::kFontFace).c_str());
  linkFont_ = ::CreateFontW(-::MulDiv(win32ui::kFontPoints, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE,
                            TRUE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                            win32ui::Wide(win32ui::kFontFace).c_str());

  // The outer size that gives the designed client area.
  const DWORD style =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT outer{0, 0, Scale(win32ui::kClientWidth), Scale(win32ui::kClientHeight)};
  ::AdjustWindowRectEx(&outer, style, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + ((work.right - work.left) - width) / 2;
  const int y = work.top + ((work.bottom - work.top) - height) / 2;
  hwnd_ =
      ::CreateWindowExW(0, kMainClass, win32ui::Wide(win32ui::kApplicationTitle).c_str(), style, x,
                        y, width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (!hwnd_) throw std::runtime_error("CreateWindowEx a échoué");

  // The reader threads' calls into this thread: one wake-up message in the queue at a time.
  wakePosted.store(false);
  HWND target = hwnd_;
  mainthread::SetWakeHook([target] {
    if (wakePosted.exchange(true)) return;
    if (!::PostMessageW(target, kWakeMessage, 0, 0)) wakePosted.store(false);
  });

  CreateComponents();
  Layout();
  frmMain = this;
  FormCreate();
}

TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
  try {
    BoardTelnet.CloseConnection();
  } catch (...) {
    // Closing raises nothing by design; nothing to report while the window goes away.
  }
  mainthread::SetWakeHook({});
  if (hwnd_) {
    quitOnDestroy_ = false;
    ::DestroyWindow(hwnd_);
  }
  if (font_) ::DeleteObject(font_);
  if (linkFont_) ::DeleteObject(linkFont_);
}

int TfrmMain::Scale(int designPixels) const {
  return ::MulDiv(designPixels, dpi_, win32ui::kDesignDpi);
}

HWND TfrmMain::ControlHandle(Control id) const {
  switch (id) {
    case Control::edtServer: return edtServer;
    case Control::lblServer: return lblServer;
    case Control::spnedtPort: return spnedtPort;
    case Control::lblPort: return lblPort;
    case Control::Envoyer: return Envoyer;
    case Control::Gauge: return Gauge;
    case Control::StatusBar: return StatusBar;
    case Control::ComboBoxTE: return ComboBoxTE;
    case Control::Label1: return Label1;
    case Control::Label2: return Label2;
    case Control::GIFAnimator: return GIFAnimator;
    case Control::LabelLien: return LabelLien;
    case Control::Count: break;
  }
  return nullptr;
}

HWND TfrmMain::CreateControl(const ControlDesign& d) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const int x = Scale(d.rect.left);
  const int y = Scale(d.rect.top);
  int w = Scale(d.rect.width);
  int h = Scale(d.rect.height);
  const HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlIdOf(d.id)));
  const std::wstring caption = win32ui::Wide(d.caption);
  const DWORD tab = d.tabOrder >= 0 ? WS_TABSTOP : 0;
  const DWORD child = WS_CHILD | WS_VISIBLE | tab;
  HWND made = nullptr;
  switch (d.kind) {
    case Kind::Label:
      made = ::CreateWindowExW(0, L"STATIC", caption.c_str(), child | SS_LEFT | SS_NOTIFY, x, y, w,
                               h, panel_, id, instance, nullptr);
      break;
    case Kind::Edit:
      made = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", caption.c_str(), child | ES_AUTOHSCROLL,
                               x, y, w, h, panel_, id, instance, nullptr);
      ::SendMessageW(made, EM_SETLIMITTEXT, 0, 0);  // no length limit
      break;
    case Kind::SpinEdit: {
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
    case Kind::PushButton:
      made = ::CreateWindowExW(0, L"BUTTON", caption.c_str(), child | BS_PUSHBUTTON, x, y, w, h,
                               panel_, id, instance, nullptr);
      break;
    case Kind::Gauge:
      made = ::CreateWindowExW(0, kGaugeClass, nullptr, child, x, y, w, h, panel_, id, instance,
                               nullptr);
      break;
    case Kind::StatusBar:
      // Placed by Layout along the bottom edge; its size grip resizes the window.
      made = ::CreateWindowExW(
          0, STATUSCLASSNAMEW, nullptr,
          WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
          x, y, w, h, hwnd_, id, instance, nullptr);
      break;
    case Kind::ComboBox: {
      // The height given covers the drop-down list as well: up to eight rows.
      const int listHeight =
          Scale(win32ui::kCapacityItemHeight) * win32ui::kCapacityVisibleRows + 2;
      made = ::CreateWindowExW(0, WC_COMBOBOXW, nullptr,
                               child | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, x, y, w,
                               h + listHeight, panel_, id, instance, nullptr);
      for (const std::string_view item : win32ui::kCapacityItems) {
        ::SendMessageW(made, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(win32ui::Wide(item).c_str()));
      }
      ::SendMessageW(made, CB_LIMITTEXT, 0, 0);
      ::SendMessageW(made, CB_SETMINVISIBLE, win32ui::kCapacityVisibleRows, 0);
      ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      // The list's rows 13 pixels high.
      ::SendMessageW(made, CB_SETITEMHEIGHT, 0, Scale(win32ui::kCapacityItemHeight));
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
      if (::GetComboBoxInfo(made, &info) && info.hwndItem) {
        ::SetWindowSubclass(info.hwndItem, CapacityEditProc, 2, reinterpret_cast<DWORD_PTR>(this));
      }
      break;
    }
    case Kind::Logo:
      // Its size follows the image.
      if (!logo_.frames.empty()) {
        w = Scale(logo_.width);
        h = Scale(logo_.height);
      }
      made = ::CreateWindowExW(0, kLogoClass, nullptr, child, x, y, w, h, panel_, id, instance,
                               nullptr);
      break;
    case Kind::Link:
      made = ::CreateWindowExW(0, kLinkClass, caption.c_str(), child, x, y, w, h, panel_, id,
                               instance, nullptr);
      break;
  }
  if (!made) throw std::runtime_error(std::string("Impossible de créer ") + d.name);
  // The status bar keeps the system's status-bar font; the capacity box has its font already
  // (a new one would undo its height).
  if (d.kind != Kind::StatusBar && d.kind != Kind::ComboBox) {
    ::SendMessageW(made, WM_SETFONT,
                   reinterpret_cast<WPARAM>(d.kind == Kind::Link ? linkFont_ : font_), FALSE);
  }
  return made;
}

void TfrmMain::CreateComponents() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  viewport_ = ::CreateWindowExW(0, kViewportClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
  panel_ = ::CreateWindowExW(
      WS_EX_CONTROLPARENT, kPanelClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
      Scale(win32ui::kClientWidth), Scale(win32ui::kClientHeight - win32ui::kStatusBarHeight),
      viewport_, nullptr, instance, nullptr);
  for (const ControlDesign& d : win32ui::kControls) {
    const HWND made = CreateControl(d);
    switch (d.id) {
      case Control::edtServer: edtServer = made; break;
      case Control::lblServer: lblServer = made; break;
      case Control::spnedtPort: spnedtPort = made; break;
      case Control::lblPort: lblPort = made; break;
      case Control::Envoyer: Envoyer = made; break;
      case Control::Gauge: Gauge = made; break;
      case Control::StatusBar: StatusBar = made; break;
      case Control::ComboBoxTE: ComboBoxTE = made; break;
      case Control::Label1: Label1 = made; break;
      case Control::Label2: Label2 = made; break;
      case Control::GIFAnimator: GIFAnimator = made; break;
      case Control::LabelLien: LabelLien = made; break;
      case Control::Count: break;
    }
  }
  // The tab stops follow the designed order, which is their order among the panel's children.
  std::vector<const ControlDesign*> tabbed;
  for (const ControlDesign& d : win32ui::kControls) {
    if (d.tabOrder >= 0) tabbed.push_back(&d);
  }
  std::sort(tabbed.begin(), tabbed.end(), [](const ControlDesign* a, const ControlDesign* b) {
    return a->tabOrder < b->tabOrder;
  });
  HWND after = HWND_TOP;
  for (const ControlDesign* d : tabbed) {
    const HWND h = ControlHandle(d->id);
    ::SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = h;
  }

  const int parts[2] = {Scale(win32ui::kFirstPanelWidth), -1};
  ::SendMessageW(StatusBar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  ::SendMessageW(StatusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"Tx : "));
  ::SendMessageW(StatusBar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L""));

  BoardTelnet.SetPort(23);
  BoardTelnet.SetTerminal("dumb");
  BoardTelnet.OnDataAvailable = [this](TTelnet& sender, const Bytes& buffer) {
    BoardTelnetDataAvailable(sender, buffer);
  };
  // While a connect waits, the window repaints and its timers and queued calls run; user
  // input waits, so no second press and no close runs inside the connect.
  BoardTelnet.OnWaiting = [this] { PumpWithoutInput(); };
}

void TfrmMain::Show(int showCommand) {
  ::ShowWindow(hwnd_, showCommand);
  ::UpdateWindow(hwnd_);
  ::SetFocus(edtServer);
}

// The status bar along the bottom edge at full width, the viewport above it.
void TfrmMain::Layout() {
  if (!hwnd_ || !viewport_) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  // The bar's scaled height is what the scaled client area leaves below the scaled panel,
  // so the two meet without a gap however the scaling rounds.
  const int barHeight =
      Scale(win32ui::kClientHeight) - Scale(win32ui::kClientHeight - win32ui::kStatusBarHeight);
  const int width = client.right;
  const int height = std::max<int>(0, client.bottom - barHeight);
  ::MoveWindow(StatusBar, 0, height, width, barHeight, TRUE);
  ::MoveWindow(viewport_, 0, 0, width, height, TRUE);
  UpdateScrollBars();
}

void TfrmMain::UpdateScrollBars() {
  const int extentX = Scale(win32ui::kClientWidth);
  const int extentY = Scale(win32ui::kClientHeight - win32ui::kStatusBarHeight);
  // The viewport's whole area; a bar that appears takes room from the other direction.
  RECT outer{};
  ::GetWindowRect(viewport_, &outer);
  int width = outer.right - outer.left;
  int height = outer.bottom - outer.top;
  bool horizontal = false;
  bool vertical = false;
  for (int round = 0; round < 2; ++round) {
    horizontal = extentX > width - (vertical ? ::GetSystemMetrics(SM_CXVSCROLL) : 0);
    vertical = extentY > height - (horizontal ? ::GetSystemMetrics(SM_CYHSCROLL) : 0);
  }
  if (vertical) width -= ::GetSystemMetrics(SM_CXVSCROLL);
  if (horizontal) height -= ::GetSystemMetrics(SM_CYHSCROLL);
  width = std::max(width, 0);
  height = std::max(height, 0);
  scrollX_ = horizontal ? std::clamp(scrollX_, 0, extentX - width) : 0;
  scrollY_ = vertical ? std::clamp(scrollY_, 0, extentY - height) : 0;
  const auto set = [this](int bar, bool shown, int extent, int page, int pos) {
    ::ShowScrollBar(viewport_, bar, shown ? TRUE : FALSE);
    if (!shown) return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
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

void TfrmMain::Scroll(int bar, WORD request) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ::GetScrollInfo(viewport_, bar, &si);
  int pos = si.nPos;
  const int line = Scale(13);
  switch (request) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  const int last = std::max(0, si.nMax - static_cast<int>(si.nPage) + 1);
  pos = std::clamp(pos, 0, last);
  (bar == SB_HORZ ? scrollX_ : scrollY_) = pos;
  UpdateScrollBars();
}

// --- Window procedures --------------------------------------------------------------------

LRESULT CALLBACK TfrmMain::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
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
    case kWakeMessage:
      wakePosted.store(false);
      mainthread::RunQueuedCalls();
      return 0;
    case WM_TIMER:
      if (wp == kEchoTimer) {
        TimerTick();
      } else if (wp == kLateTickTimer) {
        ::KillTimer(hwnd, kLateTickTimer);
        TimerTick();
      } else if (wp == kLogoTimer) {
        NextLogoFrame();
      }
      return 0;
    case WM_SIZE: Layout(); return 0;
    case WM_GETMINMAXINFO: {
      // Small enough to show the scroll bars, never so small that the status bar is lost.
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      RECT outer{0, 0, Scale(40), Scale(win32ui::kStatusBarHeight) + Scale(20)};
      ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                           0);
      info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, outer.right - outer.left);
      info->ptMinTrackSize.y = outer.bottom - outer.top;
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(hwnd, focus)) lastFocus_ = focus;
      } else if (lastFocus_ && ::IsWindow(lastFocus_)) {
        ::SetFocus(lastFocus_);
        return 0;
      }
      break;
    case WM_CLOSE:
      if (closing_) {
        ::DestroyWindow(hwnd);
        return 0;
      }
      // Every close request saves. A failed save has been shown; the close goes on anyway,
      // so that a program whose folder is read-only can still be closed.
      FormClose();
      if (uploadRunning_) {
        // The upload goes on to its end; the window closes when its handler returns.
        closeRequested_ = true;
        return 0;
      }
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::KillTimer(hwnd, kEchoTimer);
      ::KillTimer(hwnd, kLateTickTimer);
      ::KillTimer(hwnd, kLogoTimer);
      if (quitOnDestroy_) ::PostQuitMessage(0);
      return 0;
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
    case WM_COMMAND: OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp)); return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lp);
      if (header->hwndFrom == portButtons_ && header->code == UDN_DELTAPOS) {
        const auto* change = reinterpret_cast<const NMUPDOWN*>(lp);
        SetTextOf(spnedtPort,
                  win32ui::PortTextAfterStep(TextOf(spnedtPort), change->iDelta > 0 ? 1 : -1));
        return 1;  // the buttons' own position stays as it is
      }
      break;
    }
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
  if (msg == WM_KEYDOWN && (wp == VK_UP || wp == VK_DOWN)) {
    form->SetTextOf(hwnd, win32ui::PortTextAfterStep(form->TextOf(hwnd), wp == VK_UP ? 1 : -1));
    ::SendMessageW(hwnd, EM_SETSEL, 0, -1);
    return 0;
  }
  if (msg == WM_KILLFOCUS) {
    if (const std::optional<std::string> text = win32ui::PortTextOnFocusLoss(form->TextOf(hwnd))) {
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
      if (!form->linkHot_) {
        form->linkHot_ = true;
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        ::TrackMouseEvent(&track);
        form->LabelLienMouseEnter();
      }
      return 0;
    case WM_MOUSELEAVE:
      form->linkHot_ = false;
      form->LabelLienMouseLeave();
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
      if (pressed && ::PtInRect(&rc, at)) form->LabelLienClick();
      return 0;
    }
    case WM_SETFONT: return 0;
    default: break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// --- Drawing ------------------------------------------------------------------------------

void TfrmMain::PaintGauge(HDC dc, const RECT& rc) const {
  // Single black border, white background, the bar in blue from the left, the percentage
  // centred: black over the white part, white over the bar.
  ::FrameRect(dc, &rc, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  RECT inner = rc;
  ::InflateRect(&inner, -1, -1);
  const int width = std::max<int>(0, inner.right - inner.left);
  long double share = 0;
  if (gaugeMax_ > gaugeMin_) {
    share = static_cast<long double>(std::clamp(gaugeProgress_, gaugeMin_, gaugeMax_) - gaugeMin_) /
            static_cast<long double>(gaugeMax_ - gaugeMin_);
  }
  RECT bar = inner;
  bar.right = inner.left + static_cast<int>(share * width);
  RECT rest = inner;
  rest.left = bar.right;
  HBRUSH blue = ::CreateSolidBrush(kGaugeBlue);
  ::FillRect(dc, &bar, blue);
  ::FillRect(dc, &rest, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::DeleteObject(blue);

  const std::wstring text =
      std::to_wstring(win32ui::GaugePercent(gaugeProgress_, gaugeMin_, gaugeMax_)) + L"%";
  HGDIOBJ old = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  const auto draw = [&](const RECT& clip, COLORREF colour) {
    if (clip.right <= clip.left) return;
    HRGN region = ::CreateRectRgnIndirect(&clip);
    ::SelectClipRgn(dc, region);
    ::SetTextColor(dc, colour);
    RECT where = inner;
    ::DrawTextW(dc, text.c_str(), -1, &where, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectClipRgn(dc, nullptr);
    ::DeleteObject(region);
  };
  draw(rest, RGB(0, 0, 0));
  draw(bar, RGB(255, 255, 255));
  ::SelectObject(dc, old);
}

void TfrmMain::PaintLogo(HDC dc) const {
  RECT rc{};
  ::GetClientRect(GIFAnimator, &rc);
  if (logoPixels_.empty()) {
    ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = logo_.width;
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
  const std::wstring text = win32ui::Wide(win32ui::kMakerPageCaption);
  ::DrawTextW(dc, text.c_str(), -1, &where, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
}

void TfrmMain::NextLogoFrame() {
  if (!animate_ || logo_.frames.empty()) return;
  frame_ = (frame_ + 1) % logo_.frames.size();
  ::InvalidateRect(GIFAnimator, nullptr, FALSE);
  ::SetTimer(hwnd_, kLogoTimer, static_cast<UINT>(std::max(logo_.frames[frame_].delayMs, 10)),
             nullptr);
}

// --- Input --------------------------------------------------------------------------------

void TfrmMain::OnCommand(int id, int code, HWND control) {
  if (control == Envoyer && code == BN_CLICKED) {
    EnvoyerClick();
  }
  (void)id;
}

// Typing a character at the end of the capacity text completes it to the first list item
// that begins with what is there; the completed part is selected, so the next key replaces
// it. Deleting completes nothing.
void TfrmMain::OnCapacityTyped() {
  const std::string typed = TextOf(ComboBoxTE);
  const std::size_t typedChars = win32ui::Wide(typed).size();
  const LRESULT selection = ::SendMessageW(ComboBoxTE, CB_GETEDITSEL, 0, 0);
  if (LOWORD(selection) != typedChars || HIWORD(selection) != typedChars) return;
  const std::optional<std::string> item = win32ui::CapacityCompletion(typed);
  if (!item || *item == typed) return;
  SetTextOf(ComboBoxTE, *item);
  ::SendMessageW(ComboBoxTE, CB_SETEDITSEL, 0, MAKELPARAM(typedChars, -1));
}

LRESULT CALLBACK TfrmMain::CapacityEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                            DWORD_PTR data) {
  if (msg == WM_CHAR && wp >= 32 && wp != 127) {
    const LRESULT result = ::DefSubclassProc(hwnd, msg, wp, lp);
    reinterpret_cast<TfrmMain*>(data)->OnCapacityTyped();
    return result;
  }
  return ::DefSubclassProc(hwnd, msg, wp, lp);
}

bool TfrmMain::PreTranslate(const MSG& msg) {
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
    wchar_t key = static_cast<wchar_t>(msg.wParam);
    if (key >= L'a' && key <= L'z') key = static_cast<wchar_t>(key - 32);
    for (const ControlDesign& d : win32ui::kControls) {
      if (d.accelerator != 0 && static_cast<wchar_t>(d.accelerator) == key) {
        if (msg.message == WM_SYSKEYDOWN) focusControl(ControlHandle(d.focusTarget));
        return true;
      }
    }
    return false;
  }
  // Tab and Shift+Tab: the next or previous control in the tab order.
  if ((msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) ||
      (msg.message == WM_CHAR && msg.wParam == L'\t')) {
    if (msg.message == WM_CHAR) return true;
    if (::GetKeyState(VK_CONTROL) < 0) return false;
    std::vector<const ControlDesign*> order;
    for (const ControlDesign& d : win32ui::kControls) {
      if (d.tabOrder >= 0) order.push_back(&d);
    }
    std::sort(order.begin(), order.end(), [](const ControlDesign* a, const ControlDesign* b) {
      return a->tabOrder < b->tabOrder;
    });
    const HWND focus = ::GetFocus();
    int current = -1;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const HWND h = ControlHandle(order[i]->id);
      if (focus == h || ::IsChild(h, focus)) current = static_cast<int>(i);
    }
    const int n = static_cast<int>(order.size());
    const int next =
        ::GetKeyState(VK_SHIFT) < 0 ? (current <= 0 ? n - 1 : current - 1) : (current + 1) % n;
    focusControl(ControlHandle(order[static_cast<std::size_t>(next)]->id));
    return true;
  }
  return false;
}

int TfrmMain::RunMessageLoop() {
  MSG msg{};
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (frmMain && frmMain->PreTranslate(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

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

// --- Handlers -----------------------------------------------------------------------------

template <class Body>
void TfrmMain::Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox(std::string());
  }
}

void TfrmMain::ShowErrorBox(const std::string& utf8Message) {
  // After a close request during an upload, the upload's boxes are not shown.
  if (closeRequested_) return;
  dialogs_->ShowError(hwnd_, win32ui::BoxText(ErrorBoxText(utf8Message)));
}

std::string TfrmMain::TextOf(HWND control) const {
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return win32ui::Utf8(text);
}

void TfrmMain::SetTextOf(HWND control, const std::string& utf8) const {
  ::SetWindowTextW(control, win32ui::Wide(utf8).c_str());
}

std::int32_t TfrmMain::PortValue() const { return win32ui::PortValueOf(TextOf(spnedtPort)); }

void TfrmMain::SetPortValue(std::int64_t value) {
  SetTextOf(spnedtPort, std::to_string(win32ui::ClampPort(value)));
}

void TfrmMain::BoardTelnetDataAvailable(TTelnet&, const Bytes& Buffer) {
  Guarded([&] { BoardEcho.Append(Buffer); });
}

void TfrmMain::TimerTimer() {
  Guarded([&] { BoardEcho.MarkTimedOut(); });
}

void TfrmMain::EnvoyerClick() {
  // A press while an upload runs (its wait processes the window's messages) is ignored.
  if (uploadRunning_) return;
  {
    FlagScope running(uploadRunning_);
    Guarded([&] { RunUpload(); });
  }
  if (closeRequested_ && hwnd_) {
    // The close that came during the upload: saved already, it takes effect now.
    closing_ = true;
    ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
}

void TfrmMain::RunUpload() {
  BoardTelnet.SetHost(TextOf(edtServer));
  BoardTelnet.SetPort(PortValue());

  std::vector<std::string> fileNames;
  if (const auto chosen = dialogs_->GetOpenFileNames(hwnd_)) {
    for (const std::wstring& name : *chosen) fileNames.push_back(win32ui::Utf8(name));
  }
  const Bytes payload = BuildPayload(fileNames);
  // The capacity text is read only now, after the files.
  const std::int64_t capacity = CapacityBytes(TextOf(ComboBoxTE));

  switch (CheckPayload(static_cast<std::int64_t>(payload.size()), capacity)) {
    case PayloadCheck::Stop: return;
    case PayloadCheck::TooLarge: ShowMessage(kTooLargeWarning); return;
    case PayloadCheck::Send: break;
  }
  TelnetUploadLink link(BoardTelnet);
  RunTransfer(*this, link, BoardEcho, payload, capacity);
}

void TfrmMain::FormCreate() {
  Guarded([&] {
    const BoardSettings settings = ReadBoardSettings(settingsPath_);
    SetTextOf(edtServer, settings.host);
    SetPortValue(StrToInt(settings.port));  // a PORT that is not an integer stops here
    SetTextOf(ComboBoxTE, settings.capacity);
  });
}

void TfrmMain::FormClose() {
  Guarded([&] {
    WriteBoardSettings(settingsPath_, BoardSettings{TextOf(edtServer), std::to_string(PortValue()),
                                                    TextOf(ComboBoxTE)});
  });
}

void TfrmMain::LabelLienClick() {
  Guarded([&] { dialogs_->OpenWebPage(win32ui::Wide(win32ui::kMakerPageUrl)); });
}

void TfrmMain::LabelLienMouseEnter() {
  Guarded([&] {
    linkColour_ = kLinkRed;
    ::InvalidateRect(LabelLien, nullptr, TRUE);
  });
}

void TfrmMain::LabelLienMouseLeave() {
  Guarded([&] {
    linkColour_ = kLinkBlue;
    ::InvalidateRect(LabelLien, nullptr, TRUE);
  });
}

// --- TransferView -------------------------------------------------------------------------

void TfrmMain::SetGaugeMax(std::int64_t max) {
  gaugeMax_ = max;
  gaugeProgress_ = std::clamp(gaugeProgress_, gaugeMin_, std::max(gaugeMin_, gaugeMax_));
  ::InvalidateRect(Gauge, nullptr, FALSE);
}

void TfrmMain::SetGaugeProgress(std::int64_t progress) {
  const std::int64_t clamped = std::clamp(progress, gaugeMin_, std::max(gaugeMin_, gaugeMax_));
  if (clamped == gaugeProgress_) return;
  gaugeProgress_ = clamped;
  ::InvalidateRect(Gauge, nullptr, FALSE);
}

void TfrmMain::SetPanelText(int panel, const std::string& text) {
  ::SendMessageW(StatusBar, SB_SETTEXTW, static_cast<WPARAM>(panel),
                 reinterpret_cast<LPARAM>(win32ui::Wide(text).c_str()));
}

void TfrmMain::SetAnimate(bool on) {
  if (on == animate_) return;
  animate_ = on;
  if (on && !logo_.frames.empty()) {
    ::SetTimer(hwnd_, kLogoTimer, static_cast<UINT>(std::max(logo_.frames[frame_].delayMs, 10)),
               nullptr);
  } else {
    ::KillTimer(hwnd_, kLogoTimer);
  }
}

void TfrmMain::SetTimerEnabled(bool on) {
  if (!on) {
    ::KillTimer(hwnd_, kEchoTimer);
    ::KillTimer(hwnd_, kLateTickTimer);
    timerOn_ = false;
  } else if (!timerOn_) {
    ::SetTimer(hwnd_, kEchoTimer, kEchoTimeoutMs, nullptr);  // a fresh full period
    timerOn_ = true;
    timerStarted_ = std::chrono::steady_clock::now();
    ticksSinceStart_ = 0;
  }
}

void TfrmMain::TimerTick() {
  if (!timerOn_) return;
  // The k-th tick is due k whole intervals after the timer was switched on. Windows' timers
  // are coarse and may come a little early: such a tick is put off to its due time, so a
  // byte is never given up before its full period.
  const auto due =
      timerStarted_ + (ticksSinceStart_ + 1) * std::chrono::milliseconds(kEchoTimeoutMs);
  const auto now = std::chrono::steady_clock::now();
  if (now < due) {
    const auto early = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    ::SetTimer(hwnd_, kLateTickTimer, static_cast<UINT>(std::max<long long>(early.count(), 1)),
               nullptr);
    return;
  }
  ::KillTimer(hwnd_, kLateTickTimer);
  ++ticksSinceStart_;
  TimerTimer();
}

void TfrmMain::ShowMessage(const std::string& text) {
  if (closeRequested_) return;  // the window closes as soon as the upload ends
  dialogs_->ShowMessage(hwnd_, win32ui::BoxText(text));
}

void TfrmMain::WaitForEvents() {
  // The echo that the transfer waits for is a delivery from the reader thread: it runs as
  // soon as it is queued, so the next byte can leave at once. Everything else -- painting the
  // gauge, the status bar and the logo, input, a close request, the logo's frames, the
  // time-out's tick -- runs in a full pass of the message queue at most every
  // kFullPassInterval, about the display's pace.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point nextFullPass = lastFullPass_ + kFullPassInterval;
  const Clock::time_point now = Clock::now();
  if (now < nextFullPass) {
    const auto untilPass = std::chrono::ceil<std::chrono::milliseconds>(nextFullPass - now);
    if (mainthread::WaitAndRunQueuedCalls(static_cast<int>(untilPass.count())) > 0) return;
  }
  // A full pass is due. When nothing at all is pending, it waits for the first message
  // (a delivery's wake-up, a timer tick, input).
  if (mainthread::RunQueuedCalls() == 0) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  PumpPending();
  lastFullPass_ = Clock::now();
}

void TfrmMain::Pause(int milliseconds) { mainthread::RunQueuedCallsFor(milliseconds); }
