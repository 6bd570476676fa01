/*
 * Separates a reply's reasoning from its answer. The service's own reasoning is taken first, then
 * a leading think block is read line by line from the text and added to it, and what follows the
 * block is the answer. The three public functions share this one parser, so they agree on where
 * the answer starts. They differ only in whether they copy the answer or collect the reasoning.
 */
#include "QuorlCore/Model/TranscriptContent.hpp"

#include "QuorlCore/Platform/Text.hpp"

namespace quorl {
namespace {

constexpr std::string_view openTag = "<think>";
constexpr std::string_view closeTag = "</think>";

std::size_t skipLineBreaks(std::string_view text, std::size_t pos) {
  while (const std::size_t length = lineBreakLength(text, pos)) pos += length;
  return pos;
}

// False for an empty text. Works on code points, so white space outside ASCII can be recognised
// too.
bool hasNonWhiteSpace(std::string_view text) {
  bool found = false;
  forEachCodePoint(text, [&](char32_t c) { found = found || !isWhiteSpace(c); });
  return found;
}

std::string_view trimBlanksAndTabs(std::string_view text) {
  while (!text.empty() && isBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

// The service's reasoning text, or else the texts of its reasoning details.
std::string serviceReasoning(const MessageInfo& info) {
  // Reasoning of nothing but white space counts as absent, and the details are tried instead.
  if (info.reasoning && hasNonWhiteSpace(*info.reasoning)) return *info.reasoning;
  std::string joined;
  if (!info.details) return joined;
  bool first = true;
  for (const JSONObject& detail : *info.details) {
    const std::string* taken = nullptr;
    // Each detail gives at most one text: "summary" is used only when "text" is missing, not a
    // string or blank.
    for (const std::string_view key : {"text", "summary"}) {
      const JSONValue* value = detail.find(key);
      const std::string* text = value ? value->string() : nullptr;
      if (text && hasNonWhiteSpace(*text)) {
        taken = text;
        break;
      }
    }
    if (!taken) continue;
    if (!first) joined += "\n\n";
    joined += *taken;
    first = false;
  }
  return joined;
}

// Splits a leading think block off a reply's text: appends its text to `reasoning` (when given) and
// returns the answer, a part of the text.
std::string_view answerAfterThinkBlock(std::string_view text, bool streaming,
                                       std::string* reasoning) {
  // Most replies have no think block; the first character settles it without a scan.
  if (!text.empty() && text[0] != '<' && !isBlankOrTab(text[0]) && !lineBreakLength(text, 0)) {
    return text;
  }

  // Leading lines of blanks and tabs, then up to three blanks of indentation.
  std::size_t pos = 0;
  // Moves pos past whole blank lines but leaves it at the start of the first line with content, so
  // that its indentation can be measured. For two blanks, a line feed and "  <think>", pos becomes
  // 3 here and 5 after the next loop.
  for (;;) {
    std::size_t p = pos;
    while (p < text.size() && isBlankOrTab(text[p])) ++p;
    if (p == text.size()) {
      pos = p;
      break;
    }
    const std::size_t length = lineBreakLength(text, p);
    if (!length) break;
    pos = p + length;
  }
  // A fourth blank is left in place, so the tag does not match and the text is returned whole.
  for (int blanks = 0; blanks < 3 && pos < text.size() && text[pos] == ' '; ++blanks) ++pos;

  // Empty when the text is all blank. An empty rest is a prefix of the tag, so a streaming reply
  // shows nothing yet, while a finished one keeps its text.
  const std::string_view rest = text.substr(pos);
  if (!rest.starts_with(openTag)) {
    // A tag still arriving is never shown.
    if (streaming && openTag.starts_with(rest)) return {};
    return text;
  }

  std::size_t p = pos + openTag.size();
  while (p < text.size() && isBlankOrTab(text[p])) ++p;
  // The opening tag must stand alone on its line: "<think>hello" is an ordinary answer.
  if (p < text.size() && !lineBreakLength(text, p)) return text;

  const std::size_t bodyStart = skipLineBreaks(text, p);
  std::optional<std::pair<std::size_t, std::size_t>> closing; // the closing line's start and end
  MarkdownFence fence;
  for (p = bodyStart; p < text.size();) {
    std::size_t end = p;
    while (end < text.size() && !lineBreakLength(text, end)) ++end;
    const std::string_view line = text.substr(p, end - p);

    // A line indented by four or more blanks, or by a tab, is not passed to the fence, so it can
    // neither open nor close one.
    std::size_t indent = 0;
    bool tab = false;
    while (indent < line.size() && isBlankOrTab(line[indent])) tab |= line[indent++] == '\t';
    // Indented code and fenced code may quote the closing tag without ending the block.
    if (indent <= 3 && !tab && !fence.contains(line)) {
      const std::string_view trimmed = trimBlanksAndTabs(line);
      // While streaming, an unfinished last line such as "</thi" already counts as the closing
      // line, which keeps it out of the reasoning. A last line of blanks does too.
      if (trimmed == closeTag ||
          (streaming && end == text.size() && closeTag.starts_with(trimmed))) {
        closing.emplace(p, end);
        break;
      }
    }
    p = skipLineBreaks(text, end);
  }

  const std::size_t thinkStart = bodyStart;
  std::size_t thinkEnd = closing ? closing->first : text.size();
  // Drops the line breaks before the closing line, but never goes back past the start of the body
  // when the block is empty.
  while (const std::size_t length = lineBreakLengthBefore(text, thinkEnd)) {
    if (thinkEnd - length < thinkStart) break;
    thinkEnd -= length;
  }
  const std::string_view think = text.substr(thinkStart, thinkEnd - thinkStart);
  // A service may send the same reasoning in its field and in the text; an exact repeat is not
  // added twice.
  if (reasoning && !think.empty() && think != *reasoning) {
    if (!reasoning->empty()) *reasoning += "\n\n";
    *reasoning += think;
  }

  // Without a closing line the whole body is reasoning and the answer is empty, in a finished
  // reply too.
  if (!closing) return {};
  return text.substr(skipLineBreaks(text, closing->second));
}

} // namespace

// After "```cpp" the open fence is a backtick run of 3. A line of "````" closes it, as 4 >= 3 and
// nothing follows, but "~~~" or "``` x" does not. The closing line returns true even though the
// fence is already reset.
bool MarkdownFence::contains(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && line[p] == ' ') ++p;
  if (p < line.size() && (line[p] == '`' || line[p] == '~')) {
    const char c = line[p];
    std::size_t run = 0;
    while (p + run < line.size() && line[p + run] == c) ++run;
    if (run >= 3) {
      if (!open) {
        open.emplace(c, run);
      } else if (open->first == c && run >= open->second &&
                 !hasNonWhiteSpace(line.substr(p + run))) {
        open.reset();
      }
      return true;
    }
  }
  return open.has_value();
}

TranscriptContent transcriptContent(const Message& message) {
  if (message.role != Role::assistant) {
    return {message.info.reasoning.value_or(std::string()), message.text};
  }
  TranscriptContent content;
  content.reasoning = serviceReasoning(message.info);
  // The service's reasoning has to be set before this call, because the think block is compared
  // with it and joined after it.
  content.answer = std::string(answerAfterThinkBlock(
      message.text, message.state == RunState::streaming, &content.reasoning));
  return content;
}

std::string transcriptReasoning(const Message& message) {
  if (message.role != Role::assistant) return message.info.reasoning.value_or(std::string());
  std::string reasoning = serviceReasoning(message.info);
  answerAfterThinkBlock(message.text, message.state == RunState::streaming, &reasoning);
  return reasoning;
}

// The view points into the message's text and must not outlive it or a change to it.
std::string_view transcriptAnswer(const Message& message) {
  if (message.role != Role::assistant) return message.text;
  return answerAfterThinkBlock(message.text, message.state == RunState::streaming, nullptr);
}

} // namespace quorl
