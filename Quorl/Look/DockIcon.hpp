#pragma once

// The application icon in the user's colours: a ground and an ink for each of the light and dark
// appearances, taken from the chosen themes, the record of what was last stored, and the
// recolouring of the two-colour artwork. The toolkit side (Look/Widgets/DockIconArt) draws the
// icon and writes it where launchers and task bars find it.
//
// Invariants kept here:
// - The artwork is drawn only in `cream` (its ground) and `brown` (its ink); `recolor` maps every
//   pixel by its projection onto the line from cream to brown, clamped to the ends, so edges
//   between the two stay smooth in any pair of colours.
// - `Variants::remember` writes only a changed value, and removes the key for `stock`.

#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorl {

class UserDefaults;

struct DockIcon {
  // 0xRRGGBB; the top byte is unused.
  std::uint32_t ground = cream;
  std::uint32_t ink = brown;

  // The artwork's own two colours.
  static constexpr std::uint32_t cream = 0xFAEBE7;
  static constexpr std::uint32_t brown = 0x614442;
  // The user default holding the stored `Variants`.
  static constexpr std::string_view preferenceKey = "dock-icon-colors";
  // Pixel sizes of a full icon, largest first.
  static constexpr std::array<int, 6> defaultSizes = {1024, 512, 256, 128, 64, 32};

  // The icon of each appearance (below).
  struct Variants;

  // The tile's shape for an edge of `pixels`: a rounded square inset by 100/1024 of the edge, with
  // a soft shadow below it.
  struct Tile {
    double origin = 0;
    double size = 0;
    double radius = 0;
    double shadowBlur = 0;
    // Downward, in pixels.
    double shadowDrop = 0;
    static constexpr double shadowOpacity = 0.3;
  };
  static Tile tile(int pixels);

  // Maps the artwork's pixels, four bytes each (red, green, blue and one left as it is), onto this
  // icon's ground and ink.
  void recolor(std::span<std::uint8_t> pixels) const;

  friend bool operator==(const DockIcon&, const DockIcon&) = default;
};

// The icon of each appearance; a missing one is the plain icon.
struct DockIcon::Variants {
  std::optional<DockIcon> light;
  std::optional<DockIcon> dark;

  // No theming at all.
  static Variants stock() { return {}; }
  // The pair the preferences ask for: with a forced appearance both get that appearance's
  // colours; following the system, each its own.
  static Variants of(const Preferences& preferences);
  // The stored pair, or `stock` when none is stored or what is stored reads as neither a pair
  // of variants nor a single icon (which stands for both appearances).
  static Variants saved(const UserDefaults& defaults);
  // Stores the pair unless it equals the stored one; `stock` removes the key. Returns whether
  // anything was written. Throws the defaults' AppError when the file cannot be written.
  bool remember(UserDefaults& defaults) const;

  // The icon for an appearance: its variant, or the plain colours when it has none.
  DockIcon forAppearance(bool darkAppearance) const;

  friend bool operator==(const Variants&, const Variants&) = default;
};

void writeJSON(JSONWriter& w, const DockIcon& icon);
void readJSON(const JSONValue& v, DockIcon& icon);
void writeJSON(JSONWriter& w, const DockIcon::Variants& variants);
void readJSON(const JSONValue& v, DockIcon::Variants& variants);

namespace Appearance {
// The icon colours of the theme chosen for an appearance, or none when no theme is chosen for it
// (the stock theme is not used here). Without preferences, the look's current ones.
std::optional<DockIcon> dockIcon(const std::optional<Preferences>& preferences, bool dark);
} // namespace Appearance

} // namespace quorl
