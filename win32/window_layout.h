/*
 * Only data and one lookup live here: the kControls table, in the order the controls are created,
 * and the constants the window sizes, fonts and fills its controls from. The table's order is not
 * the Control enumeration's order, so a control is found by its id through Design, never by
 * indexing kControls with the enum's value. Sizes are given at 96 dots per inch, matching
 * kDesignDpi, and are scaled by the window at run time.
 */
#pragma once
// The main window's design as the Win32 window builds it: every control with its kind,
// place and size in client pixels at 96 dots per inch, its caption, its tab order and, for
// a label, its accelerator and the control that the accelerator focuses. Texts are UTF-8.
#include <array>
#include <string_view>

namespace win32ui {

// Count is not a control; it equals the number of real entries, 12, the same as the size of
// kControls.
enum class Control {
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
  Count
};

enum class Kind { Label, Edit, SpinEdit, PushButton, Gauge, StatusBar, ComboBox, Logo, Link };

// Right and Bottom are one past the last pixel: edtServer's {45, 6, 114, 21} gives Right 159 and
// Bottom 27.
struct Rect96 {
  int left, top, width, height;
  int Right() const { return left + width; }
  int Bottom() const { return top + height; }
};

struct ControlDesign {
  Control id;
  const char* name;
  Kind kind;
  Rect96 rect;
  std::string_view caption;
  int tabOrder;         // -1: no tab stop
  char accelerator;     // upper-case letter after the caption's '&'; 0 when none
  Control focusTarget;  // a label's accelerator target (itself when none)
};

// The status bar's design rectangle {0, 141, 274, 19} spans the full client width and ends at 141
// + 19 = 160, exactly the client height, so it sits on the bottom edge.
inline constexpr int kClientWidth = 274;
inline constexpr int kClientHeight = 160;
inline constexpr int kDesignDpi = 96;
inline constexpr int kStatusBarHeight = 19;
inline constexpr int kFirstPanelWidth = 120;
inline constexpr int kFontPoints = 8;
inline constexpr const char* kFontFace = "MS Sans Serif";
inline constexpr const char* kApplicationTitle = "Brelvin Web Server";
inline constexpr const char* kMakerPageUrl = "http://www.example.com/";
inline constexpr const char* kMakerPageCaption = "www.example.com";
inline constexpr const char* kFilterText = "HTML|*.html|TEXTE|*.txt";
// Seven items against eight visible rows, so the whole list fits without scrolling; the field's
// initial caption "8" is one of these items.
inline constexpr std::array<std::string_view, 7> kCapacityItems = {"2",  "4",   "8",  "16",
                                                                   "64", "128", "256"};
inline constexpr int kCapacityVisibleRows = 8;
inline constexpr int kCapacityItemHeight = 13;
// The spin edit's bounds; any stored or typed port is held within 1..65535.
inline constexpr int kPortMin = 1;
inline constexpr int kPortMax = 65535;
inline constexpr int kLogoFrameMs = 200;

// In creation order.
inline constexpr std::array<ControlDesign, 12> kControls = {{
    {Control::edtServer,
     "edtServer",
     Kind::Edit,
     {45, 6, 114, 21},
     "192.168.0.3",
     0,
     0,
     Control::edtServer},
    {Control::spnedtPort,
     "spnedtPort",
     Kind::SpinEdit,
     {205, 6, 58, 22},
     "80",
     1,
     0,
     Control::spnedtPort},
    {Control::lblServer,
     "lblServer",
     Kind::Label,
     {11, 10, 29, 13},
     "&Hôte :",
     -1,
     'H',
     Control::edtServer},
    {Control::lblPort,
     "lblPort",
     Kind::Label,
     {176, 10, 25, 13},
     "&Port :",
     -1,
     'P',
     Control::spnedtPort},
    {Control::Gauge, "Gauge", Kind::Gauge, {8, 103, 257, 20}, "", -1, 0, Control::Gauge},
    {Control::Label1,
     "Label1",
     Kind::Label,
     {116, 42, 86, 13},
     "&Capacité eeprom :",
     -1,
     'C',
     Control::edtServer},
    {Control::Label2, "Label2", Kind::Label, {249, 42, 13, 13}, "Ko", -1, 0, Control::edtServer},
    {Control::GIFAnimator,
     "GIFAnimator",
     Kind::Logo,
     {13, 32, 89, 32},
     "",
     -1,
     0,
     Control::GIFAnimator},
    {Control::LabelLien,
     "LabelLien",
     Kind::Link,
     {139, 126, 125, 13},
     kMakerPageCaption,
     -1,
     0,
     Control::LabelLien},
    {Control::Envoyer,
     "Envoyer",
     Kind::PushButton,
     {9, 69, 256, 25},
     "Envoyer fichier(s) HTML -> EEPROM",
     3,
     0,
     Control::Envoyer},
    {Control::StatusBar,
     "StatusBar",
     Kind::StatusBar,
     {0, 141, 274, 19},
     "",
     -1,
     0,
     Control::StatusBar},
    {Control::ComboBoxTE,
     "ComboBoxTE",
     Kind::ComboBox,
     {205, 38, 44, 21},
     "8",
     2,
     0,
     Control::ComboBoxTE},
}};

// The search is linear over twelve entries; an id with no entry, such as Control::Count, gives
// back the first entry, edtServer, instead of failing.
inline const ControlDesign& Design(Control id) {
  for (const ControlDesign& d : kControls) {
    if (d.id == id) return d;
  }
  return kControls[0];
}

}  // namespace win32ui
