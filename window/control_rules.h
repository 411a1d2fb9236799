#pragma once
// The rules of the window's controls that are not drawing: how the port field reads its
// text, clamps and steps; the gauge's percentage; the error box's text; the capacity box's
// completion. Every front end applies these, and the command-line uploader reads its port
// with the same rule. No toolkit here. Texts are UTF-8.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/message_text.h"  // ErrorBoxText: the error box's full stop
#include "window/window_description.h"

// --- The port field (a spin edit) --------------------------------------------------------

// Reading the value: the text with the text-to-integer rules, not clamped; text that is not
// an integer (empty text included) reads as the lowest value.
std::int32_t SpinEditValue(std::string_view text, const SpinEditDescription& field = kPortField);
// Setting the value: clamped to the bounds.
std::int32_t SpinEditClamp(std::int64_t value, const SpinEditDescription& field = kPortField);
// The text that setting `value` shows: the clamped number in decimal.
std::string SpinEditText(std::int64_t value, const SpinEditDescription& field = kPortField);
// When the field loses the keyboard focus: the text that replaces an integer outside the
// bounds (the nearest bound); nothing when the text stays (within the bounds, or not an
// integer at all).
std::optional<std::string> SpinEditTextOnFocusLoss(std::string_view text,
                                                   const SpinEditDescription& field = kPortField);
// The up (positive `steps`) and down buttons and arrow keys: the value read as above,
// moved by `steps` times the step, clamped; the text to show.
std::string SpinEditStep(std::string_view text, int steps,
                         const SpinEditDescription& field = kPortField);

// The port that a stored PORT text gives once set into the port field: the text-to-integer
// conversion (its EConvertError for text that is not an integer), then clamped to 1..65535.
// The window's settings loading and brelvin-upload both take a stored port this way.
std::int32_t PortFromSettingsText(const std::string& text);

// --- The gauge ---------------------------------------------------------------------------

// (progress - min) * scale / (max - min), the progress first held within min..max,
// truncated toward zero; 0 when max <= min. Exact for every 64-bit value.
std::int64_t GaugeProportion(std::int64_t progress, std::int64_t min, std::int64_t max,
                             std::int64_t scale);
// The percentage the gauge shows (GaugeProportion with a scale of 100).
int GaugePercent(std::int64_t progress, std::int64_t min, std::int64_t max);
// Its text: "33%".
std::string GaugePercentText(std::int64_t progress, std::int64_t min, std::int64_t max);

// --- The capacity box --------------------------------------------------------------------

// Typing `typed` completes it to the first list item that begins with it (letters compared
// without regard to case); nothing when no item does or nothing is typed. The completed
// text is the item's; the part after `typed` is what a front end shows selected.
std::optional<std::string> CapacityCompletion(
    std::string_view typed, std::span<const std::string_view> items = kCapacityBox.items);
