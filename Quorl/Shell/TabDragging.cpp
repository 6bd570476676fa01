/*
 * Tells from screen points whether a press on a title becomes a drag, a selection or a torn-off
 * tab.
 */
#include "Quorl/Shell/TabDragging.hpp"

#include <cmath>

namespace quorl {

bool TabDragGesture::moved(ScreenPoint at) const {
  if (!down_) return false;
  // Distance counts in every direction: 3 across and 3 down is about 4.24 and drags, 3 and 2 is
  // about 3.61 and does not.
  return std::hypot(at.x - down_->x, at.y - down_->y) >= threshold;
}

bool TabDragGesture::release(bool onTitle) {
  const bool selects = down_.has_value() && onTitle;
  down_.reset();
  return selects;
}

bool TabDragging::inStripArea(ScreenPoint p, const ScreenRect& window, const ScreenRect& strip) {
  return window.contains(p) && p.y <= strip.bottom();
}

bool TabDragging::tearsOff(bool taken, bool released, ScreenPoint p, const ScreenRect& ownWindow,
                           const ScreenRect& ownStrip) {
  if (taken || !released) return false;
  return !inStripArea(p, ownWindow, ownStrip);
}

} // namespace quorl
