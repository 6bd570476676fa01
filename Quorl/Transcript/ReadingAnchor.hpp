#pragma once

// Frames of the transcript's reporting views, in viewport coordinates: y = 0 is the top edge of
// the visible part, growing downwards. The rows stack sits 8 pt below the top of the scrollable
// document, so with a scroll offset o the `content` frame's top is at 8 - o, and a viewport y
// becomes the document y `y - content.minY + 8`.

#include "Quorl/Workspace/Transcript.hpp"

#include <map>

namespace quorl {

struct ReadingRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double maxX() const { return x + width; }
  double minY() const { return y; }
  double maxY() const { return y + height; }
  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  friend bool operator==(const ReadingRect&, const ReadingRect&) = default;
};

// Only laid-out views report, so the map holds the rows near the viewport, not the whole chat.
// Ordered by anchor, which is the order every walk over it takes.
using ReadingFrames = std::map<ReadingAnchor, ReadingRect>;

// The top margin of the rows stack in the scrollable document.
inline constexpr double contentTopMargin = 8;

inline const ReadingRect* findFrame(const ReadingFrames& frames, const ReadingAnchor& anchor) {
  const auto found = frames.find(anchor);
  return found == frames.end() ? nullptr : &found->second;
}

} // namespace quorl
