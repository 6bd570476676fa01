#pragma once

// Earlier text carried into the composer: whole replies as tagged blocks naming their authors,
// and a selected passage as a Markdown block quote standing as a paragraph of its own.

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorl {

// One `<reply model="short name">` block per message, its text escaped as element content,
// separated by one blank line; empty for no messages.
std::string quotedReplies(std::span<const Message> messages);

struct PassageQuote {
  // The span of the draft's text to replace, in UTF-16 units.
  UTF16Range range;
  std::string replacement;

  friend bool operator==(const PassageQuote&, const PassageQuote&) = default;
};

// Where the passage goes as a block quote: over the draft's selection (at its end when it has
// no caret, or one that does not fit its text), with at least one blank line before the quote
// and exactly one after, taking in the blank space around the selection. None for a passage of
// white space alone. The draft is not changed.
std::optional<PassageQuote> passageQuote(const Draft& draft, std::string_view passage);

} // namespace quorl
