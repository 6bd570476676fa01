#include "QuorlCore/Rendering/MarkdownGuards.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <md4c.h>

namespace quorl::markdownguard {

namespace {

// A table has one cell per column in every row, and the parser pads short rows, so a wide
// delimiter row over many short rows makes cells without text to pay for them: "|x" rows under
// 256 columns turn 100 KB into millions of cells. A table may have this many cells for free, and
// beyond that two per byte of its lines.
constexpr std::size_t kFreeTableCells = 4096;
constexpr std::size_t kTableCellsPerByte = 2;

// The parser costs the square of a paragraph that is full of links: every bracket pair is looked
// up as a link by walking the paragraph's lines from its first (and copying the label when it
// spans lines), and every permissive URL scans the marks after it up to the next resolved one.
// Every paragraph lies within a stretch of consecutive non-blank lines, so the work is reckoned
// per stretch, from above. A stretch may cost this much for free, and beyond that this many steps
// per byte of its lines: only texts built to hurt, or a few thousand links in one stretch of as
// many lines, go past that.
constexpr std::size_t kFreeLinkWork = std::size_t{1} << 20;
constexpr std::size_t kLinkWorkPerByte = 64;

bool isASCIIPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// How a line begins, as far as telling paragraphs apart goes.
enum class LineStart : std::uint8_t {
  blank,
  alone,   // a heading or a code fence: part of no paragraph, and the next line starts afresh
  opening, // a list item with text: no paragraph carries on over it
  other,
};

LineStart lineStart(std::string_view line) {
  std::size_t first = 0;
  while (first < line.size() && line[first] == ' ') ++first;
  if (first == line.size()) return LineStart::blank;
  if (line[first] == '\t') {
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    return first == line.size() ? LineStart::blank : LineStart::other;
  }
  // Deeper indentation may continue a paragraph whatever follows.
  if (first > 3) return LineStart::other;
  const std::string_view rest = line.substr(first);
  const auto run = [&](char c) {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] == c) ++n;
    return n;
  };
  const auto markerWithText = [&](std::size_t end) {
    if (end >= rest.size() || (rest[end] != ' ' && rest[end] != '\t')) return false;
    while (end < rest.size() && (rest[end] == ' ' || rest[end] == '\t')) ++end;
    return end < rest.size();
  };
  switch (rest[0]) {
  case '#': {
    const std::size_t level = run('#');
    return level <= 6 && (level == rest.size() || rest[level] == ' ' || rest[level] == '\t')
               ? LineStart::alone
               : LineStart::other;
  }
  case '`': {
    const std::size_t length = run('`');
    return length >= 3 && rest.find('`', length) == std::string_view::npos ? LineStart::alone
                                                                           : LineStart::other;
  }
  case '~':
    return run('~') >= 3 ? LineStart::alone : LineStart::other;
  case '-':
  case '+':
  case '*':
    return markerWithText(1) ? LineStart::opening : LineStart::other;
  case '1': // only an ordered list starting at 1 interrupts a paragraph
    return rest.size() > 1 && (rest[1] == '.' || rest[1] == ')') && markerWithText(2)
               ? LineStart::opening
               : LineStart::other;
  default:
    return LineStart::other;
  }
}

// Whether the ":" at `at` starts a permissive URL as the parser finds them: "http", "https" or
// "ftp" at the start of the line, after white space or after one of "*_~([", then "//" and more.
// A quote marker or a table cell's "|" may stand where the parser's line starts, so those count
// too.
bool isURLColon(std::string_view text, std::size_t lineBegin, std::size_t lineEnd, std::size_t at) {
  if (at + 3 >= lineEnd || text[at + 1] != '/' || text[at + 2] != '/') return false;
  for (const std::string_view scheme : {"http", "https", "ftp"}) {
    if (at - lineBegin < scheme.size() ||
        text.substr(at - scheme.size(), scheme.size()) != scheme) {
      continue;
    }
    const std::size_t begin = at - scheme.size();
    if (begin == lineBegin ||
        std::string_view(" \t\v\f*_~([>|").find(text[begin - 1]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Reckons the parser's work on the links of lines [first, end) and adds what to hide when either
// kind goes over the stretch's budget.
void examineStretch(std::string_view text, const std::vector<std::size_t>& starts,
                    std::size_t first, std::size_t end, CrowdedLinks& crowded) {
  const std::size_t bytes = (end < starts.size() ? starts[end] : text.size()) - starts[first];
  const std::size_t budget = kFreeLinkWork + kLinkWorkPerByte * bytes;
  struct Opener {
    std::size_t offset, line;
  };
  std::vector<Opener> openers;
  std::vector<std::size_t> brackets, colons;
  std::size_t pairWork = 0;
  // The marks the parser keeps for later, with and without those of brackets, and their sums
  // before each URL.
  std::size_t marks = 0, plainMarks = 0, marksBefore = 0, plainMarksBefore = 0;
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t line = i - first;
    const std::size_t lineBegin = starts[i], lineEnd = markdownLineEnd(text, starts, i);
    for (std::size_t j = lineBegin; j < lineEnd; ++j) {
      switch (text[j]) {
      case '\\': // an escaped character is neither a bracket nor a mark
        if (j + 1 < lineEnd && isASCIIPunctuation(text[j + 1])) ++j;
        break;
      case '[':
        openers.push_back({j, line});
        brackets.push_back(j);
        marks += 3;
        break;
      case ']':
        ++marks;
        if (!openers.empty()) {
          // A pair: the parser walks the lines up to here twice, and copies a label that spans
          // lines.
          const Opener opener = openers.back();
          openers.pop_back();
          if (pairWork <= budget) {
            pairWork += 2 * line + (opener.line != line ? j - opener.offset : 0);
          }
        }
        break;
      case ':':
        if (isURLColon(text, lineBegin, lineEnd, j)) {
          colons.push_back(j);
          marksBefore += marks;
          plainMarksBefore += plainMarks;
          marks += 2;
          plainMarks += 2;
        }
        break;
      case '*':
      case '_':
      case '~':
      case '&':
      case ';':
        ++marks;
        ++plainMarks;
        break;
      default:
        break;
      }
    }
  }
  const bool hideBrackets = pairWork > budget;
  // Each URL scans the marks after it; those of hidden brackets are gone. In floating point, since
  // the product passes 64 bits for a stretch of gigabytes.
  const auto scans = [&](std::size_t total, std::size_t before) {
    const long double product = static_cast<long double>(colons.size()) * total;
    return product - static_cast<long double>(before) > static_cast<long double>(budget);
  };
  if (hideBrackets) {
    crowded.brackets.insert(crowded.brackets.end(), brackets.begin(), brackets.end());
  }
  if (hideBrackets ? scans(plainMarks, plainMarksBefore) : scans(marks, marksBefore)) {
    crowded.colons.insert(crowded.colons.end(), colons.begin(), colons.end());
  }
}

// Whether the parser's work on the links of a stretch of this size surely fits the free budget: a
// pair takes two bytes and costs at most two steps per line and one per byte; a URL takes seven
// bytes and scans at most three marks per byte.
bool surelyFits(std::size_t lines, std::size_t bytes) {
  return bytes < kFreeLinkWork && bytes * (2 * lines + bytes) <= kFreeLinkWork;
}

// Adds the candidates to hide in lines [first, end), cutting them into stretches at blank lines
// and at lines that no paragraph continues over. Most stretches are shown to fit by their size,
// the rest by their counts of candidates, before any is read byte by byte.
void crowdedStretches(std::string_view text, const std::vector<std::size_t>& starts,
                      std::size_t firstLine, std::size_t endLine, CrowdedLinks& crowded) {
  std::size_t first = 0;
  bool gathering = false, afterAlone = false;
  const auto close = [&](std::size_t end) {
    if (!gathering) return;
    gathering = false;
    const std::size_t begin = starts[first];
    const std::size_t bytes = (end < starts.size() ? starts[end] : text.size()) - begin;
    const std::size_t lines = end - first;
    if (surelyFits(lines, bytes)) return;
    const std::string_view stretch = text.substr(begin, bytes);
    const std::size_t budget = kFreeLinkWork + kLinkWorkPerByte * bytes;
    const std::size_t pairs = budget / (2 * lines + bytes), urls = budget / (3 * bytes);
    if (occurrencesUpTo(stretch, "[", pairs + 1) > pairs ||
        occurrencesUpTo(stretch, "://", urls + 1) > urls) {
      examineStretch(text, starts, first, end, crowded);
    }
  };
  for (std::size_t i = firstLine; i < endLine; ++i) {
    const std::size_t begin = starts[i];
    const LineStart kind = lineStart(text.substr(begin, markdownLineEnd(text, starts, i) - begin));
    if (kind != LineStart::other || afterAlone) close(i);
    afterAlone = kind == LineStart::alone;
    if (kind != LineStart::blank && !gathering) {
      gathering = true;
      first = i;
    }
  }
  close(endLine);
}

} // namespace

std::vector<std::size_t> oversizedTables(const MarkdownLineIndex& lines) {
  std::vector<std::size_t> hidden;
  const std::string_view text = lines.text();
  if (text.find('|') == std::string_view::npos || text.find('-') == std::string_view::npos) {
    return hidden;
  }
  const std::vector<std::size_t>& starts = lines.starts();
  const auto lineEnd = [&](std::size_t i) {
    return i + 1 < starts.size() ? starts[i + 1] : text.size();
  };
  // Byte by byte: a search call per line costs more than the few bytes most lines are looked at.
  const auto blank = [&](std::size_t i) {
    for (std::size_t j = starts[i], end = lineEnd(i); j < end; ++j) {
      const char c = text[j];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
  };
  // The first blank line at or after line `i`, asked for ascending `i`: no blank line lies between
  // one question and the answer to it, so the search goes on from the last answer and reads each
  // line once.
  std::size_t blankLine = 0;
  const auto nextBlank = [&](std::size_t i) {
    blankLine = std::max(blankLine, i);
    while (blankLine < starts.size() && !blank(blankLine)) ++blankLine;
    return blankLine;
  };
  // A delimiter row holds a "|".
  lines.forEachLineWith('|', [&](std::size_t i) {
    const std::string_view line = text.substr(starts[i], lineEnd(i) - starts[i]);
    std::size_t j = 0;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t' || line[j] == '>')) ++j;
    if (j == line.size()) return;
    std::size_t cells = 0, lastDash = std::string_view::npos;
    bool dashInCell = false, delimiter = true;
    for (; j < line.size() && delimiter; ++j) {
      switch (line[j]) {
      case '-':
        dashInCell = true;
        lastDash = j;
        break;
      case '|':
        cells += dashInCell ? 1 : 0;
        dashInCell = false;
        break;
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:
        delimiter = false;
      }
    }
    cells += dashInCell ? 1 : 0;
    if (!delimiter || cells < 2) return;
    const std::size_t end = nextBlank(i + 1);
    const std::size_t rows = end - i + 1; // the header, this row and the body
    const std::size_t bytes =
        (end < starts.size() ? starts[end] : text.size()) - (i > 0 ? starts[i - 1] : starts[i]);
    const std::size_t total = cells * rows;
    if (total > kFreeTableCells && total > kTableCellsPerByte * bytes) {
      hidden.push_back(starts[i] + lastDash);
    }
  });
  return hidden;
}

bool mayCrowdLinks(std::string_view text) {
  constexpr std::size_t few = kLinkWorkPerByte / 3;
  return occurrencesUpTo(text, "[", few + 1) > few || occurrencesUpTo(text, "://", few + 1) > few;
}

CrowdedLinks crowdedLinks(std::string_view text, const std::vector<std::size_t>& starts) {
  CrowdedLinks crowded;
  std::size_t first = 0;
  // Whether line i is empty: only a terminator, or nothing at the very end. A line of more than
  // two bytes never is, which settles almost every line at once.
  const auto empty = [&](std::size_t i) {
    const std::size_t begin = starts[i];
    const std::size_t length = (i + 1 < starts.size() ? starts[i + 1] : text.size()) - begin;
    if (length > 2) return false;
    return length == 0 || (length == 1 && (text[begin] == '\n' || text[begin] == '\r')) ||
           (length == 2 && text[begin] == '\r' && text[begin + 1] == '\n');
  };
  for (std::size_t i = 0; i <= starts.size(); ++i) {
    if (i < starts.size() && !empty(i)) continue;
    if (i > first &&
        !surelyFits(i - first, (i < starts.size() ? starts[i] : text.size()) - starts[first])) {
      crowdedStretches(text, starts, first, i, crowded);
    }
    first = i + 1;
  }
  return crowded;
}

std::size_t blankLinesBefore(const MarkdownLineIndex& lines) {
  constexpr std::size_t kListItemType = MD_BLOCK_LI;
  const std::string_view text = lines.text();
  // Byte by byte from the line's start: almost every line is settled by its first byte. Lines end
  // only at "\n" or "\r", so a line is blank when spaces and tabs lead to one, or to the end.
  const std::vector<std::size_t>& starts = lines.starts();
  const auto blank = [&](std::size_t i) {
    std::size_t at = starts[i];
    while (at < text.size() && isBlankOrTab(text[at])) ++at;
    return at == text.size() || text[at] == '\n' || text[at] == '\r';
  };
  std::array<bool, 256> taken{};
  bool any = false;
  const auto avoid = [&](std::size_t from, std::size_t to) { // [from, to]
    for (std::size_t at = from; at <= to && at - from < 256; ++at) {
      taken[(kListItemType + 256 - at % 256) % 256] = true;
    }
    any = true;
  };
  if (starts.size() < 3) return 0;
  // Each line is asked once: whether it and the two after it are blank slides along.
  bool blankHere = blank(0), blankNext = blank(1);
  for (std::size_t i = 0; i + 2 < starts.size(); ++i) {
    const bool blankAfter = blank(i + 2);
    const bool opensGap = !blankHere && blankNext && blankAfter;
    blankHere = blankNext;
    blankNext = blankAfter;
    if (!opensGap) continue;
    // The last line, and the one before it: a closing fence stores nothing of its own.
    for (std::size_t k = i;; --k) {
      const std::size_t begin = lines.begin(k), end = lines.end(k);
      std::size_t content = text.find_first_not_of(" \t>-*+.)0123456789", begin);
      if (content == std::string_view::npos || content > end) content = end;
      avoid(begin, content);
      avoid(end - std::min<std::size_t>(end - begin, 1), end);
      if (k == 0 || k + 1 == i || blank(k - 1)) break;
    }
  }
  if (!any) return 0;
  std::size_t shift = 0;
  while (shift < taken.size() && taken[shift]) ++shift;
  return shift < taken.size() ? shift : 0;
}

} // namespace quorl::markdownguard
