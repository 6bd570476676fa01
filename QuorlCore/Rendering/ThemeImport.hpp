#pragma once

// Themes of the user's own: a colour map (a role map, recognised by its "ground" key, or a Windows
// Terminal colour scheme) turned into a `Theme`. Pure conversions: the preferences decoder runs
// them on older stored forms, the settings page on files the user chose.
//
// Invariants kept here:
// - A converted theme's background and foreground contrast by at least 1.5, else it is refused
//   (`theme(colors, id, name)`).
// - Accents taken from a terminal scheme are moved toward the foreground until they contrast 3.0
//   with the background, six steps at most, and land on "#rrggbb" precision (`readableColor`).

#include "QuorlCore/Rendering/Theme.hpp"

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace quorl {

namespace ThemeImport {

// Colour keys to colour texts, as a theme file holds them.
using ColorMap = std::map<std::string, std::string, std::less<>>;

// The members of `object` whose values are texts; the others are dropped.
ColorMap colorMap(const JSONObject& object);

// Throws "The theme needs a background and foreground in hex." or "The background and foreground
// are too similar.".
Theme theme(const ColorMap& colors, std::string_view id, std::string_view name);
// Names the theme by the map's "name", else the hint, else "Theme"; its id is the slug of the
// hint, else of the name, else the name itself.
Theme theme(const ColorMap& colors, std::string_view nameHint);
// The size from which a theme file is refused.
inline constexpr std::size_t largestThemeFile = std::size_t{1} << 20;
// The bytes of a theme file; files of 1 MiB or more and JSON that is no object are refused with
// "Choose a theme or a Windows Terminal color scheme (.json).".
Theme themeFromJSON(std::string_view bytes, std::string_view nameHint);

// The first readable colour of `keys` (else `fallback`), moved toward `text` until it reads on
// `ground`.
RGB readableColor(std::initializer_list<std::string_view> keys, const ColorMap& colors,
                  const RGB& fallback, const RGB& ground, const RGB& text);

// Lower case, ASCII letters and digits only, runs of anything else become one "-".
std::string slug(std::string_view text);

} // namespace ThemeImport

} // namespace quorl
