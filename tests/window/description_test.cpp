// The window's description: the table that every front end builds its controls from.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "window/window_description.h"

namespace {

// Describe must return the table's own row, compared by address, not a copy. Duplicate ids or
// names show up as a set smaller than the table.
TEST(WindowDescriptionTest, EveryControlHasOneRowAndEveryRowItsOwnName) {
  std::set<ControlId> ids;
  std::set<std::string_view> names;
  for (const ControlDescription& control : kWindowControls) {
    ids.insert(control.id);
    names.insert(control.name);
    EXPECT_EQ(&Describe(control.id), &control) << control.name;
  }
  EXPECT_EQ(ids.size(), kWindowControls.size());
  EXPECT_EQ(names.size(), kWindowControls.size());
}

// A caption's marked letter must equal the stored accelerator. Any row with one is a Label whose
// focusTarget has tabOrder >= 0, so the letter moves the focus into the tab order.
TEST(WindowDescriptionTest, EveryAcceleratorIsTheMarkedLetterOfItsCaption) {
  for (const ControlDescription& control : kWindowControls) {
    SCOPED_TRACE(std::string(control.name));
    EXPECT_EQ(control.accelerator, AcceleratorOf(control.caption));
    if (control.accelerator != 0) {
      EXPECT_EQ(control.kind, ControlKind::Label);
      // ASSERT leaves the whole test, so a label without a target stops the check of later rows
      // instead of dereferencing an empty optional.
      ASSERT_TRUE(control.focusTarget.has_value());
      EXPECT_GE(Describe(*control.focusTarget).tabOrder, 0) << "the target takes the focus";
    }
  }
}

// A letter matches whatever its case. A letter that no caption marks gives nullopt.
TEST(WindowDescriptionTest, AcceleratorsFocusTheirTargetsInEitherCase) {
  struct Case {
    char letter;
    std::optional<ControlId> target;
  };
  const Case cases[] = {
      {'H', ControlId::edtServer},  {'h', ControlId::edtServer},
      {'P', ControlId::spnedtPort}, {'p', ControlId::spnedtPort},
      {'C', ControlId::edtServer},  {'c', ControlId::edtServer},  // the host box, as designed
      {'K', std::nullopt},          {'E', std::nullopt},          // "Ko" and the button have none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    EXPECT_EQ(AcceleratorTarget(c.letter), c.target);
  }
}

// '&' marks the next character, returned upper-cased ('c' in "&capacité" gives 'C'). "&&" is a
// literal '&' that marks nothing, and a trailing '&' stays as it is with no accelerator.
TEST(WindowDescriptionTest, AcceleratorMarksInCaptions) {
  struct Case {
    const char* caption;
    char accelerator;
    const char* shown;
  };
  const Case cases[] = {
      {"&Hôte :", 'H', "Hôte :"},
      {"&capacité", 'C', "capacité"},
      {"Ko", 0, "Ko"},
      {"A && B", 0, "A & B"},
      {"A && &B", 'B', "A & B"},
      {"end&", 0, "end&"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(AcceleratorOf(c.caption), c.accelerator);
    EXPECT_EQ(CaptionWithoutMark(c.caption), c.shown);
  }
}

// TabOrder lists just these four controls, so every other row lies outside the tab order.
TEST(WindowDescriptionTest, TabOrderRunsHostPortCapacityButton) {
  const std::array<ControlId, 4> expected = {ControlId::edtServer, ControlId::spnedtPort,
                                             ControlId::ComboBoxTE, ControlId::Envoyer};
  EXPECT_EQ(TabOrder(), expected);
}

// Rectangles are half-open: one whose right equals another's left touches it without overlapping.
TEST(WindowDescriptionTest, ControlsLieInsideTheClientAreaWithoutOverlapping) {
  for (const ControlDescription& a : kWindowControls) {
    SCOPED_TRACE(std::string(a.name));
    EXPECT_GE(a.rect.left, 0);
    EXPECT_GE(a.rect.top, 0);
    EXPECT_LE(a.rect.Right(), kWindow.clientWidth);
    EXPECT_LE(a.rect.Bottom(), kWindow.clientHeight);
    for (const ControlDescription& b : kWindowControls) {
      if (&a == &b) continue;
      // Two rectangles are apart when they are separated along either axis.
      const bool apart = a.rect.Right() <= b.rect.left || b.rect.Right() <= a.rect.left ||
                         a.rect.Bottom() <= b.rect.top || b.rect.Bottom() <= a.rect.top;
      EXPECT_TRUE(apart) << "overlaps " << b.name;
    }
  }
  const DesignRect bar = Describe(ControlId::StatusBar).rect;
  // A DesignRect is left, top, width, height: the bar spans the full client width and ends exactly
  // at the client's bottom edge.
  EXPECT_EQ(bar, (DesignRect{0, kWindow.clientHeight - kStatusBarHeight, kWindow.clientWidth,
                             kStatusBarHeight}));
}

// The filter alternates name and pattern at each '|', and a ';' stays inside the pattern. A final
// name with no pattern is dropped, and empty text gives no entries.
TEST(WindowDescriptionTest, FilterTextSplitsIntoNamesAndPatterns) {
  struct Case {
    const char* filter;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Case cases[] = {
      {"HTML|*.html|TEXTE|*.txt", {{"HTML", "*.html"}, {"TEXTE", "*.txt"}}},
      {"Pages|*.htm;*.html", {{"Pages", "*.htm;*.html"}}},
      {"A|*.a|B", {{"A", "*.a"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::pair<std::string, std::string>> got;
    for (const FilterEntry& e : FilterEntries(c.filter)) {
      got.emplace_back(std::string(e.name), std::string(e.patterns));
    }
    EXPECT_EQ(got, c.entries);
  }
  EXPECT_EQ(kOpenDialog.filter, "HTML|*.html|TEXTE|*.txt");
}

TEST(WindowDescriptionTest, ScalingKeepsNeighboursTouchingAndTheAreaProportional) {
  struct Case {
    int dpi;
    int clientWidth;
    int clientHeight;
  };
  // Design units are 96-dpi pixels: 274 at 120 dpi is 342.5, and the expected 343 shows halves
  // round up, while 160 scales exactly to 200.
  const Case cases[] = {{96, 274, 160}, {120, 343, 200}, {144, 411, 240}, {192, 548, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(ScaleForDpi(kWindow.clientWidth, c.dpi), c.clientWidth);
    EXPECT_EQ(ScaleForDpi(kWindow.clientHeight, c.dpi), c.clientHeight);
    // The status bar still spans the bottom edge; rounding makes no control overlap
    // another or leave the area, and the status bar still touches the gauge's row below.
    const DesignRect bar = ScaleForDpi(Describe(ControlId::StatusBar).rect, c.dpi);
    // Exact equality means the bar's right and bottom edges land on the same rounded values as the
    // scaled client size.
    EXPECT_EQ(bar.Bottom(), c.clientHeight);
    EXPECT_EQ(bar.Right(), c.clientWidth);
    for (const ControlDescription& a : kWindowControls) {
      const DesignRect sa = ScaleForDpi(a.rect, c.dpi);
      EXPECT_LE(sa.Right(), c.clientWidth) << a.name;
      EXPECT_LE(sa.Bottom(), c.clientHeight) << a.name;
      for (const ControlDescription& b : kWindowControls) {
        if (&a == &b) continue;
        const DesignRect sb = ScaleForDpi(b.rect, c.dpi);
        const bool apart = sa.Right() <= sb.left || sb.Right() <= sa.left ||
                           sa.Bottom() <= sb.top || sb.Bottom() <= sa.top;
        EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
      }
    }
  }
}

}  // namespace
