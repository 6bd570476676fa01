#pragma once

// Content wider than its column (a display formula, a table, code) scrolls sideways inside the
// column, its right edge fading while more of it lies to the right. Nothing scrolls vertically:
// the transcript does that.

namespace quorl {

struct PassageOverflow {
  // The band at the right edge that fades, in points, and the opacity it fades to.
  static constexpr double fadeWidth = 20;
  static constexpr double fadeOpacity = 0.12;

  // The view takes at least this much width.
  double columnWidth = 0;

  // The width the view is laid out at when offered `offered`.
  double width(double offered) const;
  // Whether content of `natural` width scrolls in a view of `width`.
  static bool scrolls(double natural, double width);
  // Whether more content lies right of the visible part, one point of slack allowed.
  static bool moreToRight(double visibleRight, double contentWidth);
  // A scroll offset kept within the content.
  static double clampedOffset(double offset, double natural, double width);
  // The mask's opacity at `x` of a view `width` wide.
  static double maskOpacity(double x, double width, bool moreToRight);
};

} // namespace quorl
