#pragma once

// The transcript's registry of marker and text views, as the scroll logic reads it. Every y is
// in viewport coordinates; none when the view or character is not found.

#include "Quorl/Workspace/Transcript.hpp"

#include <optional>
#include <string>

namespace quorl {

class ReadingProbe {
 public:
  virtual ~ReadingProbe() = default;
  // The top of the branch-strip marker of a message's row.
  virtual std::optional<double> offsetOf(const std::string& message) const = 0;
  // The character at the reading line, 8 pt below the viewport's top.
  virtual std::optional<TranscriptBookmark::Glyph> readingGlyph() const = 0;
  // Where that character's line lies now.
  virtual std::optional<double> locate(const TranscriptBookmark::Glyph& glyph) const = 0;
};

} // namespace quorl
