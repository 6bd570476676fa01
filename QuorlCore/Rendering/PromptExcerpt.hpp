#pragma once

// A long prompt shown folded: the Markdown blocks of its first and last few visual lines at a
// given width, the footnote definitions they may refer to, and how many lines lie between.

#include "QuorlCore/Rendering/Markdown.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorl {

struct PromptExcerpt {
  using Block = MarkdownDocument::Block;

  // The first blocks, the last possibly cut; numbered -count...-1 so they never collide with the
  // tail's, which can hold another piece of the same block.
  std::vector<Block> head;
  // The last blocks in document order, the first possibly cut; they keep their ids.
  std::vector<Block> tail;
  // The document's trailing footnote definitions.
  std::vector<Block> definitions;
  // Visual lines left out, at least 1.
  std::int64_t hiddenLines = 1;

  // None when the prompt fits in `threshold` visual lines of `columns` characters, or when the
  // head and the tail would leave nothing out between them. Short texts cost no parse.
  static std::optional<PromptExcerpt> make(std::string_view text, std::int64_t columns,
                                           std::int64_t threshold, std::int64_t headLines,
                                           std::int64_t tailLines);

  // The line measure: takes visual lines from `budget` (a line ends at a newline character or
  // wraps at `columns`, after its last white space when it has one; a tab is 4 columns) and
  // returns how many characters they hold.
  static std::size_t end(std::int64_t& budget, std::span<const std::string_view> characters,
                         std::int64_t columns);
  // The blocks that fit in `lines`, taken from the first onwards (or, backward, from the first of
  // `blocks` towards the document's start; `blocks` are then in reverse order and so is the
  // result), the last one cut.
  static std::vector<Block> take(std::span<const Block> blocks, std::int64_t lines,
                                 std::int64_t columns, bool backward);
};

// The trailing run of blocks that carry a note number.
std::span<const MarkdownDocument::Block>
footnoteDefinitions(std::span<const MarkdownDocument::Block> blocks);

// The blocks of one footnote, without their note number and note-start flags, to be shown alone.
std::vector<MarkdownDocument::Block> footnote(std::span<const MarkdownDocument::Block> blocks,
                                              int number);

} // namespace quorl
