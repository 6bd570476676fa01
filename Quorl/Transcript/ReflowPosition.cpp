/*
 * Records which frame lies at the top of the viewport and scrolls back to it once the layout has
 * moved. `measure` turns the current frames into an anchor with either a fraction of the frame's
 * height or a distance below the top edge. `restore` finds that anchor in newer frames and hands
 * `scroll` the viewport y to bring to the top. Both need the content frame, because it alone
 * relates viewport positions to document offsets.
 */
#include "Quorl/Transcript/ReflowPosition.hpp"

#include "Quorl/Transcript/TranscriptScroller.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// The band at the top of the viewport that a pinned frame must cross.
constexpr double reflowTopBand = 7;

} // namespace

ReflowPosition ReflowPosition::pinned(ReadingAnchor anchor, double fraction, double screenY,
                                      Instant now) {
  // The remaining fields keep their defaults: no fallback row, no match seeking and the full six
  // adjustments.
  return {.anchor = std::move(anchor),
          .fraction = fraction,
          .screenY = screenY,
          .deadline = now + std::chrono::duration_cast<Instant>(lifetime)};
}

std::optional<ReflowPosition> ReflowPosition::measure(const ReadingFrames& frames, double height,
                                                      Instant now) {
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  if (!content) return std::nullopt;
  // With the content top at 8 minus the offset, this holds up to an offset of 1, so a transcript
  // resting at its top stays there whatever its rows do.
  if (content->minY() >= reflowTopBand) return pinned(ReadingAnchor::top(), 0, 0, now);
  // The end of the content is in sight, with one point of tolerance, so the bottom is held instead
  // of a row.
  if (content->maxY() <= height + 1) return pinned(ReadingAnchor::content(), 0, 0, now);

  const std::pair<const ReadingAnchor, ReadingRect>* best = nullptr;
  for (const auto& entry : frames) {
    const ReadingAnchor::Kind kind = entry.first.kind;
    if (kind != ReadingAnchor::Kind::message && kind != ReadingAnchor::Kind::passage &&
        kind != ReadingAnchor::Kind::top) {
      continue;
    }
    const ReadingRect& f = entry.second;
    if (f.minY() > reflowTopBand || f.maxY() <= 0 || f.height <= 0) continue;
    // The smallest crossing frame wins, so a passage is preferred to the taller message around it;
    // on equal heights the earlier anchor in map order stays.
    if (!best || f.height < best->second.height) best = &entry;
  }
  if (!best) return std::nullopt;
  const ReadingRect& f = best->second;
  // At most one of the two values is above zero. A frame at y -120 with height 400 gives fraction
  // 0.3 and screenY 0; one at y 5 gives fraction 0 and screenY 5.
  return pinned(best->first, std::max(0.0, -f.minY() / f.height), std::max(0.0, f.minY()), now);
}

// Neither spends an adjustment nor looks at the deadline: the caller has to check `live` and do
// the counting.
bool ReflowPosition::restore(TranscriptScroller& scroller, const ReadingFrames& frames,
                             double height) const {
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  if (!content) return false;
  switch (anchor.kind) {
  case ReadingAnchor::Kind::top:
    // At offset o this passes -o, which `scroll` turns into document offset 0.
    return scroll(scroller, content->minY() - contentTopMargin, frames);
  case ReadingAnchor::Kind::content:
    if (content->maxY() > height + 1) {
      scroller.scrollToRow(std::string(bottomRowID), RowEdge::bottom);
      return true;
    }
    return false;
  default:
    break;
  }
  if (anchor.kind == ReadingAnchor::Kind::message && seeksMatch) {
    std::optional<double> top;
    // Match frames sort after every message frame, grouped by message.
    for (auto it = frames.lower_bound(ReadingAnchor::forMatch(anchor.message, {}));
         it != frames.end() && it->first.kind == ReadingAnchor::Kind::match &&
         it->first.message == anchor.message;
         ++it) {
      top = top ? std::min(*top, it->second.minY()) : it->second.minY();
    }
    // Leaves the topmost match 20 points below the viewport's top. Without a match frame the
    // message's own frame is used below.
    if (top) return scroll(scroller, *top - 8 - 12, frames);
  }
  if (const ReadingRect* f = findFrame(frames, anchor)) {
    // If the frame with fraction 0.3 is now 600 high at y -100, the point to bring up is at -100 +
    // 180 = 80.
    return scroll(scroller, f->minY() + fraction * f->height - screenY, frames);
  }
  if (anchor.kind != ReadingAnchor::Kind::message && anchor.kind != ReadingAnchor::Kind::passage) {
    return false;
  }
  // Only laid-out rows have frames, so a missing one is first requested by row id; a later restore
  // can then place it exactly.
  if (fallback) {
    scroller.scrollToRow(*fallback, RowEdge::bottom);
  } else {
    scroller.scrollToRow(anchor.message, RowEdge::top);
  }
  return true;
}

bool ReflowPosition::scroll(TranscriptScroller& scroller, double v, const ReadingFrames& frames,
                            std::optional<double> animation) {
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  // Moves of a point or less count as settled, so repeated restores come to rest.
  if (std::abs(v) <= 1 || !content) return false;
  // With the content top at -492 (offset 500), v = 80 gives 80 + 492 + 8 = 580. Only the lower end
  // is clamped here.
  scroller.scrollToOffset(std::max(0.0, v - content->minY() + contentTopMargin), animation);
  return true;
}

} // namespace quorl
