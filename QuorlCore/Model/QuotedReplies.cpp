#include "QuorlCore/Model/QuotedReplies.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace quorl {
namespace {

// Escapes for an attribute value, or for element content, where tabs, line breaks and double
// quotes are kept.
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
  forEachCodePoint(text, [&](char32_t c) {
    switch (c) {
    case U'&':
      out.append("&amp;");
      return;
    case U'<':
      out.append("&lt;");
      return;
    case U'>':
      out.append("&gt;");
      return;
    case U'"':
      out.append(attribute ? "&quot;" : "\"");
      return;
    case U'\t':
      out.append(attribute ? "&#9;" : "\t");
      return;
    case U'\n':
      out.append(attribute ? "&#10;" : "\n");
      return;
    case U'\r':
      out.append(attribute ? "&#13;" : "\r");
      return;
    default:
      // Characters XML cannot carry at all.
      appendUTF8(out, c < 0x20 || c == 0xFFFE || c == 0xFFFF ? kReplacementCharacter : c);
    }
  });
}

// The passage trimmed of white space, every line behind "> " and every empty line as ">".
std::string blockQuote(std::string_view passage) {
  const std::vector<std::string_view> chars = graphemes(passage);
  auto first = std::find_if_not(chars.begin(), chars.end(), isWhiteSpaceCharacter);
  auto last = std::find_if_not(chars.rbegin(), chars.rend(), isWhiteSpaceCharacter).base();
  if (first >= last) return {};
  const std::size_t start = static_cast<std::size_t>(first->data() - passage.data());
  const std::size_t end =
      static_cast<std::size_t>((last - 1)->data() - passage.data()) + (last - 1)->size();
  const std::string_view trimmed = passage.substr(start, end - start);

  std::string quote;
  for (std::size_t pos = 0;;) {
    std::size_t lineEnd = pos;
    while (lineEnd < trimmed.size() && !lineBreakLength(trimmed, lineEnd)) ++lineEnd;
    if (lineEnd == pos) {
      quote.append(">");
    } else {
      quote.append("> ").append(trimmed.substr(pos, lineEnd - pos));
    }
    if (lineEnd == trimmed.size()) break;
    quote.push_back('\n');
    pos = lineEnd + lineBreakLength(trimmed, lineEnd);
  }
  return quote;
}

// The draft's selection as byte offsets: the caret over its selection length, or an empty
// selection at the end when there is no caret or the range does not fit the text.
std::pair<std::size_t, std::size_t> selection(const Draft& draft) {
  const std::string& text = draft.text;
  const std::pair<std::size_t, std::size_t> atEnd{text.size(), text.size()};
  if (!draft.caret || *draft.caret < 0) return atEnd;
  const std::int64_t length = draft.selectionLength.value_or(0);
  // Carets come from stored and received drafts: a sum past the largest offset fits no text.
  if (length < 0 || length > std::numeric_limits<std::int64_t>::max() - *draft.caret) return atEnd;
  const auto start = byteOffset(text, static_cast<std::size_t>(*draft.caret));
  const auto end = byteOffset(text, static_cast<std::size_t>(*draft.caret + length));
  if (!start || !end) return atEnd;
  return {*start, *end};
}

} // namespace

std::string quotedReplies(std::span<const Message> messages) {
  std::string result;
  for (const Message& message : messages) {
    if (!result.empty()) result.append("\n\n");
    result.append("<reply model=\"");
    appendEscaped(result, ModelID::shortName(message.model), true);
    result.append("\">\n");
    appendEscaped(result, message.text, false);
    result.append("\n</reply>");
  }
  return result;
}

std::optional<PassageQuote> passageQuote(const Draft& draft, std::string_view passage) {
  const std::string quote = blockQuote(passage);
  if (quote.empty()) return std::nullopt;

  const std::string_view text = draft.text;
  const auto [selectionStart, selectionEnd] = selection(draft);

  std::size_t start = selectionStart; // the end of the head, trimmed of blanks and tabs
  while (start > 0 && isBlankOrTab(text[start - 1])) --start;
  std::size_t end = selectionEnd; // the start of the rest
  const bool atLineStart = start == 0 || lineBreakLengthBefore(text, start) > 0;
  if (selectionStart == selectionEnd && end < text.size() && atLineStart) {
    // A caret at the start of a line, perhaps after indentation: the indentation stays in front
    // of the line's text, after the quote.
    end = start;
  } else {
    std::size_t back = selectionEnd;
    while (back > 0 && isBlankOrTab(text[back - 1])) --back;
    if (back > 0 && !lineBreakLengthBefore(text, back)) {
      // The selection ends inside a line: the quote takes in the blanks that follow it.
      while (end < text.size() && isBlankOrTab(text[end])) ++end;
    }
  }

  std::string prefix;
  {
    const std::vector<std::string_view> before = graphemes(text.substr(0, start));
    const auto content = std::find_if_not(before.rbegin(), before.rend(), isWhiteSpaceCharacter);
    if (content == before.rend()) {
      start = 0;
    } else {
      const auto breaks = std::count_if(
          before.rbegin(), content, [](std::string_view c) { return lineBreakLength(c, 0) > 0; });
      prefix.assign(static_cast<std::size_t>(std::max<std::ptrdiff_t>(2 - breaks, 0)), '\n');
    }
  }

  // Up to two line breaks after the quote are absorbed by its trailing blank line.
  for (int taken = 0; taken < 2; ++taken) {
    std::size_t p = end;
    while (p < text.size() && isBlankOrTab(text[p])) ++p;
    const std::size_t length = lineBreakLength(text, p);
    if (!length) break;
    end = p + length;
  }

  const std::size_t location = utf16Offset(text, start);
  return PassageQuote{{location, utf16Offset(text, end) - location}, prefix + quote + "\n\n"};
}

} // namespace quorl
