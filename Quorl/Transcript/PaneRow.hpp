#pragma once

// The measures of the mode line's panes: a pane row's title column and paddings, and how a
// read-only switch is dimmed.

#include <cmath>

namespace quorl {

struct PaneRow {
  static constexpr double spacing = 8;
  static constexpr double horizontalPadding = 10;
  static constexpr double verticalPadding = 5;
  static constexpr double itemSpacing = 4;
  static constexpr double pressedOpacity = 0.6;

  // The title column: 72 points at the default interface size of 13, scaled with it.
  static int titleWidth(double uiSize) { return static_cast<int>(std::round(uiSize * 72 / 13)); }
};

struct SwitchMark {
  // An off switch is dimmed in dark appearance only, where its track would otherwise glare.
  static double opacity(bool on, bool dark) { return on || !dark ? 1 : 0.55; }
};

} // namespace quorl
