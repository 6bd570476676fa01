#pragma once

#include "QuorlCore/Platform/Boxed.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorl {

class Footnotes;

// A cheap summary of a styled text, so a changed block is told apart without walking its text.
struct Fingerprint {
  std::size_t utf8Count = 0; // Unicode scalars, despite the name
  std::size_t runCount = 0;
  std::uint64_t hash = 0; // FNV-1a over scalar values

  static Fingerprint of(const StyledText& text);
  bool operator==(const Fingerprint&) const = default;
};

// A token standing for one text of one parse: two inks holding the same instance hold the same
// text. Created only when a parse finishes a block and shared by all copies. It also keeps the
// fingerprint of that text, worked out by the first reader that asks for it: most blocks of a
// parse are never compared with another parse's, so the parse itself does not walk their texts
// again, and a block compared often is walked once for all its copies. Safe to read from any
// thread: readers that meet before it is kept each work it out, and one keeps it.
class TextIdentity {
 public:
  // The fingerprint of `text`, which must be the text this identity stands for.
  Fingerprint fingerprint(const StyledText& text) const {
    if (state_.load(std::memory_order_acquire) == kKept) return print_;
    return learn(text);
  }

 private:
  static constexpr std::uint8_t kUnknown = 0, kWriting = 1, kKept = 2;
  Fingerprint learn(const StyledText& text) const;

  mutable std::atomic<std::uint8_t> state_{kUnknown};
  mutable Fingerprint print_; // written once, before state_ becomes kKept
};

// The flat block model of one message's Markdown: the main text's blocks, then the footnotes'.
struct MarkdownDocument {
  enum class Alignment { left, center, right };

  struct Table {
    std::vector<Alignment> columns;
    bool firstRowIsHeader = false;
    // The table row number of rows[0]: a part cut from a table keeps its rows' numbers.
    std::size_t firstRow = 0;
    std::vector<std::vector<StyledText>> rows;

    bool hasHeader() const { return firstRowIsHeader && firstRow == 0; }
    std::size_t endRow() const { return firstRow + rows.size(); }
    // Stores `cell` at (row, column), adding rows of empty cells up to `row`. Requires
    // column < columns.size() and row >= firstRow.
    void put(StyledText cell, std::size_t row, std::size_t column) {
      this->cell(row, column) = std::move(cell);
    }
    // The cell at (row, column), adding rows of empty cells up to `row`, for writing in place.
    // Requires column < columns.size() and row >= firstRow.
    StyledText& cell(std::size_t row, std::size_t column);
    // Columns, header flag and cells; where each slice begins is not compared.
    bool operator==(const Table& other) const;
  };

  class Block {
   public:
    // Provided, not defaulted, so that making a block does not first clear all of its bytes: a
    // parse makes thousands.
    Block() {} // NOLINT(modernize-use-equals-default)
    Block(std::int64_t blockID, StyledText value) : id(blockID) { ink_.value = std::move(value); }

    std::int64_t id = 0;
    int heading = 0;
    int nesting = 0;
    Boxed<std::string> language;
    std::optional<std::int64_t> listID;
    std::optional<std::size_t> typicalItemLength;
    std::vector<std::int64_t> quotes; // outermost first
    std::optional<int> noteNumber;
    bool startsNote = false;
    bool startsNotes = false;
    bool continues = false;
    bool isRule = false;
    Boxed<Table> table;
    std::string prefix;
    Boxed<Formula> formula;

    const StyledText& value() const { return ink_.value; }
    // Writing the text, whole or in place, drops the identity and with it the fingerprint.
    void setValue(StyledText value) {
      ink_.value = std::move(value);
      ink_.identity.reset();
    }
    StyledText& mutableValue() {
      ink_.identity.reset();
      return ink_.value;
    }

    bool isItem() const { return nesting > 0; }
    bool isQuote() const { return !quotes.empty(); }

    // Gives the block a new identity, which stands for its current text and its fingerprint.
    void finishParsing();
    // The same for every block of one parse, with one allocation for all their identities.
    static void finishParsing(std::vector<Block>& blocks);
    bool hasIdentity() const { return ink_.identity != nullptr; }
    // Whether both blocks hold the text of the same parse (copies of one finished block).
    bool sharesIdentity(const Block& other) const {
      return ink_.identity && ink_.identity == other.ink_.identity;
    }
    // The fingerprint of the text, for a block that has an identity.
    std::optional<Fingerprint> fingerprint() const {
      if (!ink_.identity) return std::nullopt;
      return ink_.identity->fingerprint(ink_.value);
    }

    bool operator==(const Block& other) const;

   private:
    struct Ink {
      StyledText value;
      std::shared_ptr<const TextIdentity> identity;

      bool operator==(const Ink& other) const;
    };
    Ink ink_;
  };

  std::vector<Block> blocks;

  // The blocks of one message's Markdown. Pure, never fails; runs on any thread.
  static std::vector<Block> parse(std::string_view text);

  // Where a part of a longer text begins in the numbering of the whole text's parse: the id of
  // its first block (the leaf blocks before it, table cells included) and the element identities
  // and formulas counted before it.
  struct Continuation {
    std::int64_t blockID = 0;
    std::int64_t identity = 0;
    std::size_t formula = 0;

    bool operator==(const Continuation&) const = default;
  };
  // The parse of one part of a text, read as though the text began there.
  struct Segment {
    std::vector<Block> blocks;
    Continuation next; // where a part that follows this one begins
    // Some opener searched for its closer up to the part's end (asked for only): text after the
    // part could close it.
    bool leavesOpen = false;
    // The part may hold something that changes blocks before it: a link reference definition
    // or a formula token written out.
    bool reachesBack = false;
    // The part has lines written as footnote definitions, which `parseSegment` reads as text.
    bool definesNotes = false;
  };
  // The blocks `parse` gives a text from where `text` begins in it, numbered on from `from`,
  // provided nothing before `text` reaches into it (its first line starts a block after a blank
  // line, outside every container, fence, HTML block and formula) and nothing in or after it
  // reaches back (`reachesBack` and `definesNotes` stay false for every part). With `notes`, the
  // footnotes of the whole text, `text` is a part of its body (`Footnotes::body`), whose
  // references become markers. StreamingMarkdown keeps to all this. Pure; runs on any thread.
  static Segment parseSegment(std::string_view text, const Continuation& from,
                              bool checkOpen = false, const Footnotes* notes = nullptr);
  // Whether the parser, reading `text` as written (formulas not set aside, as the probe for
  // footnote definitions reads it), leaves a block open at its end that a line after it joins.
  static bool leavesBlockOpen(std::string_view text);
  // The footnotes of a text as `parse` finds them.
  static Footnotes readNotes(std::string_view text);
  // The blocks of the notes, numbered from `firstBlockID`, as `parse` puts them after the body's.
  static std::vector<Block> parseNotes(const Footnotes& notes, std::int64_t firstBlockID);

  bool operator==(const MarkdownDocument&) const = default;
};

} // namespace quorl
