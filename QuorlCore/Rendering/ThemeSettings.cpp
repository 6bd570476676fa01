/*
 * Stores the theme choices as one JSON object and turns the identifier chosen for an appearance
 * into a theme to draw with; `resolved` builds on `selectedTheme` and adds the stock fallback.
 */
#include "QuorlCore/Rendering/ThemeSettings.hpp"

#include <algorithm>

namespace quorl {

namespace {

constexpr auto settingsFields = [](auto&& f, auto& s) {
  f.field("themes", s.themes)
      .field("lightTheme", s.lightTheme)
      .field("darkTheme", s.darkTheme)
      .field("appearance", s.appearance)
      .field("reading", s.reading);
};

} // namespace

QUORL_JSON_FIELDS(ThemeSettings, settingsFields);

std::optional<Theme> ThemeSettings::selectedTheme(bool dark) const {
  const std::string& id = dark ? darkTheme : lightTheme;
  if (id.empty()) return std::nullopt;
  // Both must match: a light theme's identifier in `darkTheme` finds nothing, so `resolved(true)`
  // gives the stock theme instead.
  auto chosen = [&](const Theme& theme) { return theme.id == id && theme.dark == dark; };
  if (auto found = std::find_if(themes.begin(), themes.end(), chosen); found != themes.end()) {
    return *found;
  }
  const std::vector<Theme>& bundled = Theme::bundled();
  if (auto found = std::find_if(bundled.begin(), bundled.end(), chosen); found != bundled.end()) {
    return *found;
  }
  return std::nullopt;
}

Theme ThemeSettings::resolved(bool dark) const {
  return selectedTheme(dark).value_or(Theme::stock(dark));
}

} // namespace quorl
