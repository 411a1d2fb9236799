/*
 * The rules here are layered: the port's spin-edit functions all read text through TryStrToInt and
 * pass results through SpinEditClamp, so stepping, focus loss and settings loading all end at the
 * same bounds. The gauge's percentage is computed in 128-bit integers so that any 64-bit range
 * divides exactly. Capacity completion is a case-insensitive prefix search over the item list.
 */
#include "window/control_rules.h"

#include <algorithm>
#include <cctype>

#include "platform/text/strtoint.h"

std::int32_t SpinEditValue(std::string_view text, const SpinEditDescription& field) {
  std::int32_t value = 0;
  if (TryStrToInt(std::string(text), value)) return value;
  return field.minValue;
}

std::int32_t SpinEditClamp(std::int64_t value, const SpinEditDescription& field) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, field.minValue, field.maxValue));
}

std::string SpinEditText(std::int64_t value, const SpinEditDescription& field) {
  return std::to_string(SpinEditClamp(value, field));
}

// "70000" becomes "65535"; "abc" and "80" both give nothing, so the field keeps its text.
std::optional<std::string> SpinEditTextOnFocusLoss(std::string_view text,
                                                   const SpinEditDescription& field) {
  std::int32_t value = 0;
  if (!TryStrToInt(std::string(text), value)) return std::nullopt;
  if (value >= field.minValue && value <= field.maxValue) return std::nullopt;
  return SpinEditText(value, field);
}

// The sum is built in 64 bits so that a large step count cannot overflow before clamping: "65535"
// stepped up once gives 65536, which is shown as "65535".
std::string SpinEditStep(std::string_view text, int steps, const SpinEditDescription& field) {
  const std::int64_t moved = static_cast<std::int64_t>(SpinEditValue(text, field)) +
                             static_cast<std::int64_t>(steps) * field.step;
  return SpinEditText(moved, field);
}

// The clamp applies after a successful conversion: "70000" gives 65535 and "0" gives 1.
std::int32_t PortFromSettingsText(const std::string& text) {
  return SpinEditClamp(StrToInt(text), kPortField);
}

// __extension__ keeps GCC and Clang from warning about the non-standard 128-bit type under
// pedantic settings.
__extension__ typedef unsigned __int128 GaugeWide;

std::int64_t GaugeProportion(std::int64_t progress, std::int64_t min, std::int64_t max,
                             std::int64_t scale) {
  // An empty or inverted range would divide by zero below, so it reads as 0%.
  if (max <= min || scale <= 0) return 0;
  progress = std::clamp(progress, min, max);
  // Differences of two 64-bit values fit an unsigned 64-bit number; their product with the
  // scale fits 128 bits.
  const auto done = static_cast<std::uint64_t>(progress) - static_cast<std::uint64_t>(min);
  const auto range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  const GaugeWide product = static_cast<GaugeWide>(done) * static_cast<std::uint64_t>(scale);
  // done never exceeds range, so the quotient is at most scale and fits back into 64 bits:
  // progress 1 of 0..3 at scale 100 gives 100 / 3 = 33.
  return static_cast<std::int64_t>(product / range);
}

int GaugePercent(std::int64_t progress, std::int64_t min, std::int64_t max) {
  return static_cast<int>(GaugeProportion(progress, min, max, 100));
}

std::string GaugePercentText(std::int64_t progress, std::int64_t min, std::int64_t max) {
  return std::to_string(GaugePercent(progress, min, max)) + "%";
}

namespace {
// Bytes are folded one at a time with std::tolower, so characters encoded as several UTF-8 bytes
// are compared byte by byte.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}
}  // namespace

// The first match in list order wins: typing "1" gives "16", never "128".
std::optional<std::string> CapacityCompletion(std::string_view typed,
                                              std::span<const std::string_view> items) {
  if (typed.empty()) return std::nullopt;
  for (std::string_view item : items) {
    if (StartsWithIgnoringCase(item, typed)) return std::string(item);
  }
  return std::nullopt;
}
