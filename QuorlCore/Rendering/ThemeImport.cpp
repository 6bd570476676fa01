/*
 * Converts the JSON of a colour scheme into a Theme. themeFromJSON checks size and shape, colorMap
 * keeps the text members, one theme() overload settles name and identifier, and the other picks
 * the colours. A map with a "ground" key is read by the theme's own role names, any other by the
 * keys of a terminal scheme. Accent colours that are missing or unreadable come from a built-in
 * theme of the same darkness.
 */
#include "QuorlCore/Rendering/ThemeImport.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <cmath>
#include <optional>

namespace quorl::ThemeImport {

namespace {

constexpr std::string_view notATheme = "Choose a theme or a Windows Terminal color scheme (.json).";

// A missing key and a text that isn't a colour both give none, so callers treat them alike.
std::optional<RGB> colorAt(const ColorMap& colors, std::string_view key) {
  const auto found = colors.find(key);
  if (found == colors.end()) return std::nullopt;
  return RGB::fromText(found->second);
}

// Mixing leaves components between 8-bit steps. Snapping them, 0.5 to 128/255 for instance, makes
// the colour exactly equal to itself after being saved and read back.
RGB onHexGrid(const RGB& color) {
  const auto snap = [](double c) { return std::round(c * 255) / 255; };
  return RGB{snap(color.r), snap(color.g), snap(color.b)};
}

} // namespace

ColorMap colorMap(const JSONObject& object) {
  ColorMap colors;
  for (const JSONMember& member : object) {
    // Members of other types are skipped rather than refused, so extra settings in a file do no
    // harm.
    if (const std::string* text = member.value.string()) colors[member.key] = *text;
  }
  return colors;
}

Theme theme(const ColorMap& colors, std::string_view id, std::string_view name) {
  // Decided by the key's presence alone: a malformed "ground" fails below and doesn't fall back to
  // "background".
  const bool roleMap = colors.contains("ground");
  const std::optional<RGB> ground = colorAt(colors, roleMap ? "ground" : "background");
  const std::optional<RGB> text = colorAt(colors, roleMap ? "text" : "foreground");
  if (!ground || !text) throw AppError("The theme needs a background and foreground in hex.");
  if (ground->contrast(*text) < 1.5) {
    throw AppError("The background and foreground are too similar.");
  }
  // The contrast check above rules out equal luminances, so there is no tie to settle.
  const bool dark = ground->luminance() < text->luminance();
  const Theme& base = dark ? Theme::slate() : Theme::linen();

  Theme result = base;
  result.id = id;
  result.name = name;
  result.ground = *ground;
  result.text = *text;
  // Only scheme colours are adjusted for contrast; role colours are taken as written. The early
  // return leaves the optional shades empty, as they are in both base themes.
  if (!roleMap) {
    result.accent = readableColor({"purple", "magenta"}, colors, base.accent, *ground, *text);
    result.second = readableColor({"cyan"}, colors, base.second, *ground, *text);
    result.trouble = readableColor({"red"}, colors, base.trouble, *ground, *text);
    result.addition = readableColor({"green"}, colors, base.addition, *ground, *text);
    return result;
  }
  result.accent = colorAt(colors, "accent").value_or(base.accent);
  result.second = colorAt(colors, "second").value_or(base.second);
  result.trouble = colorAt(colors, "trouble").value_or(base.trouble);
  result.addition = colorAt(colors, "addition").value_or(base.addition);
  result.well = colorAt(colors, "well");
  result.panel = colorAt(colors, "panel");
  result.rule = colorAt(colors, "rule");
  result.hover = colorAt(colors, "hover");
  result.selection = colorAt(colors, "selection");
  result.raised = colorAt(colors, "raised");
  result.quote = colorAt(colors, "quote");
  result.secondary = colorAt(colors, "secondary");
  result.tertiary = colorAt(colors, "tertiary");
  return result;
}

Theme theme(const ColorMap& colors, std::string_view nameHint) {
  std::string name = "Theme";
  if (const auto own = colors.find("name"); own != colors.end() && !own->second.empty()) {
    name = own->second;
  } else if (!nameHint.empty()) {
    name = nameHint;
  }
  // The hint comes before the name, so a file "solar" naming itself "Solar Dark" gets the
  // identifier "solar". A name without ASCII letters or digits serves as the identifier itself,
  // which keeps it from being empty like Linen's.
  std::string id = slug(nameHint);
  if (id.empty()) id = slug(name);
  if (id.empty()) id = name;
  return theme(colors, id, name);
}

Theme themeFromJSON(std::string_view bytes, std::string_view nameHint) {
  // Checked before parsing, so an oversized input costs no parse.
  if (bytes.size() >= largestThemeFile) throw AppError(std::string(notATheme));
  const JSONValue document = parseJSON(bytes);
  const JSONObject* object = document.object();
  if (!object) throw AppError(std::string(notATheme));
  return theme(colorMap(*object), nameHint);
}

RGB readableColor(std::initializer_list<std::string_view> keys, const ColorMap& colors,
                  const RGB& fallback, const RGB& ground, const RGB& text) {
  RGB color = fallback;
  for (std::string_view key : keys) {
    if (const auto readable = colorAt(colors, key)) {
      color = *readable;
      break;
    }
  }
  // Each step covers a fifth of the remaining way to the text colour, about 74% after six. The
  // count is needed because the text may itself have a contrast as low as 1.5, so 3.0 may never be
  // reached.
  for (int step = 0; step < 6 && color.contrast(ground) < 3.0; ++step) {
    color = color.mixed(text, 0.2);
  }
  return onHexGrid(color);
}

std::string slug(std::string_view text) {
  std::string result;
  bool cut = false;
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool upper = c >= 'A' && c <= 'Z';
    if (!letter && !upper) {
      cut = true;
      continue;
    }
    // A hyphen is written only once another letter or digit follows, so runs give one hyphen and
    // the ends none. Bytes outside ASCII also separate: "Rosé Pine!" becomes "ros-pine".
    if (cut && !result.empty()) result.push_back('-');
    cut = false;
    result.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

} // namespace quorl::ThemeImport
