#include "QuorlCore/Rendering/Theme.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

std::string_view trimmedSpace(std::string_view text) {
  auto isSpace = [](std::string_view t, std::size_t at) {
    std::size_t pos = at;
    return isSeparatorOrLineBreak(decodeCodePoint(t, pos));
  };
  // Trailing code points are found by stepping back over continuation bytes.
  while (!text.empty() && isSpace(text, 0)) {
    std::size_t pos = 0;
    decodeCodePoint(text, pos);
    text.remove_prefix(pos);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && isUTF8Continuation(static_cast<unsigned char>(text[start]))) --start;
    if (!isSpace(text, start)) break;
    text = text.substr(0, start);
  }
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t channel(double component) {
  if (!(component > 0)) return 0; // NaN too
  return static_cast<std::uint32_t>(std::min(255.0, std::round(component * 255)));
}

} // namespace

RGB RGB::fromHex(std::uint32_t value) {
  return RGB{static_cast<double>((value >> 16) & 0xFF) / 255,
             static_cast<double>((value >> 8) & 0xFF) / 255,
             static_cast<double>(value & 0xFF) / 255};
}

std::optional<RGB> RGB::fromText(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = trimmedSpace(*text);
  if (digits.starts_with('#')) digits.remove_prefix(1);
  std::string six;
  if (digits.size() == 3) {
    for (char c : digits) six.append(2, c);
  } else {
    six = digits;
  }
  if (six.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : six) {
    int digit = hexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return fromHex(value);
}

std::uint32_t RGB::hex() const {
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

void writeJSON(JSONWriter& w, const RGB& color) {
  static constexpr char digits[] = "0123456789abcdef";
  std::uint32_t value = color.hex();
  std::string text = "#";
  for (int shift = 20; shift >= 0; shift -= 4) text.push_back(digits[(value >> shift) & 0xF]);
  w.string(text);
}

void readJSON(const JSONValue& v, RGB& color) {
  const std::string* text = v.string();
  if (!text) throwJSONMismatch(v, "a text");
  auto parsed = RGB::fromText(*text);
  if (!parsed) throw JSONError(JSONError::Reason::stated, "A color is written #rrggbb.");
  color = *parsed;
}

constexpr auto themeFields = [](auto&& f, auto& t) {
  f.field("id", t.id)
      .field("name", t.name)
      .field("dark", t.dark)
      .field("ground", t.ground)
      .field("text", t.text)
      .field("accent", t.accent)
      .field("second", t.second)
      .field("trouble", t.trouble)
      .field("addition", t.addition)
      .field("well", t.well)
      .field("panel", t.panel)
      .field("rule", t.rule)
      .field("hover", t.hover)
      .field("selection", t.selection)
      .field("raised", t.raised)
      .field("quote", t.quote)
      .field("secondary", t.secondary)
      .field("tertiary", t.tertiary);
};

void writeJSON(JSONWriter& w, const Theme& theme) {
  themeFields(JSONObjectWriter(w), theme);
}
void readJSON(const JSONValue& v, Theme& theme) {
  themeFields(JSONObjectReader(v), theme);
}

namespace {

constexpr JSONEnumCase<ThemeAppearance> appearanceCases[] = {{ThemeAppearance::system, "System"},
                                                             {ThemeAppearance::light, "Light"},
                                                             {ThemeAppearance::dark, "Dark"}};

} // namespace

void writeJSON(JSONWriter& w, ThemeAppearance appearance) {
  writeJSONEnum(w, appearance, appearanceCases);
}
void readJSON(const JSONValue& v, ThemeAppearance& appearance) {
  readJSONEnum(v, appearance, appearanceCases);
}

void writeJSON(JSONWriter& w, const ReadingStyle& style) {
  JSONObjectWriter(w)
      .field("family", style.family)
      .field("size", style.size)
      .field("lineHeight", style.lineHeight);
}

void readJSON(const JSONValue& v, ReadingStyle& style) {
  std::optional<std::string> family;
  std::optional<double> size, fontSize, lineHeight, pitch;
  JSONObjectReader(v)
      .field("family", family)
      .field("size", size)
      .field("fontSize", fontSize)
      .field("lineHeight", lineHeight)
      .field("pitch", pitch);

  ReadingStyle result;
  result.family = family.value_or("System");
  result.size = std::clamp(size.value_or(fontSize.value_or(14)), 9.0, 30.0);
  if (lineHeight) {
    result.lineHeight = std::clamp(*lineHeight, 1.0, 2.5);
  } else if (pitch) {
    // The older form spaced lines by points; its nearest multiple of 0.05 of the size.
    double points = std::clamp(*pitch, 0.0, 14.0);
    double steps = std::round((points / result.size + 1.22) * 20);
    result.lineHeight = std::clamp(steps / 20, 1.0, 2.5);
  }
  style = std::move(result);
}

} // namespace quorl
