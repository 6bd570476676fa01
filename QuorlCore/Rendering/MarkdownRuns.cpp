#include "QuorlCore/Rendering/MarkdownRuns.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/MarkdownGuards.hpp"
#include "QuorlCore/Rendering/MarkdownLines.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include <md4c.h>

namespace quorl {

namespace {

struct NamedReference {
  std::string_view name;
  std::string_view text;
};

constexpr NamedReference kNamedReferences[] = {
#include "HTMLEntities.inc"
};

constexpr std::size_t kNoSource = MarkdownRuns::kNoSource;

using Kind = MarkdownElement::Kind;

} // namespace

std::optional<std::string> decodeCharacterReference(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name[0] != '#') {
    const auto found = std::lower_bound(
        std::begin(kNamedReferences), std::end(kNamedReferences), name,
        [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
    if (found == std::end(kNamedReferences) || found->name != name) return std::nullopt;
    return std::string(found->text);
  }
  const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    // Saturate: anything past U+10FFFF is replaced below however large it is.
    value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit),
                                    0x110000);
  }
  std::string out;
  const bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
  appendUTF8(out, valid ? static_cast<char32_t>(value) : kReplacementCharacter);
  return out;
}

std::size_t MarkdownRuns::lineOf(std::size_t offset) const {
  return static_cast<std::size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
                                  lineStarts_.begin());
}

bool MarkdownRuns::mayTakeBlankLines(std::size_t index, std::string_view source,
                                     std::size_t end) const {
  const IntentRun& run = intentRuns_[index];
  const MarkdownElement& leaf = elements_[static_cast<std::size_t>(run.element)];
  bool inItem = false;
  for (std::int32_t up = leaf.parent; up >= 0 && !inItem;
       up = elements_[static_cast<std::size_t>(up)].parent) {
    inItem = elements_[static_cast<std::size_t>(up)].kind == MarkdownElement::Kind::listItem;
  }
  if (!inItem) return false;
  const auto first = pieces_.begin() + static_cast<std::ptrdiff_t>(run.firstPiece);
  const auto last = pieces_.begin() + static_cast<std::ptrdiff_t>(run.endPiece);
  if (std::any_of(first, last, [](const Piece& piece) {
        return piece.intents.contains(InlineIntent::inlineHTML);
      })) {
    return true;
  }
  if (leaf.kind != MarkdownElement::Kind::codeBlock) return false;
  // The code's text has a line per source line from its first on, so a closing fence stands on
  // the line after the last. Without a placed piece there is no place to look from.
  const auto sourced =
      std::find_if(first, last, [](const Piece& piece) { return piece.sourceBegin != kNoSource; });
  if (sourced == last) return true;
  std::size_t lines = 1;
  for (auto piece = sourced; piece != last; ++piece) {
    lines += static_cast<std::size_t>(
        std::count(text_.begin() + static_cast<std::ptrdiff_t>(piece->begin),
                   text_.begin() + static_cast<std::ptrdiff_t>(piece->end), '\n'));
  }
  end = std::min(end, source.size());
  std::size_t at = sourced->sourceBegin;
  for (; lines > 0 && at < end; --lines) {
    const std::size_t br = markdownLineBreak(source, at);
    if (br == std::string_view::npos) return true;
    at = br + (source.substr(br, 2) == "\r\n" ? 2 : 1);
  }
  return at >= end ||
         source.substr(at, end - at).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<SourcePosition> MarkdownRuns::position(std::size_t index) const {
  if (lineStarts_.empty() || index >= pieces_.size()) return std::nullopt;
  const Piece& piece = pieces_[index];
  if (piece.sourceBegin == kNoSource || piece.sourceEnd == kNoSource ||
      piece.sourceEnd <= piece.sourceBegin) {
    return std::nullopt;
  }
  const std::size_t startLine = lineOf(piece.sourceBegin);
  const std::size_t endLine = lineOf(piece.sourceEnd - 1);
  return SourcePosition{startLine, piece.sourceBegin - lineStarts_[startLine - 1] + 1, endLine,
                        piece.sourceEnd - 1 - lineStarts_[endLine - 1] + 1};
}

std::size_t MarkdownRuns::textOffset(const Piece& piece, std::size_t offset, bool roundUp) const {
  if (piece.chunk < 0) {
    const std::size_t clamped = std::clamp(offset, piece.sourceBegin, piece.sourceEnd);
    return piece.begin + (clamped - piece.sourceBegin);
  }
  for (auto c = chunks_.begin() + piece.chunk; c != chunks_.end() && c->textBegin < piece.end;
       ++c) {
    if (offset >= c->sourceEnd) continue;
    if (offset <= c->sourceBegin) return c->textBegin; // before the chunk, or in a gap
    if (c->sourceEnd - c->sourceBegin == c->textEnd - c->textBegin) {
      return c->textBegin + (offset - c->sourceBegin);
    }
    return roundUp ? c->textEnd : c->textBegin;
  }
  return piece.end;
}

StyledText MarkdownRuns::styled(const Piece& piece) const {
  TextAttributes attributes{.intents = piece.intents};
  attributes.link = sharedLink(piece);
  return StyledText(std::string(text(piece)), std::move(attributes));
}

class MarkdownRunsBuilder {
 public:
  // The parser reads a copy of the text that this builder owns, with a NUL after its end: md4c
  // 0.4.8 reads a byte past a text that ends inside an inline link ("[a]("), and when that text is
  // a view onto a longer buffer it can read on into the bytes after it and report runs there.
  MarkdownRunsBuilder(const MarkdownLineIndex& lines, bool positions, std::int64_t firstIdentity)
      : lines_(lines), positions_(positions), parsed_(lines.text()), nextIdentity_(firstIdentity) {
    source_ = parsed_;
    const std::vector<std::size_t> dashes = markdownguard::oversizedTables(lines);
    const markdownguard::CrowdedLinks crowded =
        markdownguard::mayCrowdLinks(lines.text())
            ? markdownguard::crowdedLinks(lines.text(), lines.starts())
            : markdownguard::CrowdedLinks();
    linksHidden_ = !crowded.brackets.empty() || !crowded.colons.empty();
    if (!dashes.empty() || linksHidden_) {
      // Same length, so every offset still counts in the given text.
      for (const std::size_t at : dashes) parsed_[at] = markdownguard::kHiddenDash;
      for (const std::size_t at : crowded.brackets) parsed_[at] = markdownguard::kHiddenBracket;
      for (const std::size_t at : crowded.colons) parsed_[at] = markdownguard::kHiddenColon;
      hidden_ = dashes;
      hidden_.insert(hidden_.end(), crowded.brackets.begin(), crowded.brackets.end());
      hidden_.insert(hidden_.end(), crowded.colons.begin(), crowded.colons.end());
      std::sort(hidden_.begin(), hidden_.end());
    }
    if (const std::size_t shift = markdownguard::blankLinesBefore(lines)) {
      parsed_.insert(0, shift, '\n');
      source_ = std::string_view(parsed_).substr(shift);
    }
  }

  std::optional<MarkdownRuns> run() {
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<MarkdownRunsBuilder*>(self)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
      return static_cast<MarkdownRunsBuilder*>(self)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<MarkdownRunsBuilder*>(self)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
      return static_cast<MarkdownRunsBuilder*>(self)->leaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
      return static_cast<MarkdownRunsBuilder*>(self)->addText(type, text, size);
    };
    if (parsed_.size() > std::numeric_limits<MD_SIZE>::max()) return std::nullopt;
    // Rough upper bounds for ordinary text, so the lists rarely move while they fill. A text of
    // short lines (lists, tables, quotes, code) makes about an element, a piece and a run a line,
    // more than those bounds: moving a long list copies it into memory the system faults in anew,
    // which made such replies slower by the byte the longer they were.
    const std::size_t lineCount = lines_.size();
    runs_.text_.reserve(source_.size());
    runs_.pieces_.reserve(std::max(source_.size() / 16, lineCount) + 4);
    runs_.elements_.reserve(std::max(source_.size() / 16, lineCount) + 4);
    runs_.intentRuns_.reserve(std::max(source_.size() / 24, lineCount) + 4);
    // The whole copy, blank lines put before the text included; offsets count from `source_`.
    if (md_parse(parsed_.data(), static_cast<MD_SIZE>(parsed_.size()), &parser, this) != 0) {
      return std::nullopt;
    }
    // Hidden bytes are no line terminators, so the given text's lines are the parsed text's.
    if (positions_) runs_.lineStarts_ = lines_.starts();
    return std::move(runs_);
  }

 private:
  struct Span {
    MD_SPANTYPE type;
    std::int32_t link; // index into the links, -1 for none
  };

  // The innermost open element, -1 at the top: a block that is no element (the document, a
  // table's head and body) stands in open_ as the element around it, so the last entry is it.
  std::int32_t innermost() const { return open_.empty() ? -1 : open_.back(); }

  std::int32_t addElement(Kind kind, std::int64_t value = 0) {
    const std::int32_t parent = innermost();
    MarkdownElement& element = runs_.elements_.emplace_back();
    element.kind = kind;
    element.identity = ++nextIdentity_;
    element.value = value;
    element.parent = parent;
    return static_cast<std::int32_t>(runs_.elements_.size() - 1);
  }

  void openLeaf(std::int32_t element) {
    runs_.intentRuns_.push_back({element, runs_.pieces_.size(), runs_.pieces_.size()});
    leafOpen_ = true;
  }

  void closeLeaf() {
    leafOpen_ = false;
    syntheticOpen_ = false;
    // Spans never outlive their leaf block, even when the parser leaves one unclosed.
    if (!spans_.empty()) {
      spans_.clear();
      updateSpanAttributes();
    }
  }

  // Ends a paragraph made up for text standing directly in a tight list item.
  void closeSynthetic() {
    if (!syntheticOpen_) return;
    open_.pop_back();
    closeLeaf();
  }

  // Where a text the parser hands over lies: in the parsed source, elsewhere (the parser's own
  // short literals and the attributes it copies), or partly past the source's end, which only a
  // misreading parser reports and which is never read.
  enum class Place : std::uint8_t { source, elsewhere, beyond };
  Place place(const char* text, std::size_t size) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(text);
    const auto first = reinterpret_cast<std::uintptr_t>(source_.data());
    const auto end = first + source_.size();
    if (begin >= first && begin <= end && size <= end - begin) return Place::source;
    // Overlapping the source or its terminating NUL.
    if (begin <= end && begin + size > first) return Place::beyond;
    return Place::elsewhere;
  }

  // `raw` (text the parser handed over) with its hidden bytes back: by offset when it lies in the
  // parsed source, else (an attribute the parser copied to drop its escapes) by value.
  std::string_view restored(std::string_view raw, std::string& scratch) const {
    return hidden_.empty() ? raw : restoredHidden(raw, scratch); // almost every text hides nothing
  }

  std::string_view restoredHidden(std::string_view raw, std::string& scratch) const {
    if (place(raw.data(), raw.size()) != Place::source) {
      return linksHidden_ ? restoredCopy(raw, scratch) : raw;
    }
    const auto begin = static_cast<std::size_t>(raw.data() - source_.data());
    auto at = std::lower_bound(hidden_.begin(), hidden_.end(), begin);
    if (at == hidden_.end() || *at >= begin + raw.size()) return raw;
    scratch.assign(raw);
    for (; at != hidden_.end() && *at < begin + raw.size(); ++at) {
      scratch[*at - begin] = lines_.text()[*at];
    }
    return scratch;
  }

  // A copy keeps the bytes of well-formed UTF-8 whole, so a hidden byte is one that stands alone.
  static std::string_view restoredCopy(std::string_view raw, std::string& scratch) {
    bool changed = false;
    for (std::size_t i = 0; i < raw.size();) {
      const auto byte = static_cast<unsigned char>(raw[i]);
      const std::size_t length = byte < 0x80             ? 1
                                 : (byte & 0xE0) == 0xC0 ? 2
                                 : (byte & 0xF0) == 0xE0 ? 3
                                 : (byte & 0xF8) == 0xF0 ? 4
                                                         : 0;
      bool whole = length > 0 && i + length <= raw.size();
      for (std::size_t k = 1; whole && k < length; ++k) {
        whole = isUTF8Continuation(static_cast<unsigned char>(raw[i + k]));
      }
      if (whole) {
        i += length;
        continue;
      }
      if (raw[i] == markdownguard::kHiddenBracket || raw[i] == markdownguard::kHiddenColon) {
        if (!changed) scratch.assign(raw);
        changed = true;
        scratch[i] = raw[i] == markdownguard::kHiddenBracket ? '[' : ':';
      }
      ++i;
    }
    return changed ? std::string_view(scratch) : raw;
  }

  std::string attributeText(const MD_ATTRIBUTE& attribute) const {
    std::string out;
    if (attribute.size > 0 && place(attribute.text, attribute.size) == Place::beyond) return out;
    for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
      const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                  attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
      switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY:
        if (part.size() > 2) {
          if (auto decoded = decodeCharacterReference(part.substr(1, part.size() - 2))) {
            out += *decoded;
            break;
          }
        }
        out += part;
        break;
      case MD_TEXT_NULLCHAR:
        appendUTF8(out, kReplacementCharacter);
        break;
      default: {
        std::string scratch;
        out += restored(part, scratch);
        break;
      }
      }
    }
    return out;
  }

  // Inlined into the parser's callback, its only caller: one call per event, not two.
  [[gnu::always_inline]] int enterBlock(MD_BLOCKTYPE type, void* detail) {
    closeSynthetic();
    switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_TBODY:
      open_.push_back(innermost());
      break;
    case MD_BLOCK_THEAD:
      inHead_ = true;
      open_.push_back(innermost());
      break;
    case MD_BLOCK_QUOTE:
      open_.push_back(addElement(Kind::blockQuote));
      break;
    case MD_BLOCK_UL:
      open_.push_back(addElement(Kind::unorderedList));
      itemCounts_.push_back(0);
      break;
    case MD_BLOCK_OL: {
      const auto* ol = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
      open_.push_back(addElement(Kind::orderedList, ol->start));
      itemCounts_.push_back(0);
      break;
    }
    case MD_BLOCK_LI: {
      const std::int32_t list = innermost();
      const std::int64_t start =
          list >= 0 && runs_.elements_[static_cast<std::size_t>(list)].kind == Kind::orderedList
              ? runs_.elements_[static_cast<std::size_t>(list)].value
              : 1;
      const std::int64_t ordinal = start + (itemCounts_.empty() ? 0 : itemCounts_.back()++);
      open_.push_back(addElement(Kind::listItem, ordinal));
      break;
    }
    case MD_BLOCK_HR:
      open_.push_back(addElement(Kind::thematicBreak));
      openLeaf(open_.back());
      break;
    case MD_BLOCK_H:
      open_.push_back(
          addElement(Kind::header, static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level));
      openLeaf(open_.back());
      break;
    case MD_BLOCK_CODE: {
      const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
      const std::int32_t element = addElement(Kind::codeBlock);
      if (code->info.size > 0) {
        runs_.elements_[static_cast<std::size_t>(element)].detail =
            static_cast<std::int32_t>(runs_.hints_.size());
        runs_.hints_.push_back(attributeText(code->info));
      }
      open_.push_back(element);
      openLeaf(element);
      verbatim_ = true;
      break;
    }
    case MD_BLOCK_HTML:
      open_.push_back(addElement(Kind::paragraph));
      openLeaf(open_.back());
      verbatim_ = true;
      break;
    case MD_BLOCK_P:
      open_.push_back(addElement(Kind::paragraph));
      openLeaf(open_.back());
      break;
    case MD_BLOCK_TABLE: {
      const auto* table = static_cast<const MD_BLOCK_TABLE_DETAIL*>(detail);
      const std::int32_t element = addElement(Kind::table);
      runs_.elements_[static_cast<std::size_t>(element)].detail =
          static_cast<std::int32_t>(runs_.columns_.size());
      runs_.columns_.emplace_back(table->col_count, MarkdownDocument::Alignment::left);
      open_.push_back(element);
      tables_.push_back(element);
      bodyRows_.push_back(0);
      break;
    }
    case MD_BLOCK_TR:
      open_.push_back(inHead_ ? addElement(Kind::tableHeaderRow, 0)
                              : addElement(Kind::tableRow, ++bodyRows_.back()));
      column_ = 0;
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
      const std::int64_t column = column_++;
      if (type == MD_BLOCK_TH && !tables_.empty()) {
        auto& columns = runs_.columns_[static_cast<std::size_t>(
            runs_.elements_[static_cast<std::size_t>(tables_.back())].detail)];
        const MD_ALIGN align = static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align;
        if (static_cast<std::size_t>(column) < columns.size()) {
          columns[static_cast<std::size_t>(column)] =
              align == MD_ALIGN_CENTER  ? MarkdownDocument::Alignment::center
              : align == MD_ALIGN_RIGHT ? MarkdownDocument::Alignment::right
                                        : MarkdownDocument::Alignment::left;
        }
      }
      open_.push_back(addElement(Kind::tableCell, column));
      openLeaf(open_.back());
      break;
    }
    }
    return 0;
  }

  // Inlined into the parser's callback, its only caller: one call per event, not two.
  [[gnu::always_inline]] int leaveBlock(MD_BLOCKTYPE type) {
    closeSynthetic();
    switch (type) {
    case MD_BLOCK_THEAD:
      inHead_ = false;
      break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      itemCounts_.pop_back();
      break;
    case MD_BLOCK_TABLE:
      tables_.pop_back();
      bodyRows_.pop_back();
      break;
    case MD_BLOCK_CODE:
    case MD_BLOCK_HTML:
      dropFinalLineFeed();
      verbatim_ = false;
      closeLeaf();
      break;
    case MD_BLOCK_HR:
    case MD_BLOCK_H:
    case MD_BLOCK_P:
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      closeLeaf();
      break;
    default:
      break;
    }
    open_.pop_back();
    return 0;
  }

  void dropFinalLineFeed() {
    auto& run = runs_.intentRuns_.back();
    if (run.endPiece == run.firstPiece) return;
    auto& piece = runs_.pieces_.back();
    if (piece.end == piece.begin || runs_.text_[piece.end - 1] != '\n') return;
    --piece.end;
    runs_.text_.pop_back();
    if (piece.sourceEnd != kNoSource) --piece.sourceEnd;
    if (piece.chunk >= 0) {
      auto& chunk = runs_.chunks_.back();
      --chunk.textEnd;
      if (chunk.sourceEnd > chunk.sourceBegin) --chunk.sourceEnd;
    }
    if (piece.end == piece.begin) {
      runs_.pieces_.pop_back();
      --run.endPiece;
    }
  }

  int enterSpan(MD_SPANTYPE type, void* detail) {
    Span span{type, -1};
    if (type == MD_SPAN_A || type == MD_SPAN_IMG) {
      runs_.links_.push_back(
          attributeText(type == MD_SPAN_A ? static_cast<const MD_SPAN_A_DETAIL*>(detail)->href
                                          : static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src));
      span.link = static_cast<std::int32_t>(runs_.links_.size() - 1);
    }
    spans_.push_back(span);
    updateSpanAttributes();
    return 0;
  }

  // md4c 0.4.8 can report a span's end without its start, or in another order, next to a
  // permissive autolink ("http://a.b/**x*"): close the innermost span of that kind, if any.
  int leaveSpan(MD_SPANTYPE type) {
    for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
      if (it->type == type) {
        spans_.erase(std::next(it).base());
        updateSpanAttributes();
        break;
      }
    }
    return 0;
  }

  void updateSpanAttributes() {
    spanIntents_ = spanIntents();
    spanLink_ = spanLink();
  }

  InlineIntents spanIntents() const {
    InlineIntents intents;
    for (const Span& span : spans_) {
      switch (span.type) {
      case MD_SPAN_EM:
        intents.insert(InlineIntent::emphasized);
        break;
      case MD_SPAN_STRONG:
        intents.insert(InlineIntent::stronglyEmphasized);
        break;
      case MD_SPAN_CODE:
        intents.insert(InlineIntent::code);
        break;
      case MD_SPAN_DEL:
        intents.insert(InlineIntent::strikethrough);
        break;
      default:
        break;
      }
    }
    return intents;
  }

  std::int32_t spanLink() const {
    for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
      if (it->link >= 0) return it->link;
    }
    return -1;
  }

  // The parser's own literals: the indentation and line feeds of verbatim lines, and the space
  // that stands for a line end in a code span.
  static bool isParserLiteral(std::string_view text) {
    return text.size() <= 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; });
  }

  // Inlined into the parser's callback, its only caller: one call per event, not two.
  [[gnu::always_inline]] int addText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
    // Runs are taken from the text only: a run reaching past its end, or a stray one from
    // elsewhere, is dropped unread. Breaks and NULs stand for themselves.
    const Place where = place(text, size);
    if (where == Place::beyond) return 0;
    if (where == Place::elsewhere && type != MD_TEXT_BR && type != MD_TEXT_SOFTBR &&
        type != MD_TEXT_NULLCHAR && !isParserLiteral(std::string_view(text, size))) {
      return 0;
    }
    if (!leafOpen_) {
      // Text straight inside a tight list item: give it the paragraph a loose item would have.
      open_.push_back(addElement(Kind::paragraph));
      openLeaf(open_.back());
      syntheticOpen_ = true;
    }
    const std::string_view raw(text, size);
    std::size_t sourceBegin = kNoSource;
    if (where == Place::source && size > 0) {
      sourceBegin = static_cast<std::size_t>(text - source_.data());
    }
    InlineIntents intents = spanIntents_;
    std::string& decoded = decoded_;
    decoded.clear();
    std::string_view piece = raw;
    switch (type) {
    case MD_TEXT_NULLCHAR:
      appendUTF8(decoded, kReplacementCharacter);
      piece = decoded;
      break;
    case MD_TEXT_BR:
      piece = "\n";
      intents.insert(InlineIntent::lineBreak);
      sourceBegin = kNoSource;
      break;
    case MD_TEXT_SOFTBR:
      piece = " ";
      intents.insert(InlineIntent::softBreak);
      sourceBegin = kNoSource;
      break;
    case MD_TEXT_ENTITY:
      if (raw.size() > 2) {
        if (auto value = decodeCharacterReference(raw.substr(1, raw.size() - 2))) {
          decoded = std::move(*value);
          piece = decoded;
        }
      }
      break;
    case MD_TEXT_HTML:
      intents.insert(InlineIntent::inlineHTML);
      break;
    case MD_TEXT_CODE:
      if (!verbatim_) intents.insert(InlineIntent::code);
      break;
    default:
      break;
    }
    if (verbatim_ && type == MD_TEXT_HTML) intents = InlineIntent::inlineHTML;
    if (piece.data() == raw.data()) piece = restored(raw, decoded);
    if (piece.empty()) return 0;
    const std::size_t sourceEnd = sourceBegin == kNoSource ? kNoSource : sourceBegin + size;
    // An escaped character is placed from its backslash, so readers of the source see the escape.
    if (type == MD_TEXT_NORMAL && size == 1 && sourceBegin != kNoSource && sourceBegin > 0 &&
        source_[sourceBegin - 1] == '\\' && std::ispunct(static_cast<unsigned char>(piece[0]))) {
      --sourceBegin;
    }

    const std::int32_t link = spanLink_;
    // Whether this text is its source bytes unchanged.
    const bool same = sourceBegin != kNoSource && sourceEnd - sourceBegin == piece.size() &&
                      piece.data() == source_.data() + sourceBegin;
    auto& run = runs_.intentRuns_.back();
    if (run.endPiece > run.firstPiece) {
      MarkdownRuns::Piece& last = runs_.pieces_.back();
      const bool sameAttributes = last.intents == intents && last.link == link;
      // Breaks stay pieces of their own, like the parser's elements.
      const bool isBreak =
          intents.contains(InlineIntent::softBreak) || intents.contains(InlineIntent::lineBreak);
      if (sameAttributes && !isBreak) {
        // Adjacent text of one element is one run, placed from its first placed byte to its last.
        const std::size_t textBegin = runs_.text_.size();
        runs_.text_ += piece;
        if (last.chunk < 0 && !(same && last.sourceEnd == sourceBegin)) {
          // The piece stops being its source unchanged: map what it holds so far, then this.
          last.chunk = static_cast<std::int32_t>(runs_.chunks_.size());
          runs_.chunks_.push_back({last.begin, textBegin, last.sourceBegin, last.sourceEnd});
        }
        if (last.chunk >= 0) {
          runs_.chunks_.push_back({textBegin, runs_.text_.size(), sourceBegin, sourceEnd});
        }
        last.end = runs_.text_.size();
        if (last.sourceBegin == kNoSource) last.sourceBegin = sourceBegin;
        if (sourceEnd != kNoSource) last.sourceEnd = sourceEnd;
        return 0;
      }
    }
    MarkdownRuns::Piece& added = runs_.pieces_.emplace_back();
    added.begin = runs_.text_.size();
    runs_.text_ += piece;
    added.end = runs_.text_.size();
    added.sourceBegin = sourceBegin;
    added.sourceEnd = sourceEnd;
    added.intents = intents;
    added.link = link;
    if (!same && sourceBegin != kNoSource) {
      added.chunk = static_cast<std::int32_t>(runs_.chunks_.size());
      runs_.chunks_.push_back({added.begin, added.end, sourceBegin, sourceEnd});
    }
    run.endPiece = runs_.pieces_.size();
    return 0;
  }

  std::string_view source_;        // what the parser reads: parsed_
  const MarkdownLineIndex& lines_; // of the given text
  bool positions_;
  std::vector<std::size_t> hidden_; // offsets of hidden bytes, ascending
  bool linksHidden_ = false;        // some are link candidates
  std::string parsed_;              // a copy of the given text, with its bytes hidden
  std::string decoded_;             // the text of the piece being added, when not its source
  MarkdownRuns runs_;
  std::vector<std::int32_t> open_;
  std::vector<Span> spans_;
  InlineIntents spanIntents_;
  std::int32_t spanLink_ = -1;
  std::vector<std::int64_t> itemCounts_;
  std::vector<std::int32_t> tables_;
  std::vector<std::int64_t> bodyRows_;
  std::int64_t column_ = 0;
  std::int64_t nextIdentity_ = 0;
  bool inHead_ = false;
  bool leafOpen_ = false;
  bool syntheticOpen_ = false;
  bool verbatim_ = false;
};

std::optional<MarkdownRuns> MarkdownRuns::parse(std::string_view source, bool sourcePositions,
                                                const MarkdownLineIndex* lines,
                                                std::int64_t firstIdentity) {
  assert(!lines ||
         (lines->text().data() == source.data() && lines->text().size() == source.size()));
  const MarkdownLineIndex own(source);
  return MarkdownRunsBuilder(lines ? *lines : own, sourcePositions, firstIdentity).run();
}

} // namespace quorl
