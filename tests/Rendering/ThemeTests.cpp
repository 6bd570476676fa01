#include "QuorlCore/Rendering/Theme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace {

using ::testing::HasSubstr;

TEST(RGBTest, TextForms) {
  for (const char* text : {"#abc", "abc", " #AbC\n", "#aabbcc", "AABBCC"}) {
    auto color = RGB::fromText(text);
    ASSERT_TRUE(color) << text;
    EXPECT_EQ(color->hex(), 0xaabbccu) << text;
    EXPECT_EQ(encodeJSON(*color), "\"#aabbcc\"");
  }
  for (const char* text : {"#12345", "#1234567", "##abcdef", "12345g", "", "#", "#ab", "red"}) {
    EXPECT_FALSE(RGB::fromText(text)) << text;
  }
  EXPECT_FALSE(RGB::fromText(std::nullopt));
}

TEST(RGBTest, HexValues) {
  EXPECT_EQ(encodeJSON(RGB::fromHex(0x0a)), "\"#00000a\"");
  EXPECT_EQ(RGB::fromHex(0xff123456), RGB::fromHex(0x123456));
  EXPECT_EQ(RGB::fromHex(0x123456).r, 0x12 / 255.0);
  EXPECT_EQ((RGB{0.5, 0.5, 0.5}.hex()), 0x808080u);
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
  EXPECT_THROW(decodeJSON<RGB>("16711680"), JSONError);
}

TEST(ThemeTest, JSONFormLeavesAbsentShadesOut) {
  const std::string required =
      R"("id":"mine","name":"Mine","dark":true,"ground":"#101010","text":"#f0f0f0",)"
      R"("accent":"#123456","second":"#abcdef","trouble":"#ff0000","addition":"#00ff00")";
  Theme theme = decodeJSON<Theme>("{" + required + R"(,"extra":1,"rule":"#333"})");
  EXPECT_FALSE(theme.well);
  ASSERT_TRUE(theme.rule);
  EXPECT_EQ(theme.rule->hex(), 0x333333u);
  EXPECT_EQ(encodeJSON(theme), "{" + required + R"(,"rule":"#333333"})");
  EXPECT_EQ(decodeJSON<Theme>(encodeJSON(theme)), theme);

  try {
    decodeJSON<Theme>(R"({"id":"x","name":"X","dark":false,"ground":"red","text":"#000",)"
                      R"("accent":"#000","second":"#000","trouble":"#000","addition":"#000"})");
    ADD_FAILURE();
  } catch (const JSONError& e) {
    EXPECT_EQ(e.message(), "A color is written #rrggbb.");
    EXPECT_EQ(e.path(), "ground");
  }
  EXPECT_THROW(decodeJSON<Theme>(R"({"id":"x","name":"X","dark":false})"), JSONError);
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
    EXPECT_NEAR(read.lineHeight, c.expected.lineHeight, 1e-12) << c.json;
  }
  EXPECT_THROW(decodeJSON<ReadingStyle>(R"({"size":"big"})"), JSONError);
  EXPECT_THROW(decodeJSON<ReadingStyle>(R"({"family":3})"), JSONError);

  ReadingStyle style{"Menlo", 13, 1.35};
  EXPECT_EQ(encodeJSON(style), R"({"family":"Menlo","size":13,"lineHeight":1.35})");
  EXPECT_EQ(decodeJSON<ReadingStyle>(encodeJSON(style)), style);
}

} // namespace
} // namespace quorl
