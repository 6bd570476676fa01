#pragma once

// The part of the application's look that travels with the library: imported themes, the theme
// chosen for each appearance, the appearance mode and the reading style, stored as one setting.

#include "QuorlCore/Rendering/Theme.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct ThemeSettings {
  static constexpr std::string_view settingKey = "themeSettings";

  // In the user's order; identifiers unique and non-empty.
  std::vector<Theme> themes;
  // Empty when none is chosen.
  std::string lightTheme;
  std::string darkTheme;
  ThemeAppearance appearance = ThemeAppearance::system;
  std::optional<ReadingStyle> reading;

  // The chosen theme of the appearance: the first imported theme with the chosen identifier and
  // that appearance, else such a built-in theme; none when nothing or a theme of the other
  // appearance is chosen.
  std::optional<Theme> selectedTheme(bool dark) const;
  // The theme to draw with: the selected one, else the stock theme of the appearance.
  Theme resolved(bool dark) const;

  friend bool operator==(const ThemeSettings&, const ThemeSettings&) = default;
};

// {"themes", "lightTheme", "darkTheme", "appearance", "reading"}; the first four required,
// "reading" left out when absent.
void writeJSON(JSONWriter& w, const ThemeSettings& settings);
void readJSON(const JSONValue& v, ThemeSettings& settings);

} // namespace quorl
