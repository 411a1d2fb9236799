/*
 * Holds the main window's layout and settings as constant tables, plus small functions that read
 * them; there is no other state. Describe, TabOrder and AcceleratorTarget scan kWindowControls row
 * by row. AcceleratorOf and CaptionWithoutMark read the "&" marks in captions. FilterEntries
 * splits a "|"-separated dialog filter, and ScaleForDpi turns 96-dpi lengths and rectangles into
 * another resolution's pixels.
 */
#include "window/window_description.h"

#include <cctype>
#include <cmath>

// One row per control, in creation order: id, name, kind, place and size at 96 dpi, caption,
// tab order, accelerator, focus target, anchor.
// clang-format off
const std::array<ControlDescription, 12> kWindowControls = {{
    {ControlId::lblServer,   "lblServer",   ControlKind::Label,         {11, 10, 29, 13},   "&Hôte :",            -1, 'H', ControlId::edtServer,  ControlAnchor::TopLeft},
    {ControlId::lblPort,     "lblPort",     ControlKind::Label,         {176, 10, 25, 13},  "&Port :",            -1, 'P', ControlId::spnedtPort, ControlAnchor::TopLeft},
    {ControlId::Gauge,       "Gauge",       ControlKind::Gauge,         {8, 103, 257, 20},  "",                   -1, 0,   std::nullopt,          ControlAnchor::TopLeft},
    // Alt+C focuses the host box, as designed, not the capacity box beside the label.
    {ControlId::Label1,      "Label1",      ControlKind::Label,         {116, 42, 86, 13},  "&Capacité eeprom :", -1, 'C', ControlId::edtServer,  ControlAnchor::TopLeft},
    // No accelerator: its focus target has no effect.
    {ControlId::Label2,      "Label2",      ControlKind::Label,         {249, 42, 13, 13},  "Ko",                 -1, 0,   ControlId::edtServer,  ControlAnchor::TopLeft},
    {ControlId::GIFAnimator, "GIFAnimator", ControlKind::AnimatedImage, {13, 32, 89, 32},   "",                   -1, 0,   std::nullopt,          ControlAnchor::TopLeft},
    {ControlId::LabelLien,   "LabelLien",   ControlKind::LinkLabel,     {139, 126, 125, 13}, "www.example.com",   -1, 0,   std::nullopt,          ControlAnchor::TopLeft},
    {ControlId::edtServer,   "edtServer",   ControlKind::Edit,          {45, 6, 114, 21},   "192.168.0.3",         0, 0,   std::nullopt,          ControlAnchor::TopLeft},
    {ControlId::spnedtPort,  "spnedtPort",  ControlKind::SpinEdit,      {205, 6, 58, 22},   "80",                  1, 0,   std::nullopt,          ControlAnchor::TopLeft},
    {ControlId::Envoyer,     "Envoyer",     ControlKind::PushButton,    {9, 69, 256, 25},   "Envoyer fichier(s) HTML -> EEPROM", 3, 0, std::nullopt, ControlAnchor::TopLeft},
    {ControlId::StatusBar,   "StatusBar",   ControlKind::StatusBar,     {0, 141, 274, kStatusBarHeight}, "",      -1, 0,   std::nullopt,          ControlAnchor::BottomEdge},
    {ControlId::ComboBoxTE,  "ComboBoxTE",  ControlKind::ComboBox,      {205, 38, 44, 21},  "8",                   2, 0,   std::nullopt,          ControlAnchor::TopLeft},
}};
// clang-format on

const WindowDescription kWindow = {
    "Brelvin Web Server", 282, 194, 274, 160, 96, true, true, false, true, "MS Sans Serif", 8, 11,
};

// In field order: minimum 1, maximum 65535, design value 80, step 1.
const SpinEditDescription kPortField = {1, 65535, 80, 1};

const ComboBoxDescription kCapacityBox = {{"2", "4", "8", "16", "64", "128", "256"}, 8, 13, "8"};

// Bounds 0 to 100 and progress 0 at creation; the blue bar on white shows its percentage.
const GaugeDescription kGauge = {0, 100, 0, {0, 0, 255}, {255, 255, 255}, true};

// The first panel is 120 wide with the "Tx : " prefix; the second is 50 wide and empty.
const std::array<StatusPanelDescription, 2> kStatusPanels = {{{120, "Tx : "}, {50, ""}}};

const LinkDescription kMakerLink = {
    "www.example.com", "http://www.example.com/", {0, 0, 255}, {255, 0, 0}, true, true,
};

// Entry 1 (HTML) is preselected. Several files may be chosen, names need not exist, there is no
// read-only box, and the dialog can be resized.
const OpenDialogDescription kOpenDialog = {"HTML|*.html|TEXTE|*.txt", 1, true, false, false, true};

const LogoDescription kLogo = {5, 200, false, true};

const char* const kBoardTelnetTerminal = "dumb";

const ControlDescription& Describe(ControlId id) {
  // The first row whose id matches wins.
  for (const ControlDescription& control : kWindowControls) {
    if (control.id == id) return control;
  }
  // Every ControlId has its row; this is not reached.
  return kWindowControls[0];
}

std::array<ControlId, 4> TabOrder() {
  std::array<ControlId, 4> order{};
  for (const ControlDescription& control : kWindowControls) {
    // Rows with -1 or any order outside 0..3 are skipped. A slot that no row fills keeps the
    // value-initialised ControlId, which is edtServer. With this table the order is edtServer,
    // spnedtPort, ComboBoxTE, Envoyer.
    if (control.tabOrder >= 0 && control.tabOrder < 4) {
      order[static_cast<std::size_t>(control.tabOrder)] = control.id;
    }
  }
  return order;
}

std::optional<ControlId> AcceleratorTarget(char letter) {
  // Upper-casing lets Alt+c match Label1's 'C'. Rows whose accelerator is 0 never match, so
  // Label2's focus target is never returned.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const ControlDescription& control : kWindowControls) {
    if (control.accelerator != 0 && control.accelerator == upper) return control.focusTarget;
  }
  return std::nullopt;
}

char AcceleratorOf(std::string_view caption) {
  // The loop stops before the last character, so a trailing "&" yields 0. For example, "&&a&b"
  // skips the "&&", then returns 'B'.
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

std::string CaptionWithoutMark(std::string_view caption) {
  std::string out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // Each "&" that has a character after it is dropped and that character is kept as it is. This
    // removes every mark, not only the first; a trailing lone "&" stays.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out.push_back(caption[i]);
  }
  return out;
}

std::vector<FilterEntry> FilterEntries(std::string_view filter) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = filter.find('|', start);
    // With npos, substr takes the rest. An empty filter gives one empty part and so no entries.
    parts.push_back(filter.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::vector<FilterEntry> entries;
  // Parts pair up as name and patterns; an odd last part is left out.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) entries.push_back({parts[i], parts[i + 1]});
  return entries;
}

int ScaleForDpi(int designPixels, int dpi) {
  // lround rounds halves away from zero: 257 at 144 dpi is 385.5, which becomes 386.
  return static_cast<int>(std::lround(static_cast<double>(designPixels) * dpi / kWindow.designDpi));
}

DesignRect ScaleForDpi(const DesignRect& rect, int dpi) {
  // Edges are scaled, not sizes, so that neighbours that touch at 96 dpi still touch.
  const int left = ScaleForDpi(rect.left, dpi);
  const int top = ScaleForDpi(rect.top, dpi);
  // Gauge {8,103,257,20} at 120 dpi: left 10, right 331.25 → 331, width 321; top 128.75 → 129,
  // bottom 153.75 → 154, height 25.
  return {left, top, ScaleForDpi(rect.Right(), dpi) - left, ScaleForDpi(rect.Bottom(), dpi) - top};
}
