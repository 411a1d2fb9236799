// The controls' rules that every front end applies: the port field, the gauge, the
// capacity box's completion, the error box's text.
#include "window/control_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/strtoint.h"

namespace {

// Text the conversion rejects reads as 1, not as an error. Accepted text keeps its value even
// outside 1..65535. '$' marks hexadecimal ("$10" is 16), leading blanks pass, and a trailing blank
// or an out-of-range number such as 2147483648 falls back to 1.
TEST(PortFieldTest, ReadingUsesTheConversionAndDoesNotClamp) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // INT32_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit an int32.
  const Case cases[] = {
      {"80", 80},   {"65536", 65536}, {"0", 0},          {"-5", -5},
      {"  23", 23}, {"$10", 16},      {"0x1F", 31},      {"", 1},
      {"abc", 1},   {"23 ", 1},       {"2147483648", 1}, {"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SpinEditValue(c.text), c.value);
  }
}

// Focus loss rewrites only text that converts to an integer outside 1..65535, clamping it to the
// nearer bound. Read as a 32-bit value, "$FFFFFFFF" is -1 and so becomes "1". Unreadable or
// in-range text gives nullopt, and the field keeps what was typed.
TEST(PortFieldTest, FocusLossReplacesOnlyIntegersOutOfRange) {
  struct Case {
    const char* text;
    std::optional<std::string> replaced;
  };
  const Case cases[] = {
      {"65536", "65535"},
      {"0", "1"},
      {"-5", "1"},
      {"99999999", "65535"},
      {"$FFFFFFFF", "1"},
      {"1", std::nullopt},
      {"65535", std::nullopt},
      {"80", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"8 0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SpinEditTextOnFocusLoss(c.text), c.replaced);
  }
}

// Setting clamps any int64 to 1..65535 before it is shown. A step reads the text first (unreadable
// as 1), then moves and clamps: "abc" + 1 is 2, "70000" - 1 is 69999 shown as 65535, and "-3" + 1
// is -2 shown as 1.
TEST(PortFieldTest, SettingClampsAndStepsStayWithinTheBounds) {
  struct Case {
    std::int64_t value;
    const char* shown;
  };
  const Case set[] = {{80, "80"},
                      {0, "1"},
                      {-1, "1"},
                      {65536, "65535"},
                      {std::numeric_limits<std::int64_t>::min(), "1"}};
  for (const Case& c : set) EXPECT_EQ(SpinEditText(c.value), c.shown) << c.value;

  struct Step {
    const char* text;
    int steps;
    const char* shown;
  };
  const Step steps[] = {
      {"80", 1, "81"}, {"80", -1, "79"}, {"65535", 1, "65535"},  {"1", -1, "1"},
      {"abc", 1, "2"}, {"", -1, "1"},    {"70000", -1, "65535"}, {"-3", 1, "1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.text) + " by " + std::to_string(s.steps));
    EXPECT_EQ(SpinEditStep(s.text, s.steps), s.shown);
  }
}

// Unlike SpinEditValue, a stored port that does not convert throws EConvertError instead of
// reading as 1. A readable one is clamped to 1..65535, and "$50" is hex for 80.
TEST(PortFieldTest, AStoredPortIsConvertedThenClamped) {
  struct Case {
    const char* text;
    std::int32_t port;
  };
  const Case cases[] = {{"80", 80},       {"0", 1},    {"-1", 1},
                        {"65536", 65535}, {" 23", 23}, {"$50", 80}};
  for (const Case& c : cases) EXPECT_EQ(PortFromSettingsText(c.text), c.port) << c.text;
  for (const char* bad : {"abc", "", "80 "}) {
    SCOPED_TRACE(bad);
    // ADD_FAILURE only runs when no exception left the call.
    try {
      PortFromSettingsText(bad);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // The message quotes the text and has no final full stop; ErrorBoxText adds it when shown.
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(bad) + "' n'est pas une valeur entière correcte");
    }
  }
}

TEST(GaugeRuleTest, PercentageTruncatesTowardZeroAndHoldsTheProgressInItsBounds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t progress, min, max;
    int percent;
  };
  const Case cases[] = {
      {0, 0, 100, 0},   {1, 0, 3, 33},           {2, 0, 3, 66},       {3, 0, 3, 100},
      {5, 0, 3, 100},   {-1, 0, 3, 0},           {7, 7, 7, 0},        {5, 10, 0, 0},
      {15, 10, 20, 50}, {kMax - 1, 0, kMax, 99}, {0, kMin, kMax, 50}, {kMax, kMin, kMax, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.progress) + " in " + std::to_string(c.min) + ".." +
                 std::to_string(c.max));
    EXPECT_EQ(GaugePercent(c.progress, c.min, c.max), c.percent);
  }
  // The text form is the same percentage followed by '%'.
  EXPECT_EQ(GaugePercentText(1, 0, 3), "33%");
  // The bar's width: the same proportion over the pixels.
  EXPECT_EQ(GaugeProportion(1, 0, 3, 255), 85);
  // With no pixels the bar has no width, whatever the progress.
  EXPECT_EQ(GaugeProportion(1, 0, 3, 0), 0);
}

// The shown results mean 16 comes before 128 and 2 before 256 among the items, and that no item
// begins with "32". Empty text completes to nothing rather than to the first item.
TEST(CapacityCompletionTest, CompletesToTheFirstItemThatBeginsWithTheText) {
  struct Case {
    const char* typed;
    std::optional<std::string> completed;
  };
  const Case cases[] = {
      {"1", "16"},          {"12", "128"},
      {"2", "2"},           {"25", "256"},
      {"6", "64"},          {"8", "8"},
      {"32", std::nullopt}, {"x", std::nullopt},
      {"", std::nullopt},   {"2566", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(CapacityCompletion(c.typed), c.completed);
  }
  const std::string_view words[] = {"Alpha", "beta"};
  // With a given list, matching ignores case, but the item comes back in its own case.
  EXPECT_EQ(CapacityCompletion("B", words), "beta");
  EXPECT_EQ(CapacityCompletion("al", words), "Alpha");
}

// ErrorBoxText adds '.' unless the text is empty or its last byte sorts at or before '.' (0x2E).
// So '\r' (0x0D), ' ', '!', ')', ',' and '-' all stop it, while '/', digits and letters do not.
TEST(ErrorBoxRuleTest, FullStopUnlessEmptyOrEndingAtOrBeforeADot) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Connection refused", "Connection refused."},
      {"Already connected.", "Already connected."},
      {"Attention !", "Attention !"},
      {"(voir ci-dessus)", "(voir ci-dessus)"},
      {"a,", "a,"},
      {"a-", "a-"},
      {"a ", "a "},
      {"a\r", "a\r"},
      {"Socket Error # 10061\r\nConnection refused", "Socket Error # 10061\r\nConnection refused."},
      {"fin/", "fin/."},  // '/' (0x2F) sorts after '.'
      {"0", "0."},
      {"'abc' n'est pas une valeur entière correcte",
       "'abc' n'est pas une valeur entière correcte."},
      {"capacité", "capacité."},  // a letter beyond ASCII sorts after '.'
      {"«x»", "«x»."},
  };
  // The message with the full stop added is how the conversion error from PortFromSettingsText
  // reaches the user, as the 'abc' case shows.
  for (const auto& [message, shown] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(ErrorBoxText(message), shown);
  }
}

}  // namespace
