#pragma once

// A cited passage carried over into the displayed form of its message: the Markdown block (and
// table cell) whose text shows the passage's start, and a short search term with the number of
// times it occurs before that start, so the view showing the block can find the passage in its
// own text, which differs from the Markdown source.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct RenderedPassage {
  // The id of the block whose displayed text holds the passage's start.
  std::int64_t block = 0;
  // The word (letters, numbers and "_") beginning at the passage's start: 1 to 40 characters.
  std::string term;
  // Row and column over all rows of a table, its header included; empty outside tables.
  std::vector<std::int64_t> cell;
  // Occurrences of `term` in the cell's (or block's) displayed text before the passage.
  std::int64_t occurrence = 0;
  // Occurrences of `term` in the table's cells before this one, row by row; 0 outside tables.
  std::int64_t earlierCells = 0;

  // Finds the anchor's quote in the message's Markdown and marks it for a parse. None when the
  // quote is gone, starts at neither a letter nor a number, or falls in markup that is not shown.
  static std::optional<RenderedPassage> make(const PassageAnchor& anchor,
                                             std::string_view markdown);

  // The passage's start in the displayed text of one view, whose order key is the block's id,
  // or the id followed by row and column for a view of one cell.
  std::optional<UTF16Range> range(std::u16string_view displayed,
                                  std::span<const std::int64_t> order) const;

  friend bool operator==(const RenderedPassage&, const RenderedPassage&) = default;
};

} // namespace quorl
