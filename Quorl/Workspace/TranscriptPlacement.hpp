#pragma once

// Where a dictated transcript goes in the draft and with which blanks around it. Positions and
// lengths are UTF-16 code units of the draft's text, as the composer's caret and selection are.

#include "QuorlCore/Platform/UTF8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct TranscriptPlacement {
  // The draft's range the replacement takes the place of.
  UTF16Range range;
  // The transcript, trimmed, with a blank before or after it where the neighbours need one.
  std::string replacement;
  // Right after the transcript, before a trailing blank.
  std::size_t caret = 0;
  friend bool operator==(const TranscriptPlacement&, const TranscriptPlacement&) = default;
};

struct DraftSelection {
  // None: the draft has no caret, and the text goes at the end.
  std::optional<std::int64_t> caret;
  std::optional<std::int64_t> length;
  // Vim's normal mode: the block cursor covers the character at the caret, so the text goes after
  // it (unless it is a line feed).
  bool blockCursor = false;
};

// None when the transcript is only white space and line breaks.
std::optional<TranscriptPlacement> placeTranscript(std::string_view draft, DraftSelection selection,
                                                   std::string_view transcript);

} // namespace quorl
