#pragma once
// The main window frmMain as data: its size, title and font, every control with its kind,
// place, caption, tab order and accelerator, and the settings of the non-visual components.
// Every front end (the Qt window, the Win32 window) builds its controls from these tables,
// so the window is described once. No toolkit here.
//
// Places and sizes are client pixels at 96 dots per inch; a front end on a screen of
// another resolution scales them proportionally (ScaleForDpi). Texts are UTF-8.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The controls that the user sees, and the non-visual components that the upload uses.
enum class ControlId {
  edtServer,
  lblServer,
  spnedtPort,
  lblPort,
  Envoyer,
  Gauge,
  StatusBar,
  ComboBoxTE,
  Label1,
  Label2,
  GIFAnimator,
  LabelLien,
};

enum class ControlKind {
  Label,     // static text; an "&" in its caption marks its accelerator
  Edit,      // single-line edit
  SpinEdit,  // numeric edit with up and down buttons
  PushButton,
  Gauge,          // owner-drawn progress bar with the percentage
  StatusBar,      // text panels along the bottom edge, with a size grip
  ComboBox,       // editable text with a drop-down list
  AnimatedImage,  // the logo
  LinkLabel,      // a label used as a web link
};

// How a control follows the window's client area when it is resized.
enum class ControlAnchor {
  TopLeft,     // keeps its place and size
  BottomEdge,  // along the bottom edge, over the full width (the status bar)
};

struct DesignRect {
  int left;
  int top;
  int width;
  int height;
  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
  bool operator==(const DesignRect&) const = default;
};

// A colour as red, green, blue.
struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  bool operator==(const Rgb&) const = default;
};

struct ControlDescription {
  ControlId id;
  std::string_view name;  // the member's name: "edtServer", ...
  ControlKind kind;
  DesignRect rect;
  std::string_view caption;  // the caption or text at creation; empty when none
  int tabOrder;              // position in the tab order; -1: no tab stop
  // A label's accelerator: the letter after the "&" of its caption, upper case; 0 when none.
  char accelerator;
  // A label's focus target: the control that Alt with its accelerator focuses. Label1's
  // ("&Capacité eeprom :") is the host box, not the capacity box beside it.
  std::optional<ControlId> focusTarget;
  ControlAnchor anchor;
};

// The controls in creation order (which is also their stacking order).
extern const std::array<ControlDescription, 12> kWindowControls;

// The control's row in kWindowControls.
const ControlDescription& Describe(ControlId id);
// The tab stops in tab order: host, port, capacity, button.
std::array<ControlId, 4> TabOrder();
// The control that Alt+`letter` focuses (any letter case), if a label has that accelerator.
std::optional<ControlId> AcceleratorTarget(char letter);
// The letter after the first single "&" of a caption, upper case ("&&" is a plain "&");
// 0 when there is none.
char AcceleratorOf(std::string_view caption);
// A caption without its accelerator mark: "&Hôte :" gives "Hôte :", "&&" gives "&".
std::string CaptionWithoutMark(std::string_view caption);

// The window itself.
struct WindowDescription {
  std::string_view caption;  // also the application title, the caption of every box
  int outerWidth;            // with the frame, at 96 dpi
  int outerHeight;
  int clientWidth;  // the area the controls are laid out in
  int clientHeight;
  int designDpi;
  bool resizable;
  bool minimizeButton;
  bool maximizeButton;
  bool centred;  // centred on the screen when first shown
  // The window's font (every control's but the link's own and the status bar's system one).
  std::string_view fontName;
  int fontPoints;
  int fontCharHeight;  // pixels at the design resolution (the text height is 13)
};
extern const WindowDescription kWindow;

// The port field: bounds, step and design-time value.
struct SpinEditDescription {
  std::int32_t minValue;
  std::int32_t maxValue;
  std::int32_t value;
  std::int32_t step;
};
extern const SpinEditDescription kPortField;

// The capacity box: its list in this order (no "32"), the rows the list shows, the item
// height and the text at creation. Completion is on, the list unsorted, no length limit.
struct ComboBoxDescription {
  std::array<std::string_view, 7> items;
  int dropDownRows;
  int itemHeight;
  std::string_view text;
};
extern const ComboBoxDescription kCapacityBox;

// The gauge: bounds and progress at creation, its colours and its border.
struct GaugeDescription {
  std::int64_t minValue;
  std::int64_t maxValue;
  std::int64_t progress;
  Rgb bar;         // blue
  Rgb background;  // white
  bool showText;   // the percentage
};
extern const GaugeDescription kGauge;

// The status bar's panels: the first spans its width; the last always reaches the right
// edge of the bar.
struct StatusPanelDescription {
  int width;
  std::string_view text;
};
extern const std::array<StatusPanelDescription, 2> kStatusPanels;
constexpr int kStatusBarHeight = 19;

// The link to the maker's page: the address shown and opened, its colours (blue at rest,
// red while the mouse pointer is over it), underlined, the hand pointer.
struct LinkDescription {
  std::string_view caption;
  std::string_view url;
  Rgb colour;
  Rgb hotColour;
  bool underline;
  bool handPointer;
};
extern const LinkDescription kMakerLink;

// The file-open dialog: display names and patterns alternate in the filter, separated by
// "|"; the first entry is preselected; several files at once; the names need not exist.
struct OpenDialogDescription {
  std::string_view filter;
  int filterIndex;  // 1-based
  bool multiSelect;
  bool mustExist;
  bool readOnlyCheckBox;
  bool resizable;
};
extern const OpenDialogDescription kOpenDialog;

// One entry of a filter text: its display name and its patterns (";"-separated).
struct FilterEntry {
  std::string_view name;
  std::string_view patterns;
};
// A filter text as its entries, in order: "HTML|*.html|TEXTE|*.txt" gives (HTML, *.html) and
// (TEXTE, *.txt). A trailing name without patterns is dropped.
std::vector<FilterEntry> FilterEntries(std::string_view filter);

// The logo: five frames of 200 ms, still on the first one at creation, looping.
struct LogoDescription {
  int frames;
  int frameDelayMs;
  bool animateAtStart;
  bool loop;
};
extern const LogoDescription kLogo;

// The time-out timer and the Telnet component's settings.
constexpr int kTimerIntervalMs = 10000;
constexpr int kBoardTelnetPort = 23;
extern const char* const kBoardTelnetTerminal;  // "dumb"

// A length at the design resolution scaled to `dpi`, to the nearest pixel.
int ScaleForDpi(int designPixels, int dpi);
DesignRect ScaleForDpi(const DesignRect& rect, int dpi);
