#pragma once

// The measures of a window's tab strip: how much room the tab titles get, how wide each tab is,
// what mark stands before a title, its help text, and which tab lies under a point along the
// strip. Widths are in points; titles are measured by the view (one font, before layout) and
// handed in.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct TitlebarLayout {
  static constexpr double height = 40;
  static constexpr double tabHeight = 24;
  // Kept out of the titles' room for the buttons at the right and the row's insets, and more
  // when the history buttons are shown.
  static constexpr double reserved = 165;
  static constexpr double historyReserve = 56;
  static constexpr double leastRoom = 80;
  static constexpr double widestCap = 240;
  static constexpr double narrowestCap = 96;
  static constexpr double titleInset = 7;
  static constexpr double markWidth = 14;
  static constexpr double markGap = 4;
  static constexpr double spacing = 2;
  static constexpr double rowInset = 4;
  // The window drag area never shrinks below this.
  static constexpr double dragAreaWidth = 12;

  // The room for the titles in a bar `width` points wide.
  static double titlesRoom(double width, bool history);
  // The width no tab exceeds with `count` tabs in `room`.
  static double widestTab(double room, std::size_t count);
  // A tab's width from its measured title (rounded up here).
  static double tabWidth(double measuredTitle, std::size_t count, double widest);
  // The titles area: the tabs and their gaps, at most `room`; what does not fit scrolls.
  static double titlesWidth(const std::vector<double>& tabWidths, double room);

  // Everything above for one bar.
  struct Tabs {
    double room = 0;
    double widest = 0;
    std::vector<double> widths;
    double titlesWidth = 0;
  };
  static Tabs lay(double width, bool history, const std::vector<double>& measuredTitles);

  // The mark of tab `number` (from 1): its digit up to 9, "·" from 10 on.
  static std::string mark(std::size_t number);
  // The help text of a title: with a number up to 9, two spaces, "⌘" and the number follow.
  static std::string help(const std::string& title, std::optional<std::size_t> number);

  // The tab under `x` along the strip, by the right edges of the titles from the left (in the
  // strip's coordinates): the first whose right edge is at or right of x; none right of the
  // titles area (whose right edge is `titlesRight`). Left of the first title gives the first.
  static std::optional<std::size_t> tabAt(double x, const std::vector<double>& titleRights,
                                          double titlesRight);
};

} // namespace quorl
