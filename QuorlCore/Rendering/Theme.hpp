#pragma once

// Colour themes, the appearance mode and the reading style: the records the theme settings and
// their shared values carry, with their stored JSON forms.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// One colour; each component lies in [0, 1]. Equal when all three components are exactly equal.
struct RGB {
  double r = 0;
  double g = 0;
  double b = 0;

  // The colour of the low 24 bits 0xRRGGBB; higher bits are ignored.
  static RGB fromHex(std::uint32_t value);
  // "#rrggbb", "rrggbb", "#rgb" or "rgb" in either letter case, surrounding white space and line
  // breaks allowed; none for anything else or for no text.
  static std::optional<RGB> fromText(std::optional<std::string_view> text);

  // 0xRRGGBB, each component × 255 rounded half away from zero; out-of-range components clamp.
  std::uint32_t hex() const;

  // The colour `amount` of the way from this one to `other`, component by component.
  RGB mixed(const RGB& other, double amount) const;
  // Relative luminance of sRGB as the WCAG contrast formula defines it: 0 black, 1 white.
  double luminance() const;
  // The contrast ratio of the two colours, from 1 to 21, whichever is the lighter.
  double contrast(const RGB& other) const;

  friend bool operator==(const RGB&, const RGB&) = default;
};

// "#rrggbb" in lower case; reading accepts what `RGB::fromText` accepts and otherwise fails with
// "A color is written #rrggbb.".
void writeJSON(JSONWriter& w, const RGB& color);
void readJSON(const JSONValue& v, RGB& color);

struct Theme {
  std::string id;
  std::string name;
  bool dark = false;
  RGB ground;
  RGB text;
  RGB accent;
  RGB second;
  RGB trouble;
  RGB addition;
  // Shades a theme may leave to be derived from its other colours.
  std::optional<RGB> well;
  std::optional<RGB> panel;
  std::optional<RGB> rule;
  std::optional<RGB> hover;
  std::optional<RGB> selection;
  std::optional<RGB> raised;
  std::optional<RGB> quote;
  std::optional<RGB> secondary;
  std::optional<RGB> tertiary;

  // The ground mixed toward the text by `amount`.
  RGB step(double amount) const { return ground.mixed(text, amount); }

  // The ten built-in themes: five light, then five dark.
  static const std::vector<Theme>& bundled();
  // The theme drawn while none is chosen: Rose Pine Moon for dark, Linen for light.
  static const Theme& stock(bool dark);
  // The themes offered for one appearance: the imported ones of that appearance, and the built-in
  // ones whose identifiers no imported theme takes, sorted by name as a file manager sorts.
  static std::vector<Theme> choices(bool dark, const std::vector<Theme>& imported);

  // The stock light theme; its identifier is empty, the same as choosing no light theme.
  static const Theme& linen();
  static const Theme& slate();
  static const Theme& rosePineMoon();
  static const Theme& slateSandSoftGround();

  friend bool operator==(const Theme&, const Theme&) = default;
};

// Keys are the member names; the first nine are required, absent shades are left out.
void writeJSON(JSONWriter& w, const Theme& theme);
void readJSON(const JSONValue& v, Theme& theme);

// Written as "System", "Light" or "Dark"; any other text fails to decode.
enum class ThemeAppearance { system, light, dark };
void writeJSON(JSONWriter& w, ThemeAppearance appearance);
void readJSON(const JSONValue& v, ThemeAppearance& appearance);

// The transcript's font: family ("System" for the system font), size in points (9 to 30) and
// line height as a multiple of the size (1 to 2.5).
struct ReadingStyle {
  std::string family = "System";
  double size = 14;
  double lineHeight = 1.5;

  friend bool operator==(const ReadingStyle&, const ReadingStyle&) = default;
};

// Writes "family", "size" and "lineHeight". Reading is lenient: missing keys take the defaults,
// the older "fontSize" and "pitch" (extra line spacing in points) are taken over, and numbers
// are limited to their ranges; a present key of the wrong type still fails.
void writeJSON(JSONWriter& w, const ReadingStyle& style);
void readJSON(const JSONValue& v, ReadingStyle& style);

} // namespace quorl
