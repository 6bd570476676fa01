#pragma once

// A reading place pinned to the smallest frame crossing the top of the viewport, held while the
// layout settles after a reflow. Restoring costs one of its adjustments; it stops acting once
// they run out or its deadline passes.

#include "Quorl/Transcript/ReadingAnchor.hpp"
#include "QuorlCore/Platform/Clock.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace quorl {

class TranscriptScroller;

struct ReflowPosition {
  static constexpr int initialAdjustments = 6;
  static constexpr auto lifetime = std::chrono::milliseconds(350);

  ReadingAnchor anchor;
  // A view to bring to the bottom edge when the anchor has no frame.
  std::optional<std::string> fallback;
  double fraction = 0;
  double screenY = 0;
  // With a message anchor: seek the message's topmost search match first.
  bool seeksMatch = false;
  int adjustments = initialAdjustments;
  Instant deadline{};

  // A fresh position for an anchor, living from `now`.
  static ReflowPosition pinned(ReadingAnchor anchor, double fraction, double screenY, Instant now);
  // The place the frames show now; none without a content frame or a frame crossing the top.
  static std::optional<ReflowPosition> measure(const ReadingFrames& frames, double height,
                                               Instant now);
  // Scrolls so that the place shows again in these frames; true when it scrolled or asked for a
  // row to be brought into sight.
  bool restore(TranscriptScroller& scroller, const ReadingFrames& frames, double height) const;
  // Brings the point now at viewport y `v` to the top edge; true when it scrolled.
  static bool scroll(TranscriptScroller& scroller, double v, const ReadingFrames& frames,
                     std::optional<double> animation = std::nullopt);

  bool live(Instant now) const { return adjustments >= 1 && now < deadline; }
};

} // namespace quorl
