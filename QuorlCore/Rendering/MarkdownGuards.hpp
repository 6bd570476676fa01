#pragma once

// What the Markdown parser is kept from reading as written, so that a text built to be costly
// parses in time: the delimiter rows of oversized tables, the link candidates of crowded
// stretches, and the blank lines put before a text that md4c 0.4.8 would misread. Hidden bytes
// keep their offsets, so every offset still counts in the given text. Only MarkdownRuns uses it.

#include "QuorlCore/Rendering/MarkdownLines.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorl::markdownguard {

// Where to hide one "-" of every delimiter row whose table would hold more cells than it pays
// for, so that the parser reads those lines as text. A table runs to the next blank line.
std::vector<std::size_t> oversizedTables(const MarkdownLineIndex& lines);

// Stands for a hidden "-" while the parser reads the text: text to it, like a letter.
inline constexpr char kHiddenDash = '\x1A';

// Stand for a hidden "[" and the hidden ":" of a URL while the parser reads the text: text to it,
// and allowed in link destinations and autolinks. Lone UTF-8 continuation bytes, they can still be
// told apart in an attribute the parser copied out of the text (to drop its escapes).
inline constexpr char kHiddenBracket = '\x80';
inline constexpr char kHiddenColon = '\x81';

// Offsets of the link candidates to hide, ascending.
struct CrowdedLinks {
  std::vector<std::size_t> brackets;
  std::vector<std::size_t> colons;
};

// Whether a text holds enough candidates to go over the budget in any stretch: a pair costs at
// most two steps per line and one per byte of its stretch, a URL at most three marks per byte.
bool mayCrowdLinks(std::string_view text);

// The link candidates to hide so that the parser reads them as text: those of every stretch whose
// links would cost more than its budget. Texts are first cut at empty lines alone, which is cheap,
// and only the pieces too large to surely fit are looked at line by line.
CrowdedLinks crowdedLinks(std::string_view text, const std::vector<std::size_t>& starts);

// md4c 0.4.8 tells whether a list item began with two blank lines by reading the last line it
// stored as if it were a block: when the low byte of that line's start (or, for code, its end)
// reads as a list item, the second blank line after it ends the item at the next line that would
// have continued it. Blank lines put before the text move every offset and change nothing else:
// this is how many move the lines followed by two blank lines off that byte.
std::size_t blankLinesBefore(const MarkdownLineIndex& lines);

} // namespace quorl::markdownguard
