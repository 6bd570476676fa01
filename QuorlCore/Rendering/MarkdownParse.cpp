#include "QuorlCore/Platform/Regex.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/Footnotes.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace quorl {

namespace {

using Block = MarkdownDocument::Block;
using Kind = MarkdownElement::Kind;
using TaskLines = std::unordered_map<std::size_t, bool>;

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool hasLineBreak(std::string_view text) {
  bool found = false;
  forEachCodePoint(text, [&](char32_t c) { found = found || isLineBreak(c); });
  return found;
}

// Where each line of `text` begins and ends (without its terminator), split as the parser splits.
struct LineSpan {
  std::size_t begin;
  std::size_t end;
};
std::vector<LineSpan> lineSpans(std::string_view text) {
  std::vector<LineSpan> spans;
  for (const std::string_view line : markdownLines(text)) {
    const auto begin = static_cast<std::size_t>(line.data() - text.data());
    spans.push_back({begin, begin + line.size()});
  }
  return spans;
}

const Regex& quoteLinePattern() {
  static const Regex pattern(R"(^\h*(?:(?:[-+*]|[0-9]{1,9}[.)])\h+)*>)");
  return pattern;
}

const Regex& taskLinePattern() {
  static const Regex pattern(
      R"(^\h*(?:>\h*|(?:[-+*]|[0-9]{1,9}[.)])\h+)*(?:[-+*]|[0-9]{1,9}[.)])\h+\[([ xX])\](?:\h|$))");
  return pattern;
}

const Regex& breakTagsPattern() {
  static const Regex pattern(R"((?:<br\h*\/?>)+)");
  return pattern;
}

bool insideQuote(const MarkdownRuns& runs, std::int32_t element) {
  for (std::int32_t e = element; e >= 0; e = runs.elements()[static_cast<std::size_t>(e)].parent) {
    if (runs.elements()[static_cast<std::size_t>(e)].kind == Kind::blockQuote) return true;
  }
  return false;
}

// Ends block quotes before lines that would otherwise continue them lazily.
std::string separatedQuotes(std::string text) {
  if (text.find('>') == std::string::npos || text.find_first_of("\r\n") == std::string::npos) {
    return text;
  }
  const std::vector<LineSpan> lines = lineSpans(text);
  const auto isQuoteLine = [&](const LineSpan& line) {
    const std::string_view view = std::string_view(text).substr(line.begin, line.end - line.begin);
    return view.find('>') != std::string_view::npos &&
           quoteLinePattern().matchAt(text, line.begin, line.end).has_value();
  };
  std::vector<std::size_t> candidates;
  bool previousIsQuote = !lines.empty() && isQuoteLine(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line =
        std::string_view(text).substr(lines[i].begin, lines[i].end - lines[i].begin);
    std::size_t first = 0;
    while (first < line.size()) {
      std::size_t next = first;
      if (!isWhiteSpace(decodeCodePoint(line, next))) break;
      first = next;
    }
    if (previousIsQuote && first < line.size() && line[first] != '>') candidates.push_back(i);
    previousIsQuote = isQuoteLine(lines[i]);
  }
  if (candidates.empty()) return text;
  const auto parsed = MarkdownRuns::parse(text, true);
  if (!parsed) return text;
  // Lines (1-based) on which a quoted paragraph has text.
  std::unordered_set<std::size_t> quotedLines;
  for (const auto& run : parsed->intentRuns()) {
    const auto kind = parsed->elements()[static_cast<std::size_t>(run.element)].kind;
    if (kind != Kind::paragraph || !insideQuote(*parsed, run.element)) continue;
    for (std::size_t p = run.firstPiece; p < run.endPiece; ++p) {
      if (const auto position = parsed->position(p)) quotedLines.insert(position->startLine);
    }
  }
  std::unordered_set<std::size_t> confirmed;
  for (const std::size_t i : candidates) {
    if (quotedLines.contains(i)) confirmed.insert(i);
  }
  if (confirmed.empty()) return text;
  std::string out;
  out.reserve(text.size() + confirmed.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (confirmed.contains(i)) out += '\n';
    out.append(text, lines[i].begin, lines[i].end - lines[i].begin);
  }
  return out;
}

TaskLines taskLines(std::string_view text) {
  TaskLines tasks;
  if (text.find("[ ]") == std::string_view::npos && text.find("[x]") == std::string_view::npos &&
      text.find("[X]") == std::string_view::npos) {
    return tasks;
  }
  const std::vector<LineSpan> lines = lineSpans(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (line.find('[') == std::string_view::npos) continue;
    if (const auto match = taskLinePattern().matchAt(text, lines[i].begin, lines[i].end)) {
      tasks[i + 1] = match->group(text, 1) != " ";
    }
  }
  return tasks;
}

// What the intent step learns beyond the block's own fields.
struct Intent {
  bool tableCell = false;
  std::int64_t table = 0; // the table's identity
  const std::vector<MarkdownDocument::Alignment>* columns = nullptr;
  std::size_t row = 0;
  std::size_t column = 0;
};

Intent applyIntent(Block& block, const MarkdownRuns& runs, std::int32_t innermost,
                   std::unordered_set<std::int64_t>& itemsMet) {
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
        block.continues = !itemsMet.insert(element.identity).second;
      }
      break;
    case Kind::codeBlock: {
      std::string word;
      if (element.languageHint) {
        const std::string& hint = *element.languageHint;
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
      intent.columns = &element.columns;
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
      block.quotes.insert(block.quotes.begin(), element.identity);
      break;
    case Kind::thematicBreak:
      block.isRule = true;
      break;
    case Kind::paragraph:
      break;
    }
  }
  if (metItem) block.prefix = ordered ? std::to_string(ordinal) + ". " : "– ";
  intent.tableCell = metTable && metRow && metCell;
  return intent;
}

StyledText inlineText(const MarkdownRuns& runs, std::size_t index, bool inTableCell,
                      const Footnotes& notes) {
  const auto& piece = runs.pieces()[index];
  if (const std::string* link = runs.link(piece)) {
    if (auto marker = notes.reference(link)) return std::move(*marker);
  }
  if (piece.intents.contains(InlineIntent::softBreak)) {
    TextAttributes attributes{.intents = InlineIntent::lineBreak};
    if (const std::string* link = runs.link(piece)) attributes.link = *link;
    return StyledText("\n", std::move(attributes));
  }
  const std::string_view text = runs.text(piece);
  if (inTableCell && piece.intents.contains(InlineIntent::inlineHTML) &&
      breakTagsPattern().matchesWhole(lowercased(text))) {
    return StyledText(
        std::string(static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')), '\n'));
  }
  return runs.styled(piece);
}

void read(Block& block, const MarkdownRuns& runs, const MarkdownRuns::IntentRun& run,
          bool inTableCell, const Footnotes& notes, const TaskLines& tasks,
          const std::vector<Formula>& formulas) {
  if (run.firstPiece == run.endPiece) return;
  StyledText value = inlineText(runs, run.firstPiece, inTableCell, notes);

  if (block.nesting > 0 && !block.continues) {
    if (const auto position = runs.position(run.firstPiece)) {
      if (const auto task = tasks.find(position->startLine); task != tasks.end()) {
        const std::string box = asciiLowercased(std::string_view(value.text()).substr(0, 3));
        if (box == (task->second ? "[x]" : "[ ]")) {
          block.prefix = task->second ? "☑ " : "☐ ";
          value.erase(0, 3);
          std::size_t end = 0;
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

  for (std::size_t p = run.firstPiece + 1; p < run.endPiece; ++p) {
    StyledText piece = inlineText(runs, p, inTableCell, notes);
    if (piece.empty()) continue;
    const bool pieceIsMarker =
        piece.runs().size() == 1 && piece.runs()[0].attributes.footnoteReference.has_value();
    if (pieceIsMarker) {
      std::size_t end = value.size();
      while (end > 0 && value.text()[end - 1] == ' ') --end;
      value.erase(end, value.size());
    } else if (!value.runs().empty() && value.runs().back().attributes.footnoteReference) {
      const std::size_t first = piece.text().find_first_not_of(' ');
      if (first != std::string::npos &&
          std::string_view(".,;:!?").find(piece.text()[first]) != std::string_view::npos) {
        piece.erase(0, first);
      }
    }
    value.append(piece);
  }

  if (block.language) {
    if (*block.language == "math") {
      auto formula = std::make_shared<const Formula>(Formula{value.text(), value.text(), true});
      block.formula = *formula;
      value.updateAttributes(0, value.size(), [&](TextAttributes& a) { a.formula = formula; });
      block.language.reset();
    }
  } else {
    Math::restore(value, formulas);
    if (!value.runs().empty()) {
      const auto& first = value.runs().front();
      if (first.attributes.formula && first.attributes.formula->display &&
          first.end == value.size()) {
        block.formula = *first.attributes.formula;
      }
    }
  }
  block.setValue(std::move(value));
}

void measureLists(std::vector<Block>& blocks) {
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].nesting >= 1 && blocks[i].listID) groups[*blocks[i].listID].push_back(i);
  }
  for (const auto& [list, members] : groups) {
    std::vector<std::size_t> measures;
    measures.reserve(members.size());
    for (const std::size_t i : members) {
      const Block& b = blocks[i];
      if (b.nesting != 1 || b.continues || b.heading != 0 || b.language || b.table || b.formula ||
          b.isRule || hasLineBreak(b.value().text())) {
        break;
      }
      measures.push_back(graphemeCount(b.value().text()));
    }
    if (measures.size() != members.size()) continue;
    std::sort(measures.begin(), measures.end());
    const std::size_t typical = measures[measures.size() / 2];
    for (const std::size_t i : members) blocks[i].typicalItemLength = typical;
  }
}

std::vector<Block> parseBlocks(std::string_view source, const Footnotes& notes,
                               std::int64_t startID) {
  Math::Lifted lifted = Math::lift(source);
  std::string prepared = separatedQuotes(notes.withReferences(lifted.text));
  const TaskLines tasks = taskLines(prepared);
  const auto runs = MarkdownRuns::parse(prepared, !tasks.empty() || !notes.notes().empty());
  std::vector<Block> blocks;
  if (!runs) {
    blocks.emplace_back(startID, StyledText(std::string(source)));
    return blocks;
  }
  std::unordered_set<std::int64_t> itemsMet;
  std::optional<std::int64_t> currentTable;
  const auto& intentRuns = runs->intentRuns();
  for (std::size_t k = 0; k < intentRuns.size(); ++k) {
    Block block(startID + static_cast<std::int64_t>(k), StyledText());
    const Intent intent = applyIntent(block, *runs, intentRuns[k].element, itemsMet);
    read(block, *runs, intentRuns[k], intent.tableCell, notes, tasks, lifted.formulas);
    if (!intent.tableCell) {
      blocks.push_back(std::move(block));
      currentTable.reset();
      continue;
    }
    if (!currentTable || *currentTable != intent.table) {
      block.table =
          MarkdownDocument::Table{.columns = *intent.columns, .firstRowIsHeader = intent.row == 0};
      blocks.push_back(block);
    }
    auto& table = *blocks.back().table;
    if (intent.column < table.columns.size() && intent.row >= table.firstRow) {
      table.put(block.value(), intent.row, intent.column);
    }
    currentTable = intent.table;
  }
  measureLists(blocks);
  return blocks;
}

bool isPlainSingleLine(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(" \"@%'(,/;?^{}").find(c) != std::string_view::npos;
  });
}

} // namespace

std::vector<Block> MarkdownDocument::parse(std::string_view text) {
  std::vector<Block> blocks;
  if (isPlainSingleLine(text)) {
    blocks.emplace_back(0, StyledText(std::string(text)));
    blocks.back().finishParsing();
    return blocks;
  }
  const Footnotes notes(text);
  blocks = parseBlocks(notes.body(), notes, 0);
  bool notesStarted = false;
  for (std::size_t j = 0; j < notes.notes().size(); ++j) {
    const std::int64_t start = blocks.empty() ? 0 : blocks.back().id + 1;
    std::vector<Block> noteBlocks = parseBlocks(notes.notes()[j].body, notes, start);
    if (noteBlocks.empty()) continue;
    for (Block& block : noteBlocks) block.noteNumber = static_cast<int>(j + 1);
    noteBlocks.front().startsNote = true;
    if (!notesStarted) noteBlocks.front().startsNotes = true;
    notesStarted = true;
    for (Block& block : noteBlocks) blocks.push_back(std::move(block));
  }
  for (Block& block : blocks) block.finishParsing();
  return blocks;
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
