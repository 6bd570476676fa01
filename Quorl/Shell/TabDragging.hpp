#pragma once

// The rules of dragging a tab title: when a press becomes a drag rather than a click, where a
// window's strip area ends, what a drop over a window does, and what the end of a drag nobody
// took does. Points are on screen, in points, y growing downwards.

#include "Quorl/Shell/WindowFrames.hpp"

#include <optional>

namespace quorl {

// One press on a tab title, from mouse-down to mouse-up.
class TabDragGesture {
 public:
  // The straight-line distance from the press that starts a drag.
  static constexpr double threshold = 4;

  void press(ScreenPoint at) { down_ = at; }
  // Whether this movement starts the drag. The press is kept until the caller confirms the
  // start (`started`): a drag that could not begin is tried again on the next movement.
  bool moved(ScreenPoint at) const;
  // The drag began: the rest of the gesture neither drags again nor selects on release.
  void started() { down_.reset(); }
  // Whether the release selects the tab: a press was kept and the release lies on the title.
  bool release(bool onTitle);
  bool pressed() const { return down_.has_value(); }

 private:
  std::optional<ScreenPoint> down_;
};

struct TabDragging {
  // A window's strip area: inside its frame, at or above the bottom of its strip.
  static bool inStripArea(ScreenPoint p, const ScreenRect& window, const ScreenRect& strip);

  // What a drop over a chat window does.
  enum class Drop { intoStrip, newWindow };
  static Drop dropOver(ScreenPoint p, const ScreenRect& window, const ScreenRect& strip) {
    return inStripArea(p, window, strip) ? Drop::intoStrip : Drop::newWindow;
  }

  // Whether a drag that ended at `p` opens the tab in a new window there: no destination took it,
  // the left button was released (not a cancel), and `p` is not over the tab's own strip area.
  static bool tearsOff(bool taken, bool released, ScreenPoint p, const ScreenRect& ownWindow,
                       const ScreenRect& ownStrip);
};

} // namespace quorl
