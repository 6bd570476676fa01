// The layout arithmetic of the drawer's lists and grids.

#include "Quorl/Workspace/DrawerLayout.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

// A row of n columns needs n × least + (n − 1) × gap points, which fits when n ≤ (width + gap) /
// (least + gap). With the defaults and a width of 600 that is 610 / 190 = 3.2, so 3 columns of
// (600 − 20) / 3 = 193.3 points. Rows round up: 7 cells in 3 columns take 3 rows.
DownThenAcross::Grid DownThenAcross::grid(std::size_t cells, double width) const {
  const double fit = std::trunc((width + gap) / (least + gap));
  // The test comes before the cast because converting an infinite or NaN value to an integer is
  // undefined. Such widths, and those too narrow for one column, give one column.
  std::size_t columns = fit >= 1 && std::isfinite(fit) ? static_cast<std::size_t>(fit) : 1;
  columns = std::max<std::size_t>(1, std::min(columns, cells));
  const std::size_t rows = (cells + columns - 1) / columns;
  const double columnWidth =
      (width - gap * static_cast<double>(columns - 1)) / static_cast<double>(columns);
  return {columns, rows, columnWidth};
}

DownThenAcross::Size DownThenAcross::sizeThatFits(std::optional<double> width,
                                                  const std::vector<double>& cellHeights) const {
  const double w = width.value_or(600);
  // An infinite proposal cannot be divided into columns, so it gets the same answer as an empty
  // grid: the least width and no height.
  if (cellHeights.empty() || !std::isfinite(w)) return {least, 0};
  const Grid g = grid(cellHeights.size(), w);
  const double rowHeight = *std::ranges::max_element(cellHeights);
  const auto rows = static_cast<double>(g.rows);
  // Spacing lies between rows only: 3 rows of 20 points take 60 + 2 × 2 = 64.
  return {w, rowHeight * rows + spacing * (rows - 1)};
}

std::vector<DownThenAcross::Place>
DownThenAcross::place(double minX, double minY, double width,
                      const std::vector<double>& cellHeights) const {
  std::vector<Place> placed;
  // Returning here also keeps `g.rows` at one or more, which the division and remainder below rely
  // on.
  if (cellHeights.empty()) return placed;
  const Grid g = grid(cellHeights.size(), width);
  const double rowHeight = *std::ranges::max_element(cellHeights);
  placed.reserve(cellHeights.size());
  for (std::size_t i = 0; i < cellHeights.size(); ++i) {
    // With 3 rows, cell 4 goes to column 1, row 1. The pitch is the column width plus the gap,
    // matching the width worked out in `grid`.
    const auto column = static_cast<double>(i / g.rows);
    const auto row = static_cast<double>(i % g.rows);
    placed.push_back({minX + (g.columnWidth + gap) * column, minY + (rowHeight + spacing) * row,
                      g.columnWidth, rowHeight});
  }
  return placed;
}

ModelListLayout::Bounds ModelListLayout::measure(double contentHeight, double visibleMinY,
                                                 double visibleMaxY) {
  // The margins keep tiny scroll offsets and rounding from counting as hidden content. Content of
  // 300 points seen from 0 to 262 has 38 points below and none above.
  return {std::ceil(contentHeight), visibleMinY > 5, contentHeight - visibleMaxY > 0.5};
}

std::optional<double> ModelListLayout::maxHeight(const Bounds& bounds) const {
  // A height of zero means not measured yet. Under a limit of 262, content of 120 gets 120 and
  // content of 300 gets 262; before measuring, a finite limit stands in for the height.
  if (bounds.height > 0) return std::min(limit, bounds.height);
  if (std::isfinite(limit)) return limit;
  return std::nullopt;
}

} // namespace quorl
