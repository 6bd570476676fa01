/*
 * Checks how a map of named colours, or the JSON text of one, becomes a theme. A terminal scheme
 * gives background and foreground, from which the light or dark base is chosen and against which
 * the accent is made readable. A role map gives ground and text, and its colours are taken over
 * unchanged. The hint passed by the caller supplies the id, and also the name if the scheme has
 * none.
 */
#include "QuorlCore/Rendering/ThemeImport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ThemeImport::ColorMap;

RGB hex(std::string_view text) {
  // Dereferenced without a test, so pass only text that RGB::fromText accepts.
  return *RGB::fromText(text);
}

TEST(ThemeImportTest, BackgroundAndForegroundDecideTheBaseOrRefuse) {
  struct Case {
    ColorMap colors;
    // Empty means that the conversion must succeed; dark is compared only then.
    std::string error;
    bool dark;
  };
  for (const Case& c : {
           Case{{{"background", "#000000"}, {"foreground", "#111111"}},
                "The background and foreground are too similar.",
                false},
           Case{{{"background", "#000000"}},
                "The theme needs a background and foreground in hex.",
                false},
           Case{{{"background", "black"}, {"foreground", "#fff"}},
                "The theme needs a background and foreground in hex.",
                false},
           Case{{{"background", "#000000"}, {"foreground", "#ffffff"}}, "", true},
           Case{{{"background", "#ffffff"}, {"foreground", "#000000"}}, "", false},
       }) {
    SCOPED_TRACE(c.error);
    if (!c.error.empty()) {
      try {
        (void)ThemeImport::theme(c.colors, "x", "X");
        ADD_FAILURE() << "converted";
      } catch (const AppError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
      continue;
    }
    const Theme theme = ThemeImport::theme(c.colors, "x", "X");
    EXPECT_EQ(theme.dark, c.dark);
    const Theme& base = c.dark ? Theme::slate() : Theme::linen();
    // A terminal scheme takes the optional roles of its base as they are.
    EXPECT_EQ(theme.well, base.well);
    EXPECT_EQ(theme.id, "x");
  }
}

TEST(ThemeImportTest, TerminalAccentsAreMadeReadableAndRoleMapsAreTakenAsTheyAre) {
  const Theme magenta = ThemeImport::theme(
      {{"background", "#000000"}, {"foreground", "#ffffff"}, {"magenta", "#ff00ff"}}, "m", "M");
  // Magenta on black has a contrast of about 6.7, above the 3.0 required, so it stays as it is.
  EXPECT_EQ(magenta.accent, hex("#ff00ff"));

  // Dark blue on black reads badly: moved a fifth toward white until it contrasts 3.0.
  const Theme dim = ThemeImport::theme(
      {{"background", "#000000"}, {"foreground", "#ffffff"}, {"purple", "#000040"}}, "d", "D");
  // The given #000040 reaches only about 1.07 on black.
  EXPECT_GE(dim.accent.contrast(hex("#000000")), 3.0);
  // The encoded text is "#rrggbb" within quotes, and substr(1, 7) cuts them off. Equality after
  // this round trip shows that the mixed accent was rounded to whole 8-bit channels.
  EXPECT_EQ(dim.accent, hex(encodeJSON(dim.accent).substr(1, 7)));

  const Theme roles = ThemeImport::theme(
      {{"ground", "#202020"}, {"text", "#e0e0e0"}, {"accent", "#000001"}, {"well", "#303030"}}, "r",
      "R");
  // Nearly black on a dark ground, yet kept: role maps get no contrast correction.
  EXPECT_EQ(roles.accent, hex("#000001"));
  EXPECT_EQ(roles.well, hex("#303030"));
  EXPECT_FALSE(roles.panel);
  EXPECT_EQ(roles.second, Theme::slate().second);
}

TEST(ThemeImportTest, TheHintNamesTheIdAndTheSchemeItsName) {
  const ColorMap plain{{"background", "#000000"}, {"foreground", "#ffffff"}};
  ColorMap named = plain;
  named["name"] = "Ocean";
  EXPECT_EQ(ThemeImport::theme(plain, "My Theme").name, "My Theme");
  EXPECT_EQ(ThemeImport::theme(plain, "My Theme").id, "my-theme");
  EXPECT_EQ(ThemeImport::theme(named, "My Theme").name, "Ocean");
  EXPECT_EQ(ThemeImport::theme(named, "My Theme").id, "my-theme");
  EXPECT_EQ(ThemeImport::theme(named, "").id, "ocean");
  EXPECT_EQ(ThemeImport::theme(plain, "").id, "theme");
  // The hint holds nothing a slug could keep; the id is then the hint itself and not "theme",
  // which is for an empty hint.
  EXPECT_EQ(ThemeImport::theme(plain, "··").id, "··");

  EXPECT_EQ(ThemeImport::slug("Harbor Night 2"), "harbor-night-2");
  // Runs of other characters become one hyphen, with none left at either end, and accented letters
  // count as such characters.
  EXPECT_EQ(ThemeImport::slug("  --Écume/ÄB "), "cume-b");
  EXPECT_EQ(ThemeImport::slug("—"), "");

  EXPECT_EQ(
      ThemeImport::themeFromJSON(R"({"background":"#000000","foreground":"#ffffff","x":1})", "File")
          .id,
      "file");
  // Valid JSON, but an array and not an object of colours.
  EXPECT_THROW((void)ThemeImport::themeFromJSON("[1]", "File"), AppError);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
