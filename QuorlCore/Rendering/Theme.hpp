#pragma once

// Colour themes, the appearance mode and the reading style: the records the theme settings and
// their shared values carry, with their stored JSON forms.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
