/*
 * Checks the text of the stylesheet made from the preferences, down to single characters. The
 * sheet is put together from helpers that write colours, font families and numbers, and the later
 * tests take these one by one. The first test compares a whole sheet and takes its colour lists
 * from the same helper, so their inner form is settled by the test of the colours.
 */
#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/Stylesheet.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(StylesheetTest, TheDefaultsGiveLightColoursAndTheDarkOnesBehindTheQuery) {
  const Palette stock = Appearance::palette(Preferences{});
  const std::string expected =
      ":root {\n"
      "  --prose: -apple-system, system-ui, sans-serif; --ui: -apple-system, system-ui, "
      "sans-serif; --mono: ui-monospace, SFMono-Regular, Menlo, monospace;\n"
      "  --type: 14.0px; --ui-size: 13.0px; --leading: 1.5;\n"
      "  --code-scale: 0.92;\n"
      "  --measure: 668.0px; --inspector: 260.0px;\n"
      "  " +
      Appearance::cssColors(false, stock) + "\n}\n@media (prefers-color-scheme: dark) { :root { " +
      Appearance::cssColors(true, stock) + " } }";
  // The reading width goes in as 640 and comes out as a measure of 640 + 28 = 668.
  EXPECT_EQ(Appearance::stylesheet(Preferences{}, 640), expected);
}

TEST(StylesheetTest, AForcedAppearanceHasOneRuleAndTheMeasureFollowsTheLimit) {
  struct Case {
    ThemeAppearance appearance;
    std::string_view scheme;
  };
  for (const Case& c : {Case{ThemeAppearance::light, "color-scheme: light;"},
                        Case{ThemeAppearance::dark, "color-scheme: dark;"}}) {
    Preferences p;
    p.appearance = c.appearance;
    // Without the limit the measure is 100% and the 640 passed below has no effect.
    p.limitReadingWidth = false;
    p.codeFamily = p.family;
    p.fontSize = 15.5;
    const std::string css = Appearance::stylesheet(p, 640);
    SCOPED_TRACE(css);
    EXPECT_EQ(css.find("@media"), std::string::npos);
    // The scheme and the colours share one line, so the first role follows the semicolon directly.
    EXPECT_NE(css.find("\n  " + std::string(c.scheme) + "--paper:#"), std::string::npos);
    EXPECT_NE(css.find("--measure: 100%;"), std::string::npos);
    EXPECT_NE(css.find("--code-scale: 1.0;"), std::string::npos);
    EXPECT_NE(css.find("--type: 15.5px;"), std::string::npos);
    EXPECT_FALSE(css.ends_with("\n"));
  }
}

TEST(StylesheetTest, ColoursAreSixLowercaseDigitsInTheirOrderWithoutRaised) {
  Palette palette;
  // 0.5 × 255 = 127.5 rounds up to 128, or 80 in hex. Each role gets a colour, raised too, so its
  // absence from the output is a choice of the writer.
  palette.colors.fill(DynamicColor{.light = RGB{1, 0, 0.5}, .dark = RGB{0, 0, 0}});
  std::string expected = "color-scheme: light;";
  for (const char* role : {"paper", "ink", "well", "panel", "rule", "hover", "selection", "quote",
                           "secondary", "tertiary", "accent", "second", "trouble", "addition"}) {
    expected += std::string("--") + role + ":#ff0080;";
  }
  EXPECT_EQ(Appearance::cssColors(false, palette), expected);
  EXPECT_NE(Appearance::cssColors(true, palette).find("--paper:#000000;--ink"), std::string::npos);
}

TEST(StylesheetTest, FamiliesAreEscapedScalarByScalar) {
  // Each escape ends in a space, without which a following letter or digit could be read as part
  // of the hex number.
  EXPECT_EQ(Appearance::cssEscaped("Avenir"), "\\41 \\76 \\65 \\6e \\69 \\72 ");
  // The quote and the backslash become 22 and 5c and cannot end the string early. The emoji is one
  // scalar, 1f600, and not four UTF-8 bytes.
  EXPECT_EQ(Appearance::cssFontStack("a\"\\é😀"),
            "\"\\61 \\22 \\5c \\e9 \\1f600 \", ui-monospace, monospace");
  EXPECT_EQ(Appearance::cssFontStack(""), "\"\", ui-monospace, monospace");
  // This name stands for a list of system fonts, so it is written out unquoted and unescaped.
  EXPECT_EQ(Appearance::cssFontStack("System Mono"),
            "ui-monospace, SFMono-Regular, Menlo, monospace");
}

TEST(StylesheetTest, NumbersAreShortestWithAFractionalPart) {
  EXPECT_EQ(Appearance::cssNumber(14), "14.0");
  EXPECT_EQ(Appearance::cssNumber(0.92), "0.92");
  EXPECT_EQ(Appearance::cssNumber(668), "668.0");
  // The sum is not the double nearest to 0.3, so all 17 digits are needed to read the same value
  // back.
  EXPECT_EQ(Appearance::cssNumber(0.1 + 0.2), "0.30000000000000004");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
