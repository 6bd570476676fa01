/*
 * Computes the strip's measures in one pass: the bar's width gives the titles' room, the room and
 * tab count give the widest tab, and that cap limits each measured title. The functions keep no
 * state, so equal inputs give equal layouts.
 */
#include "Quorl/Shell/TitlebarLayout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorl {

double TitlebarLayout::titlesRoom(double width, bool history) {
  // A bar of 800 with history leaves 800 − 165 − 56 = 579.
  return std::max(width - reserved - (history ? historyReserve : 0), leastRoom);
}

double TitlebarLayout::widestTab(double room, std::size_t count) {
  // A single tab may fill the room, and a count of zero never reaches the division.
  if (count < 2) return room;
  // In a room of 579, three tabs get up to 193 each; ten would get 57.9 and are raised to 96, so
  // together they can outgrow the room.
  return std::max(std::min(room / static_cast<double>(count), widestCap), narrowestCap);
}

double TitlebarLayout::tabWidth(double measuredTitle, std::size_t count, double widest) {
  // With two or more tabs, a title measuring 100.2 becomes 101 + 14 + 18 = 133 before the cap.
  double width = std::ceil(measuredTitle) + 2 * titleInset;
  if (count >= 2) width += markWidth + markGap;
  return std::min(width, widest);
}

double TitlebarLayout::titlesWidth(const std::vector<double>& tabWidths, double room) {
  if (tabWidths.empty()) return 0;
  const double sum = std::accumulate(tabWidths.begin(), tabWidths.end(), 0.0) +
                     spacing * static_cast<double>(tabWidths.size() - 1);
  return std::min(sum, room);
}

TitlebarLayout::Tabs TitlebarLayout::lay(double width, bool history,
                                         const std::vector<double>& measuredTitles) {
  Tabs tabs;
  tabs.room = titlesRoom(width, history);
  tabs.widest = widestTab(tabs.room, measuredTitles.size());
  for (double measured : measuredTitles) {
    tabs.widths.push_back(tabWidth(measured, measuredTitles.size(), tabs.widest));
  }
  tabs.titlesWidth = titlesWidth(tabs.widths, tabs.room);
  return tabs;
}

std::string TitlebarLayout::mark(std::size_t number) {
  if (number >= 1 && number <= 9) return std::to_string(number);
  return "·";
}

std::string TitlebarLayout::help(const std::string& title, std::optional<std::size_t> number) {
  if (!number || *number < 1 || *number > 9) return title;
  return title + "  ⌘" + std::to_string(*number);
}

std::optional<std::size_t> TitlebarLayout::tabAt(double x, const std::vector<double>& titleRights,
                                                 double titlesRight) {
  if (x > titlesRight) return std::nullopt;
  for (std::size_t i = 0; i < titleRights.size(); ++i) {
    // Needs the edges in ascending order; an x exactly on an edge belongs to the tab that ends
    // there.
    if (titleRights[i] >= x) return i;
  }
  return std::nullopt;
}

} // namespace quorl
