#pragma once

// One snapshot of the transcript's reported frames with the viewport's height, and the reading
// places measured from it.

#include "Quorl/Transcript/ReadingAnchor.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Clock.hpp"

#include <optional>
#include <string>

namespace quorl {

struct Message;

// The last message of the shown path, as far as scrolling cares.
struct LastMessage {
  std::string id;
  Role role = Role::user;
  std::optional<std::string> parent;
  bool active = false;
  // Text, error text or pictures to show.
  bool hasOutput = false;

  static LastMessage of(const Message& message);
  friend bool operator==(const LastMessage&, const LastMessage&) = default;
};

struct TranscriptLayout {
  double height = 0;
  // The prompt just sent and still to be placed.
  std::optional<std::string> send;
  ReadingFrames frames;

  // The offset at which the end of the last reply's output meets the bottom edge; none for a
  // prompt, a reply with nothing to show yet or a body not laid out.
  static std::optional<double> offsetShowingOutput(const std::optional<LastMessage>& last,
                                                   const ReadingFrames& frames, double height);
  static std::optional<double> offsetShowingOutput(const Message* last, const ReadingFrames& frames,
                                                   double height);
  // The message whose row, less 2 pt at its top and bottom, holds the viewport point.
  std::optional<std::string> message(double x, double y) const;
  static bool lacksMessageFrames(const ReadingFrames& frames);
  // The width of the reading column, when it reported one.
  std::optional<double> columnWidth() const;

  friend bool operator==(const TranscriptLayout&, const TranscriptLayout&) = default;
};

// The place the frames show, with the reading column's width; no glyph (the caller adds the
// registry's). None without a place or a column frame.
std::optional<TranscriptBookmark> measureBookmark(const ReadingFrames& frames, double height,
                                                  Instant now = {});

// The scroll offset with where a message's row stands while at least partly visible.
TranscriptPosition measurePosition(double offset, const std::string& message,
                                   const ReadingFrames& frames, double height);

} // namespace quorl
