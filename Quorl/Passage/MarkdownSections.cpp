/*
 * Divides a message's Markdown blocks into the sections a view lays out and estimates their
 * heights from character counts. `plan` takes the blocks one by one or, when grouped, through
 * `paragraphRuns`, which joins ordinary neighbours; `blockSection` derives the indents, gaps and
 * widths of a single block, and `blockSpacing` supplies the gaps for both. `splitLong` has to run
 * before planning, because pieces are recognised only by neighbouring blocks that share an id.
 * `previewCut` and `plainTail` work on raw Markdown text instead, finding a place to cut it and
 * the end of it to show plainly.
 */
#include "Quorl/Passage/MarkdownSections.hpp"

#include "Quorl/Passage/FormulaImages.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorl {

namespace {

using Block = MarkdownDocument::Block;

// The most blocks one run may hold: eight ordinary blocks become the runs 0 to 6 and 6 to 8.
constexpr std::size_t longestRun = 6;
constexpr double quoteStep = 14;
constexpr double listStep = 18;
constexpr double notesPadding = 9;

// Blocks that need a section of their own. A joined section has no bars, note label or inset, and
// its anchor is its first block's id, so a cited block inside a run could not be found by its own
// id. Formulas are not tested here: `plan` decides about them by whether they fit.
bool solitary(const Block& block, std::optional<std::int64_t> citedBlock) {
  return (citedBlock && block.id == *citedBlock) || block.isRule || block.isQuote() ||
         block.noteNumber.has_value() || block.language.has_value() || block.table.has_value();
}

// The whole text carries one set of inline intents, strong emphasis among them: a bold line
// leading into the list below it.
bool isBoldLeadIn(const StyledText& text) {
  const auto& runs = text.runs();
  if (runs.empty()) return false;
  const InlineIntents first = runs.front().attributes.intents;
  if (!first.contains(InlineIntent::stronglyEmphasized)) return false;
  return std::all_of(runs.begin(), runs.end(),
                     [&](const StyledText::Run& run) { return run.attributes.intents == first; });
}

// The piece of its block's text that `blocks[index]` is: 0 for a whole block or a first piece.
std::size_t pieceOf(std::span<const Block> blocks, std::size_t index) {
  // Counts back over neighbours with the same id: for the ids 4 7 7 7, index 3 gives piece 2. The
  // `index > piece` test keeps the subscript from passing below 0.
  std::size_t piece = 0;
  while (index > piece && blocks[index - piece - 1].id == blocks[index].id) ++piece;
  return piece;
}

// Looks both ways, because `pieceOf` gives 0 for a first piece and for a whole block alike.
bool isPiece(std::span<const Block> blocks, std::size_t index) {
  return (index > 0 && blocks[index - 1].id == blocks[index].id) ||
         (index + 1 < blocks.size() && blocks[index + 1].id == blocks[index].id);
}

// Unicode scalars and hard line breaks of a text, read from its UTF-8 bytes: every byte but a
// continuation byte starts a scalar. Sixteen bytes at a time, as every block of a long reply is
// counted when its sections are planned.
std::pair<std::size_t, std::size_t> charactersAndBreaks(std::string_view text) {
  std::size_t characters = 0;
  std::size_t breaks = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // A continuation byte is 10xxxxxx, so masking with 0xC0 leaves exactly 0x80.
  const __m128i topBits = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i lineFeed = _mm_set1_epi8('\n');
  // Only whole chunks are loaded, so no read passes the end of the text.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const auto continued = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(chunk, topBits), continuation)));
    const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lineFeed)));
    // The mask has one bit per byte: a chunk with 3 continuation bytes adds 13 characters.
    characters += 16 - static_cast<std::size_t>(__builtin_popcount(continued));
    breaks += static_cast<std::size_t>(__builtin_popcount(feeds));
  }
#endif
  // Takes the last bytes, fewer than sixteen, or the whole text where SSE2 is not available.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    breaks += c == '\n';
  }
  return {characters, breaks};
}

// Estimates by average advance, without measuring glyphs. At width 600 and advance 7.5 a body line
// holds 80 characters, so 170 characters with 2 hard breaks count as 3 + 2 lines. Headings have
// wider characters and taller lines, so `size` enters twice. Empty text still counts as one line.
double textHeight(const Block& block, double width, const SectionMetrics& metrics) {
  const double size = block.heading >= 1 ? (block.heading <= 2 ? 1.5 : 1.25) : 1;
  const auto [characters, breaks] = charactersAndBreaks(block.value().text());
  const double perLine = std::max(1.0, std::floor(width / (metrics.advance * size)));
  const double lines = std::max(1.0, std::ceil(static_cast<double>(characters) / perLine)) +
                       static_cast<double>(breaks);
  return lines * metrics.lineHeight * size;
}

// Two blocks outside any note also compare equal, as both numbers are empty.
bool sameNote(const Block& a, const Block& b) {
  return a.noteNumber == b.noteNumber;
}

BlockContent contentOf(const Block& block) {
  if (block.isRule) return BlockContent::rule;
  if (block.language) return BlockContent::code;
  if (block.table) return BlockContent::table;
  if (block.formula) return BlockContent::formula;
  return BlockContent::text;
}

// `below` is the index of the lower block; the first block has nothing above it and gets no gap.
double scaledSpacing(std::span<const Block> blocks, std::size_t below,
                     const MarkdownSections::Layout& layout) {
  if (below == 0) return 0;
  return layout.scale * blockSpacing(blocks[below - 1], blocks[below], layout.columns);
}

// Narrows the width in steps: `leading` (quotes and note gutter) comes off the layout width, then
// `inset` comes off what is left for the content. It reads only this block and those above it,
// which `replan` relies on.
Section blockSection(std::span<const Block> blocks, std::size_t index,
                     const MarkdownSections::Layout& layout) {
  const Block& block = blocks[index];
  const double scale = layout.scale;
  Section section;
  section.kind = Section::Kind::block;
  section.start = index;
  section.end = index + 1;
  section.anchor = block.id;
  section.content = contentOf(block);

  section.piece = pieceOf(blocks, index);
  // Pieces of one paragraph follow each other without a gap.
  const double gap = section.piece > 0 ? 0 : scaledSpacing(blocks, index, layout);
  // Where `noteLabel` gives a value, neither a gutter nor a separate label is set up here.
  const bool labelInline = noteLabel(block).has_value();
  const double quoteIndent = quoteStep * scale * static_cast<double>(block.quotes.size());
  const double noteIndent =
      block.noteNumber && !labelInline ? noteGutter(*block.noteNumber, scale) : 0;
  section.leading = quoteIndent + noteIndent;
  // The floor of 1 keeps deep quotes in a narrow view from giving a negative width. At scale 1,
  // two quotes in 300 leave 272.
  section.width = std::max(layout.width - section.leading, 1.0);
  section.blockWidth = std::max(layout.maxBlockWidth.value_or(layout.width) - section.leading, 1.0);

  section.top = gap;
  // The rule stands at the gap and the content a padding below it: with a gap of 18 at scale 1,
  // the rule is at 18 and the top at 27. Later pieces copy `startsNotes`, hence the test for piece
  // 0.
  if (block.startsNotes && section.piece == 0) {
    section.notesRule = true;
    section.ruleY = gap;
    section.top += notesPadding * scale;
  }
  if (block.startsNote && block.noteNumber && !labelInline && section.piece == 0) {
    section.noteLabel = std::to_string(*block.noteNumber) + ".";
  }

  switch (section.content) {
  case BlockContent::code:
  case BlockContent::table: {
    // Code or a table in a list lines up with the item's text: at nesting 2 that is one list step
    // plus the marker's width. `markerWidth` may be unset and then adds nothing.
    const double itemIndent = block.nesting >= 1
                                  ? listStep * scale * (block.nesting - 1) +
                                        (layout.markerWidth ? layout.markerWidth(block) : 0)
                                  : 0;
    section.inset = itemIndent;
    section.contentWidth = std::max(section.width - itemIndent, 1.0);
    section.contentMaxWidth = std::max(section.blockWidth - itemIndent, 1.0);
    break;
  }
  case BlockContent::formula:
    // A formula that does not fit gives up its indent and gets the whole width to scroll in.
    section.inset =
        formulaFits(block, section.width, scale, layout.formulas) ? formulaIndent(block, scale) : 0;
    section.contentWidth = std::max(section.width - section.inset, 0.0);
    section.contentMaxWidth = section.contentWidth;
    break;
  case BlockContent::text:
  case BlockContent::rule:
    section.contentWidth = section.width;
    section.contentMaxWidth = section.blockWidth;
    break;
  }

  for (std::size_t k = 0; k < block.quotes.size(); ++k) {
    const std::int64_t quote = block.quotes[k];
    // A bar starts at 0 and so bridges the gap when the block above, in the same note, lies in the
    // same quote. Quotes are matched by id, not depth, so two adjacent quotes keep separate bars.
    bool joins = false;
    if (index > 0) {
      const Block& previous = blocks[index - 1];
      joins = sameNote(previous, block) && std::find(previous.quotes.begin(), previous.quotes.end(),
                                                     quote) != previous.quotes.end();
    }
    section.bars.push_back(
        {.x = noteIndent + quoteStep * scale * static_cast<double>(k), .top = joins ? 0 : gap});
  }
  return section;
}

} // namespace

// Gaps are unscaled; callers multiply them by the scale. The first matching rule wins, so the
// order matters: a heading between two blocks of notes gets the notes' 6 or 8, not a heading's 28
// or 24.
double blockSpacing(const Block& above, const Block& below, std::int64_t columns) {
  const Block& a = above;
  const Block& b = below;
  if (b.startsNotes) return 18;
  if (b.noteNumber && a.noteNumber) return b.startsNote ? 6 : 8;
  if (b.isRule || a.isRule) return 16;
  if (b.heading >= 1) return b.heading <= 2 ? 28 : 24;
  if (a.heading >= 1) return 10;
  if (b.nesting >= 1 && a.nesting <= 0 && a.quotes == b.quotes && isBoldLeadIn(a.value())) {
    return 10;
  }
  if (b.nesting >= 1 && a.nesting >= 1) {
    if (a.listID != b.listID) return 17;
    if (b.continues) return 14;
    if (b.nesting != 1) return 7;
    // Items count as long when a typical one exceeds the line: a length of 90 gives 15 at 80
    // columns but 7 at 100. An unknown length counts as long.
    const bool longItems =
        !b.typicalItemLength || columns < static_cast<std::int64_t>(*b.typicalItemLength);
    return longItems ? 15 : 7;
  }
  if (b.language || a.language) return 12;
  if (b.table || a.table) return 12;
  if (b.formula || a.formula) return 12;
  return 17;
}

// One step outside lists, and one more than the nesting inside them: at scale 1, 18 for a plain
// formula and 36 for one in a top-level item.
double formulaIndent(const Block& block, double scale) {
  return listStep * scale * (block.nesting >= 1 ? block.nesting + 1 : 1);
}

// Blocks without a formula fit, so a mixed run can be tested as a whole. A formula whose image is
// not ready does not fit, so the answer can change for the same block once the image arrives.
bool formulaFits(const Block& block, double width, double scale,
                 const FormulaFitting& typesetting) {
  if (!block.formula) return true;
  if (!typesetting.images) return false;
  const FormulaLookup lookup =
      typesetting.images->image(*block.formula, typesetting.color, typesetting.pointSize);
  if (lookup.state != FormulaState::ready || !lookup.image) return false;
  // An image 200.4 wide in a plain block at scale 1 needs 201 + 18 + 1 = 220.
  return width >= std::ceil(lookup.image->width) + formulaIndent(block, scale) + 1;
}

// A message whose id is `streamedID` stays ungrouped after it ends, so it keeps one section per
// block as it had while live.
BlockChoice MarkdownSource::choose() const {
  const bool longLive = live && source.size() >= streamingThreshold;
  return {.fromStream = longLive && streamHasBlocks,
          .grouped = !live && streamedID != std::optional(messageID)};
}

// Uses the same threshold as `choose`, but does not wait for `streamHasBlocks`.
std::optional<std::string_view> MarkdownSource::followedText() const {
  if (live && source.size() >= streamingThreshold) return source;
  return std::nullopt;
}

double SectionPlan::readingCenter(const Section& section, double ownWidth) const {
  if (section.kind == Section::Kind::block &&
      (section.content == BlockContent::code || section.content == BlockContent::table)) {
    return width / 2;
  }
  if (section.kind == Section::Kind::paragraphs) return ownWidth / 2;
  // Without `maxBlockWidth` the second term is width / 2, so the larger of the two half widths
  // wins.
  return std::max(ownWidth / 2, ownWidth - maxBlockWidth.value_or(ownWidth) + width / 2);
}

// The runs are half-open, in order, and cover every block exactly once; `plan` builds its sections
// straight from them.
std::vector<ParagraphRun> MarkdownSections::paragraphRuns(std::span<const Block> blocks,
                                                          std::optional<std::int64_t> citedBlock) {
  std::vector<ParagraphRun> runs;
  std::size_t i = 0;
  while (i < blocks.size()) {
    // Pieces stay apart because `MarkdownParagraphs::text` puts a line feed between the blocks it
    // joins, which would break their paragraph in two.
    if (solitary(blocks[i], citedBlock) || isPiece(blocks, i)) {
      runs.push_back({i, i + 1});
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < blocks.size() && j - i < longestRun && !solitary(blocks[j], citedBlock) &&
           !isPiece(blocks, j))
      ++j;
    runs.push_back({i, j});
    i = j;
  }
  return runs;
}

SectionPlan MarkdownSections::plan(std::span<const Block> blocks, const Layout& layout) {
  SectionPlan plan;
  plan.width = layout.width;
  plan.maxBlockWidth = layout.maxBlockWidth;
  plan.scale = layout.scale;
  plan.barWidth = 2 * layout.scale;
  // Here section i belongs to block i, the correspondence `replan` depends on.
  if (!layout.grouped) {
    plan.sections.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      plan.sections.push_back(blockSection(blocks, i, layout));
    }
    return plan;
  }
  for (const ParagraphRun& run : paragraphRuns(blocks, layout.citedBlock)) {
    const bool allFit =
        run.end - run.start > 1 &&
        std::all_of(blocks.begin() + static_cast<std::ptrdiff_t>(run.start),
                    blocks.begin() + static_cast<std::ptrdiff_t>(run.end), [&](const Block& block) {
                      // The full layout width is right here: quotes and notes are solitary, so no
                      // block in a longer run has leading.
                      return formulaFits(block, layout.width, layout.scale, layout.formulas);
                    });
    if (!allFit) {
      // One block, or a formula too wide for the run's single text: block by block, so the
      // formula can scroll on its own.
      for (std::size_t i = run.start; i < run.end; ++i) {
        plan.sections.push_back(blockSection(blocks, i, layout));
      }
      continue;
    }
    Section section;
    section.kind = Section::Kind::paragraphs;
    section.start = run.start;
    section.end = run.end;
    section.anchor = blocks[run.start].id;
    section.top = scaledSpacing(blocks, run.start, layout);
    section.width = layout.width;
    section.blockWidth = layout.width;
    section.contentWidth = layout.width;
    section.contentMaxWidth = layout.width;
    // Holds one gap fewer than the run has blocks; the gap above the run is in `top`.
    for (std::size_t k = run.start + 1; k < run.end; ++k) {
      section.spacingAfter.push_back(scaledSpacing(blocks, k, layout));
    }
    plan.sections.push_back(std::move(section));
  }
  return plan;
}

// Rebuilds only the sections from `from` on. The blocks before it and the layout, formula images
// included, must be unchanged since the plan was made: earlier sections and the plan's own widths
// and scale are kept as they are.
void MarkdownSections::replan(std::span<const Block> blocks, const Layout& layout, std::size_t from,
                              SectionPlan& plan) {
  // Grouped sections do not match blocks by index, and a plan with too few sections has nothing to
  // keep up to `from`; both are planned anew.
  if (layout.grouped || from == 0 || plan.sections.size() < std::min(from, blocks.size())) {
    plan = MarkdownSections::plan(blocks, layout);
    return;
  }
  // The text may have fewer blocks than before: with 10 sections, `from` 8 and 6 blocks left,
  // sections 6 to 9 go and none is added.
  from = std::min(from, blocks.size());
  plan.sections.erase(plan.sections.begin() + static_cast<std::ptrdiff_t>(from),
                      plan.sections.end());
  for (std::size_t i = from; i < blocks.size(); ++i) {
    plan.sections.push_back(blockSection(blocks, i, layout));
  }
}

bool MarkdownSections::isLong(const Block& block) {
  return contentOf(block) == BlockContent::text && block.value().size() > longBlockBytes;
}

// Gives increasing end offsets, each the start of the next piece, the last being the text's size;
// empty text gives the single end 0. No piece exceeds `pieceBytes`.
std::vector<std::size_t> MarkdownSections::pieceEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  // More than a full piece remains here, so `text[limit]` can be read and the last piece is never
  // empty.
  while (text.size() - start > pieceBytes) {
    const std::size_t limit = start + pieceBytes;
    // The last whitespace in the second half of the piece, cut after it; else a character's start.
    std::size_t cut = 0;
    for (std::size_t at = limit; at > start + pieceBytes / 2; --at) {
      const char c = text[at - 1];
      if (c == ' ' || c == '\n' || c == '\t') {
        cut = at;
        break;
      }
    }
    if (cut == 0) {
      // Backing up to a character's start keeps UTF-8 sequences whole. Stopping at start + 1
      // guarantees progress even when the bytes are all continuation bytes.
      cut = limit;
      while (cut > start + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    ends.push_back(cut);
    start = cut;
  }
  ends.push_back(text.size());
  return ends;
}

// `firsts[k]` is where block k begins in the new list: if the second of three blocks is cut into
// 3, `firsts` is 0, 1, 4. Pieces are copies of their block, id and note flags included, so
// `blockSection` must check the piece number before drawing a label or rule.
MarkdownSections::Pieces MarkdownSections::splitLong(std::span<const Block> blocks) {
  Pieces pieces;
  pieces.firsts.reserve(blocks.size());
  pieces.blocks.reserve(blocks.size());
  for (const Block& block : blocks) {
    pieces.firsts.push_back(pieces.blocks.size());
    if (!isLong(block)) {
      pieces.blocks.push_back(block);
      continue;
    }
    std::size_t start = 0;
    for (const std::size_t end : pieceEnds(block.value().text())) {
      Block piece = block;
      piece.setValue(block.value().slice(start, end));
      pieces.blocks.push_back(std::move(piece));
      start = end;
    }
  }
  return pieces;
}

namespace {

// The carriage return is included so that an empty line ending in CRLF counts as blank.
bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The run of `c` at the start of `text`.
std::size_t leading(std::string_view text, char c) {
  const std::size_t end = text.find_first_not_of(c);
  return end == std::string_view::npos ? text.size() : end;
}

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

// An HTML block that only its own closer ends, blank lines and all.
bool opensLongHTML(std::string_view line) {
  for (const std::string_view opener :
       {"<!--", "<?", "<!", "<script", "<pre", "<style", "<textarea"}) {
    if (startsWithFolded(line, opener)) return true;
  }
  return false;
}

// Matches do not overlap: "$$$$" holds two "$$". `of` must not be empty, as the search advances by
// its length.
std::size_t occurrences(std::string_view text, std::string_view of) {
  std::size_t count = 0;
  for (std::size_t at = text.find(of); at != std::string_view::npos;
       at = text.find(of, at + of.size()))
    ++count;
  return count;
}

} // namespace

// Prefers the last cuttable line that leaves at least `tailBytes` after it, else takes the first
// one later on. With 10000 bytes and a tail of 3000 the limit is 7000: of cuts at 2000, 6500 and
// 8000 it returns 6500, and with 8000 alone, 8000. Without a cuttable line it returns none.
std::optional<std::size_t> MarkdownSections::previewCut(std::string_view text,
                                                        std::size_t tailBytes) {
  const std::size_t limit = text.size() > tailBytes ? text.size() - tailBytes : 0;
  std::optional<std::size_t> before;
  std::optional<std::size_t> after;
  char fence = 0;
  std::size_t fenceLength = 0;
  bool formula = false;
  bool blocked = false;
  bool blankAbove = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = text.substr(start, end - start);
    const std::size_t at = start;
    // After a last line without a line feed this is past the size, which ends the loop.
    start = end + 1;
    if (isBlank(line)) {
      blankAbove = true;
      continue;
    }
    // Taken before any `continue` below, so a blank line counts only for the very next line with
    // content.
    const bool wasBlankAbove = std::exchange(blankAbove, false);
    const std::size_t indent = leading(line, ' ');
    const std::string_view content = line.substr(indent);
    // Four spaces or a tab make indented code in Markdown, where fences and HTML openers are plain
    // text.
    const bool marginal = indent <= 3 && (content.empty() || content.front() != '\t');
    if (fence != 0) {
      // A closer needs the opener's character, at least its length and nothing after it, so "```"
      // does not close "````". All else inside a fence is skipped, and a "# " in code is no cut.
      if (marginal && leading(content, fence) >= fenceLength &&
          isBlank(content.substr(leading(content, fence)))) {
        fence = 0;
      }
      continue;
    }
    if (marginal && (content.starts_with("```") || content.starts_with("~~~"))) {
      fence = content.front();
      fenceLength = leading(content, fence);
      continue;
    }
    // Definitions are read before the blocks that use them, wherever they stand.
    if (marginal && content.starts_with('[') && content.find("]:") != std::string_view::npos) {
      // Either side of a cut might lack the definition it uses, so one such line also discards the
      // cuts already found.
      return std::nullopt;
    }
    // Bullets, digits and indented lines are left out, as they may carry on a list from above the
    // blank line. Blank lines were skipped earlier, so `content.front()` exists.
    const bool cuttable =
        wasBlankAbove && !formula && !blocked && indent == 0 && at > 0 &&
        (std::isalpha(static_cast<unsigned char>(content.front())) || content.starts_with("# ") ||
         content.starts_with("## ") || content.starts_with("### "));
    if (cuttable) {
      if (at <= limit) {
        before = at;
      } else if (!after) {
        after = at;
      }
    }
    // Never cleared: no line after such an opener can be a cut.
    if (marginal && opensLongHTML(content)) blocked = true;
    // Display formulas may hold blank lines: a line that opens one more than it closes stays
    // open until one that closes it. Most lines hold no delimiter at all.
    // Two searches of one byte each: a search for a set of bytes looks each byte up in the set.
    if (line.find('$') == std::string_view::npos && line.find('\\') == std::string_view::npos) {
      continue;
    }
    // An even count, as in "$$x$$", opens and closes on one line and changes nothing. The state is
    // updated after the cut test, so it applies from the next line on.
    if (occurrences(line, "$$") % 2 == 1) formula = !formula;
    if (line.find("\\[") != std::string_view::npos && line.find("\\]") == std::string_view::npos) {
      formula = true;
    } else if (line.find("\\]") != std::string_view::npos &&
               line.find("\\[") == std::string_view::npos) {
      formula = false;
    }
    if (marginal && content.starts_with("\\begin{")) formula = true;
    // Tested last, so an environment that begins and ends on one line leaves the formula closed.
    if (line.find("\\end{") != std::string_view::npos) formula = false;
  }
  return before ? before : after;
}

// Starts near `tailBytes` from the end and moves forward to a line or word start. With 10000 bytes
// and a tail of 4000 the limit is 6000 and the reach 1000 bytes: a line feed 120 bytes in makes
// the text start at 6121.
std::string MarkdownSections::plainTail(std::string_view text, std::size_t tailBytes) {
  std::size_t from = 0;
  if (text.size() > tailBytes) {
    const std::size_t limit = text.size() - tailBytes;
    from = limit;
    // Continuation bytes are 10xxxxxx.
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    // Within a few lines' reach: a longer search would only shorten what is shown.
    const std::string_view reach = text.substr(limit, std::min<std::size_t>(tailBytes / 4, 2048));
    // A line feed anywhere in reach wins over a nearer space. With neither, the start stays at the
    // character found above.
    for (const char separator : {'\n', ' '}) {
      const std::size_t at = reach.find(separator);
      if (at != std::string_view::npos && limit + at + 1 < text.size()) {
        from = limit + at + 1;
        break;
      }
    }
  }
  std::string shown;
  shown.reserve(text.size() - from);
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      shown += "\uFFFD";
    } else if (c == '\r') {
      // In CRLF the return is dropped and the line feed follows by itself; a lone return becomes a
      // line feed.
      if (i + 1 >= text.size() || text[i + 1] != '\n') shown += '\n';
    } else {
      shown += c;
    }
  }
  return shown;
}

// `blocks` must be the ones the plan was made from, as the section holds only indices into them.
double MarkdownSections::estimatedHeight(const Section& section, std::span<const Block> blocks,
                                         const SectionPlan& plan, const SectionMetrics& metrics) {
  double height = section.top;
  if (section.kind == Section::Kind::paragraphs) {
    for (std::size_t i = section.start; i < section.end; ++i) {
      height += textHeight(blocks[i], plan.width, metrics);
    }
    for (const double after : section.spacingAfter) height += after;
    return std::ceil(height);
  }
  const Block& block = blocks[section.start];
  switch (section.content) {
  case BlockContent::rule:
    height += 1;
    break;
  case BlockContent::code: {
    // The lines, and the header and padding around them.
    const auto [characters, breaks] = charactersAndBreaks(block.value().text());
    height += static_cast<double>(breaks + 1) * metrics.codeLineHeight + 2 * metrics.lineHeight;
    break;
  }
  case BlockContent::table:
    // Each row counts as one line, so wrapped cells are not foreseen: 5 rows at line height 20 and
    // scale 1 add 140.
    height += static_cast<double>(block.table ? block.table->rows.size() : 1) *
              (metrics.lineHeight + 8 * plan.scale);
    break;
  case BlockContent::formula:
    // A flat three lines, without asking for the formula's image.
    height += 3 * metrics.lineHeight;
    break;
  case BlockContent::text:
    height += textHeight(block, section.contentWidth, metrics);
    break;
  }
  return std::ceil(height);
}

} // namespace quorl
