#pragma once

// The mode line's line breaking: its controls (the editor controls that edit the next send, then
// toggles and figures) in as few rows as their minimum widths allow, editor controls kept together
// at the left edge and everything else pushed to the right edge, and each row's overflow absorbed
// by narrowing its lowest-priority controls first.
//
// Invariants kept here (`ModeLineLayout::rows`):
// - One frame per item, in item order; an item of zero ideal width gets the zero frame and no gap.
// - An item of priority 2 or more keeps its ideal width; a row that still overflows starts at its
//   left edge.

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorl {

struct ModeLineItem {
  // The item's width for a proposed width; none proposes nothing (the ideal width).
  std::function<double(std::optional<double> proposed)> measure;
  // The layout priority.
  double priority = 0;
  // An editor control (a picker of the next send).
  bool editorControl = false;
};

struct ModeLineFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double midY() const { return y + height / 2; }
  friend bool operator==(const ModeLineFrame&, const ModeLineFrame&) = default;
};

struct ModeLineSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const ModeLineSize&, const ModeLineSize&) = default;
};

struct ModeLineLayout {
  // Between two items of a row, and after an editor control that a non-editor item follows.
  static constexpr double gap = 2;
  static constexpr double editorGap = 12;

  double rowHeight = 0;

  // One frame per item, relative to the layout's top left, each `rowHeight` high.
  std::vector<ModeLineFrame> rows(std::span<const ModeLineItem> items, double width) const;
  // The proposed width (none or not finite: 10 plus each item's ideal width and 2), and the
  // rows' height, at least one row.
  ModeLineSize sizeThatFits(std::span<const ModeLineItem> items,
                            std::optional<double> proposedWidth) const;
};

} // namespace quorl
