#pragma once

// The arithmetic of chat window frames, in points on the desktop's screen coordinates (y grows
// downwards, as the desktop places windows): the reading width a window fits to, where a tab torn
// off its strip opens, where a window fitted to the reading width stands, and how a further
// window cascades from its source.

#include <optional>

namespace quorl {

struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double left() const { return x; }
  double right() const { return x + width; }
  double top() const { return y; }
  double bottom() const { return y + height; }
  double midY() const { return y + height / 2; }
  // Edges included, as a point on a window's edge belongs to it.
  bool contains(ScreenPoint p) const {
    return p.x >= left() && p.x <= right() && p.y >= top() && p.y <= bottom();
  }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct WindowFrames {
  static constexpr double minimumWidth = 650;
  static constexpr double minimumHeight = 470;
  // A new window without a source or a saved frame is this tall.
  static constexpr double defaultHeight = 720;
  // Around the reading column: the pane's padding and the composer's margins.
  static constexpr double columnMargins = 28 + 64;
  // Beside the inspector.
  static constexpr double inspectorMargin = 24;
  // A torn-off tab lands this far right of its new strip's left edge.
  static constexpr double tearOffInset = 32;
  // How far a further window steps right and down from its source.
  static constexpr double cascadeStep = 24;

  // The window width that fits a reading column `column` points wide, with the inspector when
  // shown, kept within the screen's visible width (when known), and never below the minimum.
  static double readingWindowWidth(double column, bool inspector, double inspectorWidth,
                                   std::optional<double> screenWidth);

  // Where a tab released at `p` opens, from its old window's frame `window` and its old strip's
  // rectangle `strip` (both on screen): the same size, placed so that `p` lies on the new strip
  // at its vertical middle, `tearOffInset` right of its left edge. `visible` is the visible frame
  // of the screen that holds `p`, when one does: the top stays within it, with at least the
  // strip's height above its bottom.
  static ScreenRect tornOff(const ScreenRect& window, const ScreenRect& strip, ScreenPoint p,
                            const std::optional<ScreenRect>& visible);

  // `frame` at `width`, its left edge moved as little as keeps it on the visible frame.
  static ScreenRect fitted(const ScreenRect& frame, double width,
                           const std::optional<ScreenRect>& visible);

  // A further window's frame: the source's, one step right and down, moved back to the visible
  // frame's top-left when the step would leave it.
  static ScreenRect cascaded(const ScreenRect& source, const std::optional<ScreenRect>& visible);
};

} // namespace quorl
