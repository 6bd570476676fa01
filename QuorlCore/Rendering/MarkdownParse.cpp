#include "QuorlCore/Rendering/MarkdownParse.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/Footnotes.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/MarkdownLines.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <unicode/uchar.h>

namespace quorl {

namespace {

using Block = MarkdownDocument::Block;
using Kind = MarkdownElement::Kind;

bool hasLineBreak(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte >= 0x0A && byte <= 0x0D) return true;
      ++i;
      continue;
    }
    if (isLineBreakCharacter(decodeCodePoint(text, i))) return true;
  }
  return false;
}

// The byte length of the horizontal white space (a tab or a space separator, as the pattern
// class \h reads it) at `pos`, or 0.
std::size_t horizontalSpaceAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return byte == ' ' || byte == '\t' ? 1 : 0;
  std::size_t next = pos;
  const char32_t c = decodeCodePoint(text, next);
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR ? next - pos : 0;
}

std::size_t skipHorizontalSpace(std::string_view text, std::size_t pos) {
  while (const std::size_t length = horizontalSpaceAt(text, pos)) pos += length;
  return pos;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The end of a list marker at `pos` ("-", "+", "*", or one to nine digits and "." or ")"), or 0.
std::size_t listMarkerEnd(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const char c = text[pos];
  if (c == '-' || c == '+' || c == '*') return pos + 1;
  std::size_t end = pos;
  while (end < text.size() && end - pos < 10 && isDigit(text[end])) ++end;
  const std::size_t digits = end - pos;
  if (digits < 1 || digits > 9 || end >= text.size()) return 0;
  return text[end] == '.' || text[end] == ')' ? end + 1 : 0;
}

// Whether `line` starts as a quote line: white space, any list markers each followed by white
// space, then ">" (the pattern ^\h*(?:(?:[-+*]|[0-9]{1,9}[.)])\h+)*>, matched by hand).
bool isQuoteLine(std::string_view line) {
  std::size_t i = skipHorizontalSpace(line, 0);
  while (i < line.size()) {
    if (line[i] == '>') return true;
    const std::size_t marker = listMarkerEnd(line, i);
    if (marker == 0) return false;
    const std::size_t after = skipHorizontalSpace(line, marker);
    if (after == marker) return false;
    i = after;
  }
  return false;
}

// Whether nothing but one line-break character is left: the pattern's "$" matches there too.
bool atEndOfLine(std::string_view line, std::size_t pos) {
  if (pos >= line.size()) return true;
  std::size_t next = pos;
  return isLineBreakCharacter(decodeCodePoint(line, next)) && next == line.size();
}

// The box of a task line ('x', 'X' or ' '), or 0: white space, quote markers and list markers,
// then a list marker, white space and "[ ]", "[x]" or "[X]" followed by white space or the end,
// as the pattern
//   ^\h*(?:>\h*|(?:[-+*]|[0-9]{1,9}[.)])\h+)*(?:[-+*]|[0-9]{1,9}[.)])\h+\[([ xX])\](?:\h|$)
// reads it.
char taskBox(std::string_view line) {
  std::size_t i = skipHorizontalSpace(line, 0);
  while (i < line.size()) {
    if (line[i] == '>') {
      i = skipHorizontalSpace(line, i + 1);
      continue;
    }
    const std::size_t marker = listMarkerEnd(line, i);
    if (marker == 0) return 0;
    const std::size_t after = skipHorizontalSpace(line, marker);
    if (after == marker) return 0;
    i = after;
    // A box can only follow the last marker: nothing else may come after "[".
    if (i < line.size() && line[i] == '[') {
      if (i + 2 >= line.size() || line[i + 2] != ']') return 0;
      const char box = line[i + 1];
      if (box != ' ' && box != 'x' && box != 'X') return 0;
      const std::size_t end = i + 3;
      return horizontalSpaceAt(line, end) > 0 || atEndOfLine(line, end) ? box : 0;
    }
  }
  return 0;
}

// Whether `text`, ignoring ASCII case, is one or more "<br>" tags with optional white space and
// slash (the pattern (?:<br\h*\/?>)+ against the lower-cased text).
bool isBreakTags(std::string_view text) {
  std::size_t i = 0;
  if (text.empty()) return false;
  while (i < text.size()) {
    if (text.size() - i < 4 || text[i] != '<' || (text[i + 1] | 0x20) != 'b' ||
        (text[i + 2] | 0x20) != 'r') {
      return false;
    }
    i = skipHorizontalSpace(text, i + 3);
    if (i < text.size() && text[i] == '/') ++i;
    if (i >= text.size() || text[i] != '>') return false;
    ++i;
  }
  return true;
}

bool insideQuote(const MarkdownRuns& runs, std::int32_t element) {
  for (std::int32_t e = element; e >= 0; e = runs.elements()[static_cast<std::size_t>(e)].parent) {
    if (runs.elements()[static_cast<std::size_t>(e)].kind == Kind::blockQuote) return true;
  }
  return false;
}

// Ends block quotes before lines that would otherwise continue them lazily. Nothing when the text
// stays as it is.
std::optional<std::string> separatedQuotes(const MarkdownLineIndex& lines) {
  const std::string_view text = lines.text();
  if (text.find('>') == std::string_view::npos ||
      markdownLineBreak(text) == std::string_view::npos) {
    return std::nullopt;
  }
  // Lines that follow a quote line and hold text not opening with ">". Only a line holding ">" can
  // be a quote line.
  std::vector<std::size_t> candidates;
  lines.forEachLineWith('>', [&](std::size_t i) {
    if (i + 1 >= lines.size() || !isQuoteLine(lines.line(i))) return;
    const std::string_view line = lines.line(i + 1);
    std::size_t first = 0;
    while (first < line.size()) {
      std::size_t next = first;
      if (!isWhiteSpace(decodeCodePoint(line, next))) break;
      first = next;
    }
    if (first < line.size() && line[first] != '>') candidates.push_back(i + 1);
  });
  if (candidates.empty()) return std::nullopt;
  const auto parsed = MarkdownRuns::parse(text, true, &lines);
  if (!parsed) return std::nullopt;
  // Lines (1-based) on which a quoted paragraph has text.
  std::vector<bool> quotedLines(lines.size() + 1, false);
  for (const auto& run : parsed->intentRuns()) {
    const auto kind = parsed->elements()[static_cast<std::size_t>(run.element)].kind;
    if (kind != Kind::paragraph || run.firstPiece == run.endPiece ||
        !insideQuote(*parsed, run.element)) {
      continue;
    }
    for (std::size_t p = run.firstPiece; p < run.endPiece; ++p) {
      if (const auto position = parsed->position(p)) quotedLines[position->startLine] = true;
    }
  }
  std::vector<bool> confirmed(lines.size(), false);
  bool any = false;
  for (const std::size_t i : candidates) {
    if (quotedLines[i]) confirmed[i] = any = true;
  }
  if (!any) return std::nullopt;
  std::string out;
  out.reserve(text.size() + candidates.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (confirmed[i]) out += '\n';
    out += lines.line(i);
  }
  return out;
}

// The task lines of a text: where each begins and ends in the text and whether its box is
// checked, in text order.
struct TaskLine {
  std::size_t begin;
  std::size_t end; // the line terminator's first byte, or the end of the text
  bool checked;
};
using TaskLines = std::vector<TaskLine>;

TaskLines taskLines(const MarkdownLineIndex& lines) {
  TaskLines tasks;
  const std::string_view text = lines.text();
  if (text.find("[ ]") == std::string_view::npos && text.find("[x]") == std::string_view::npos &&
      text.find("[X]") == std::string_view::npos) {
    return tasks;
  }
  lines.forEachLineWith('[', [&](std::size_t i) {
    if (const char box = taskBox(lines.line(i))) {
      tasks.push_back({lines.begin(i), lines.end(i), box != ' '});
    }
  });
  return tasks;
}

// The task line holding source byte `offset`, if it is one.
const TaskLine* taskAt(const TaskLines& tasks, std::size_t offset) {
  const auto found = std::upper_bound(tasks.begin(), tasks.end(), offset,
                                      [](std::size_t o, const TaskLine& t) { return o < t.begin; });
  if (found == tasks.begin()) return nullptr;
  const TaskLine& task = *std::prev(found);
  return offset <= task.end ? &task : nullptr;
}

// What the intent step learns beyond the block's own fields.
struct Intent {
  bool tableCell = false;
  std::int64_t table = 0; // the table's identity
  const std::vector<MarkdownDocument::Alignment>* columns = nullptr;
  std::size_t row = 0;
  std::size_t column = 0;
};

// A table cell's place, read from its own short chain (cell, row, table) without the block fields
// a cell that continues its table does not need. False when the chain is not a cell's.
bool cellPlace(const MarkdownRuns& runs, std::int32_t innermost, Intent& intent) {
  const auto& elements = runs.elements();
  const auto at = [&](std::int32_t e) -> const MarkdownElement* {
    return e >= 0 ? &elements[static_cast<std::size_t>(e)] : nullptr;
  };
  const MarkdownElement* cell = at(innermost);
  if (!cell || cell->kind != Kind::tableCell) return false;
  const MarkdownElement* row = at(cell->parent);
  if (!row || (row->kind != Kind::tableRow && row->kind != Kind::tableHeaderRow)) return false;
  const MarkdownElement* table = at(row->parent);
  if (!table || table->kind != Kind::table) return false;
  intent.tableCell = true;
  intent.table = table->identity;
  intent.columns = &runs.columns(*table);
  intent.row = static_cast<std::size_t>(row->value);
  intent.column = static_cast<std::size_t>(cell->value);
  return true;
}

// `itemsMet` holds one flag per element: whether that list item has given a block already.
Intent applyIntent(Block& block, const MarkdownRuns& runs, std::int32_t innermost,
                   std::vector<std::uint8_t>& itemsMet) {
  Intent intent;
  bool metItem = false, metList = false, ordered = false, metRow = false, metCell = false,
       metTable = false;
  std::int64_t ordinal = 0;
  for (std::int32_t e = innermost; e >= 0;
       e = runs.elements()[static_cast<std::size_t>(e)].parent) {
    const MarkdownElement& element = runs.elements()[static_cast<std::size_t>(e)];
    switch (element.kind) {
    case Kind::header:
      block.heading = static_cast<int>(element.value);
      break;
    case Kind::listItem:
      if (!metItem) {
        metItem = true;
        ordinal = element.value;
        block.continues = itemsMet[static_cast<std::size_t>(e)] != 0;
        itemsMet[static_cast<std::size_t>(e)] = 1;
      }
      break;
    case Kind::codeBlock: {
      std::string word;
      if (const std::string* languageHint = runs.languageHint(element)) {
        const std::string& hint = *languageHint;
        const auto begin = hint.find_first_not_of(" \t\r\n\f\v");
        if (begin != std::string::npos) {
          word = hint.substr(begin, hint.find_first_of(" \t\r\n\f\v", begin) - begin);
        }
      }
      block.language = std::move(word);
      break;
    }
    case Kind::table:
      metTable = true;
      intent.table = element.identity;
      intent.columns = &runs.columns(element);
      break;
    case Kind::tableHeaderRow:
    case Kind::tableRow:
      metRow = true;
      intent.row = static_cast<std::size_t>(element.value);
      break;
    case Kind::tableCell:
      metCell = true;
      intent.column = static_cast<std::size_t>(element.value);
      break;
    case Kind::orderedList:
    case Kind::unorderedList:
      if (!metList) ordered = element.kind == Kind::orderedList;
      metList = true;
      block.listID = element.identity;
      ++block.nesting;
      break;
    case Kind::blockQuote:
      // Innermost first here; reversed below, so deep quotes cost one pass.
      block.quotes.push_back(element.identity);
      break;
    case Kind::thematicBreak:
      block.isRule = true;
      break;
    case Kind::paragraph:
      break;
    }
  }
  std::reverse(block.quotes.begin(), block.quotes.end());
  if (metItem) {
    if (ordered) {
      // Written in place: no number text made and joined.
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, ordinal).ptr;
      block.prefix.assign(digits, written);
      block.prefix += ". ";
    } else {
      block.prefix = "– ";
    }
  }
  intent.tableCell = metTable && metRow && metCell;
  return intent;
}

bool isMarker(const StyledText::Run& run) {
  return run.attributes.footnoteReference.has_value();
}

// A footnote marker follows the preceding word directly.
void appendMarker(StyledText& value, const StyledText& marker) {
  std::size_t end = value.size();
  while (end > 0 && value.text()[end - 1] == ' ') --end;
  if (end < value.size()) value.erase(end, value.size());
  value.append(marker);
}

// Punctuation after a marker follows it directly.
void appendText(StyledText& value, std::string_view text, InlineIntents intents,
                const SharedText& link) {
  if (text.empty()) return;
  if (!value.runs().empty() && isMarker(value.runs().back())) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first != std::string_view::npos &&
        std::string_view(".,;:!?").find(text[first]) != std::string_view::npos) {
      text.remove_prefix(first);
    }
  }
  value.append(text, intents, link);
}

// What reading the pieces of one text needs besides the pieces.
struct Reading {
  const MarkdownRuns& runs;
  std::string_view source; // the text the runs were parsed from
  const Footnotes& notes;
  bool findReferences;          // false when the references were written as links before parsing
  std::size_t firstFormula = 0; // the number of the first formula token
};

// Whether footnote references in a piece become markers: running text of a paragraph, a heading
// or a table cell, outside links, code and inline HTML.
bool takesReferences(const Reading& reading, const MarkdownRuns::IntentRun& run,
                     const MarkdownRuns::Piece& piece) {
  if (!reading.findReferences || reading.notes.notes().empty() || piece.link >= 0 ||
      piece.intents.contains(InlineIntent::code) ||
      piece.intents.contains(InlineIntent::inlineHTML) ||
      piece.sourceBegin == MarkdownRuns::kNoSource || piece.sourceEnd <= piece.sourceBegin) {
    return false;
  }
  const Kind kind = reading.runs.elements()[static_cast<std::size_t>(run.element)].kind;
  if (kind != Kind::paragraph && kind != Kind::header && kind != Kind::tableCell) return false;
  const std::string_view source =
      reading.source.substr(piece.sourceBegin, piece.sourceEnd - piece.sourceBegin);
  return source.find("[^") != std::string_view::npos;
}

// Break tags alone in a table cell are line breaks: appends them as such, or says no. Asked of
// every piece, so the questions that settle almost all of them are inline.
void appendBreaks(StyledText& value, std::string_view text) {
  const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
  value.append(std::string(count, '\n'));
}
inline bool appendBreakTags(StyledText& value, std::string_view text,
                            const MarkdownRuns::Piece& piece, bool inTableCell) {
  if (!inTableCell || !piece.intents.contains(InlineIntent::inlineHTML) || !isBreakTags(text)) {
    return false;
  }
  appendBreaks(value, text);
  return true;
}

// Appends pieces [first, end) of a run outside table cells and without notes, which lie one after
// another in the parse's text: their bytes at once, then a run per piece, a soft break reading as
// a line break. False, with nothing appended, when the pieces are not one stretch (they always
// are, but the loop that reads them one by one stands in if not).
bool appendStretch(StyledText& value, const MarkdownRuns& runs, std::size_t first,
                   std::size_t end) {
  if (first >= end) return true;
  const auto& pieces = runs.pieces();
  for (std::size_t p = first; p < end; ++p) {
    if (p > first && pieces[p].begin != pieces[p - 1].end) return false;
    // A soft break is the one byte that becomes its line feed.
    if (pieces[p].intents.contains(InlineIntent::softBreak) &&
        pieces[p].end != pieces[p].begin + 1) {
      return false;
    }
  }
  const std::size_t begin = pieces[first].begin;
  value.appendPieces(std::string_view(runs.text()).substr(begin, pieces[end - 1].end - begin),
                     [&](const auto& add) {
                       for (std::size_t p = first; p < end; ++p) {
                         const auto& piece = pieces[p];
                         const bool soft = piece.intents.contains(InlineIntent::softBreak);
                         add(piece.end - piece.begin,
                             soft ? InlineIntents(InlineIntent::lineBreak) : piece.intents,
                             runs.sharedLink(piece), soft ? '\n' : '\0');
                       }
                     });
  return true;
}

// Appends pieces [firstPiece, endPiece) of a run to a block's text, settling footnote markers
// (with their spacing), soft breaks and break tags in table cells. `markedLink` is the link whose
// marker was placed last: a link whose text the parser split into several pieces still gives one
// marker.
void readPieces(StyledText& value, const Reading& reading, const MarkdownRuns::IntentRun& run,
                std::size_t firstPiece, std::size_t endPiece, bool inTableCell,
                std::int32_t& markedLink) {
  const MarkdownRuns& runs = reading.runs;
  if (reading.notes.notes().empty()) {
    // Without notes there are no markers and no references: each piece is its text with its
    // intents and link, which is what the loop below comes to for them, without its questions.
    markedLink = -1;
    if (!inTableCell && appendStretch(value, runs, firstPiece, endPiece)) return;
    for (std::size_t p = firstPiece; p < endPiece; ++p) {
      const auto& piece = runs.pieces()[p];
      const std::string_view text = runs.text(piece);
      if (text.empty()) continue;
      if (piece.intents.contains(InlineIntent::softBreak)) {
        value.append("\n", InlineIntent::lineBreak, runs.sharedLink(piece));
      } else if (!appendBreakTags(value, text, piece, inTableCell)) {
        value.append(text, piece.intents, runs.sharedLink(piece));
      }
    }
    markedLink = -1;
    return;
  }
  std::string restoredReferences;
  for (std::size_t p = firstPiece; p < endPiece; ++p) {
    const auto& piece = runs.pieces()[p];
    const std::string* link = runs.link(piece);
    if (link && piece.link == markedLink) continue;
    if (link) {
      if (auto marker = reading.notes.reference(link)) {
        appendMarker(value, *marker);
        markedLink = piece.link;
        continue;
      }
    }
    markedLink = -1;
    std::string_view text = runs.text(piece);
    if (text.empty()) continue;
    if (!reading.findReferences && !link &&
        text.find(reading.notes.destinationPrefix()) != std::string_view::npos) {
      // A reference written as a link that the parse read literally after all: the lines
      // separated from a quote can open an HTML block or code around it.
      restoredReferences = reading.notes.withoutReferences(text);
      text = restoredReferences;
    }
    InlineIntents intents = piece.intents;
    if (piece.intents.contains(InlineIntent::softBreak)) {
      text = "\n";
      intents = InlineIntent::lineBreak;
    } else if (appendBreakTags(value, text, piece, inTableCell)) {
      continue;
    }
    // Shared with the parse's other pieces of this link, not copied.
    const SharedText& sharedLink = runs.sharedLink(piece);
    if (takesReferences(reading, run, piece)) {
      // Each reference to a known note becomes its marker, one marker per reference, the text
      // around it keeping the piece's styling.
      std::size_t copied = piece.begin;
      for (const Footnotes::Found& found :
           reading.notes.references(reading.source, piece.sourceBegin, piece.sourceEnd)) {
        const std::size_t begin = runs.textOffset(piece, found.begin, false);
        const std::size_t end = runs.textOffset(piece, found.end, true);
        if (begin < copied) continue;
        appendText(value, std::string_view(runs.text()).substr(copied, begin - copied), intents,
                   sharedLink);
        appendMarker(value, reading.notes.marker(found.note));
        copied = end;
      }
      text = std::string_view(runs.text()).substr(copied, piece.end - copied);
    }
    appendText(value, text, intents, sharedLink);
  }
}

// Makes room in `value` for the pieces of `run`.
void makeRoom(StyledText& value, const MarkdownRuns& runs, const MarkdownRuns::IntentRun& run) {
  const std::size_t pieces = run.endPiece - run.firstPiece;
  if (pieces > 1) {
    value.reserve(runs.pieces()[run.endPiece - 1].end - runs.pieces()[run.firstPiece].begin,
                  pieces);
  }
}

// Reads the text of a table cell that continues its table into `value`, an empty cell of the
// table: what `read` gives a block of its own, without the block.
void readCell(StyledText& value, const Reading& reading, const MarkdownRuns::IntentRun& run,
              const Math::SharedFormulas& formulas) {
  makeRoom(value, reading.runs, run);
  std::int32_t markedLink = -1;
  readPieces(value, reading, run, run.firstPiece, run.endPiece, true, markedLink);
  if (formulas) Math::restore(value, formulas, reading.firstFormula);
}

void read(Block& block, const Reading& reading, const MarkdownRuns::IntentRun& run,
          bool inTableCell, const TaskLines& tasks, const Math::SharedFormulas& formulas) {
  if (run.firstPiece == run.endPiece) return;
  const MarkdownRuns& runs = reading.runs;
  // Built in place: a block's text is large enough that moving it costs.
  StyledText& value = block.mutableValue();
  makeRoom(value, runs, run);
  std::int32_t markedLink = -1;
  // The first block of a list item may open with a task box, read from its first piece.
  const bool mayHoldBox = block.nesting > 0 && !block.continues && !tasks.empty();
  readPieces(value, reading, run, run.firstPiece, mayHoldBox ? run.firstPiece + 1 : run.endPiece,
             inTableCell, markedLink);

  // A box opens the item's text: most items are looked up no further.
  if (mayHoldBox && value.text().starts_with('[')) {
    const auto& first = runs.pieces()[run.firstPiece];
    if (first.sourceBegin != MarkdownRuns::kNoSource && first.sourceEnd > first.sourceBegin) {
      if (const TaskLine* task = taskAt(tasks, first.sourceBegin)) {
        const std::string box = asciiLowercased(std::string_view(value.text()).substr(0, 3));
        if (box == (task->checked ? "[x]" : "[ ]")) {
          block.prefix = task->checked ? "☑ " : "☐ ";
          std::size_t end = 3;
          while (end < value.size()) {
            std::size_t next = end;
            if (!isWhiteSpace(decodeCodePoint(value.text(), next))) break;
            end = next;
          }
          value.erase(0, end);
        }
      }
    }
  }
  if (mayHoldBox) {
    readPieces(value, reading, run, run.firstPiece + 1, run.endPiece, inTableCell, markedLink);
  }

  if (block.language) {
    if (*block.language == "math" && Math::withinFormulaLimit(value.text())) {
      auto formula = std::make_shared<const Formula>(Formula{value.text(), value.text(), true});
      block.formula = *formula;
      value.updateAttributes(0, value.size(), [&](TextAttributes& a) { a.formula = formula; });
      block.language.reset();
    }
  } else {
    // Asked here, not only inside: most texts lift no formula, and this runs for every block.
    if (formulas) Math::restore(value, formulas, reading.firstFormula);
    if (!value.runs().empty()) {
      const auto& first = value.runs().front();
      if (first.attributes.formula && first.attributes.formula->display &&
          first.end == value.size()) {
        block.formula = *first.attributes.formula;
      }
    }
  }
}

bool isPrintableASCII(std::string_view text) {
  const auto printable = [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  };
  // Eight bytes at a time: a word has a byte below 0x20 when subtracting 0x20 from every byte
  // borrows into a byte whose top bit was clear, and one above 0x7E when adding 0x01 to every
  // byte, or the byte itself, sets its top bit.
  constexpr std::uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    if ((((w - ones * 0x20) & ~w) | ((w + ones) | w)) & tops) return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), printable);
}

// The number of characters (grapheme clusters) of a text without line breaks, or nothing when it
// has one. Printable ASCII, as most items are, has neither breaks nor clusters of several bytes.
std::optional<std::size_t> singleLineCharacters(std::string_view text) {
  if (isPrintableASCII(text)) return text.size();
  if (hasLineBreak(text)) return std::nullopt;
  return graphemeCount(text);
}

// The blocks of lists as (list, block index) pairs, gathered while the blocks are made: sorted
// once, they give each list's blocks in order without a map of lists that would allocate for every
// list.
using ListMembers = std::vector<std::pair<std::int64_t, std::size_t>>;

void measureLists(std::vector<Block>& blocks, ListMembers& byList) {
  // Gathered in document order, where the blocks of one list follow each other and lists start in
  // the order of their identities: already sorted, but for the sort costing more than this look.
  if (!std::is_sorted(byList.begin(), byList.end())) std::sort(byList.begin(), byList.end());
  std::vector<std::size_t> measures;
  for (auto first = byList.begin(); first != byList.end();) {
    const std::int64_t list = first->first;
    const auto last =
        std::find_if(first, byList.end(), [&](const auto& member) { return member.first != list; });
    measures.clear();
    bool measurable = true;
    for (auto member = first; member != last && measurable; ++member) {
      const Block& b = blocks[member->second];
      measurable = b.nesting == 1 && !b.continues && b.heading == 0 && !b.language && !b.table &&
                   !b.formula && !b.isRule;
      const std::optional<std::size_t> characters =
          measurable ? singleLineCharacters(b.value().text()) : std::nullopt;
      measurable = characters.has_value();
      if (measurable) measures.push_back(*characters);
    }
    if (measurable) {
      std::sort(measures.begin(), measures.end());
      const std::size_t typical = measures[measures.size() / 2];
      for (auto member = first; member != last; ++member) {
        blocks[member->second].typicalItemLength = typical;
      }
    }
    first = last;
  }
}

constexpr std::size_t kTypicalTableRows = 8;

// What parsing a part of a longer text needs besides the text, and what it learns for the part
// after it (MarkdownDocument::parseSegment).
struct SegmentNumbering {
  std::int64_t firstIdentity = 0;
  std::size_t firstFormula = 0;
  bool checkOpen = false;

  std::int64_t endIdentity = 0;
  std::size_t endFormula = 0;
  std::size_t runCount = 0;
  bool open = false;
  bool definesLinks = false;
};

// Whether the parser may have read a link reference definition in `prepared`: a definition's
// label ends in "]:", and the parser hands over none of its bytes, so every "]:" whose "]" some
// piece of text spans is no definition's. (The "]" alone: a code block's piece is placed one byte
// short of its last line's end.)
bool mayDefineLinks(const MarkdownRuns& runs, std::string_view prepared) {
  std::vector<std::size_t> colons;
  for (std::size_t at = prepared.find("]:"); at != std::string_view::npos;
       at = prepared.find("]:", at + 1)) {
    colons.push_back(at);
  }
  if (colons.empty()) return false;
  std::vector<bool> spanned(colons.size(), false);
  for (const MarkdownRuns::Piece& piece : runs.pieces()) {
    if (piece.sourceBegin == MarkdownRuns::kNoSource ||
        piece.sourceEnd == MarkdownRuns::kNoSource) {
      continue;
    }
    for (auto at = std::lower_bound(colons.begin(), colons.end(), piece.sourceBegin);
         at != colons.end() && *at < piece.sourceEnd; ++at) {
      spanned[static_cast<std::size_t>(at - colons.begin())] = true;
    }
  }
  return std::find(spanned.begin(), spanned.end(), false) != spanned.end();
}

void learnSegment(SegmentNumbering& segment, const MarkdownRuns& runs, std::size_t runCount,
                  std::string_view source, std::string_view prepared,
                  const std::optional<Math::Lifted>& lifted, std::size_t formulaCount) {
  segment.runCount = runCount;
  segment.endIdentity = segment.firstIdentity + static_cast<std::int64_t>(runs.elements().size());
  segment.endFormula = segment.firstFormula + formulaCount;
  segment.open = lifted ? lifted->open : segment.checkOpen && Math::leavesOpen(source);
  segment.definesLinks = mayDefineLinks(runs, prepared);
}

// `parsed`, when given, is a parse of `source` (its first `runCount` intent runs), taken as it
// is when preparing the text changes nothing. `sourceLines`, when given,
// indexes `source`. `segment`, when given, numbers a part of a longer text and learns about it.
// `spare` blocks more are made room for, for blocks that the caller appends.
std::vector<Block> parseBlocks(std::string_view source, const Footnotes& notes,
                               std::int64_t startID,
                               const std::optional<Footnotes::ParsedBody>& parsed = std::nullopt,
                               const MarkdownLineIndex* sourceLines = nullptr,
                               SegmentNumbering* segment = nullptr, std::size_t spare = 0) {
  // Footnote references are found while reading the one parse of the prepared text, in the pieces
  // where a parse of the text with references written as links would read them as links: one
  // parse instead of two, and the parser never meets thousands of made-up links (it slows down
  // with many links in one paragraph of many lines). Only when quotes had to be separated from
  // lazy lines are the references written as links first, since the separation reads the lines
  // anew.
  std::string_view prepared = source;
  // Each step that rewrites the text indexes its new text; until one does, the source's lines
  // serve every pass.
  std::optional<MarkdownLineIndex> rewrittenLines;
  const auto rewritten = [&](std::string_view text) {
    prepared = text;
    rewrittenLines.emplace(text);
  };
  const auto lines = [&]() -> const MarkdownLineIndex& {
    if (!rewrittenLines && sourceLines) return *sourceLines;
    if (!rewrittenLines) rewrittenLines.emplace(prepared);
    return *rewrittenLines;
  };
  std::optional<Math::Lifted> lifted;
  if (Math::mayHoldFormulas(source)) {
    lifted = Math::lift(source, segment ? segment->firstFormula : 0);
    rewritten(lifted->text);
  }
  // Held once for the runs of every block that show one; none when nothing was lifted.
  Math::SharedFormulas formulas;
  if (lifted && !lifted->formulas.empty()) {
    formulas = std::make_shared<const std::vector<Formula>>(std::move(lifted->formulas));
  }
  const std::size_t formulaCount = formulas ? formulas->size() : 0;
  std::optional<std::string> separated = separatedQuotes(lines());
  std::string referenced;
  bool findReferences = true;
  if (separated && !notes.notes().empty() && prepared.find("[^") != std::string_view::npos) {
    referenced = notes.withReferences(prepared);
    rewritten(referenced);
    separated = separatedQuotes(lines());
    findReferences = false;
  }
  if (separated) rewritten(*separated);
  const TaskLines tasks = taskLines(lines());
  std::optional<MarkdownRuns> own;
  const MarkdownRuns* runs = nullptr;
  std::size_t runCount = 0;
  if (parsed && !separated && !formulas && prepared == source) {
    runs = parsed->runs.get();
    runCount = parsed->runCount;
  } else {
    own = MarkdownRuns::parse(prepared, false, &lines(), segment ? segment->firstIdentity : 0);
    if (!own) {
      if (segment) segment->definesLinks = true; // unknown: the caller parses the whole text
      std::vector<Block> blocks;
      blocks.emplace_back(startID, StyledText(std::string(source)));
      return blocks;
    }
    runs = &*own;
    runCount = own->intentRuns().size();
  }
  std::vector<Block> blocks;
  const Reading reading{*runs, prepared, notes, findReferences,
                        segment ? segment->firstFormula : 0};
  const auto& intentRuns = runs->intentRuns();
  // Every run gives a block but table cells, of which only each table's first does: reserving
  // for every cell would reserve thousands of unused blocks in a text of tables.
  std::size_t cells = 0, tables = 0;
  for (std::size_t k = 0; k < runCount; ++k) {
    const auto& elements = runs->elements();
    const MarkdownElement& element = elements[static_cast<std::size_t>(intentRuns[k].element)];
    if (element.kind != Kind::tableCell) continue;
    ++cells;
    // A table's first cell opens its header row.
    tables +=
        element.value == 0 && element.parent >= 0 &&
                elements[static_cast<std::size_t>(element.parent)].kind == Kind::tableHeaderRow
            ? 1
            : 0;
  }
  blocks.reserve(runCount - cells + tables + spare);
  // Bytes, not bits: one flag is read and set per block.
  std::vector<std::uint8_t> itemsMet(runs->elements().size(), 0);
  ListMembers listMembers;
  // The identity of the table the last block stands for, when it stands for one.
  bool inTable = false;
  std::int64_t currentTable = 0;
  for (std::size_t k = 0; k < runCount; ++k) {
    const std::int64_t id = startID + static_cast<std::int64_t>(k);
    Intent cell;
    if (inTable && cellPlace(*runs, intentRuns[k].element, cell) && cell.table == currentTable) {
      // A cell that continues the current table adds only its text; its block fields are the
      // table's.
      auto& table = *blocks.back().table;
      if (cell.column < table.columns.size() && cell.row >= table.firstRow) {
        readCell(table.cell(cell.row, cell.column), reading, intentRuns[k], formulas);
      }
      continue;
    }
    Block& block = blocks.emplace_back();
    block.id = id;
    const Intent intent = applyIntent(block, *runs, intentRuns[k].element, itemsMet);
    read(block, reading, intentRuns[k], intent.tableCell, tasks, formulas);
    if (block.nesting >= 1 && block.listID)
      listMembers.emplace_back(*block.listID, blocks.size() - 1);
    inTable = intent.tableCell;
    if (!inTable) continue;
    block.table =
        MarkdownDocument::Table{.columns = *intent.columns, .firstRowIsHeader = intent.row == 0};
    auto& table = *block.table;
    // Room for the few rows most tables have, so that adding them moves none.
    table.rows.reserve(kTypicalTableRows);
    if (intent.column < table.columns.size() && intent.row >= table.firstRow) {
      table.put(block.value(), intent.row, intent.column);
    }
    currentTable = intent.table;
  }
  measureLists(blocks, listMembers);
  if (segment) learnSegment(*segment, *runs, runCount, source, prepared, lifted, formulaCount);
  return blocks;
}

bool isPlainSingleLine(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(" \"@%'(,/;?^{}").find(c) != std::string_view::npos;
  });
}

// Block quotes nested deeper than this read their further ">" markers as text. No reply nests
// quotes anywhere near so deep, each level costs an entry in every block's `quotes` and an
// indentation in the views, and a line of thousands of markers would otherwise make thousands
// of quotes.
constexpr std::size_t kMaxQuoteDepth = 32;

// Whether some line of `text` holds `c` more than `most` times. Jumps from one `c` to the next and
// looks for a line's end only on lines that hold one, without splitting the text into lines.
bool hasCrowdedLine(std::string_view text, char c, std::size_t most) {
  std::size_t count = 0, lineEnd = 0;
  for (std::size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1)) {
    if (at >= lineEnd) {
      lineEnd = at;
      while (lineEnd < text.size() && text[lineEnd] != '\n' && text[lineEnd] != '\r') ++lineEnd;
      count = 0;
    }
    if (++count > most) return true;
  }
  return false;
}

// `text` with a backslash before every ">" that would open a quote deeper than kMaxQuoteDepth on
// its line, or nothing when no line nests so deep. Markers are counted as a line opens them:
// white space, ">" and list markers followed by white space.
std::optional<std::string> cappedQuotes(const MarkdownLineIndex& lines) {
  const std::string_view text = lines.text();
  // No line can nest deeper than it has markers; most lines have none, and the rest a few.
  if (!hasCrowdedLine(text, '>', kMaxQuoteDepth)) return std::nullopt;
  std::optional<std::string> out;
  std::size_t copied = 0;
  const std::vector<std::size_t>& starts = lines.starts();
  lines.forEachLineWith('>', [&](std::size_t n) {
    const std::size_t lineStart = starts[n];
    const std::size_t lineEnd = n + 1 < starts.size() ? starts[n + 1] : text.size();
    // The line with its terminator: markers end before it anyway.
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    std::size_t depth = 0;
    for (std::size_t i = 0; i < line.size();) {
      const char c = line[i];
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '>') {
        if (++depth > kMaxQuoteDepth) {
          if (!out) {
            out.emplace();
            out->reserve(text.size() + 64);
          }
          out->append(text, copied, lineStart + i - copied);
          out->push_back('\\');
          copied = lineStart + i;
          break;
        }
        ++i;
      } else if (const std::size_t marker = listMarkerEnd(line, i);
                 marker != 0 && marker < line.size() &&
                 (line[marker] == ' ' || line[marker] == '\t')) {
        i = marker;
      } else {
        break;
      }
    }
  });
  if (out) out->append(text, copied);
  return out;
}

// The text with U+FFFD in place of each NUL, as CommonMark reads it before anything else, or
// nothing when it holds none. Done once for every pass: formulas, notes and the parser.
std::optional<std::string> replacedNULs(std::string_view text) {
  const std::size_t first = text.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(first);
  const auto count = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\0'));
  constexpr std::string_view replacement = "\uFFFD";
  std::string out(text.size() + count * (replacement.size() - 1), '\0');
  char* to = std::copy_n(text.data(), first, out.data());
  for (const char c : rest) {
    if (c == '\0') {
      to = std::copy(replacement.begin(), replacement.end(), to);
    } else {
      *to++ = c;
    }
  }
  return out;
}

// The text every pass reads, with its lines: each NUL read as U+FFFD, quotes nested too deep
// capped. Line by line, so a part of a text reads as it does within the whole. Views its own
// strings, so it stays where it is made.
class ReadText {
 public:
  explicit ReadText(std::string_view source) : text_(source), lines_(source) {
    replaced_ = replacedNULs(text_);
    if (replaced_) reindex(*replaced_);
    capped_ = cappedQuotes(lines_);
    if (capped_) reindex(*capped_);
  }
  ReadText(const ReadText&) = delete;
  ReadText& operator=(const ReadText&) = delete;

  std::string_view text() const { return text_; }
  const MarkdownLineIndex& lines() const { return lines_; }

 private:
  void reindex(std::string_view text) {
    text_ = text;
    lines_ = MarkdownLineIndex(text);
  }

  std::optional<std::string> replaced_, capped_;
  std::string_view text_;
  MarkdownLineIndex lines_;
};

} // namespace

std::vector<Block> MarkdownDocument::parse(std::string_view text) {
  std::vector<Block> blocks;
  if (isPlainSingleLine(text)) {
    blocks.emplace_back(0, StyledText(std::string(text)));
    blocks.back().finishParsing();
    return blocks;
  }
  const ReadText read(text);
  text = read.text();
  const MarkdownLineIndex& lines = read.lines();
  // Without notes the body is the text itself, and the text's lines serve its passes.
  const Footnotes notes =
      Footnotes::mayHoldDefinitions(text) ? Footnotes(text, &lines) : Footnotes(std::string_view());
  if (notes.notes().empty()) {
    blocks = parseBlocks(text, notes, 0, std::nullopt, &lines);
  } else {
    // Room for the notes' blocks, most of which are one per note, so that they join the body's
    // without moving them.
    blocks = parseBlocks(notes.body(), notes, 0, notes.parsedBody(), nullptr, nullptr,
                         notes.notes().size());
    std::vector<Block> noteBlocks = parseNotes(notes, blocks.empty() ? 0 : blocks.back().id + 1);
    blocks.insert(blocks.end(), std::make_move_iterator(noteBlocks.begin()),
                  std::make_move_iterator(noteBlocks.end()));
  }
  Block::finishParsing(blocks);
  return blocks;
}

std::vector<Block> MarkdownDocument::parseNotes(const Footnotes& notes, std::int64_t firstBlockID) {
  std::vector<Block> blocks;
  std::int64_t start = firstBlockID;
  for (std::size_t j = 0; j < notes.notes().size(); ++j) {
    std::vector<Block> noteBlocks = parseBlocks(notes.notes()[j].body, notes, start);
    if (noteBlocks.empty()) continue;
    for (Block& block : noteBlocks) block.noteNumber = static_cast<int>(j + 1);
    noteBlocks.front().startsNote = true;
    if (blocks.empty()) noteBlocks.front().startsNotes = true;
    start = noteBlocks.back().id + 1;
    for (Block& block : noteBlocks) blocks.push_back(std::move(block));
  }
  return blocks;
}

bool MarkdownDocument::leavesBlockOpen(std::string_view text) {
  const ReadText read(text);
  // A line of one letter after it starts a paragraph of its own at the top unless something
  // before it stays open.
  std::string probe(read.text());
  probe += "\n\nx";
  const auto runs = MarkdownRuns::parse(probe, false);
  if (!runs || runs->intentRuns().empty()) return true;
  const auto& all = runs->intentRuns();
  const auto& last = all.back();
  const MarkdownElement& element = runs->elements()[static_cast<std::size_t>(last.element)];
  if (element.kind != Kind::paragraph || element.parent != -1 ||
      last.endPiece != last.firstPiece + 1 || runs->text(runs->pieces()[last.firstPiece]) != "x") {
    return true;
  }
  // The line at the top closed a list item whose last block blank lines alone would join.
  return all.size() >= 2 && runs->mayTakeBlankLines(all.size() - 2, probe, read.text().size());
}

Footnotes MarkdownDocument::readNotes(std::string_view text) {
  const ReadText read(text);
  return Footnotes(Footnotes::mayHoldDefinitions(read.text()) ? read.text() : std::string_view());
}

MarkdownDocument::Segment MarkdownDocument::parseSegment(std::string_view text,
                                                         const Continuation& from, bool checkOpen,
                                                         const Footnotes* notes) {
  Segment segment;
  if (from == Continuation{} && isPlainSingleLine(text)) {
    // As `parse` reads it: one paragraph, no formula.
    segment.blocks = parse(text);
    segment.next = {1, 1, 0};
    return segment;
  }
  const ReadText read(text);
  segment.definesNotes = Footnotes::hasDefinitionLines(read.text());
  segment.reachesBack = Math::mayHoldPlaceholders(read.text());
  static const Footnotes noNotes{std::string_view()};
  SegmentNumbering numbering{
      .firstIdentity = from.identity, .firstFormula = from.formula, .checkOpen = checkOpen};
  segment.blocks = parseBlocks(read.text(), notes ? *notes : noNotes, from.blockID, std::nullopt,
                               &read.lines(), &numbering);
  Block::finishParsing(segment.blocks);
  segment.next = {from.blockID + static_cast<std::int64_t>(numbering.runCount),
                  numbering.endIdentity, numbering.endFormula};
  segment.leavesOpen = numbering.open;
  segment.reachesBack = segment.reachesBack || numbering.definesLinks;
  return segment;
}

std::optional<std::size_t> leadInBreak(const StyledText& text) {
  const auto& runs = text.runs();
  const auto strong = [](const StyledText::Run& run) {
    return run.attributes.intents.contains(InlineIntent::stronglyEmphasized);
  };
  if (runs.empty() || !strong(runs.front())) return std::nullopt;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (strong(runs[i])) continue;
    const std::string_view part = text.text(runs[i]);
    if (part.front() == '\n') {
      const std::size_t after = runs[i].begin + 1;
      if (after >= text.size()) return std::nullopt;
      if (strong(text.runAt(after))) return std::nullopt;
      return runs[i].begin;
    }
    bool allSpace = true;
    forEachCodePoint(part, [&](char32_t c) { allSpace = allSpace && isWhiteSpace(c); });
    if (!allSpace) return std::nullopt;
  }
  return std::nullopt;
}

} // namespace quorl
