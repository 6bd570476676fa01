/*
 * Checks how preferences turn into palettes, fonts and the styles of small controls, without
 * opening a window. Two themes, one light and one dark, make a palette in which each role has a
 * colour for either appearance, and roles the theme leaves empty are mixed from its ground and
 * text. A look holds the preferences and the palette as observable values, and the tests count
 * their notices to show that an update equal to the current state is silent. The view styles are
 * plain values whose answers depend on their flags and arguments.
 */
#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/ViewStyles.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Role = Palette::Role;

// A theme with only its required colours: every optional role is derived.
Theme bare(bool dark) {
  // Black and white make the mixing amounts readable straight from the result. The other colours
  // are all different, so a role that took the wrong field would show.
  return Theme{.id = dark ? "night" : "day",
               .name = "Bare",
               .dark = dark,
               .ground = RGB::fromHex(dark ? 0x000000 : 0xffffff),
               .text = RGB::fromHex(dark ? 0xffffff : 0x000000),
               .accent = RGB::fromHex(0x112233),
               .second = RGB::fromHex(0x445566),
               .trouble = RGB::fromHex(0x778899),
               .addition = RGB::fromHex(0xaabbcc)};
}

// Holds one theme for each appearance; every other preference, the appearance included, keeps its
// default.
Preferences choosing(const Theme& light, const Theme& dark) {
  Preferences p;
  p.insertTheme(light);
  p.insertTheme(dark);
  return p;
}

TEST(PaletteTest, EmptyRolesAreDerivedFromGroundAndText) {
  // From black to white (dark) the mix is the amount itself; from white to black its complement.
  struct Case {
    Role role;
    double dark, light;
  };
  const Palette palette = Palette::of(bare(false), bare(true));
  // The amounts can differ between the two appearances: tertiary is mixed by 0.5 in the dark and
  // by 1 − 0.48 = 0.52 in the light, raised by 0.2 and by 0.13.
  for (const Case& c : {Case{Role::well, 0.05, 1 - 0.045}, Case{Role::rule, 0.13, 0.87},
                        Case{Role::hover, 0.08, 0.92}, Case{Role::selection, 0.14, 0.86},
                        Case{Role::raised, 0.2, 0.87}, Case{Role::quote, 0.8, 0.2},
                        Case{Role::secondary, 0.68, 0.32}, Case{Role::tertiary, 0.5, 0.48},
                        // A light panel is tinted toward white, not toward the text.
                        Case{Role::panel, 0.075, 1.0}}) {
    SCOPED_TRACE(Palette::roleNames[static_cast<std::size_t>(c.role)]);
    // Ground and text are both grey, so one channel speaks for all three. The tolerance absorbs
    // the rounding of sums such as 1 − 0.045.
    EXPECT_NEAR(palette[c.role].dark.r, c.dark, 1e-12);
    EXPECT_NEAR(palette[c.role].light.g, c.light, 1e-12);
  }
  // Paper is the ground and ink the text, both taken over unmixed.
  EXPECT_EQ(palette[Role::paper].dark, RGB::fromHex(0));
  EXPECT_EQ(palette[Role::ink].light, RGB::fromHex(0));
  EXPECT_EQ(palette[Role::addition].dark, RGB::fromHex(0xaabbcc));

  Theme tinted = bare(false);
  // A grey ground is needed to see the tint, as white mixed toward white is white at any amount.
  // Here each channel goes from about 0.50 to 0.80.
  tinted.ground = RGB::fromHex(0x808080);
  EXPECT_EQ(Palette::roleColor(tinted, Role::panel), RGB::fromHex(0x808080).mixed({1, 1, 1}, 0.6));
  // A panel colour given by the theme wins over the derived one.
  tinted.panel = RGB::fromHex(0x123456);
  EXPECT_EQ(Palette::roleColor(tinted, Role::panel), RGB::fromHex(0x123456));
}

TEST(PaletteTest, ThePreferencesChooseTheThemesElseTheStockOnes) {
  EXPECT_EQ(Appearance::palette(Preferences{}),
            Palette::of(Theme::stock(false), Theme::stock(true)));
  const Preferences p = choosing(bare(false), bare(true));
  EXPECT_EQ(Appearance::palette(p), Palette::of(bare(false), bare(true)));
}

TEST(LookTest, OnlyAChangeOfThemesRebuildsThePaletteAndEqualPreferencesNotifyNobody) {
  // The look starts with a palette that matches its preferences, so the first update has no
  // palette change to catch up on.
  Look look(Preferences{}, Appearance::palette(Preferences{}));
  int preferenceNotices = 0, paletteNotices = 0;
  ScopedConnection a = look.preferences().changed.connect([&](auto&) { ++preferenceNotices; });
  ScopedConnection b = look.palette().changed.connect([&](auto&) { ++paletteNotices; });

  Preferences p;
  p.fontSize = 18;
  p.columns = 100;
  p.vim = true;
  // In the calls of this test the result mirrors the new appearance: true for dark, false for
  // light and nullopt when the system decides.
  EXPECT_EQ(Appearance::update(look, p), std::nullopt);
  EXPECT_EQ(preferenceNotices, 1);
  EXPECT_EQ(paletteNotices, 0);

  // Equal preferences stop before either value is assigned, so both counters stand still.
  EXPECT_EQ(Appearance::update(look, p), std::nullopt);
  EXPECT_EQ(preferenceNotices, 1);
  EXPECT_EQ(paletteNotices, 0);

  Preferences themed = choosing(bare(false), bare(true));
  themed.appearance = ThemeAppearance::dark;
  EXPECT_EQ(Appearance::update(look, themed), std::optional(true));
  EXPECT_EQ(paletteNotices, 1);
  EXPECT_EQ(look.palette().get(), Palette::of(bare(false), bare(true)));

  // The same themes in another order are another list.
  Preferences reordered = themed;
  std::swap(reordered.themes[0], reordered.themes[1]);
  reordered.appearance = ThemeAppearance::light;
  EXPECT_EQ(Appearance::update(look, reordered), std::optional(false));
  EXPECT_EQ(paletteNotices, 2);
  // The appearance alone is changed now, and the palette stays as it is, since it already carries
  // the colours of both appearances.
  reordered.appearance = ThemeAppearance::system;
  EXPECT_EQ(Appearance::update(look, reordered), std::nullopt);
  EXPECT_EQ(paletteNotices, 2);
}

TEST(LookTest, FontSizesFollowTheirScales) {
  Preferences p;
  p.fontSize = 15;
  p.uiSize = 16;
  p.family = "Serif";
  // Sizes are designed for a base of 13: at a font size of 15 a design size of 13 becomes 15, and
  // 26 becomes 26 × 15 / 13 = 30.
  EXPECT_EQ(Appearance::readingFont(p, 13, FontWeight::regular).size, 15);
  EXPECT_DOUBLE_EQ(Appearance::readingFont(p, 26, FontWeight::bold).size, 30);
  EXPECT_EQ(Appearance::readingFont(p, 13, FontWeight::bold).family, "Serif");
  // The interface has its own scale on the same base, so 11 becomes about 13.54 and ignores the
  // reading size. With default preferences the factor is 1.
  EXPECT_DOUBLE_EQ(Appearance::interfaceFont(p, 11, FontWeight::medium).size, 11.0 * 16 / 13);
  EXPECT_EQ(Appearance::interfaceFont(Preferences{}, 11, FontWeight::medium).size, 11);

  // 15 × 0.92 = 13.8: to the nearest half point.
  EXPECT_EQ(Appearance::codeFont(p, 15).size, 14);
  p.codeFamily = "Serif";
  // With the same family for code and reading the factor of 0.92 is dropped, and 15 stays 15.
  EXPECT_EQ(Appearance::codeFont(p, 15).size, 15);
  // A tie goes up: 13.25 × 2 = 26.5 becomes 27 halves. 12.74 × 2 = 25.48 becomes 25 halves, which
  // is 12.5.
  EXPECT_EQ(Appearance::roundedToHalfPoint(13.25), 13.5);
  EXPECT_EQ(Appearance::roundedToHalfPoint(12.74), 12.5);

  // 80 × 7.01 = 560.8 is taken up to a whole unit, while an exact 560 stays.
  EXPECT_EQ(Appearance::readingWidth(80, 7.01), 561);
  EXPECT_EQ(Appearance::readingWidth(80, 7), 560);
}

TEST(LookTest, AFreshTitlebarCoverIsBareAndEqualAmountsNotifyNobody) {
  TitlebarCover cover;
  EXPECT_EQ(cover.amount().get(), 0);
  EXPECT_FALSE(cover.pastHeading().get());
  int notices = 0;
  ScopedConnection watch = cover.amount().changed.connect([&](double) { ++notices; });
  // The first call moves the amount away from 0 and is announced; the second finds it already
  // there.
  cover.setAmount(0.4);
  cover.setAmount(0.4);
  EXPECT_EQ(notices, 1);
}

TEST(ViewStylesTest, HoverButtonsLightUpOnlyWhileEnabled) {
  struct Case {
    bool enabled, pressed, hovered;
    double background;
  };
  const HoverButtonStyle style;
  // Being disabled outranks the other two flags and gives 0. Among enabled buttons pressing gives
  // 1 with or without the pointer over them, and hovering alone gives 0.6.
  for (const Case& c :
       {Case{true, false, false, 0}, Case{true, false, true, 0.6}, Case{true, true, true, 1},
        Case{true, true, false, 1}, Case{false, true, true, 0}, Case{false, false, true, 0}}) {
    EXPECT_EQ(style.backgroundOpacity(c.enabled, c.pressed, c.hovered), c.background)
        << c.enabled << c.pressed << c.hovered;
  }
  EXPECT_EQ(style.pointer(false), PointerShape::arrow);
  EXPECT_EQ(style.pointer(true), PointerShape::pointingHand);
  EXPECT_EQ(style.opacity(false), 0.45);
  // Dimming can be switched off, and then a disabled button keeps its full opacity.
  EXPECT_EQ(HoverButtonStyle{.dimsWhenDisabled = false}.opacity(false), 1);
  EXPECT_EQ(HoverButtonStyle{.raised = true}.fill(), Role::raised);
  EXPECT_EQ(style.fill(), Role::selection);
}

TEST(ViewStylesTest, GlassGivesWayToSolidChrome) {
  // The extra parentheses keep the braces in one macro argument, as the preprocessor would split
  // an initialiser such as the one with two fields below at its comma.
  EXPECT_TRUE((TitlebarGlass{.glass = 0}.solid()));
  EXPECT_EQ((TitlebarGlass{.glass = 0}.fillOpacity()), 1);
  EXPECT_EQ((TitlebarGlass{.glass = 0.3, .reduced = true}.fillOpacity()), 1);
  // The fill covers what the glass leaves: 1 − 0.3 = 0.7. Reduced transparency overrides the
  // amount and gives 1.
  EXPECT_DOUBLE_EQ((TitlebarGlass{.glass = 0.3}.fillOpacity()), 0.7);

  // A floating pane of glass draws neither a background nor a shadow of its own; made solid, the
  // same pane has to bring both.
  PaneStyle glass{.floats = true};
  EXPECT_FALSE(glass.opaque());
  EXPECT_EQ(glass.shadow().opacity, 0);
  EXPECT_EQ(glass.background(), std::nullopt);
  PaneStyle solid = glass;
  solid.solid = true;
  EXPECT_EQ(solid.shadow().opacity, 0.18);
  EXPECT_EQ(solid.background(), Role::panel);
  EXPECT_EQ(solid.border(), Role::rule);
  EXPECT_TRUE((PaneStyle{.flat = true}.opaque()));
  EXPECT_TRUE((PaneStyle{.reduced = true}.opaque()));

  // A text 4 wide gets the smallest cap, 22. At 30 the cap grows with its text and adds 10.
  EXPECT_EQ(KeyCap::width(4), 22);
  EXPECT_EQ(KeyCap::width(30), 40);

  // The amount runs from 1, not yet arrived, to 0, in place. A still arrival keeps the fade but
  // drops the scaling and the blur, so nothing moves or sharpens on the way in.
  EXPECT_EQ((Arriving{.amount = 1, .still = true}.opacity()), 0);
  EXPECT_EQ((Arriving{.amount = 1, .still = true}.scale()), 1);
  EXPECT_EQ((Arriving{.amount = 1, .still = true}.blurRadius()), 0);
  EXPECT_EQ((Arriving{.amount = 1}.scale()), 0.95);
  EXPECT_EQ((Arriving{.amount = 1}.blurRadius()), 6);
  EXPECT_EQ((Arriving{.amount = 0}.opacity()), 1);
  EXPECT_EQ((Arriving{.amount = 0}.scale()), 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
