#include "Quorl/Transcript/ReasoningText.hpp"

#include <algorithm>
#include <cctype>

namespace quorl {

namespace {

bool blankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool onlyOf(std::string_view line, std::string_view characters) {
  return !line.empty() && line.find_first_not_of(characters) == std::string_view::npos;
}

// Whether `line` (its indentation gone) would open or shape a block, so its first character
// must be read as text.
bool opensBlock(std::string_view line) {
  if (line.empty()) return false;
  const char first = line.front();
  const auto spaceAt = [&](std::size_t at) {
    return at >= line.size() || line[at] == ' ' || line[at] == '\t';
  };
  switch (first) {
  case '#': // headings
  case '>': // quotes
  case '|': // table rows
    return true;
  case '-':
  case '+':
  case '*': // list items, rules, setext underlines, table delimiter rows
    return spaceAt(1) || onlyOf(line, "-*_ \t") || onlyOf(line, "-:| \t");
  case '_':
    return onlyOf(line, "_ \t");
  case '=':
    return onlyOf(line, "= \t");
  case ':':
    return onlyOf(line, "-:| \t");
  case '`':
    return line.starts_with("```");
  case '~':
    return line.starts_with("~~~");
  case '$':
    return line.starts_with("$$");
  case '<': // HTML blocks
    return line.size() > 1 && (std::isalpha(static_cast<unsigned char>(line[1])) ||
                               line[1] == '/' || line[1] == '!' || line[1] == '?');
  case '[': { // link reference and footnote definitions
    const std::size_t close = line.find(']');
    return close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == ':';
  }
  default:
    return false;
  }
}

// The length of an ordered list marker's digits ("12." or "3)" followed by a space), or 0.
std::size_t orderedMarker(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && digits < 10 &&
         std::isdigit(static_cast<unsigned char>(line[digits])))
    ++digits;
  if (digits == 0 || digits > 9 || digits >= line.size()) return 0;
  if (line[digits] != '.' && line[digits] != ')') return 0;
  const std::size_t after = digits + 1;
  return after >= line.size() || line[after] == ' ' || line[after] == '\t' ? digits : 0;
}

} // namespace

std::string reasoningMarkdown(std::string_view text) {
  static constexpr std::string_view nbsp = "\u00A0";
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  std::size_t at = 0;
  bool previousText = false;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool blank = blankLine(line);
    if (at > 0) {
      // Inside a paragraph a line break is kept as a hard one; around a blank line it parts
      // paragraphs as written.
      out += previousText && !blank ? "  \n" : "\n";
    }
    if (!blank) {
      std::size_t indent = 0;
      for (; indent < line.size() && (line[indent] == ' ' || line[indent] == '\t'); ++indent) {
        for (int n = line[indent] == '\t' ? 4 : 1; n > 0; --n) out += nbsp;
      }
      std::string_view rest = line.substr(indent);
      if (opensBlock(rest)) {
        out += '\\';
      } else if (const std::size_t digits = orderedMarker(rest)) {
        out.append(rest.substr(0, digits));
        out += '\\';
        rest.remove_prefix(digits);
      }
      out.append(rest);
    }
    previousText = !blank;
    if (end >= text.size()) break;
    at = end + 1;
  }
  return out;
}

} // namespace quorl
