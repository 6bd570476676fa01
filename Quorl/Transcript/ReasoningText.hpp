#pragma once

// A reply's reasoning is read as running text: inline Markdown (emphasis, code, links) counts,
// block syntax does not, and every line break the model wrote stays. The passage renderer reads
// whole Markdown, so the text is rewritten to say only that much: block markers at line starts
// are escaped, leading indentation becomes non-breaking spaces (kept, never a code block), and a
// line break inside a paragraph becomes a hard break. Blank lines still part paragraphs.

#include <string>
#include <string_view>

namespace quorl {

std::string reasoningMarkdown(std::string_view text);

} // namespace quorl
