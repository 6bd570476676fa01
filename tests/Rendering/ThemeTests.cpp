/*
 * Checks colours, themes, the appearance mode and the reading style, mainly through their JSON
 * forms and the limits applied when reading them. A colour holds three channels from 0 to 1 and is
 * written as lower-case #rrggbb, and themes are built from such colours with some optional shades.
 * The contrast arithmetic tested here follows the sRGB luminance formula. The last theme test
 * covers the list offered for each appearance, in which imported themes are merged with the
 * built-in ones and sorted by name.
 */
#include "QuorlCore/Rendering/Theme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::HasSubstr;

TEST(RGBTest, TextForms) {
  // Three digits are doubled one by one, so abc becomes aabbcc. The # is optional, letter case
  // does not matter, and blanks around the text are ignored.
  for (const char* text : {"#abc", "abc", " #AbC\n", "#aabbcc", "AABBCC"}) {
    auto color = RGB::fromText(text);
    ASSERT_TRUE(color) << text;
    EXPECT_EQ(color->hex(), 0xaabbccu) << text;
    EXPECT_EQ(encodeJSON(*color), "\"#aabbcc\"");
  }
  // Refused are lengths other than three or six digits, a second #, and characters that are not
  // hex digits.
  for (const char* text : {"#12345", "#1234567", "##abcdef", "12345g", "", "#", "#ab", "red"}) {
    EXPECT_FALSE(RGB::fromText(text)) << text;
  }
  EXPECT_FALSE(RGB::fromText(std::nullopt));
}

TEST(RGBTest, HexValues) {
  EXPECT_EQ(encodeJSON(RGB::fromHex(0x0a)), "\"#00000a\"");
  // Bits above the lowest 24 are ignored, so an alpha byte makes no difference.
  EXPECT_EQ(RGB::fromHex(0xff123456), RGB::fromHex(0x123456));
  EXPECT_EQ(RGB::fromHex(0x123456).r, 0x12 / 255.0);
  // 0.5 * 255 is 127.5 and rounds up to 128, which is 0x80.
  EXPECT_EQ((RGB{0.5, 0.5, 0.5}.hex()), 0x808080u);
  // Channels outside 0 to 1 are limited when written: -0.2 gives 00 and 1.7 gives ff.
  EXPECT_EQ((RGB{-0.2, 1.7, 0}.hex()), 0x00ff00u);
  EXPECT_EQ(decodeJSON<RGB>("\"#ABCDEF\"").hex(), 0xabcdefu);
}

TEST(RGBTest, DecodingRefusesWhatIsNotAColour) {
  try {
    decodeJSON<RGB>("\"red\"");
    ADD_FAILURE();
  } catch (const JSONError& e) {
    EXPECT_EQ(e.message(), "A color is written #rrggbb.");
  }
  // The number equals 0xff0000, but a colour has to be a string.
  EXPECT_THROW(decodeJSON<RGB>("16711680"), JSONError);
}

TEST(ThemeTest, JSONFormLeavesAbsentShadesOut) {
  // The keys stand in the order the encoder writes them, because the output is compared as text
  // below.
  const std::string required =
      R"("id":"mine","name":"Mine","dark":true,"ground":"#101010","text":"#f0f0f0",)"
      R"("accent":"#123456","second":"#abcdef","trouble":"#ff0000","addition":"#00ff00")";
  Theme theme = decodeJSON<Theme>("{" + required + R"(,"extra":1,"rule":"#333"})");
  EXPECT_FALSE(theme.well);
  ASSERT_TRUE(theme.rule);
  EXPECT_EQ(theme.rule->hex(), 0x333333u);
  // The unknown key is dropped, "#333" is written out in full, and shades that were not given get
  // no key.
  EXPECT_EQ(encodeJSON(theme), "{" + required + R"(,"rule":"#333333"})");
  EXPECT_EQ(decodeJSON<Theme>(encodeJSON(theme)), theme);

  try {
    decodeJSON<Theme>(R"({"id":"x","name":"X","dark":false,"ground":"red","text":"#000",)"
                      R"("accent":"#000","second":"#000","trouble":"#000","addition":"#000"})");
    ADD_FAILURE();
  } catch (const JSONError& e) {
    EXPECT_EQ(e.message(), "A color is written #rrggbb.");
    // The error also names the member in which the bad colour was found.
    EXPECT_EQ(e.path(), "ground");
  }
  EXPECT_THROW(decodeJSON<Theme>(R"({"id":"x","name":"X","dark":false})"), JSONError);
}

TEST(RGBTest, LuminanceContrastAndMixing) {
  const RGB white = RGB::fromHex(0xffffff), black = RGB::fromHex(0);
  EXPECT_EQ(white.luminance(), 1);
  EXPECT_EQ(black.luminance(), 0);
  // (1 + 0.05) / (0 + 0.05) = 21, the greatest contrast there is; the order of the two colours
  // does not matter.
  EXPECT_DOUBLE_EQ(white.contrast(black), 21);
  EXPECT_DOUBLE_EQ(black.contrast(white), 21);
  const RGB accent = RGB::fromHex(0x6e468a);
  EXPECT_DOUBLE_EQ(accent.contrast(accent), 1);
  // Both sides of the linear segment's edge, and a mid grey (sRGB 0.5 ≈ 0.214 linear).
  EXPECT_NEAR((RGB{0.04045, 0.04045, 0.04045}.luminance()), 0.04045 / 12.92, 1e-15);
  EXPECT_NEAR((RGB{0.5, 0.5, 0.5}.luminance()), 0.21404114, 1e-8);
  EXPECT_NEAR((RGB{1, 0, 0}.luminance()), 0.2126, 1e-15);
  EXPECT_NEAR(RGB::fromHex(0x767676).contrast(white), 4.54, 0.005);

  // Mixing works on the stored channel values and not on linear light, so halfway from black to
  // white is exactly 0.5.
  const RGB half = black.mixed(white, 0.5);
  EXPECT_EQ(half, (RGB{0.5, 0.5, 0.5}));
  EXPECT_EQ(half.hex(), 0x808080u);
  // Exact equality at 0 and 1: the ends of a mix bring in no rounding error.
  EXPECT_EQ(accent.mixed(white, 0), accent);
  EXPECT_EQ(accent.mixed(white, 1), white);
}

std::vector<std::string> names(const std::vector<Theme>& themes) {
  std::vector<std::string> result;
  for (const Theme& theme : themes) result.push_back(theme.name);
  return result;
}

TEST(ThemeTest, BuiltInThemes) {
  const auto& bundled = Theme::bundled();
  ASSERT_EQ(bundled.size(), 10u);
  EXPECT_EQ(bundled[0].id, "bone");
  EXPECT_EQ(bundled[0].ground.hex(), 0xf6f4f1u);
  EXPECT_EQ(bundled[0].addition.hex(), 0x1b6c36u);
  for (std::size_t i = 0; i < bundled.size(); ++i) {
    // The five light themes come first, then the five dark ones.
    EXPECT_EQ(bundled[i].dark, i >= 5) << bundled[i].id;
    EXPECT_FALSE(bundled[i].well || bundled[i].panel || bundled[i].tertiary) << bundled[i].id;
    EXPECT_EQ(decodeJSON<Theme>(encodeJSON(bundled[i])), bundled[i]);
  }
  // Linen has an empty id and is not among the choices; an empty light choice resolves to it.
  EXPECT_EQ(Theme::linen().id, "");
  EXPECT_EQ(Theme::linen().accent.hex(), 0x86581du);
  EXPECT_EQ(Theme::slate().id, "slate");
  EXPECT_EQ(Theme::slateSandSoftGround().accent.hex(), 0xe7bc87u);
  EXPECT_EQ(Theme::stock(true), Theme::rosePineMoon());
  EXPECT_EQ(Theme::rosePineMoon().ground.hex(), 0x232136u);
  EXPECT_EQ(Theme::stock(false), Theme::linen());
  // The steps run from the ground at 0 to the text at 1.
  EXPECT_EQ(Theme::linen().step(0), Theme::linen().ground);
  EXPECT_EQ(Theme::linen().step(1), Theme::linen().text);
}

TEST(ThemeTest, ChoicesPerAppearance) {
  EXPECT_EQ(names(Theme::choices(false, {})),
            (std::vector<std::string>{"Bone", "Catppuccin Latte", "Modus Operandi Tinted",
                                      "Rose Pine Dawn", "Slate Light"}));
  EXPECT_EQ(names(Theme::choices(true, {})),
            (std::vector<std::string>{"Catppuccin Frappe", "Onyx", "Rose Pine Moon", "Slate",
                                      "Slate Sand Soft Ground"}));

  Theme zinc = Theme::linen();
  // An imported theme with the id of a built-in one takes its place in the list, and is sorted by
  // its own name: Bone is gone and Zinc comes last. The dark theme passed with it is left out of
  // the light choices.
  zinc.id = "bone";
  zinc.name = "Zinc";
  Theme night = Theme::slate();
  night.id = "night";
  night.name = "Aardvark";
  auto light = Theme::choices(false, {night, zinc});
  EXPECT_EQ(names(light), (std::vector<std::string>{"Catppuccin Latte", "Modus Operandi Tinted",
                                                    "Rose Pine Dawn", "Slate Light", "Zinc"}));
  EXPECT_EQ(light.back(), zinc);

  // Digit runs by value, letter case ignored; equal names keep imported before built-in.
  Theme ten = night, two = night, lower = night, onyx = night;
  ten.name = "Theme 10";
  two.name = "Theme 2";
  lower.name = "theme 3";
  // With an id other than the built-in theme's, both themes named Onyx are listed.
  onyx.id = "mine";
  onyx.name = "Onyx";
  auto dark = Theme::choices(true, {ten, lower, onyx, two});
  // By plain text "Theme 10" would come before "Theme 2"; the digits are compared as the numbers
  // 2, 3 and 10.
  EXPECT_EQ(names(dark), (std::vector<std::string>{
                             "Catppuccin Frappe", "Onyx", "Onyx", "Rose Pine Moon", "Slate",
                             "Slate Sand Soft Ground", "Theme 2", "theme 3", "Theme 10"}));
  EXPECT_EQ(dark[1].id, "mine");
}

TEST(ThemeAppearanceTest, OnlyTheThreeRawValues) {
  EXPECT_EQ(encodeJSON(ThemeAppearance::system), "\"System\"");
  EXPECT_EQ(decodeJSON<ThemeAppearance>("\"Dark\""), ThemeAppearance::dark);
  EXPECT_EQ(decodeJSON<ThemeAppearance>("\"Light\""), ThemeAppearance::light);
  for (const char* bad : {"\"Sepia\"", "\"dark\"", "1"}) {
    EXPECT_THROW(decodeJSON<ThemeAppearance>(bad), JSONError) << bad;
  }
}

TEST(ReadingStyleTest, ReadingIsLenientAndLimited) {
  // fontSize and pitch are read where size and lineHeight are missing, and ignored where they are
  // present, as the last case shows. Out-of-range values are limited and not refused: size 40
  // becomes 30 and 4 becomes 9, lineHeight 3 becomes 2.5 and 0.5 becomes 1.
  struct Case {
    const char* json;
    ReadingStyle expected;
  } cases[] = {
      {R"({})", {"System", 14, 1.5}},
      {R"({"fontSize":16,"pitch":7})", {"System", 16, 1.65}},
      {R"({"family":"Charter","size":40})", {"Charter", 30, 1.5}},
      {R"({"size":4})", {"System", 9, 1.5}},
      {R"({"lineHeight":3})", {"System", 14, 2.5}},
      {R"({"lineHeight":0.5})", {"System", 14, 1}},
      {R"({"pitch":20})", {"System", 14, 2.2}},
      {R"({"pitch":-3})", {"System", 14, 1.2}},
      {R"({"size":12,"fontSize":20,"lineHeight":1.25,"pitch":9})", {"System", 12, 1.25}},
  };
  for (const auto& c : cases) {
    ReadingStyle read = decodeJSON<ReadingStyle>(c.json);
    EXPECT_EQ(read.family, c.expected.family) << c.json;
    EXPECT_EQ(read.size, c.expected.size) << c.json;
    // Compared with a tolerance because a line height taken from pitch is calculated.
    EXPECT_NEAR(read.lineHeight, c.expected.lineHeight, 1e-12) << c.json;
  }
  // Leniency covers missing, unknown and out-of-range members, but not a value of the wrong type.
  EXPECT_THROW(decodeJSON<ReadingStyle>(R"({"size":"big"})"), JSONError);
  EXPECT_THROW(decodeJSON<ReadingStyle>(R"({"family":3})"), JSONError);

  ReadingStyle style{"Menlo", 13, 1.35};
  EXPECT_EQ(encodeJSON(style), R"({"family":"Menlo","size":13,"lineHeight":1.35})");
  EXPECT_EQ(decodeJSON<ReadingStyle>(encodeJSON(style)), style);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
