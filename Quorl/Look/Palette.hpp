#pragma once

// The fifteen colour roles every view draws with, each holding a light and a dark colour so that
// the palette follows the effective appearance without being rebuilt.
//
// Invariants kept here (`Palette::of`):
// - The light colours come from the light theme and the dark ones from the dark theme; a role a
//   theme leaves empty is derived from its ground and text (`Palette::roleColor`), so every role is
//   always filled.

#include "QuorlCore/Rendering/Theme.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace quorl {

// One role's two colours; which one is drawn depends on the appearance being drawn.
struct DynamicColor {
  RGB light;
  RGB dark;

  const RGB& resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }

  friend bool operator==(const DynamicColor&, const DynamicColor&) = default;
};

struct Palette {
  // In palette order.
  enum class Role : std::size_t {
    paper,
    well,
    panel,
    rule,
    hover,
    selection,
    raised,
    ink,
    quote,
    secondary,
    tertiary,
    accent,
    second,
    trouble,
    addition,
  };
  static constexpr std::size_t roleCount = 15;
  static constexpr std::array<std::string_view, roleCount> roleNames = {
      "paper", "well",      "panel",    "rule",   "hover",  "selection", "raised",  "ink",
      "quote", "secondary", "tertiary", "accent", "second", "trouble",   "addition"};

  std::array<DynamicColor, roleCount> colors;

  const DynamicColor& operator[](Role role) const { return colors[static_cast<std::size_t>(role)]; }

  // A role's colour in one theme: the theme's own, else derived from its ground toward its text
  // (a light theme's panel toward white instead).
  static RGB roleColor(const Theme& theme, Role role);
  static Palette of(const Theme& light, const Theme& dark);

  friend bool operator==(const Palette&, const Palette&) = default;
};

} // namespace quorl
