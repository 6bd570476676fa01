#pragma once

// The formula scan as it read every character boundary of the text up front: a slow, plain
// reading that Math::lift must agree with exactly, lifted text, formulas and `open` alike.

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/Formula.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

inline std::string referenceToken(std::size_t index) {
  return "\uE000" + std::to_string(index) + "\uE001";
}

inline const std::array<std::string_view, 17> referenceEnvironments = {
    "equation", "align",    "aligned", "gather", "gathered", "multline",
    "split",    "eqnarray", "cases",   "matrix", "pmatrix",  "bmatrix",
    "vmatrix",  "Bmatrix",  "Vmatrix", "array",  "alignat"};

constexpr std::size_t referenceShortLimit = 2000;
constexpr std::size_t referenceLongLimit = 6000;
constexpr std::size_t referenceNameLimit = 24;

// The Markdown source as user-perceived characters, with the searches formulas need. Every index
// is a character index.
class ReferenceScanner {
 public:
  struct Match {
    enum class Kind { verbatim, formula };
    Kind kind;
    std::size_t end;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
    bool display = false;
  };

  explicit ReferenceScanner(std::string_view text)
      : text_(text), bounds_(graphemeBoundaries(text)), count_(bounds_.size() - 1) {}

  std::size_t size() const { return count_; }
  std::string_view character(std::size_t i) const {
    return text_.substr(bounds_[i], bounds_[i + 1] - bounds_[i]);
  }
  std::string_view characters(std::size_t from, std::size_t to) const {
    return text_.substr(bounds_[from], bounds_[to] - bounds_[from]);
  }
  bool is(std::size_t i, char c) const {
    return i < count_ && bounds_[i + 1] - bounds_[i] == 1 && text_[bounds_[i]] == c;
  }
  bool startsWith(std::size_t i, std::string_view target) const {
    for (std::size_t k = 0; k < target.size(); ++k) {
      if (!is(i + k, target[k])) return false;
    }
    return true;
  }
  char32_t scalar(std::size_t i) const {
    std::size_t at = bounds_[i];
    return decodeCodePoint(text_, at);
  }
  bool isLineBreak(std::size_t i) const { return lineBreakLength(text_, bounds_[i]) > 0; }
  bool isWhite(std::size_t i) const { return isWhiteSpaceCharacter(character(i)); }
  // A letter is alphabetic and a number has any numeric type, judged by the first code point.
  bool isNumber(std::size_t i) const {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar(i)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
  bool isLetterOrNumber(std::size_t i) const {
    return u_isUAlphabetic(static_cast<UChar32>(scalar(i))) || isNumber(i);
  }

  std::optional<Match> match(std::size_t i, bool lineStart);
  std::optional<std::size_t> endOfBlankLine(std::size_t start) const;
  // Whether a search for a closer ran into the end of the text (Math::Lifted::open).
  bool reachedEnd() const { return reachedEnd_; }

 private:
  std::optional<std::size_t> closing(std::string_view target, std::size_t start, bool paragraph,
                                     std::size_t limit);
  std::size_t codeSpanEnd(std::size_t length, std::size_t start);
  std::size_t fenceEnd(char marker, std::size_t length, std::size_t start);
  // Whether a line break at `p` is followed, past spaces and tabs, by the end or another break.
  bool endsParagraph(std::size_t p) const {
    std::size_t q = p + 1;
    while (q < count_ && (is(q, ' ') || is(q, '\t'))) ++q;
    return q >= count_ || isLineBreak(q);
  }

  // Where the walk toward a closing delimiter from each position is known to lead: a later
  // position it passes without meeting the target or a stop, or `noClosing`. Walks from nearby
  // openers merge, so each position is walked once however many unclosed openers precede it.
  static constexpr std::int32_t unknown = -1;
  static constexpr std::int32_t noClosing = -2;
  using Walks = std::vector<std::int32_t>;
  Walks* walksFor(std::string_view target, bool paragraph);

  std::string_view text_;
  std::vector<std::size_t> bounds_;
  std::size_t count_;
  std::map<std::pair<std::string, bool>, Walks, std::less<>> walks_;
  std::vector<std::size_t> visited_;
  bool reachedEnd_ = false;
};

// Remembered walks for a few targets; past them (many distinct code-span lengths or environment
// names) each walk stays within its own bounded look-ahead.
inline constexpr std::size_t rememberedTargets = 8;

inline ReferenceScanner::Walks* ReferenceScanner::walksFor(std::string_view target,
                                                           bool paragraph) {
  auto found = walks_.find(std::pair{std::string(target), paragraph});
  if (found != walks_.end()) return &found->second;
  if (walks_.size() >= rememberedTargets || count_ > INT32_MAX - 2) return nullptr;
  Walks& walks = walks_[std::pair{std::string(target), paragraph}];
  walks.assign(count_ + 1, unknown);
  return &walks;
}

inline std::optional<std::size_t> ReferenceScanner::closing(std::string_view target,
                                                            std::size_t start, bool paragraph,
                                                            std::size_t limit) {
  Walks* walks = walksFor(target, paragraph);
  visited_.clear();
  std::size_t p = start;
  std::optional<std::size_t> found;
  bool ended = false; // a stop or the end: no walk through the visited positions closes
  while (true) {
    if (p >= count_) {
      ended = reachedEnd_ = true;
      break;
    }
    if (p - start >= limit) break;
    if (walks) {
      const std::int32_t known = (*walks)[p];
      if (known == noClosing) {
        ended = true;
        break;
      }
      if (known > static_cast<std::int32_t>(p)) {
        visited_.push_back(p);
        p = static_cast<std::size_t>(known);
        continue;
      }
    }
    if (startsWith(p, target)) {
      found = p;
      break;
    }
    visited_.push_back(p);
    // A backslash before a line break is a hard break, not an escape: the break may still end
    // the paragraph.
    if (is(p, '\\') && !isLineBreak(p + 1)) {
      p += 2;
      continue;
    }
    if (paragraph && isLineBreak(p) && endsParagraph(p)) {
      ended = true;
      break;
    }
    ++p;
  }
  if (walks) {
    const std::int32_t reach = ended ? noClosing : static_cast<std::int32_t>(std::min(p, count_));
    for (std::size_t v : visited_) (*walks)[v] = reach;
  }
  return found;
}

inline std::size_t ReferenceScanner::codeSpanEnd(std::size_t length, std::size_t start) {
  const std::string closer(length, '`');
  std::size_t s = start;
  while (auto q = closing(closer, s, true, referenceLongLimit)) {
    if (!is(*q - 1, '`') && !is(*q + length, '`')) return *q + length;
    s = *q + 1;
  }
  return start;
}

inline std::size_t ReferenceScanner::fenceEnd(char marker, std::size_t length, std::size_t start) {
  std::size_t p = start;
  while (true) {
    while (p < count_ && !isLineBreak(p)) ++p;
    if (p >= count_) {
      reachedEnd_ = true;
      return count_;
    }
    ++p;
    while (is(p, ' ')) ++p;
    std::size_t run = 0;
    while (is(p + run, marker)) ++run;
    if (run >= length) {
      if (endOfBlankLine(p + run)) return p + run;
    }
    p += run;
  }
}

inline std::optional<std::size_t> ReferenceScanner::endOfBlankLine(std::size_t start) const {
  std::size_t p = start;
  while (p < count_ && isWhite(p) && !isLineBreak(p)) ++p;
  if (p >= count_) return count_;
  if (isLineBreak(p)) return p + 1;
  return std::nullopt;
}

inline std::optional<ReferenceScanner::Match> ReferenceScanner::match(std::size_t i,
                                                                      bool lineStart) {
  using Kind = Match::Kind;
  const std::size_t n = count_;
  if (is(i, '`') || (lineStart && is(i, '~'))) {
    const char c = text_[bounds_[i]];
    std::size_t r = 0;
    while (is(i + r, c)) ++r;
    if (lineStart && r >= 3) return Match{Kind::verbatim, fenceEnd(c, r, i + r)};
    if (c == '`') return Match{Kind::verbatim, codeSpanEnd(r, i + r)};
    return std::nullopt;
  }
  if (is(i, '$')) {
    if (startsWith(i, "$$")) {
      auto q = closing("$$", i + 2, false, referenceLongLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + 2, i + 2, *q, true};
    }
    if (i + 1 >= n || isWhite(i + 1)) return std::nullopt;
    if (i > 0 && isLetterOrNumber(i - 1)) return std::nullopt;
    auto q = closing("$", i + 1, true, referenceShortLimit);
    if (!q || *q <= i + 1 || isWhite(*q - 1)) return std::nullopt;
    if (*q + 1 < n && isNumber(*q + 1)) return std::nullopt;
    return Match{Kind::formula, *q + 1, i + 1, *q, false};
  }
  if (is(i, '\\') && i + 1 < n) {
    if (is(i + 1, '(')) {
      auto q = closing("\\)", i + 2, true, referenceLongLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + 2, i + 2, *q, false};
    }
    if (is(i + 1, '[')) {
      auto q = closing("\\]", i + 2, false, referenceLongLimit);
      if (!q) return std::nullopt;
      if (*q + 2 < n && (is(*q + 2, '(') || is(*q + 2, '['))) {
        return Match{Kind::verbatim, *q + 2};
      }
      return Match{Kind::formula, *q + 2, i + 2, *q, true};
    }
    if (is(i + 1, '$') || is(i + 1, '\\') || is(i + 1, '`')) return Match{Kind::verbatim, i + 2};
    if (is(i + 1, 'b') && lineStart && startsWith(i, "\\begin{")) {
      std::size_t j = i;
      const std::size_t last = std::min(i + referenceNameLimit, n);
      while (j < last && !is(j, '}')) ++j;
      if (j >= n) reachedEnd_ = true;
      if (j >= last || j < i + 7) return std::nullopt;
      const std::string name(characters(i + 7, j));
      std::string bare = name;
      std::erase(bare, '*');
      if (std::find(referenceEnvironments.begin(), referenceEnvironments.end(), bare) ==
          referenceEnvironments.end()) {
        return std::nullopt;
      }
      // The name is ASCII here, so the closer is as many characters as bytes.
      const std::string closer = "\\end{" + name + "}";
      auto q = closing(closer, j, false, referenceLongLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + closer.size(), i, *q + closer.size(), true};
    }
  }
  return std::nullopt;
}

inline Math::Lifted referenceLift(std::string_view markdown, std::size_t firstToken = 0) {
  ReferenceScanner scanner(markdown);
  Math::Lifted lifted;
  std::string& out = lifted.text;
  out.reserve(markdown.size());
  // The white space that opens the current line, while nothing else has come on it.
  std::optional<std::string> indent = std::string();
  auto trimmed = [&](std::size_t from, std::size_t to) {
    while (from < to && scanner.isWhite(from)) ++from;
    while (to > from && scanner.isWhite(to - 1)) --to;
    return std::string(scanner.characters(from, to));
  };

  std::size_t i = 0;
  while (i < scanner.size()) {
    auto found = scanner.match(i, indent.has_value());
    if (!found) {
      std::string_view c = scanner.character(i);
      out += c;
      if (scanner.isLineBreak(i)) {
        indent = std::string();
      } else if (indent && scanner.isWhite(i)) {
        *indent += c;
      } else {
        indent.reset();
      }
      ++i;
      continue;
    }
    using Kind = ReferenceScanner::Match::Kind;
    if (found->kind == Kind::verbatim) {
      out += scanner.characters(i, found->end);
      indent.reset();
      i = found->end;
      continue;
    }
    Formula formula{std::string(scanner.characters(i, found->end)),
                    trimmed(found->contentBegin, found->contentEnd), found->display};
    if (formula.latex.empty()) {
      out += formula.source;
      indent.reset();
      i = found->end;
      continue;
    }
    const std::string placeholder = referenceToken(firstToken + lifted.formulas.size());
    lifted.formulas.push_back(std::move(formula));
    if (found->display && indent) {
      if (auto next = scanner.endOfBlankLine(found->end)) {
        // Alone on its line: a paragraph of its own at the same indentation.
        out.resize(out.size() - indent->size());
        out += '\n';
        out += *indent;
        out += placeholder;
        out += "\n\n";
        indent = std::string();
        i = *next;
        continue;
      }
    }
    out += placeholder;
    indent.reset();
    i = found->end;
  }
  lifted.open = scanner.reachedEnd();
  return lifted;
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
