/*
 * Turns reported frames into scroll offsets, hit tests and reading places. Frames are in viewport
 * coordinates and move with the scroll, so document positions come from a frame's distance to the
 * content frame's top plus contentTopMargin. Each function works from the snapshot it is given and
 * returns none, or leaves a field unset, when a frame it needs is absent.
 */
#include "Quorl/Transcript/TranscriptLayout.hpp"

#include "Quorl/Transcript/ReflowPosition.hpp"
#include "QuorlCore/Model/Message.hpp"

namespace quorl {

LastMessage LastMessage::of(const Message& message) {
  const bool pictures = message.info.images && !message.info.images->empty();
  return {.id = message.id,
          .role = message.role,
          .parent = message.parent,
          .active = isActive(message.state),
          .hasOutput = !message.text.empty() || !message.error.empty() || pictures};
}

std::optional<double> TranscriptLayout::offsetShowingOutput(const std::optional<LastMessage>& last,
                                                            const ReadingFrames& frames,
                                                            double height) {
  if (!last || last->role != Role::assistant) return std::nullopt;
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  if (!content) return std::nullopt;
  if (const ReadingRect* body = findFrame(frames, ReadingAnchor::replyBody())) {
    if (body->height == 0) return std::nullopt;
    // Both edges move together when scrolling, so the result doesn't depend on the current offset:
    // a body ending at 900 with the content starting at -200 and a height of 600 gives 499 plus
    // contentTopMargin.
    return body->maxY() - content->minY() + contentTopMargin - 1 - height;
  }
  // A row that reports a frame without a body frame has no output laid out. When the row has no
  // frame either, the content's end stands in for the end of the output.
  if (findFrame(frames, ReadingAnchor::forMessage(last->id))) return std::nullopt;
  if (!last->hasOutput) return std::nullopt;
  return content->height + contentTopMargin - height;
}

std::optional<double> TranscriptLayout::offsetShowingOutput(const Message* last,
                                                            const ReadingFrames& frames,
                                                            double height) {
  return offsetShowingOutput(last ? std::optional(LastMessage::of(*last)) : std::nullopt, frames,
                             height);
}

std::optional<std::string> TranscriptLayout::message(double x, double y) const {
  // Message frames are neighbours in the ordered map, so the walk can stop at the first key of
  // another kind.
  const auto first = frames.lower_bound(ReadingAnchor::forMessage(""));
  for (auto it = first; it != frames.end() && it->first.kind == ReadingAnchor::Kind::message;
       ++it) {
    ReadingRect inner = it->second;
    inner.y += 2;
    inner.height -= 4;
    if (inner.contains(x, y)) return it->first.message;
  }
  return std::nullopt;
}

bool TranscriptLayout::lacksMessageFrames(const ReadingFrames& frames) {
  const auto first = frames.lower_bound(ReadingAnchor::forMessage(""));
  return first == frames.end() || first->first.kind != ReadingAnchor::Kind::message;
}

std::optional<double> TranscriptLayout::columnWidth() const {
  const ReadingRect* column = findFrame(frames, ReadingAnchor::column());
  return column ? std::optional(column->width) : std::nullopt;
}

std::optional<TranscriptBookmark> measureBookmark(const ReadingFrames& frames, double height,
                                                  Instant now) {
  // The place and the column width must come from the same frames, because reveal compares this
  // width with the current one to decide whether the offset still fits.
  const std::optional<ReflowPosition> place = ReflowPosition::measure(frames, height, now);
  const ReadingRect* column = findFrame(frames, ReadingAnchor::column());
  if (!place || !column) return std::nullopt;
  return TranscriptBookmark{.width = column->width,
                            .anchor = place->anchor,
                            .fraction = place->fraction,
                            .screenY = place->screenY};
}

TranscriptPosition measurePosition(double offset, const std::string& message,
                                   const ReadingFrames& frames, double height) {
  TranscriptPosition position{.offset = offset};
  const ReadingRect* row = findFrame(frames, ReadingAnchor::forMessage(message));
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  if (row && content) {
    // The row's y is worked out for the offset passed in. A row whose bottom just touches the top
    // edge still counts as visible; one starting exactly at the bottom edge doesn't.
    const double w = row->minY() - content->minY() + contentTopMargin - offset;
    if (w < height && w + row->height >= 0) position.rowY = w;
  }
  return position;
}

} // namespace quorl
