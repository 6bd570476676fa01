/*
 * Computes window frames from the passed rectangles alone, keeping no state; where limits
 * conflict, the one applied last wins.
 */
#include "Quorl/Shell/WindowFrames.hpp"

#include <algorithm>

namespace quorl {

double WindowFrames::readingWindowWidth(double column, bool inspector, double inspectorWidth,
                                        std::optional<double> screenWidth) {
  double width = column + columnMargins;
  if (inspector) width += inspectorWidth + inspectorMargin;
  if (screenWidth) width = std::min(width, *screenWidth);
  // The minimum comes last and beats the screen: a column of 700 with an inspector of 300 gives
  // 792, then 1116, cut to 1000 on a screen that wide, but a 600 screen still yields 650.
  return std::max(width, minimumWidth);
}

ScreenRect WindowFrames::tornOff(const ScreenRect& window, const ScreenRect& strip, ScreenPoint p,
                                 const std::optional<ScreenRect>& visible) {
  double top = p.y - (strip.midY() - window.top());
  if (visible) {
    // First keep a strip's height above the bottom, then the top on the screen: on a screen
    // shorter than that, the top wins.
    top = std::min(top, visible->bottom() - strip.height);
    top = std::max(top, visible->top());
  }
  const double x = p.x - (strip.left() - window.left() + tearOffInset);
  return ScreenRect{x, top, window.width, window.height};
}

ScreenRect WindowFrames::fitted(const ScreenRect& frame, double width,
                                const std::optional<ScreenRect>& visible) {
  double x = frame.x;
  // When `width` exceeds the visible frame, the outer `max` keeps the left edge visible and the
  // right side overhangs.
  if (visible) x = std::max(visible->left(), std::min(visible->right() - width, frame.left()));
  return ScreenRect{x, frame.y, width, frame.height};
}

ScreenRect WindowFrames::cascaded(const ScreenRect& source,
                                  const std::optional<ScreenRect>& visible) {
  ScreenRect next{source.x + cascadeStep, source.y + cascadeStep, source.width, source.height};
  if (visible) {
    // Each axis wraps on its own: at x 700 and width 500 on a frame from 0 to 1200, 724 + 500
    // passes the edge, so x becomes 0 while y keeps its step.
    if (next.right() > visible->right()) next.x = visible->left();
    if (next.bottom() > visible->bottom()) next.y = visible->top();
  }
  return next;
}

} // namespace quorl
