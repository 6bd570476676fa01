#pragma once

// The shared pieces of chrome: what a hover button, the title-bar backdrop, a pane, a key cap and
// an arriving row draw, decided from their settings and the state they are in. The widgets in
// Look/Widgets only paint what these say, in the look's palette and fonts.

#include "Quorl/Look/Palette.hpp"

#include <optional>

namespace quorl {

enum class PointerShape { arrow, pointingHand };

struct HoverButtonStyle {
  // Padding on the leading and trailing edges, and on the top and bottom.
  double horizontal = 6;
  double vertical = 3;
  // Raised buttons light up in `raised`, the others in `selection`.
  bool raised = false;
  double radius = 6;
  bool dimsWhenDisabled = true;

  Palette::Role fill() const { return raised ? Palette::Role::raised : Palette::Role::selection; }
  // Of the background: none while disabled, full while pressed, 0.6 under the pointer.
  double backgroundOpacity(bool enabled, bool pressed, bool hovered) const;
  // Of the whole button.
  double opacity(bool enabled) const;
  PointerShape pointer(bool enabled) const {
    return enabled ? PointerShape::pointingHand : PointerShape::arrow;
  }

  friend bool operator==(const HoverButtonStyle&, const HoverButtonStyle&) = default;
};

struct TitlebarGlass {
  // How far the fill reaches beyond the view's frame before it is clipped to it.
  static constexpr double bleed = 24;

  // The titlebar translucency preference.
  double glass = 0.3;
  // Reduce transparency is on.
  bool reduced = false;

  bool solid() const { return glass <= 0 || reduced; }
  // Of the `paper` fill, before the cover's amount fades the whole backdrop.
  double fillOpacity() const { return solid() ? 1 : 1 - glass; }
};

struct PaneStyle {
  struct Shadow {
    double opacity = 0;
    double blur = 14;
    double dropY = 5;
  };

  bool solid = false;
  double radius = 10;
  bool flat = false;
  bool floats = false;
  // Reduce transparency is on.
  bool reduced = false;

  bool opaque() const { return solid || reduced || flat; }
  // The fill and the one-point inner border; none for a glass pane.
  std::optional<Palette::Role> background() const {
    return opaque() ? std::optional(Palette::Role::panel) : std::nullopt;
  }
  std::optional<Palette::Role> border() const {
    return opaque() ? std::optional(Palette::Role::rule) : std::nullopt;
  }
  // Only a floating opaque pane casts one.
  Shadow shadow() const { return Shadow{.opacity = floats && opaque() ? 0.18 : 0}; }
};

struct KeyCap {
  // On the 13-point interface scale, medium weight, in `secondary` on `selection`.
  static constexpr double fontSize = 11;
  static constexpr double minimumTextWidth = 12;
  static constexpr double horizontalPadding = 5;
  static constexpr double verticalPadding = 1.5;
  static constexpr double radius = 4;

  // The cap's width around text of the given width.
  static double width(double textWidth);
};

// Content coming into view: `amount` 1 as it is inserted, 0 once settled.
struct Arriving {
  double amount = 0;
  // Reduce motion is on: only the fade is kept.
  bool still = false;

  double scale() const { return still ? 1 : 1 - 0.05 * amount; }
  double blurRadius() const { return still ? 0 : 6 * amount; }
  double opacity() const { return 1 - amount; }
};

} // namespace quorl
