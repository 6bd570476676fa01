/*
 * Writes preferences and palette colours out as CSS text. stylesheet() builds the root rule from
 * the font stacks, the numbers and cssColors(), then adds a dark media rule if the system decides
 * the appearance. The small helpers format one value each: hex() for colours and escapes,
 * cssNumber() for sizes, cssEscaped() for family names.
 */
#include "Quorl/Look/Stylesheet.hpp"

#include "Quorl/Look/Look.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <array>
#include <charconv>

namespace quorl::Appearance {

namespace {

// The palette's roles as a page reads them; `raised` has no use there.
constexpr std::array exportedRoles = {
    Palette::Role::paper,     Palette::Role::ink,      Palette::Role::well,
    Palette::Role::panel,     Palette::Role::rule,     Palette::Role::hover,
    Palette::Role::selection, Palette::Role::quote,    Palette::Role::secondary,
    Palette::Role::tertiary,  Palette::Role::accent,   Palette::Role::second,
    Palette::Role::trouble,   Palette::Role::addition,
};

// Lowercase hexadecimal without leading zeros, at least `width` digits.
std::string hex(std::uint32_t value, int width) {
  std::array<char, 16> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
  std::string digits(buffer.data(), written.ptr);
  // Padding keeps a colour at six digits: ff08 becomes 00ff08. With a width of 1 nothing is added.
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

} // namespace

std::string cssNumber(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), error == std::errc{} ? end : buffer.data());
  // 14 prints as "14" and becomes "14.0"; text that already has a point or an exponent stays as it
  // is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string cssEscaped(std::string_view text) {
  std::string escaped;
  forEachCodePoint(text, [&](char32_t scalar) {
    // The space ends the escape and CSS swallows it, so it does not become part of the name: "Ab"
    // is written as "\41 \62 ".
    escaped += "\\" + hex(static_cast<std::uint32_t>(scalar), 1) + " ";
  });
  return escaped;
}

std::string cssFontStack(std::string_view family) {
  if (family == systemFamily) return "-apple-system, system-ui, sans-serif";
  if (family == systemMonoFamily) return "ui-monospace, SFMono-Regular, Menlo, monospace";
  return "\"" + cssEscaped(family) + "\", ui-monospace, monospace";
}

std::string cssColors(bool dark, const Palette& palette) {
  std::string css = std::string("color-scheme: ") + (dark ? "dark" : "light") + ";";
  for (Palette::Role role : exportedRoles) {
    // The role's number picks its name, so roleNames must keep the order of the Role enumeration.
    css += "--" + std::string(Palette::roleNames[static_cast<std::size_t>(role)]) + ":#" +
           hex(palette[role].resolved(dark).hex(), 6) + ";";
  }
  return css;
}

std::string stylesheet(const Preferences& p, double readingWidth) {
  const Palette colors = palette(p);
  std::string css = ":root {\n  --prose: " + cssFontStack(p.family) +
                    "; --ui: " + cssFontStack(p.uiFamily) +
                    "; --mono: " + cssFontStack(p.codeFamily);
  css += ";\n  --type: " + cssNumber(p.fontSize) + "px; --ui-size: " + cssNumber(p.uiSize) +
         "px; --leading: " + cssNumber(p.lineHeight);
  // The same factor and condition as in codeFont(), but without its rounding to half points;
  // change both together.
  css += ";\n  --code-scale: " + std::string(p.codeFamily == p.family ? "1.0" : "0.92");
  css += ";\n  --measure: " +
         (p.limitReadingWidth ? cssNumber(readingWidth + 28) + "px" : std::string("100%"));
  css += "; --inspector: " + cssNumber(p.inspectorWidth) + "px;\n  ";
  // An appearance that follows the system gets the light colours here, as the default that the
  // media rule overrides.
  css += cssColors(p.appearance == ThemeAppearance::dark, colors);
  css += "\n}";
  if (p.appearance == ThemeAppearance::system) {
    // Has to come after the first rule: both select :root with equal weight, so the later one
    // wins.
    css += "\n@media (prefers-color-scheme: dark) { :root { " + cssColors(true, colors) + " } }";
  }
  return css;
}

} // namespace quorl::Appearance
