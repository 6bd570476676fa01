/*
 * Checks how the dock icon's two colours, a ground and an ink, are derived from the chosen themes,
 * kept in the user defaults and painted onto pixels. The colours come from the preferences, a
 * light and a dark result are paired as variants, and the pair is remembered under one key and
 * read back. A missing variant means the stock icon, so an absent key and an empty pair are the
 * same state. The last tests need no store: they recolour single pixels and scale the tile's
 * geometry.
 */
#include "Quorl/Look/DockIcon.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The dark flag is not assigned here, so it has to come with the base theme: a base of the wrong
// kind would fill the other appearance's slot.
Theme themed(bool dark, std::uint32_t ground, std::uint32_t text, std::uint32_t accent) {
  Theme theme = dark ? Theme::slate() : Theme::bundled()[0];
  theme.id = dark ? "night" : "day";
  theme.ground = RGB::fromHex(ground);
  theme.text = RGB::fromHex(text);
  theme.accent = RGB::fromHex(accent);
  return theme;
}

TEST(DockIconTest, ColoursComeFromTheChosenThemeOnly) {
  Preferences p;
  // No theme chosen: no colours, though the palette has stock ones.
  EXPECT_EQ(Appearance::dockIcon(p, false), std::nullopt);
  EXPECT_EQ(Appearance::dockIcon(p, true), std::nullopt);

  p.insertTheme(themed(true, 0x000000, 0xffffff, 0x000000));
  // ink = ground→text by 0.9 (0.9), then →accent by 0.4: 0.9 × 0.6 = 0.54 → 138 = 0x8a.
  EXPECT_EQ(Appearance::dockIcon(p, true), (DockIcon{0x000000, 0x8a8a8a}));
  // A dark theme says nothing about the light icon, which stays without colours.
  EXPECT_EQ(Appearance::dockIcon(p, false), std::nullopt);

  // Text and accent equal to the ground give an ink equal to the ground.
  Preferences flat;
  flat.insertTheme(themed(false, 0x336699, 0x336699, 0x336699));
  EXPECT_EQ(Appearance::dockIcon(flat, false), (DockIcon{0x336699, 0x336699}));
}

TEST(DockIconTest, AForcedAppearanceGivesBothVariantsItsColours) {
  Preferences p;
  p.insertTheme(themed(false, 0xffffff, 0x000000, 0xff0000));
  p.insertTheme(themed(true, 0x000000, 0xffffff, 0x00ff00));
  const auto light = Appearance::dockIcon(p, false), dark = Appearance::dockIcon(p, true);
  // Both must exist, or the comparisons below could hold between two empty variants.
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(DockIcon::Variants::of(p), (DockIcon::Variants{light, dark}));
  // A forced appearance puts the same colours in both slots, so the icon no longer depends on
  // which one the desktop asks for.
  p.appearance = ThemeAppearance::dark;
  EXPECT_EQ(DockIcon::Variants::of(p), (DockIcon::Variants{dark, dark}));
  p.appearance = ThemeAppearance::light;
  EXPECT_EQ(DockIcon::Variants::of(p), (DockIcon::Variants{light, light}));
  EXPECT_EQ(DockIcon::Variants::of(Preferences{}), DockIcon::Variants::stock());
}

class DockIconStoreTest : public ::testing::Test {
 protected:
  // Declared before the defaults, whose initialiser takes its path; being destroyed in reverse
  // order, the defaults go first and the folder last.
  testing::TemporaryFolder folder;
  UserDefaults defaults{"Quorl", folder.path()};
};

TEST_F(DockIconStoreTest, OnlyAChangedPairIsWrittenAndStockRemovesIt) {
  int writes = 0;
  ScopedConnection watch = defaults.changed.connect([&](const std::string&) { ++writes; });
  EXPECT_EQ(DockIcon::Variants::saved(defaults), DockIcon::Variants::stock());
  // Stock is stored as the absence of the key, so on an empty store there is nothing to change and
  // the answer is false.
  EXPECT_FALSE(DockIcon::Variants::stock().remember(defaults));

  const DockIcon::Variants lightOnly{DockIcon{0x102030, 0x405060}, std::nullopt};
  EXPECT_TRUE(lightOnly.remember(defaults));
  EXPECT_FALSE(lightOnly.remember(defaults));
  // One notice for two calls: the second found an equal pair in the store and left it alone.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(DockIcon::Variants::saved(defaults), lightOnly);
  // The missing variant is left out.
  EXPECT_EQ(*defaults.value(DockIcon::preferenceKey),
            parseJSON(R"({"light":{"ground":1056816,"ink":4214880}})"));

  // Going back to stock counts as a change and deletes the value rather than writing an empty
  // object.
  EXPECT_TRUE(DockIcon::Variants::stock().remember(defaults));
  EXPECT_FALSE(defaults.value(DockIcon::preferenceKey));
}

TEST_F(DockIconStoreTest, ASinglePairStandsForBothAndAnythingElseForNone) {
  struct Case {
    std::string_view stored;
    DockIcon::Variants read;
  };
  // Colours are stored as packed decimal numbers: 1 × 65536 + 2 × 256 + 3 = 66051 is 0x010203, and
  // 263430 is 0x040506.
  const DockIcon pair{0x010203, 0x040506};
  for (const Case& c : {
           Case{R"({"ground":66051,"ink":263430})", {pair, pair}},
           Case{R"({"dark":{"ground":66051,"ink":263430}})", {std::nullopt, pair}},
           Case{R"("#010203")", DockIcon::Variants::stock()},
           Case{R"({"light":{"ground":"x","ink":1}})", DockIcon::Variants::stock()},
           Case{R"({"ground":-1,"ink":1})", DockIcon::Variants::stock()},
       }) {
    SCOPED_TRACE(c.stored);
    // Each case overwrites the same key, so nothing of the previous one is left to be read.
    defaults.set(DockIcon::preferenceKey, parseJSON(c.stored));
    EXPECT_EQ(DockIcon::Variants::saved(defaults), c.read);
  }
}

TEST(DockIconTest, RecolouringMapsCreamToGroundAndBrownToInkAndClampsBeyond) {
  // Splits a colour into red, green and blue bytes and adds a fourth of 0x7f, a value that would
  // show if recolouring reset it to 0 or 0xff.
  const auto pixel = [](std::uint32_t rgb) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(rgb >> 16),
                                     static_cast<std::uint8_t>(rgb >> 8),
                                     static_cast<std::uint8_t>(rgb), 0x7f};
  };
  const auto recolored = [&](const DockIcon& icon, std::uint32_t rgb) {
    std::vector<std::uint8_t> bytes = pixel(rgb);
    icon.recolor(bytes);
    return bytes;
  };
  // With cream as ground and brown as ink, both ends of the scale map to themselves.
  const DockIcon plain{DockIcon::cream, DockIcon::brown};
  EXPECT_EQ(recolored(plain, DockIcon::cream), pixel(DockIcon::cream));
  EXPECT_EQ(recolored(plain, DockIcon::brown), pixel(DockIcon::brown));

  const DockIcon blue{0x0000ff, 0xffff00};
  EXPECT_EQ(recolored(blue, DockIcon::cream), pixel(0x0000ff));
  EXPECT_EQ(recolored(blue, DockIcon::brown), pixel(0xffff00));
  EXPECT_EQ(recolored(blue, 0x000000), pixel(0xffff00)); // beyond brown
  EXPECT_EQ(recolored(blue, 0xffffff), pixel(0x0000ff)); // beyond cream
  // Halfway between cream and brown lands halfway between ground and ink; 127.5 rounds up.
  const std::uint32_t middle = ((250 + 97) / 2) << 16 | ((235 + 68) / 2) << 8 | ((231 + 66) / 2);
  // The integer divisions drop the halves, so middle is 173, 151, 148, slightly nearer brown than
  // the exact midpoint; hence the tolerance of one in red. Green is 0 at both ends and must stay
  // exactly 0.
  const auto mid = recolored(DockIcon{0x000000, 0xff00ff}, middle);
  EXPECT_NEAR(mid[0], 128, 1);
  EXPECT_EQ(mid[1], 0);
  EXPECT_EQ(mid[3], 0x7f); // the fourth byte is left as it was
}

TEST(DockIconTest, TheTileScalesWithItsEdge) {
  // The measures are given on a 1024 grid, where 100 + 824 + 100 = 1024 centres the shape.
  const DockIcon::Tile large = DockIcon::tile(1024);
  EXPECT_EQ(large.origin, 100);
  EXPECT_EQ(large.size, 824);
  EXPECT_EQ(large.radius, 185.4);
  EXPECT_EQ(large.shadowBlur, 22);
  EXPECT_EQ(large.shadowDrop, 10);
  // Everything shrinks by 32 / 1024 without rounding to whole pixels: the origin is 3.125 and the
  // size 25.75.
  const DockIcon::Tile small = DockIcon::tile(32);
  EXPECT_DOUBLE_EQ(small.origin, 100.0 / 32);
  EXPECT_DOUBLE_EQ(small.size, 824.0 / 32);
  EXPECT_DOUBLE_EQ(small.radius, 185.4 / 32);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
