#pragma once

// The CSS custom properties an exported HTML page styles itself with: the user's font stacks,
// sizes, reading measure, inspector width and palette, for light, dark, or both behind the
// reader's colour-scheme query.

#include "Quorl/Look/Palette.hpp"
#include "Quorl/Workspace/Preferences.hpp"

#include <string>
#include <string_view>

namespace quorl::Appearance {

// One ":root" rule, and a media rule with the dark colours when the appearance follows the
// system. `readingWidth` is the preferences' reading column in points (measured with their reading
// font by the toolkit side); the palette is made from `preferences`, not taken from the look.
std::string stylesheet(const Preferences& preferences, double readingWidth);
// "color-scheme: dark;" or "…light;" and one "--role:#rrggbb;" per exported role.
std::string cssColors(bool dark, const Palette& palette);
// A CSS font-family list for a family as the preferences store it.
std::string cssFontStack(std::string_view family);
// Every Unicode scalar as a CSS escape ("\41 " for "A"), so no name breaks out of its quotes.
std::string cssEscaped(std::string_view text);
// The shortest decimal that reads back exactly, always with a fractional part (14.0, 0.92).
std::string cssNumber(double value);

} // namespace quorl::Appearance
