/*
 * Works out the icon's ground and ink for the light and dark appearances, keeps them in the user
 * defaults as JSON, and repaints artwork pixels in them. `Variants::of` gets its colours from
 * `Appearance::dockIcon`, which reads the selected theme. `remember` goes through `saved` to
 * compare before it writes, so both rest on the JSON functions here. `forAppearance` then yields
 * one concrete icon, whose `recolor` works in place on a pixel buffer.
 */
#include "Quorl/Look/DockIcon.hpp"

#include "Quorl/Look/Look.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include <cmath>

namespace quorl {

namespace {

// One field list serves both directions: the writer passes a const object, the reader one to fill,
// so the keys can't drift apart.
constexpr auto iconFields = [](auto&& f, auto& icon) {
  f.field("ground", icon.ground).field("ink", icon.ink);
};

constexpr auto variantFields = [](auto&& f, auto& variants) {
  f.field("light", variants.light).field("dark", variants.dark);
};

// The coded forms count colours in 64 bits; only the low 24 are colour.
struct CodedIcon {
  std::int64_t ground = 0;
  std::int64_t ink = 0;
};

struct Channels {
  float red, green, blue;
  explicit Channels(std::uint32_t color)
      : red(static_cast<float>((color >> 16) & 0xFF)),
        green(static_cast<float>((color >> 8) & 0xFF)), blue(static_cast<float>(color & 0xFF)) {}
};

// `t` has to lie within 0 to 1, which keeps the result between two byte values; converting a float
// outside the byte's range would be undefined.
std::uint8_t channel(float from, float to, float t) {
  return static_cast<std::uint8_t>(std::round(from + (to - from) * t));
}

} // namespace

void writeJSON(JSONWriter& w, const DockIcon& icon) {
  const CodedIcon coded{icon.ground, icon.ink};
  iconFields(JSONObjectWriter(w), coded);
}

void readJSON(const JSONValue& v, DockIcon& icon) {
  CodedIcon coded;
  iconFields(JSONObjectReader(v), coded);
  // The range is checked before narrowing, or 0x100000000 would wrap to 0 and pass as black.
  // `icon` is assigned after both colours pass, so a throw leaves it as it was.
  const auto color = [&](std::int64_t value) {
    if (value < 0 || value > 0xFFFFFFFF) throw JSONError(JSONError::Reason::invalid, "no colour");
    return static_cast<std::uint32_t>(value);
  };
  icon = DockIcon{color(coded.ground), color(coded.ink)};
}

QUORL_JSON_FIELDS(DockIcon::Variants, variantFields);

DockIcon::Variants DockIcon::Variants::of(const Preferences& preferences) {
  switch (preferences.appearance) {
  case ThemeAppearance::light:
  case ThemeAppearance::dark: {
    const auto icon =
        Appearance::dockIcon(preferences, preferences.appearance == ThemeAppearance::dark);
    return Variants{icon, icon};
  }
  case ThemeAppearance::system:
    break;
  }
  return Variants{Appearance::dockIcon(preferences, false),
                  Appearance::dockIcon(preferences, true)};
}

DockIcon::Variants DockIcon::Variants::saved(const UserDefaults& defaults) {
  const std::optional<JSONValue> stored = defaults.value(preferenceKey);
  if (!stored || !stored->object()) return stock();
  try {
    const auto single = [&] {
      DockIcon icon;
      readJSON(*stored, icon);
      return icon;
    };
    // The single form is tried first; a `JSONError` from it leads on to the pair, and one from the
    // pair ends in `stock`.
    const DockIcon icon = single();
    return Variants{icon, icon};
  } catch (const JSONError&) {
    // Not a single pair: the usual form follows.
  }
  try {
    Variants variants;
    readJSON(*stored, variants);
    return variants;
  } catch (const JSONError&) {
    return stock();
  }
}

bool DockIcon::Variants::remember(UserDefaults& defaults) const {
  // Values are compared, not their stored form: a single icon in the defaults equals a pair
  // holding it twice and is left as it stands.
  if (saved(defaults) == *this) return false;
  if (*this == stock()) {
    defaults.remove(preferenceKey);
  } else {
    defaults.set(preferenceKey, toJSONValue(*this));
  }
  return true;
}

DockIcon DockIcon::Variants::forAppearance(bool darkAppearance) const {
  return (darkAppearance ? dark : light).value_or(DockIcon{});
}

DockIcon::Tile DockIcon::tile(int pixels) {
  // The proportions are given for a 1024-pixel icon and scaled. At 512 pixels the unit is 0.5:
  // origin 50, size 412, radius 92.7, blur 11 and drop 5.
  const double unit = pixels / 1024.0;
  return Tile{.origin = 100 * unit,
              .size = 824 * unit,
              .radius = 185.4 * unit,
              .shadowBlur = 22 * unit,
              .shadowDrop = 10 * unit};
}

void DockIcon::recolor(std::span<std::uint8_t> pixels) const {
  const Channels c(cream), b(brown), g(ground), k(ink);
  const float dr = c.red - b.red, dg = c.green - b.green, db = c.blue - b.blue;
  const float length = dr * dr + dg * dg + db * db;
  // A tail shorter than four bytes is left alone, and an empty span does nothing.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    // Dividing by the squared length turns the dot product into a position between the artwork's
    // colours. The differences are 153, 167 and 165, so `length` is 78523; a cream pixel gives 0
    // and takes the ground, a brown one gives 78523 / 78523 = 1 and takes the ink.
    float t = (dr * (c.red - pixels[i]) + dg * (c.green - pixels[i + 1]) +
               db * (c.blue - pixels[i + 2])) /
              length;
    if (!(t >= 0)) t = 0; // NaN too
    if (t > 1) t = 1;
    pixels[i] = channel(g.red, k.red, t);
    pixels[i + 1] = channel(g.green, k.green, t);
    pixels[i + 2] = channel(g.blue, k.blue, t);
  }
}

namespace Appearance {

std::optional<DockIcon> dockIcon(const std::optional<Preferences>& preferences, bool dark) {
  const Preferences& p = preferences ? *preferences : look().preferences().get();
  const std::optional<Theme> theme = p.themeSettings().selectedTheme(dark);
  if (!theme) return std::nullopt;
  // The ink starts from the ground and is blended with the theme's text colour, then its accent,
  // so it draws on all three.
  const RGB ink = theme->ground.mixed(theme->text, 0.9).mixed(theme->accent, 0.4);
  return DockIcon{theme->ground.hex(), ink.hex()};
}

} // namespace Appearance

} // namespace quorl
