/*
 * Moves colours between hex text, packed 24-bit integers and components in [0, 1], holds the
 * built-in themes, and reads and writes the JSON forms of colours, themes, the appearance mode and
 * the reading style. Stored colours go out through RGB::hex and come back through RGB::fromText,
 * so a component between two 8-bit steps is rounded when saved. The built-in themes are
 * function-local statics made on first use; the accessors for some of them index the table by
 * position and so depend on its order. Mixing, luminance and contrast work on the unrounded
 * doubles.
 */
#include "QuorlCore/Rendering/Theme.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace quorl {

namespace {

// Both limits are applied before the cast, because converting a NaN or an out-of-range double to
// an integer is undefined. A component of 0.5 gives 127.5 and rounds to 128; 1.2 gives 306 and is
// cut to 255.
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
  // The short form doubles each digit, so "1af" becomes "11aaff".
  if (digits.size() == 3) {
    for (char c : digits) six.append(2, c);
  } else {
    six = digits;
  }
  // Checked after the "#" is gone and the short form is expanded, so four or eight digits, as in
  // forms with an alpha part, give no colour.
  if (six.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : six) {
    int digit = hexDigitValue(c);
    if (digit < 0) return std::nullopt;
    // Six digits of four bits fill exactly the 24 bits fromHex reads, so nothing is shifted out.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return fromHex(value);
}

std::uint32_t RGB::hex() const {
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// The amount isn't limited: outside 0 to 1 the result extrapolates and may leave [0, 1], which
// hex() clamps but luminance() doesn't.
RGB RGB::mixed(const RGB& other, double amount) const {
  // std::lerp computes self + amount × (other − self) and is exact at both ends.
  return RGB{std::lerp(r, other.r, amount), std::lerp(g, other.g, amount),
             std::lerp(b, other.b, amount)};
}

double RGB::luminance() const {
  auto linear = [](double c) {
    // Undoes the sRGB transfer curve, with its straight piece near black. A component of 0.5
    // becomes about 0.214, so the weighted sum must be taken on these values and not on the stored
    // ones.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double RGB::contrast(const RGB& other) const {
  const double mine = luminance(), theirs = other.luminance();
  // The 0.05 on both sides keeps black from dividing by zero and sets the upper end: white on
  // black is 1.05 / 0.05 = 21.
  return (std::max(mine, theirs) + 0.05) / (std::min(mine, theirs) + 0.05);
}

void writeJSON(JSONWriter& w, const RGB& color) {
  static constexpr char digits[] = "0123456789abcdef";
  std::uint32_t value = color.hex();
  std::string text = "#";
  // Walks from the highest hex digit to the lowest, so leading zeros are kept: 0x006c79 is written
  // as "#006c79".
  for (int shift = 20; shift >= 0; shift -= 4) text.push_back(digits[(value >> shift) & 0xF]);
  w.string(text);
}

void readJSON(const JSONValue& v, RGB& color) {
  const std::string* text = v.string();
  if (!text) throwJSONMismatch(v, "a text");
  auto parsed = RGB::fromText(*text);
  if (!parsed) throw JSONError(JSONError::Reason::stated, "A color is written #rrggbb.");
  // Assigned only after parsing succeeded; on either failure the caller's colour is unchanged.
  color = *parsed;
}

// Takes the theme by deduced reference, so one list can serve a const theme and one being filled.
// The key texts are the stored form: changing one makes themes saved earlier unreadable under that
// key.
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

QUORL_JSON_FIELDS(Theme, themeFields);

namespace {

// The optional shades aren't named here, so they stay empty in the themes this makes.
Theme builtIn(std::string id, std::string name, bool dark, std::uint32_t ground, std::uint32_t text,
              std::uint32_t accent, std::uint32_t second, std::uint32_t trouble,
              std::uint32_t addition) {
  return Theme{.id = std::move(id),
               .name = std::move(name),
               .dark = dark,
               .ground = RGB::fromHex(ground),
               .text = RGB::fromHex(text),
               .accent = RGB::fromHex(accent),
               .second = RGB::fromHex(second),
               .trouble = RGB::fromHex(trouble),
               .addition = RGB::fromHex(addition)};
}

// Positions in `Theme::bundled()` of the themes reached by name.
constexpr std::size_t slateIndex = 7;
// These count from zero in the table of bundled(). Inserting or moving an entry before one of them
// changes which theme its accessor returns, without any compile error.
constexpr std::size_t rosePineMoonIndex = 8;
constexpr std::size_t slateSandSoftGroundIndex = 9;

} // namespace

const std::vector<Theme>& Theme::bundled() {
  // Built once, on the first call, and const from then on, so references to its elements stay
  // valid.
  static const std::vector<Theme> themes = {
      builtIn("bone", "Bone", false, 0xf6f4f1, 0x29231e, 0x6e468a, 0x006c79, 0x903c39, 0x1b6c36),
      builtIn("modus-operandi-tinted", "Modus Operandi Tinted", false, 0xfbf7f0, 0x000000, 0x721045,
              0x005e8b, 0xa60000, 0x006800),
      builtIn("catppuccin-latte", "Catppuccin Latte", false, 0xeff1f5, 0x4c4f69, 0xb168a8, 0x179299,
              0xd20f39, 0x429037),
      builtIn("rose-pine-dawn", "Rose Pine Dawn", false, 0xfaf4ed, 0x575279, 0x907aa9, 0xbd787d,
              0xb4637a, 0x286983),
      builtIn("slate-light", "Slate Light", false, 0xf2f5f7, 0x1d2229, 0x6a4f88, 0x006c77, 0x8b4642,
              0x306c40),
      builtIn("onyx", "Onyx", true, 0x0c0c0c, 0xd4d4d4, 0xf5f5f5, 0xb7b7b7, 0xd9b3af, 0xaac6af),
      builtIn("catppuccin-frappe", "Catppuccin Frappe", true, 0x303446, 0xc6d0f5, 0xf4b8e4,
              0x81c8be, 0xe78284, 0xa6d189),
      builtIn("slate", "Slate", true, 0x191c20, 0xdce2e8, 0xcbb6e6, 0x8acfd6, 0xebb0aa, 0xa1cea9),
      builtIn("rose-pine-moon", "Rose Pine Moon", true, 0x232136, 0xe0def4, 0xc4a7e7, 0xea9a97,
              0xeb6f92, 0x3e8fb0),
      builtIn("slate-sand-soft-ground", "Slate Sand Soft Ground", true, 0x1b1c1d, 0xe5e1d8,
              0xe7bc87, 0x8acfd6, 0xebb0aa, 0xa1cea9),
  };
  return themes;
}

const Theme& Theme::linen() {
  // Kept outside the bundled table, so choices() doesn't offer it among the built-in themes.
  static const Theme theme =
      builtIn("", "Linen", false, 0xf7f4ef, 0x2a221c, 0x86581d, 0x006c79, 0x903c39, 0x1b6c36);
  return theme;
}
const Theme& Theme::slate() {
  return bundled()[slateIndex];
}
const Theme& Theme::rosePineMoon() {
  return bundled()[rosePineMoonIndex];
}
const Theme& Theme::slateSandSoftGround() {
  return bundled()[slateSandSoftGroundIndex];
}

const Theme& Theme::stock(bool dark) {
  return dark ? rosePineMoon() : linen();
}

std::vector<Theme> Theme::choices(bool dark, const std::vector<Theme>& imported) {
  std::vector<Theme> result;
  // The views point at the identifiers in `imported`, which outlives them. Views into `result`
  // could dangle, as its strings move when the vector grows.
  std::unordered_set<std::string_view> taken;
  for (const Theme& theme : imported) {
    // Skipped before its identifier is recorded, so an imported light theme called "slate" doesn't
    // hide the built-in dark one.
    if (theme.dark != dark) continue;
    result.push_back(theme);
    taken.insert(theme.id);
  }
  for (const Theme& theme : bundled()) {
    if (theme.dark == dark && !taken.contains(theme.id)) result.push_back(theme);
  }
  // Stability matters for equal names: imported themes were added first and so stay ahead of
  // built-in ones.
  std::stable_sort(result.begin(), result.end(), [](const Theme& a, const Theme& b) {
    return localizedStandardCompare(a.name, b.name) < 0;
  });
  return result;
}

namespace {

// Writing and reading share this table, so the two directions can't drift apart.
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
  // Optionals tell a missing key from a present one, which the order of preference below relies
  // on.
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
  // "size" wins over "fontSize", and 14 stands in when both are missing. This has to be settled
  // first, since the conversion of "pitch" divides by it.
  result.size = std::clamp(size.value_or(fontSize.value_or(14)), 9.0, 30.0);
  // "lineHeight" wins over "pitch"; with neither key the default of 1.5 stays.
  if (lineHeight) {
    result.lineHeight = std::clamp(*lineHeight, 1.0, 2.5);
  } else if (pitch) {
    // The older form spaced lines by points; its nearest multiple of 0.05 of the size.
    double points = std::clamp(*pitch, 0.0, 14.0);
    // Worked in twentieths, on top of a base of 1.22. A pitch of 4 at size 14 gives (0.286 + 1.22)
    // × 20 = 30.1, rounded to 30, a line height of 1.5; a pitch of 0 gives 24 steps, or 1.2.
    double steps = std::round((points / result.size + 1.22) * 20);
    result.lineHeight = std::clamp(steps / 20, 1.0, 2.5);
  }
  style = std::move(result);
}

} // namespace quorl
