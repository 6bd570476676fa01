#pragma once

// The layout arithmetic of the drawer's lists and grids, in points, for the views to apply:
// `DownThenAcross` fills columns top to bottom before starting the next (the command grid), and
// `ModelListLayout` caps a list's height and says which edges fade.

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace quorl {

struct DownThenAcross {
  // The narrowest a column may be, the distance between columns, the distance between rows.
  double least = 180;
  double gap = 10;
  double spacing = 2;

  struct Grid {
    std::size_t columns = 1;
    std::size_t rows = 0;
    double columnWidth = 0;
    friend bool operator==(const Grid&, const Grid&) = default;
  };
  struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  struct Place {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Place&, const Place&) = default;
  };

  // As many columns as the width allows, never more than the cells nor fewer than one.
  Grid grid(std::size_t cells, double width) const;
  // The size for a proposed width (600 when unspecified), every row as tall as the tallest cell.
  Size sizeThatFits(std::optional<double> width, const std::vector<double>& cellHeights) const;
  // Each cell's frame in bounds starting at (minX, minY): cell i in column i / rows, row i % rows.
  std::vector<Place> place(double minX, double minY, double width,
                           const std::vector<double>& cellHeights) const;
};

struct ModelListLayout {
  struct Bounds {
    // The content height rounded up to a whole point.
    double height = 0;
    // Content is hidden above or below the visible part.
    bool above = false;
    bool below = false;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };

  // 262 for the effort, instruction editor, commands, rename, palette and find drawers; infinite
  // for the rest.
  double limit = std::numeric_limits<double>::infinity();

  // From the scroll geometry: the content height and the visible rectangle's top and bottom.
  static Bounds measure(double contentHeight, double visibleMinY, double visibleMaxY);
  // The list's largest height: none while an unbounded list is unmeasured.
  std::optional<double> maxHeight(const Bounds& bounds) const;
  // The fade drawn at each edge, in points.
  static constexpr double fade = 10;
};

} // namespace quorl
