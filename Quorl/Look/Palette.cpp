/*
 * Turns a pair of themes into the table of colours that views look up by role. Palette::of walks
 * the role numbers and asks roleColor for each role twice, once per theme. roleColor returns the
 * theme's own colour or a step whose amount may depend on whether the theme is dark.
 */
#include "Quorl/Look/Palette.hpp"

namespace quorl {

RGB Palette::roleColor(const Theme& theme, Role role) {
  const bool dark = theme.dark;
  const auto own = [&](const std::optional<RGB>& color, double amount) {
    return color.value_or(theme.step(amount));
  };
  switch (role) {
  case Role::paper:
    return theme.ground;
  case Role::well:
    return own(theme.well, dark ? 0.05 : 0.045);
  case Role::panel:
    if (theme.panel) return *theme.panel;
    return dark ? theme.step(0.075) : theme.ground.mixed(RGB{1, 1, 1}, 0.6);
  case Role::rule:
    return own(theme.rule, 0.13);
  case Role::hover:
    return own(theme.hover, 0.08);
  case Role::selection:
    return own(theme.selection, 0.14);
  case Role::raised:
    return own(theme.raised, dark ? 0.2 : 0.13);
  case Role::ink:
    return theme.text;
  case Role::quote:
    return own(theme.quote, 0.8);
  case Role::secondary:
    return own(theme.secondary, 0.68);
  case Role::tertiary:
    return own(theme.tertiary, dark ? 0.5 : 0.52);
  case Role::accent:
    return theme.accent;
  case Role::second:
    return theme.second;
  case Role::trouble:
    return theme.trouble;
  case Role::addition:
    return theme.addition;
  }
  // Reached only by a value outside the enumeration, since each named role returns above.
  return theme.text;
}

Palette Palette::of(const Theme& light, const Theme& dark) {
  Palette palette;
  for (std::size_t i = 0; i < roleCount; ++i) {
    // The cast needs the roles to be numbered from 0 without gaps, up to roleCount.
    const auto role = static_cast<Role>(i);
    palette.colors[i] =
        DynamicColor{.light = roleColor(light, role), .dark = roleColor(dark, role)};
  }
  return palette;
}

} // namespace quorl
