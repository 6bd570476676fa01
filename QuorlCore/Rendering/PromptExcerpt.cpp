/*
 * Measures a prompt in visual lines and, when it is too long, keeps blocks from both ends of its
 * parsed Markdown. `make` drives this: `end` measures the raw text, `take` collects the head from
 * the blocks in order and the tail from a reversed copy, and block ids then tell whether anything
 * lies between the two. The line budget is passed by reference, so `take` carries what remains
 * from one block to the next. Characters are graphemes while styled text is sliced by bytes, so
 * `keep` converts between them.
 */
#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <limits>

namespace quorl {
namespace {

bool isNewline(std::string_view character) {
  return lineBreakLength(character, 0) > 0;
}

// The characters without the newline characters at either end.
std::span<const std::string_view> trimmedOfNewlines(std::span<const std::string_view> chars) {
  while (!chars.empty() && isNewline(chars.front())) chars = chars.subspan(1);
  while (!chars.empty() && isNewline(chars.back())) chars = chars.first(chars.size() - 1);
  return chars;
}

std::size_t byteLength(std::span<const std::string_view> chars) {
  std::size_t bytes = 0;
  for (const std::string_view c : chars) bytes += c.size();
  return bytes;
}

using Block = MarkdownDocument::Block;

// Cuts a block's text to the characters [from, to) without newline characters at either end; the
// styling of what is kept stays.
void keep(Block& block, std::span<const std::string_view> chars, std::size_t from, std::size_t to) {
  while (from < to && isNewline(chars[from])) ++from;
  while (to > from && isNewline(chars[to - 1])) --to;
  // For the characters "é", "a", "b" in UTF-8 and the range [1, 3), `begin` is 2 and the slice
  // covers bytes 2 to 4.
  const std::size_t begin = byteLength(chars.first(from));
  block.setValue(block.value().slice(begin, begin + byteLength(chars.subspan(from, to - from))));
}

} // namespace

// With 5 columns, "ab cdefg" fills up after "ab cd", goes back to the space and ends its first
// line at 3; "cdefg" is the second line. A budget of 1 thus returns 3, and a budget of 2 returns 8
// and is left at 0.
std::size_t PromptExcerpt::end(std::int64_t& budget, std::span<const std::string_view> characters,
                               std::int64_t columns) {
  std::size_t pos = 0;
  if (budget <= 0) return pos;
  while (pos < characters.size()) {
    --budget;
    std::int64_t width = 0;
    std::optional<std::size_t> wrap;
    while (pos < characters.size()) {
      const std::string_view c = characters[pos];
      // Tested before the width, so a newline right after a full line ends that line instead of
      // costing another one.
      if (isNewline(c)) {
        ++pos;
        break;
      }
      if (width >= columns) {
        // Break after the line's last white space; a word longer than the line is cut.
        if (wrap) pos = *wrap;
        break;
      }
      ++pos;
      width += c == "\t" ? 4 : 1;
      if (isWhiteSpaceCharacter(c)) wrap = pos;
    }
    if (budget <= 0) break;
  }
  return pos;
}

std::vector<Block> PromptExcerpt::take(std::span<const Block> blocks, std::int64_t lines,
                                       std::int64_t columns, bool backward) {
  std::vector<Block> taken;
  for (const Block& source : blocks) {
    if (lines < 1) break;
    Block block = source;
    if (block.formula) {
      --lines;
    } else if (block.table) {
      auto& rows = block.table->rows;
      const std::size_t kept = std::min(rows.size(), static_cast<std::size_t>(lines));
      if (backward) {
        const std::size_t dropped = rows.size() - kept;
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(dropped));
        // Keeps row numbers those of the whole table: with 10 rows, 3 lines left and `firstRow` 0,
        // 7 rows go and `firstRow` becomes 7.
        block.table->firstRow += dropped;
      } else {
        rows.resize(kept);
      }
      lines -= static_cast<std::int64_t>(kept);
    } else {
      const std::vector<std::string_view> chars = graphemes(block.value().text());
      if (!backward) {
        keep(block, chars, 0, end(lines, chars, columns));
      } else {
        // Newlines at the end are skipped before measuring, since they would use up lines and
        // `keep` drops them anyway.
        std::size_t last = chars.size();
        while (last > 0 && isNewline(chars[last - 1])) --last;
        std::vector<std::string_view> reversed(
            chars.rbegin() + static_cast<std::ptrdiff_t>(chars.size() - last), chars.rend());
        // `end` counts from the front, so it gets the characters in reverse; what it returns is
        // how many to keep before `last`.
        const std::size_t first = last - end(lines, reversed, columns);
        // The block's real beginning was cut off, so the piece must not be marked as the start of
        // a note.
        if (first > 0) {
          block.continues = block.nesting > 0;
          block.startsNote = false;
          block.startsNotes = false;
        }
        keep(block, chars, first, last);
      }
    }
    taken.push_back(std::move(block));
    // May take `lines` below zero after a block that used the last one; the check at the top of
    // the loop then stops.
    --lines; // the gap between blocks
  }
  return taken;
}

std::optional<PromptExcerpt> PromptExcerpt::make(std::string_view text, std::int64_t columns,
                                                 std::int64_t threshold, std::int64_t headLines,
                                                 std::int64_t tailLines) {
  // `end` needs at least one column to move forward: with none it would take no characters and
  // merely run its budget down, which is endless in practice for the unlimited one below.
  if (columns < 1 || text.size() < 18) return std::nullopt;
  const std::vector<std::string_view> all = graphemes(text);
  const std::span<const std::string_view> counted = trimmedOfNewlines(all);
  std::int64_t budget = threshold;
  if (end(budget, counted, columns) == counted.size()) return std::nullopt;
  constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
  // The first measure stopped at the threshold; this one runs to the end of the text, and the
  // budget it used is the total.
  budget = unlimited;
  end(budget, counted, columns);
  const std::int64_t total = unlimited - budget;

  const std::vector<Block> blocks = MarkdownDocument::parse(text);
  PromptExcerpt excerpt;
  // Counted on the Markdown source, not on the parsed blocks: 40 lines with a head of 6 and a tail
  // of 3 give 31.
  excerpt.hiddenLines = std::max<std::int64_t>(total - headLines - tailLines, 1);
  excerpt.head = take(blocks, headLines, columns, false);
  const std::vector<Block> reversed(blocks.rbegin(), blocks.rend());
  excerpt.tail = take(reversed, tailLines, columns, true);
  std::reverse(excerpt.tail.begin(), excerpt.tail.end());
  if (excerpt.head.empty() || excerpt.tail.empty() ||
      excerpt.tail.front().id < excerpt.head.back().id) {
    return std::nullopt;
  }

  const Block& headPiece = excerpt.head.back();
  const Block& tailPiece = excerpt.tail.front();
  if (headPiece.id == tailPiece.id) {
    // One block cut twice: something must be left out between the two pieces.
    const auto whole = std::find_if(blocks.begin(), blocks.end(),
                                    [&](const Block& b) { return b.id == headPiece.id; });
    // `whole` is found in any case, because `take` copies blocks along with their ids. For a table
    // of 10 rows, pieces of 6 and 4 hide nothing and give no excerpt, while 6 and 3 do.
    if (whole->table) {
      if (headPiece.table->rows.size() + tailPiece.table->rows.size() >=
          whole->table->rows.size()) {
        return std::nullopt;
      }
    } else if (graphemeCount(headPiece.value().text()) + graphemeCount(tailPiece.value().text()) >=
               graphemeCount(whole->value().text())) {
      return std::nullopt;
    }
  }

  // Has to come after the comparisons above, which need the original ids of the head.
  std::int64_t id = -static_cast<std::int64_t>(excerpt.head.size());
  for (Block& block : excerpt.head) block.id = id++;
  const std::span<const Block> notes = footnoteDefinitions(blocks);
  excerpt.definitions.assign(notes.begin(), notes.end());
  return excerpt;
}

std::span<const MarkdownDocument::Block>
footnoteDefinitions(std::span<const MarkdownDocument::Block> blocks) {
  // The reverse search stops at the last block without a note number, and `base()` points just
  // past it. With no notes at the end the result is empty; if all blocks are notes it is all of
  // them. The span refers to the caller's blocks.
  const auto start = std::find_if(blocks.rbegin(), blocks.rend(), [](const Block& block) {
                       return !block.noteNumber;
                     }).base();
  return blocks.subspan(static_cast<std::size_t>(start - blocks.begin()));
}

std::vector<MarkdownDocument::Block> footnote(std::span<const MarkdownDocument::Block> blocks,
                                              int number) {
  std::vector<Block> result;
  for (const Block& block : blocks) {
    if (block.noteNumber != number) continue;
    Block copy = block;
    copy.noteNumber.reset();
    copy.startsNote = false;
    copy.startsNotes = false;
    result.push_back(std::move(copy));
  }
  return result;
}

} // namespace quorl
