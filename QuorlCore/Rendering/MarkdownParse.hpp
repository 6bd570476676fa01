#pragma once

// The parse of a whole text into blocks is `MarkdownDocument`'s (Markdown.hpp); this is what a
// reader of the parsed blocks asks of them besides.

#include "QuorlCore/Rendering/StyledText.hpp"

#include <cstddef>
#include <optional>

namespace quorl {

// Where the line break that ends a bold lead-in line stands in `text` (a byte offset), or nothing.
std::optional<std::size_t> leadInBreak(const StyledText& text);

} // namespace quorl
