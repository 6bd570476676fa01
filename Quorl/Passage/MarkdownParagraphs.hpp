#pragma once

// The one styled text of a paragraph run: consecutive ordinary blocks of a finished message shown
// as a single selectable passage. Each block keeps its own style; the gap that would stand between
// two block views becomes the paragraph spacing of the earlier block's last paragraph, and the line
// feed joining them copies as a blank line.
//
// Invariants kept here (`MarkdownParagraphs::text`):
// - The spacing below each block but the last is scale × the block spacing to the next block, less
//   the block's own line spacing (which the layout already adds under every line).
// - The joining line feed carries "QuorlPassageBreak" with two line feeds, so a copy of the run
//   reads as the blocks' texts separated by blank lines, as separate passages would.

#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/StyledPassage.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <span>

namespace quorl {

struct MarkdownParagraphs {
  // The passage of `blocks` (in document order) at `scale`, the reading size over 13.
  static StyledPassage text(std::span<const MarkdownDocument::Block> blocks, double scale,
                            const PassageEnvironment& environment);
};

} // namespace quorl
