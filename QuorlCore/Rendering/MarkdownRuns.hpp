#pragma once

#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class MarkdownLineIndex;

// Where a piece of text stands in the parsed source: 1-based lines and 1-based UTF-8 byte columns,
// the end column inclusive.
struct SourcePosition {
  std::size_t startLine = 0;
  std::size_t startColumn = 0;
  std::size_t endLine = 0;
  std::size_t endColumn = 0;

  bool operator==(const SourcePosition&) const = default;
};

// One block-level element of a parsed text.
struct MarkdownElement {
  enum class Kind : std::uint8_t {
    paragraph,
    header,      // value: level
    orderedList, // value: the first item's number
    unorderedList,
    listItem,  // value: ordinal
    codeBlock, // languageHint: the info string, absent when there is none
    blockQuote,
    thematicBreak,
    table,          // columns
    tableHeaderRow, // value: 0
    tableRow,       // value: row index, body rows from 1
    tableCell,      // value: column index
  };

  Kind kind = Kind::paragraph;
  std::int32_t parent = -1;  // index of the enclosing element, -1 at the top
  std::int64_t identity = 0; // unique within one parse, increasing in document order
  std::int64_t value = 0;
  // A code block's info string or a table's columns, kept aside (MarkdownRuns::languageHint and
  // MarkdownRuns::columns) so that the many elements without them stay small; -1 for none.
  std::int32_t detail = -1;
};

// The parse of one Markdown text as runs: every leaf block (paragraph, heading, code block,
// thematic break, table cell) gives one presentation-intent run, even when it holds no text, and
// each of those holds the attribute runs of its inline text. Built on md4c with tables and
// strikethrough; task lists, formulas and wiki links are left to the caller as plain text.
//
// What this layer settles:
// - element identities count every element in document order, so the elements of an unchanged
//   beginning of a text keep their identities when the text grows;
// - a list item's ordinal is the list's start number plus the item's position;
// - a table's header row is row 0, body rows count from 1, cells from column 0;
// - a soft break is a piece " " with the soft-break intent, a hard break a piece "\n" with the
//   line-break intent; neither has a source position;
// - inline HTML is literal text with the inline-HTML intent; an HTML block reads as a paragraph
//   of its literal text, also marked inline HTML;
// - a code block's text has no line feed after its last line; its info string is kept whole;
// - entities are decoded (numeric ones by value, named ones by the WHATWG list); unknown names
//   stay literal;
// - text directly inside a tight list item reads as a paragraph, as in a loose one;
// - the parser reads a copy of the text that ends in a NUL, never the caller's bytes, and every
//   piece comes from within the text or is one of the parser's own literals;
// - a NUL is the caller's to replace: the parser reports some twice and leaves others raw, so
//   MarkdownDocument::parse reads each as U+FFFD before any pass.
class MarkdownRuns {
 public:
  static constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

  struct Piece {
    std::size_t begin = 0; // byte range in text()
    std::size_t end = 0;
    // Byte range in the parsed source, from the first placed byte to the last; kNoSource for
    // breaks.
    std::size_t sourceBegin = kNoSource;
    std::size_t sourceEnd = kNoSource;
    // One index per link span in the text, so two pieces of one link share it and two links to
    // the same address do not; -1 for none.
    std::int32_t link = -1;
    // -1 when the text is its source bytes unchanged; otherwise the first of the chunks that map
    // the piece's source onto its text (escapes, character references, replaced NULs).
    std::int32_t chunk = -1;
    InlineIntents intents;
  };

  // A stretch of source and the text it gave: the same bytes when both have one length, else read
  // as a whole (an escape, a character reference).
  struct Chunk {
    std::size_t textBegin, textEnd;
    std::size_t sourceBegin, sourceEnd;
  };

  struct IntentRun {
    std::int32_t element = -1; // the innermost element
    std::size_t firstPiece = 0;
    std::size_t endPiece = 0;
  };

  // Parses `source`; nullopt when the parser gives up (it does so only when out of memory).
  // `lines`, when given, indexes `source` itself. Element identities count on from
  // `firstIdentity`, as they would for a part of a longer text.
  static std::optional<MarkdownRuns> parse(std::string_view source, bool sourcePositions,
                                           const MarkdownLineIndex* lines = nullptr,
                                           std::int64_t firstIdentity = 0);

  const std::string& text() const { return text_; }
  const std::vector<MarkdownElement>& elements() const { return elements_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  const std::vector<IntentRun>& intentRuns() const { return intentRuns_; }
  // The link destinations, one per link span, in order.
  std::vector<std::string> links() const {
    std::vector<std::string> all;
    all.reserve(links_.size());
    for (const SharedText& link : links_) all.push_back(*link);
    return all;
  }

  // Whether intent run `index` may be a block that a list item keeps open for the blank lines
  // after it: an HTML block, or a code block followed by nothing but blank lines up to `end` in
  // `source` (no closing fence), inside a list item. A text ending there reads otherwise when
  // only blank lines follow than when a line at the top does, which closes the item.
  bool mayTakeBlankLines(std::size_t index, std::string_view source, std::size_t end) const;

  // A code block's info string, absent when there is none.
  const std::string* languageHint(const MarkdownElement& element) const {
    return element.kind == MarkdownElement::Kind::codeBlock && element.detail >= 0
               ? &hints_[static_cast<std::size_t>(element.detail)]
               : nullptr;
  }
  // A table's columns with their alignments; empty for other elements.
  const std::vector<MarkdownDocument::Alignment>& columns(const MarkdownElement& element) const {
    static const std::vector<MarkdownDocument::Alignment> none;
    return element.kind == MarkdownElement::Kind::table && element.detail >= 0
               ? columns_[static_cast<std::size_t>(element.detail)]
               : none;
  }

  const std::string* link(const Piece& piece) const {
    return piece.link < 0 ? nullptr : &*links_[static_cast<std::size_t>(piece.link)];
  }
  // The same link as styled text carries it: shared by every run that copies it, not copied.
  const SharedText& sharedLink(const Piece& piece) const {
    return piece.link < 0 ? noLink_ : links_[static_cast<std::size_t>(piece.link)];
  }
  // Where piece `index` stands in the source; none for breaks, or when positions were not asked
  // for. Lines are looked up on demand: most pieces are never asked.
  std::optional<SourcePosition> position(std::size_t index) const;
  // The line (1-based) holding source byte `offset`; positions must have been asked for.
  std::size_t lineOf(std::size_t offset) const;

  // The offset in text() where source byte `offset` of a piece lands: a source offset inside an
  // escape or a character reference lands before it, or after it with `roundUp`.
  std::size_t textOffset(const Piece& piece, std::size_t offset, bool roundUp) const;

  std::string_view text(const Piece& piece) const {
    return std::string_view(text_).substr(piece.begin, piece.end - piece.begin);
  }
  // The styled text of one piece (intents and link).
  StyledText styled(const Piece& piece) const;

 private:
  friend class MarkdownRunsBuilder;

  std::string text_;
  std::vector<MarkdownElement> elements_;
  std::vector<Piece> pieces_;
  std::vector<IntentRun> intentRuns_;
  std::vector<SharedText> links_;
  SharedText noLink_; // stays empty: a member, so that asking for a piece's link costs no guard
  std::vector<Chunk> chunks_;
  std::vector<std::string> hints_;
  std::vector<std::vector<MarkdownDocument::Alignment>> columns_;
  std::vector<std::size_t> lineStarts_; // of the source, when positions were asked for
};

// The text of an HTML character reference without its "&" and ";" ("amp", "#38", "#x26"), or
// nullopt when it names no character. Numeric references to nothing valid give U+FFFD.
std::optional<std::string> decodeCharacterReference(std::string_view name);

} // namespace quorl
