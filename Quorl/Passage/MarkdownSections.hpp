#pragma once

// How one message's Markdown blocks become a vertical stack of views: which blocks are merged
// into paragraph runs, the gap in front of each block, and the geometry of every section (quote
// bars, note gutters, the rule above the footnotes, the widths a block may take). The widgets
// only realise a `SectionPlan`; every figure in it is already in points.
//
// Invariants kept here (`MarkdownSections::plan`):
// - The sections cover every block once, in document order; a paragraphs section holds two to six
//   ordinary blocks, every other section exactly one block.
// - Widths handed to a block never fall below 1 point, a formula's scrolling column never below 0.
// - A formula that is not typeset yet (or failed) does not fit: its run is shown block by block and
//   the formula scrolls unindented. The plan is made again when the images' `typeset` fires.

#include "Quorl/Passage/PassageStyle.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/Theme.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class FormulaImages;

// Blocks [start, end) of a message, shown as one view.
struct ParagraphRun {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const ParagraphRun&, const ParagraphRun&) = default;
};

// The gap in points, before scaling, in front of `below` when `above` precedes it. `columns` is
// the reading-width preference, against which a list's typical item length is weighed.
double blockSpacing(const MarkdownDocument::Block& above, const MarkdownDocument::Block& below,
                    std::int64_t columns);

// What typesetting a display formula for fitting takes: the application's images, the text colour
// and the point size of the reading font at 13. Without images nothing is typeset.
struct FormulaFitting {
  FormulaImages* images = nullptr;
  RGB color;
  double pointSize = 13;
};

// Whether a block's display formula fits `width`: a block without one fits; a formula whose image
// is not ready (pending or failed) does not.
bool formulaFits(const MarkdownDocument::Block& block, double width, double scale,
                 const FormulaFitting& typesetting);

// The leading indent of a display formula that fits: 18 × scale, once more per list level.
double formulaIndent(const MarkdownDocument::Block& block, double scale);

// Where a message's blocks come from and whether they are merged into runs.
struct BlockChoice {
  // Take the incremental parser's published blocks, else the document's.
  bool fromStream = false;
  bool grouped = false;

  friend bool operator==(const BlockChoice&, const BlockChoice&) = default;
};

struct MarkdownSource {
  // From this many bytes of UTF-8 a streaming reply is parsed incrementally in the background.
  static constexpr std::size_t streamingThreshold = 4096;

  std::string_view source;
  bool live = false;
  // Whether the incremental parser has published blocks.
  bool streamHasBlocks = false;
  std::string_view messageID;
  // The message this view has seen streaming, if any.
  std::optional<std::string_view> streamedID;

  BlockChoice choose() const;
  // The text the incremental parser follows: the source of a long streaming reply, else none.
  std::optional<std::string_view> followedText() const;
};

// What a section shows of its one block (a paragraphs section shows text).
enum class BlockContent { text, rule, code, table, formula };

// A quote's bar behind a block view, from `top` to the view's bottom, `barWidth` wide.
struct QuoteBar {
  double x = 0;
  // 0 when it joins the bar of the same quote above, else the section's gap.
  double top = 0;

  friend bool operator==(const QuoteBar&, const QuoteBar&) = default;
};

// One child of the stack. Offsets are from the section's own top-left corner.
struct Section {
  enum class Kind { paragraphs, block };

  Kind kind = Kind::block;
  // Blocks [start, end); a block section has end = start + 1.
  std::size_t start = 0;
  std::size_t end = 0;
  // The id its bounds are reported under: its first block's.
  std::int64_t anchor = 0;
  // Space above the section's content: the scaled block spacing, plus 9 × scale above the first
  // footnote.
  double top = 0;
  // Paragraphs: the space after each block but the last (scaled), which becomes the paragraph
  // spacing of its last paragraph.
  std::vector<double> spacingAfter;

  // Block sections only.
  BlockContent content = BlockContent::text;
  // The block view's leading padding: quote indents and the note gutter.
  double leading = 0;
  // The width given to the block's text, and to the width a code block or table may grow.
  double width = 1;
  double blockWidth = 1;
  // Within the block: the leading padding of a code block, table (list indent and marker) or
  // fitting formula, and the widths left beside it: a code block's column and limit, a table's
  // width and maximum width, a formula's scrolling column.
  double inset = 0;
  double contentWidth = 1;
  double contentMaxWidth = 1;
  // The note number in the gutter ("3."), at (0, top): a note that does not open with a plain
  // paragraph, whose text has no room for it inline.
  std::optional<std::string> noteLabel;
  // The one-point rule above the footnotes, as wide as the column, at (0, ruleY).
  bool notesRule = false;
  double ruleY = 0;
  std::vector<QuoteBar> bars;
  // Which piece of its block's text it shows: a paragraph too long to lay out at once is shown
  // as several (`MarkdownSections::splitLong`), which share the block's id.
  std::size_t piece = 0;

  friend bool operator==(const Section&, const Section&) = default;
};

struct SectionPlan {
  double width = 1;
  std::optional<double> maxBlockWidth;
  double scale = 1;
  // Quote bars' width.
  double barWidth = 2;
  std::vector<Section> sections;

  // Where a section of `ownWidth` puts the column's centre guide, from its left edge: code and
  // tables start at the column's left edge and grow right; the rest stay centred on the column.
  double readingCenter(const Section& section, double ownWidth) const;

  friend bool operator==(const SectionPlan&, const SectionPlan&) = default;
};

// What a section's height is guessed from before it is laid out: the reading font's line height
// and average advance, and the code font's line height, all scaled.
struct SectionMetrics {
  double lineHeight = 17;
  double advance = 7;
  double codeLineHeight = 16;
};

struct MarkdownSections {
  using Block = MarkdownDocument::Block;

  // A text block longer than this many bytes is shown in pieces of at most `pieceBytes`, cut at
  // whitespace where there is some, so that no one layout takes the whole of a huge paragraph.
  static constexpr std::size_t longBlockBytes = 32 * 1024;
  static constexpr std::size_t pieceBytes = 16 * 1024;

  // Inputs of a plan besides the blocks.
  struct Layout {
    double width = 1;
    std::optional<double> maxBlockWidth;
    double scale = 1;
    std::int64_t columns = 80;
    bool grouped = false;
    std::optional<std::int64_t> citedBlock;
    FormulaFitting formulas;
    // The width a list marker reserves in the reading font at 13 (a code block or table in a list
    // lines up with the item's text). Measured by the widgets.
    std::function<double(const Block&)> markerWidth;
  };

  // Consecutive ordinary blocks in runs of at most six; every other block alone.
  static std::vector<ParagraphRun> paragraphRuns(std::span<const Block> blocks,
                                                 std::optional<std::int64_t> citedBlock);

  static SectionPlan plan(std::span<const Block> blocks, const Layout& layout);
  // `plan` made again for `blocks` when only those from `from` on differ from the blocks `plan`
  // was made of, with the same layout: an ungrouped plan keeps the sections of the blocks before
  // (each block's section depends only on it and the block above), so a streamed chunk costs the
  // blocks it changed; a grouped one is made anew.
  static void replan(std::span<const Block> blocks, const Layout& layout, std::size_t from,
                     SectionPlan& plan);

  // The blocks as shown: each text block longer than `longBlockBytes` becomes consecutive pieces
  // of its text, each with the block's id and attributes; `firsts[i]` is where block i's first
  // piece lands. Cuts depend only on the text before them, so a growing block keeps its earlier
  // pieces.
  struct Pieces {
    std::vector<Block> blocks;
    std::vector<std::size_t> firsts;
  };
  static bool isLong(const Block& block);
  static Pieces splitLong(std::span<const Block> blocks);
  // The byte offsets where a text of `text.size()` bytes is cut, the end included.
  static std::vector<std::size_t> pieceEnds(std::string_view text);

  // Where the last part of a long text can be parsed on its own, so that its end shows before the
  // whole text is parsed: a line start after a blank line that opens an ordinary paragraph or a
  // heading at the margin, outside code fences, display formulas and raw HTML that may hold blank
  // lines. The last such line at least `tailBytes` before the end, else the first one after that.
  // None where the text has no such line, or defines link references or footnotes (which reach
  // back over any cut). One pass over the text.
  static std::optional<std::size_t> previewCut(std::string_view text, std::size_t tailBytes);
  // The last `tailBytes` or so of a text that has no such cut, to show as plain text: from the
  // first line start there, else the first word, else the first whole character; line breaks
  // read as line feeds and NULs as U+FFFD, as the parse reads them.
  static std::string plainTail(std::string_view text, std::size_t tailBytes);

  // A section's height, gap included, guessed from its text for the plan's width, until its view
  // measures it.
  static double estimatedHeight(const Section& section, std::span<const Block> blocks,
                                const SectionPlan& plan, const SectionMetrics& metrics);
};

} // namespace quorl
