/*
 * Places each footer at the higher of two positions, its row's bottom or the lowest spot the
 * overlay allows, and drops those that would not fit their row. `hit` then searches these
 * placements for the footer under a point.
 */
#include "Quorl/Transcript/ReplyFooterOverlay.hpp"

#include <algorithm>

namespace quorl {

std::vector<ReplyFooterOverlay::Placement>
ReplyFooterOverlay::place(const std::vector<ReplyFooters::Footer>& footers, double height) {
  std::vector<Placement> placements;
  const double limit = height - bottomMargin - footerHeight;
  for (const ReplyFooters::Footer& footer : footers) {
    const ReadingRect& row = footer.row;
    const double natural = row.maxY() - footerHeight;
    // In a height of 600 the limit is 566: a row ending at 900 pins its footer there, while one
    // ending at 500 puts it at 474, unpinned.
    const double y = std::min(limit, natural);
    // A row starting at 560 needs y of at least 572, so a footer held at 566 is left out until
    // more of the row shows.
    if (y < row.minY() + topClearance || row.maxY() <= 0) continue;
    placements.push_back(Placement{
        .footer = footer,
        .frame = {row.maxX() - trailingInset - footer.width, y, footer.width, footerHeight},
        .pinned = limit < natural});
  }
  return placements;
}

std::optional<std::string> ReplyFooterOverlay::hit(const std::vector<Placement>& placements,
                                                   double x, double y) {
  for (const Placement& placement : placements) {
    if (placement.frame.contains(x, y)) return placement.footer.id;
  }
  return std::nullopt;
}

} // namespace quorl
