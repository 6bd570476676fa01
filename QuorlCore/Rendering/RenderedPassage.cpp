/*
 * Finds where a quote from the Markdown source ends up on display by parsing the source with a
 * marker word inserted at the quote's start. `make` looks for the marker in the parsed blocks and
 * describes its place by the word after it and how often that word occurs earlier. `range` later
 * repeats the count in a view's own text, so both must count alike: plain matches that do not
 * overlap, also inside longer words.
 */
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <algorithm>

namespace quorl {
namespace {

constexpr std::size_t maxTermCharacters = 40;

// The term must not be empty, or the search would never move on; `make` gives up on an empty term
// first. "ana" occurs once in "banana", as matches do not overlap.
std::int64_t countOccurrences(std::string_view text, std::string_view term) {
  std::int64_t count = 0;
  for (std::size_t at = text.find(term); at != std::string_view::npos;
       at = text.find(term, at + term.size())) {
    ++count;
  }
  return count;
}

// The word that begins the text: characters whose first scalar is alphabetic, numeric or "_".
std::string leadingWord(std::string_view text) {
  std::size_t end = 0;
  std::size_t characters = 0;
  forEachGrapheme(text, [&](std::size_t start, std::size_t stop) {
    std::size_t pos = start;
    const char32_t c = decodeCodePoint(text, pos);
    if (!isAlphabetic(c) && !hasNumericType(c) && c != '_') return false;
    end = stop;
    // The character is already included when the limit is checked, so the 40th still belongs to
    // the word.
    return ++characters < maxTermCharacters;
  });
  return std::string(text.substr(0, end));
}

} // namespace

std::optional<RenderedPassage> RenderedPassage::make(const PassageAnchor& anchor,
                                                     std::string_view markdown) {
  const std::optional<PassageAnchor::Range> found = anchor.range(markdown);
  if (!found) return std::nullopt;
  // A word no message holds, so that the parse shows where the passage went.
  std::string marker = "quorl" + newID();
  marker.erase(std::remove(marker.begin(), marker.end(), '-'), marker.end());
  std::string marked(markdown.substr(0, found->begin));
  marked.append(marker).append(markdown.substr(found->begin));

  for (const MarkdownDocument::Block& block : MarkdownDocument::parse(marked)) {
    std::vector<std::vector<std::string_view>> grid;
    std::size_t firstRow = 0;
    if (block.table) {
      firstRow = block.table->firstRow;
      for (const auto& row : block.table->rows) {
        auto& cells = grid.emplace_back();
        for (const StyledText& cell : row) cells.push_back(cell.text());
      }
    } else {
      grid.push_back({block.value().text()});
    }
    // The texts passed before the marker is found, row by row; they matter only for tables.
    std::vector<std::string_view> earlier;
    for (std::size_t row = 0; row < grid.size(); ++row) {
      for (std::size_t column = 0; column < grid[row].size(); ++column) {
        const std::string_view text = grid[row][column];
        const std::size_t at = text.find(marker);
        if (at == std::string_view::npos) {
          earlier.push_back(text);
          continue;
        }
        RenderedPassage passage;
        passage.term = leadingWord(text.substr(at + marker.size()));
        if (passage.term.empty()) return std::nullopt;
        passage.block = block.id;
        // In "the cat and the dog" with the passage at the second "the", the text before the
        // marker holds one match, so the occurrence is 1.
        passage.occurrence = countOccurrences(text.substr(0, at), passage.term);
        if (block.table) {
          for (const std::string_view cell : earlier) {
            passage.earlierCells += countOccurrences(cell, passage.term);
          }
          passage.cell = {static_cast<std::int64_t>(firstRow + row),
                          static_cast<std::int64_t>(column)};
        }
        return passage;
      }
    }
  }
  // The marker fell inside markup that is not displayed, such as a link's address.
  return std::nullopt;
}

std::optional<UTF16Range> RenderedPassage::range(std::u16string_view displayed,
                                                 std::span<const std::int64_t> order) const {
  const bool wholeBlock = order.size() == 1 && order[0] == block;
  const bool oneCell = !cell.empty() && order.size() == 1 + cell.size() && order[0] == block &&
                       std::equal(cell.begin(), cell.end(), order.begin() + 1);
  if (!wholeBlock && !oneCell) return std::nullopt;
  // A view of a whole table also shows the cells before this one, so their matches come first: 2
  // in earlier cells and 1 in this cell make the wanted index 3, the fourth match.
  const std::int64_t wanted = occurrence + (wholeBlock ? earlierCells : 0);
  const std::u16string needle = utf16(term);
  std::int64_t count = 0;
  for (std::size_t at = displayed.find(needle); at != std::u16string_view::npos;
       at = displayed.find(needle, at + needle.size())) {
    // The count is compared before it goes up, so `wanted` is an index from zero. Position and
    // length are in UTF-16 units, because text and needle both are.
    if (count++ == wanted) return UTF16Range{at, needle.size()};
  }
  return std::nullopt;
}

} // namespace quorl
