/*
 * Checks how a stored font name becomes a family to show, how the font picker's rows are put
 * together, and which preferences a typography reset touches. The family lists are fixed here, so
 * the results don't depend on the fonts of the computer running the tests.
 */
#include "Quorl/Settings/TypographySettings.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The first list holds all installed families; the other two split it into monospaced and the
// rest, which become separate groups in the picker.
const FontFamilyLists families{{"DejaVu Sans", "DejaVu Sans Mono", "Noto Serif"},
                               {"DejaVu Sans Mono"},
                               {"DejaVu Sans", "Noto Serif"}};

TEST(TypographySettingsTest, StoredNamesResolveToFamilies) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  // A stored name may be a PostScript-style one: "DejaVuSansMono-Bold" finds "DejaVu Sans Mono"
  // despite the missing spaces and the style suffix. With no installed match the name comes back
  // whole, so "Menlo-Regular" is not cut to "Menlo".
  for (const Case& c :
       {Case{"System", "System"}, Case{"System Mono", "System Mono"},
        Case{"Noto Serif", "Noto Serif"}, Case{"DejaVuSansMono-Bold", "DejaVu Sans Mono"},
        Case{"NotoSerif-Regular", "Noto Serif"}, Case{"Menlo", "Menlo"},
        Case{"Menlo-Regular", "Menlo-Regular"}}) {
    EXPECT_EQ(resolvedFamily(c.stored, families.installed), c.shown) << c.stored;
  }
}

TEST(TypographySettingsTest, PickerListsBuiltInsThenMonospacedThenOthers) {
  // The empty items separate the groups and count as rows.
  const std::vector<FontPickerItem> expected{{"System", "System"},
                                             {"System Mono", "System Mono"},
                                             {},
                                             {"DejaVu Sans Mono", "DejaVu Sans Mono"},
                                             {},
                                             {"DejaVu Sans", "DejaVu Sans"},
                                             {"Noto Serif", "Noto Serif"}};
  EXPECT_EQ(fontPickerItems("System", families), expected);
  EXPECT_EQ(fontPickerItems("Noto Serif", families), expected);
  // A family missing here stays listed, first, and selectable.
  std::vector<FontPickerItem> missing = fontPickerItems("Menlo", families);
  // One row more than the usual seven. The stored value stays plain "Menlo"; only its label says
  // that it is missing.
  ASSERT_EQ(missing.size(), expected.size() + 1);
  EXPECT_EQ(missing[0], (FontPickerItem{"Menlo", "Menlo (not installed)"}));
}

TEST(TypographySettingsTest, ResetRestoresOnlyTheEightTypographyFields) {
  Preferences changed;
  changed.family = "Noto Serif";
  changed.uiFamily = "DejaVu Sans";
  changed.codeFamily = "DejaVu Sans Mono";
  changed.uiSize = 17;
  changed.fontSize = 20;
  changed.lineHeight = 1.8;
  changed.limitReadingWidth = false;
  changed.columns = 120;
  changed.darkTheme = "nord";
  changed.appearance = ThemeAppearance::dark;
  changed.inspectorWidth = 300;
  // Starts from the defaults and takes over just the three values outside typography, so comparing
  // whole structs also catches a reset that goes too far.
  Preferences expected;
  expected.darkTheme = "nord";
  expected.appearance = ThemeAppearance::dark;
  expected.inspectorWidth = 300;
  EXPECT_EQ(resetTypography(changed), expected);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
