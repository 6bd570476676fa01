#pragma once

// Short texts that stand for a message where there is no room for all of it.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorl {

// The first words of a text with light Markdown removed: leading markers ("#", ">", "*", "`",
// "_") and white space are skipped, white-space runs become one blank, "**" and "`" vanish, and
// the result is cut to `limit` characters (grapheme clusters) plus "…". Reads no further than a
// few characters past the limit, so a long text costs no more than a short one.
std::string firstWords(std::string_view text, std::int64_t limit);

} // namespace quorl
