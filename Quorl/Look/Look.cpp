/*
 * Keeps the look's preferences and palette in step and computes font sizes and column widths with
 * plain arithmetic, without touching the toolkit. update() stores new preferences, has palette()
 * resolve their themes when those changed, and returns the appearance to force, if any. The font
 * functions scale a size by the preferred one and return a FontSpec.
 */
#include "Quorl/Look/Look.hpp"

#include <cmath>

namespace quorl::Appearance {

Look& look() {
  // A function-local static: made once, safely, whichever thread touches it first.
  static Look shared(Preferences{}, palette(Preferences{}));
  return shared;
}

Palette palette(const Preferences& preferences) {
  const ThemeSettings settings = preferences.themeSettings();
  return Palette::of(settings.resolved(false), settings.resolved(true));
}

std::optional<bool> update(Look& look, const Preferences& preferences) {
  const Preferences& current = look.preferences().get();
  // Compared before setPreferences replaces the stored value; afterwards there would be no old
  // themes left to compare with.
  const bool sameThemes = preferences.themes == current.themes &&
                          preferences.darkTheme == current.darkTheme &&
                          preferences.lightTheme == current.lightTheme;
  look.setPreferences(preferences);
  if (!sameThemes) look.setPalette(palette(preferences));
  switch (preferences.appearance) {
  case ThemeAppearance::light:
    return false;
  case ThemeAppearance::dark:
    return true;
  case ThemeAppearance::system:
    break;
  }
  return std::nullopt;
}

FontSpec readingFont(const Preferences& preferences, double size, FontWeight weight) {
  // A size of 11 with a preferred size of 26 gives 11 * 26 / 13 = 22.
  return FontSpec{preferences.family, size * preferences.fontSize / 13, weight};
}

FontSpec interfaceFont(const Preferences& preferences, double size, FontWeight weight) {
  return FontSpec{preferences.uiFamily, size * preferences.uiSize / 13, weight};
}

FontSpec codeFont(const Preferences& preferences, double readingSize) {
  const double factor = preferences.codeFamily == preferences.family ? 1 : 0.92;
  // A 15-point reading size gives 15 * 0.92 = 13.8, rounded to 14.
  return FontSpec{preferences.codeFamily, roundedToHalfPoint(readingSize * factor),
                  FontWeight::regular};
}

double roundedToHalfPoint(double value) {
  return std::round(value * 2) / 2;
}

double readingWidth(std::int64_t columns, double averageCharacterWidth) {
  return std::ceil(static_cast<double>(columns) * averageCharacterWidth);
}

} // namespace quorl::Appearance
