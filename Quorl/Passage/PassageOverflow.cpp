/*
 * Works out the layout width, scroll limits and edge fade of content wider than its column.
 */
#include "Quorl/Passage/PassageOverflow.hpp"

#include <algorithm>

namespace quorl {

double PassageOverflow::width(double offered) const {
  return std::max(offered, columnWidth);
}

bool PassageOverflow::scrolls(double natural, double width) {
  return natural > width;
}

bool PassageOverflow::moreToRight(double visibleRight, double contentWidth) {
  return visibleRight < contentWidth - 1;
}

double PassageOverflow::clampedOffset(double offset, double natural, double width) {
  // The inner max keeps the upper bound at 0 for narrow content, since std::clamp needs a low
  // bound not above the high one.
  return std::clamp(offset, 0.0, std::max(natural - width, 0.0));
}

double PassageOverflow::maskOpacity(double x, double width, bool moreToRight) {
  const double bandStart = width - fadeWidth;
  if (!moreToRight || x <= bandStart) return 1;
  // In a view 200 wide the band starts at 180: x = 190 gives 0.56, x = 200 gives 0.12.
  const double along = std::min((x - bandStart) / fadeWidth, 1.0);
  return 1 - along * (1 - fadeOpacity);
}

} // namespace quorl
