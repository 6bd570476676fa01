#include "QuorlCore/Rendering/Formula.hpp"

#include "QuorlCore/Platform/Regex.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"
#include "QuorlCore/Rendering/StyledText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <unicode/uchar.h>

namespace quorl {

namespace {

// The placeholder of formula `index`: private-use characters around its decimal number, which the
// Markdown parser passes through as plain text.
constexpr std::string_view tokenOpen = "\uE000";
constexpr std::string_view tokenClose = "\uE001";

std::string token(std::size_t index) {
  std::string result(tokenOpen);
  result += std::to_string(index);
  result += tokenClose;
  return result;
}

const std::array<std::string_view, 17> environments = {
    "equation", "align",    "aligned", "gather", "gathered", "multline",
    "split",    "eqnarray", "cases",   "matrix", "pmatrix",  "bmatrix",
    "vmatrix",  "Bmatrix",  "Vmatrix", "array",  "alignat"};

constexpr std::size_t shortLimit = 2000;
constexpr std::size_t longLimit = 6000;
constexpr std::size_t nameLimit = 24;

// The Markdown source as user-perceived characters, with the searches formulas need. Every index
// is a character index.
class FormulaScanner {
 public:
  struct Match {
    enum class Kind { verbatim, formula };
    Kind kind;
    std::size_t end;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
    bool display = false;
  };

  explicit FormulaScanner(std::string_view text)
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
constexpr std::size_t rememberedTargets = 8;

FormulaScanner::Walks* FormulaScanner::walksFor(std::string_view target, bool paragraph) {
  auto found = walks_.find(std::pair{std::string(target), paragraph});
  if (found != walks_.end()) return &found->second;
  if (walks_.size() >= rememberedTargets || count_ > INT32_MAX - 2) return nullptr;
  Walks& walks = walks_[std::pair{std::string(target), paragraph}];
  walks.assign(count_ + 1, unknown);
  return &walks;
}

std::optional<std::size_t> FormulaScanner::closing(std::string_view target, std::size_t start,
                                                   bool paragraph, std::size_t limit) {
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

std::size_t FormulaScanner::codeSpanEnd(std::size_t length, std::size_t start) {
  const std::string closer(length, '`');
  std::size_t s = start;
  while (auto q = closing(closer, s, true, longLimit)) {
    if (!is(*q - 1, '`') && !is(*q + length, '`')) return *q + length;
    s = *q + 1;
  }
  return start;
}

std::size_t FormulaScanner::fenceEnd(char marker, std::size_t length, std::size_t start) {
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

std::optional<std::size_t> FormulaScanner::endOfBlankLine(std::size_t start) const {
  std::size_t p = start;
  while (p < count_ && isWhite(p) && !isLineBreak(p)) ++p;
  if (p >= count_) return count_;
  if (isLineBreak(p)) return p + 1;
  return std::nullopt;
}

std::optional<FormulaScanner::Match> FormulaScanner::match(std::size_t i, bool lineStart) {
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
      auto q = closing("$$", i + 2, false, longLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + 2, i + 2, *q, true};
    }
    if (i + 1 >= n || isWhite(i + 1)) return std::nullopt;
    if (i > 0 && isLetterOrNumber(i - 1)) return std::nullopt;
    auto q = closing("$", i + 1, true, shortLimit);
    if (!q || *q <= i + 1 || isWhite(*q - 1)) return std::nullopt;
    if (*q + 1 < n && isNumber(*q + 1)) return std::nullopt;
    return Match{Kind::formula, *q + 1, i + 1, *q, false};
  }
  if (is(i, '\\') && i + 1 < n) {
    if (is(i + 1, '(')) {
      auto q = closing("\\)", i + 2, true, longLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + 2, i + 2, *q, false};
    }
    if (is(i + 1, '[')) {
      auto q = closing("\\]", i + 2, false, longLimit);
      if (!q) return std::nullopt;
      if (*q + 2 < n && (is(*q + 2, '(') || is(*q + 2, '['))) {
        return Match{Kind::verbatim, *q + 2};
      }
      return Match{Kind::formula, *q + 2, i + 2, *q, true};
    }
    if (is(i + 1, '$') || is(i + 1, '\\') || is(i + 1, '`')) return Match{Kind::verbatim, i + 2};
    if (is(i + 1, 'b') && lineStart && startsWith(i, "\\begin{")) {
      std::size_t j = i;
      const std::size_t last = std::min(i + nameLimit, n);
      while (j < last && !is(j, '}')) ++j;
      if (j >= n) reachedEnd_ = true;
      if (j >= last || j < i + 7) return std::nullopt;
      const std::string name(characters(i + 7, j));
      std::string bare = name;
      std::erase(bare, '*');
      if (std::find(environments.begin(), environments.end(), bare) == environments.end()) {
        return std::nullopt;
      }
      // The name is ASCII here, so the closer is as many characters as bytes.
      const std::string closer = "\\end{" + name + "}";
      auto q = closing(closer, j, false, longLimit);
      if (!q) return std::nullopt;
      return Match{Kind::formula, *q + closer.size(), i, *q + closer.size(), true};
    }
  }
  return std::nullopt;
}

} // namespace

namespace Math {

bool withinFormulaLimit(std::string_view content) {
  // Every character takes at least one byte.
  if (content.size() < longLimit) return true;
  std::size_t count = 0;
  forEachGrapheme(content, [&](std::size_t, std::size_t) { return ++count < longLimit; });
  return count < longLimit;
}

bool mayHoldFormulas(std::string_view markdown) {
  if (markdown.find('$') != std::string_view::npos) return true;
  // One search for the backslashes, which are rare, rather than one per opener.
  for (std::size_t at = markdown.find('\\'); at != std::string_view::npos;
       at = markdown.find('\\', at + 1)) {
    const std::string_view rest = markdown.substr(at + 1);
    if (rest.starts_with('(') || rest.starts_with('[') || rest.starts_with("begin{")) return true;
  }
  return false;
}

bool mayHoldPlaceholders(std::string_view markdown) {
  if (markdown.find(tokenOpen) != std::string_view::npos) return true;
  // A numeric character reference the parser decodes to the token's first character.
  for (std::size_t at = markdown.find("&#"); at != std::string_view::npos;
       at = markdown.find("&#", at + 2)) {
    // Leading zeros make a reference as long as anyone cares to write it.
    const std::size_t digits = markdown.find_first_not_of("0123456789abcdefABCDEFxX", at + 2);
    if (digits == std::string_view::npos || markdown[digits] != ';') continue;
    if (decodeCharacterReference(markdown.substr(at + 1, digits - at - 1)) == tokenOpen)
      return true;
  }
  return false;
}

namespace {

Lifted scanned(std::string_view markdown, std::size_t firstToken) {
  FormulaScanner scanner(markdown);
  Lifted lifted;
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
    using Kind = FormulaScanner::Match::Kind;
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
    const std::string placeholder = token(firstToken + lifted.formulas.size());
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

} // namespace

Lifted lift(std::string_view markdown, std::size_t firstToken) {
  if (!mayHoldFormulas(markdown)) return Lifted{std::string(markdown), {}};
  return scanned(markdown, firstToken);
}

bool leavesOpen(std::string_view markdown) {
  return scanned(markdown, 0).open;
}

namespace {

// Calls `visit(begin, end, index)` for each token of `plain` that stands for one of `formulas`
// (numbered from `firstToken`), in order, with the formula's index in `formulas`.
template <class Visit>
void forEachToken(const std::string& plain, const std::vector<Formula>& formulas,
                  std::size_t firstToken, Visit visit) {
  static const Regex tokens("\uE000([0-9]+)\uE001");
  tokens.forEachMatch(plain, [&](const Regex::Match& match) {
    const std::string_view digits = match.group(plain, 1);
    std::size_t index = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error == std::errc() && end == digits.data() + digits.size() && index >= firstToken &&
        index - firstToken < formulas.size()) {
      visit(match.begin(), match.end(), index - firstToken);
    }
    return true;
  });
}

// A link destination that a formula was lifted out of gets the formula's source back: the link
// must lead where its text said.
void restoreLinks(StyledText& text, const std::vector<Formula>& formulas, std::size_t firstToken) {
  const auto holdsToken = [](const TextAttributes& attributes) {
    return attributes.link && attributes.link->find(tokenOpen) != std::string::npos;
  };
  if (std::none_of(text.runs().begin(), text.runs().end(),
                   [&](const StyledText::Run& run) { return holdsToken(run.attributes); })) {
    return;
  }
  text.updateAttributes(0, text.size(), [&](TextAttributes& attributes) {
    if (!holdsToken(attributes)) return;
    const std::string& link = *attributes.link;
    std::string restored;
    std::size_t copied = 0;
    forEachToken(link, formulas, firstToken,
                 [&](std::size_t begin, std::size_t end, std::size_t index) {
                   restored.append(link, copied, begin - copied);
                   restored += formulas[index].source;
                   copied = end;
                 });
    restored.append(link, copied);
    attributes.link = std::move(restored);
  });
}

} // namespace

void restore(StyledText& text, const std::vector<Formula>& formulas, std::size_t firstToken) {
  if (formulas.empty()) return;
  restoreLinks(text, formulas, firstToken);
  if (text.text().find(tokenOpen) == std::string::npos) return;
  // Each token is replaced where it stands, in one pass. A token text inside a restored source
  // stays text: restoring never re-reads what it inserted.
  const std::string& plain = text.text();
  StyledText result;
  std::size_t copied = 0;
  forEachToken(plain, formulas, firstToken,
               [&](std::size_t begin, std::size_t end, std::size_t index) {
                 TextAttributes attributes = text.runAt(begin).attributes;
                 attributes.formula = std::make_shared<const Formula>(formulas[index]);
                 result.append(text.slice(copied, begin));
                 result.append(formulas[index].source, attributes);
                 copied = end;
               });
  if (copied == 0) return;
  result.append(text.slice(copied, plain.size()));
  text = std::move(result);
}

namespace {

// One rewrite: every match of the pattern, left to right, becomes the expanded template.
struct Rule {
  Regex pattern;
  std::string_view replacement;
  // Every match ends at a "}" and the pattern looks neither ahead nor behind, so text after the
  // last "}" cannot take part; leaving it out keeps a run of unclosed openers ("\tag{\tag{…")
  // from being rescanned to the end once per opener.
  bool closesWithBrace = false;

  void apply(std::string& text) const {
    std::string_view scanned = text;
    if (closesWithBrace) {
      const std::size_t last = text.rfind('}');
      if (last == std::string::npos) return;
      scanned = scanned.substr(0, last + 1);
    }
    std::string rewritten = pattern.replaceAll(scanned, replacement);
    rewritten.append(text, scanned.size());
    text = std::move(rewritten);
  }
};

std::vector<Rule> synonyms() {
  // Patterns and templates as the regular-expression engine reads them: R"(\\)" is one
  // backslash in the pattern, and a backslash in a template takes the next character literally.
  const std::pair<const char*, const char*> open[] = {
      {R"(\\(begin|end)\{(align|alignat|flalign)\*?\}(\{\d+\})?)", R"(\\$1{aligned})"},
      {R"(\\(begin|end)\{(equation|multline|displaymath)\*?\})", ""},
      {R"(\\(begin|end)\{(gather|gathered)\*?\})", R"(\\$1{gather})"},
      {R"(\\(begin|end)\{eqnarray\*\})", R"(\\$1{eqnarray})"},
      {R"(\\(begin|end)\{dcases\*?\})", R"(\\$1{cases})"},
      {R"(\\begin\{array\}(\{[^}]*\})?)", R"(\\begin{matrix})"},
      {R"(\\end\{array\})", R"(\\end{matrix})"},
      {R"(\\(dots[co]?|ldotp)(?![A-Za-z]))", R"(\\ldots)"},
      {R"(\\dots[bmi](?![A-Za-z]))", R"(\\cdots)"},
      {R"(\\[lr]vert(?![A-Za-z]))", R"(\\vert)"},
      {R"(\\[lr]Vert(?![A-Za-z]))", R"(\\Vert)"},
      {R"(\\lbrack(?![A-Za-z]))", "["},
      {R"(\\rbrack(?![A-Za-z]))", "]"},
      {R"(\\bmod(?![A-Za-z]))", R"(\\mod)"},
      {R"(\\middle(?![A-Za-z]))", ""},
      {R"(\\tag\*?\{([^}]*)\})", R"(\\qquad ($1))"},
      {R"(\\(nonumber|notag)(?![A-Za-z]))", ""},
      {R"(\\label\{[^}]*\})", ""},
      {R"(\\:)", R"(\\;)"},
      {R"(\\(thinspace)(?![A-Za-z]))", R"(\\,)"},
      {R"(\\(medspace|thickspace)(?![A-Za-z]))", R"(\\;)"},
      {R"(\\enspace(?![A-Za-z]))", R"(\\ )"},
      {R"(\\negthinspace(?![A-Za-z]))", R"(\\!)"},
      {R"(\\(hspace|mspace)\*?\{[^}]*\})", R"(\\quad )"},
      {R"(\\(mkern|kern)-?[\d.]+(mu|em|pt|ex))", R"(\\,)"},
      {R"(\\(tiny|scriptsize|footnotesize|small|normalsize|large|Large|LARGE|huge|Huge)(?![A-Za-z]))",
       ""},
      {R"(\\mathscr(?![A-Za-z]))", R"(\\mathcal)"},
      {R"(\\pmb(?![A-Za-z]))", R"(\\boldsymbol)"},
      {R"(\\[dt]binom(?![A-Za-z]))", R"(\\binom)"},
      {R"(\\math(rel|bin|ord|open|close|punct)(?![A-Za-z]))", ""},
      {R"(\\arg(max|min)(?![A-Za-z]))", R"(\\operatorname*{arg\\,$1})"},
      {R"(\\not\s*=)", "\u2260"},
      {R"(\\therefore(?![A-Za-z]))", "\u2234"},
      {R"(\\because(?![A-Za-z]))", "\u2235"},
      {R"(\\lesssim(?![A-Za-z]))", "\u2272"},
      {R"(\\gtrsim(?![A-Za-z]))", "\u2273"},
      {R"(\\checkmark(?![A-Za-z]))", "\u2713"},
      {R"(\\complement(?![A-Za-z]))", "\u2201"},
      {R"(\\blacksquare(?![A-Za-z]))", "\u25A0"},
      {R"(\\coloneqq(?![A-Za-z]))", "\u2254"},
      {R"(\\triangleq(?![A-Za-z]))", "\u225C"},
      {R"(\\rightsquigarrow(?![A-Za-z]))", "\u21DD"},
  };
  std::vector<Rule> rules;
  rules.reserve(std::size(open));
  for (const auto& [pattern, replacement] : open) {
    const std::string_view text = pattern;
    // The tag, label and explicit-space rules end at a "}" reached through "[^}]*".
    const bool braced = text.ends_with(R"([^}]*\})") || text.ends_with(R"([^}]*)\})");
    rules.push_back(Rule{Regex(pattern), replacement, braced});
  }
  return rules;
}

std::vector<Rule> inlineRules() {
  std::vector<Rule> rules;
  rules.push_back(Rule{Regex(R"(\\(sum|prod|coprod|bigcup|bigcap|bigoplus|bigotimes|bigvee|)"
                             R"(bigwedge|lim|limsup|liminf|max|min|sup|inf|det|gcd|Pr))"
                             R"((?![A-Za-z])(?!\s*\\(no)?limits))"),
                       R"($0\\nolimits)"});
  rules.push_back(Rule{Regex(R"(\\frac(?![A-Za-z]))"), R"(\\tfrac)"});
  return rules;
}

// Unwraps every \boxed group in one pass: a box opens where the output so far ends with
// "\boxed{" (unwrapping an inner box can make an outer "\boxed" meet the brace), and the first box
// without a closing brace leaves itself and the rest as written. True when one box was the whole
// text.
bool unbox(std::string& text) {
  constexpr std::string_view box = "\\boxed{";
  if (text.find(box) == std::string::npos) return false;
  std::vector<std::size_t> closer(text.size(), std::string::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      open.push_back(i);
    } else if (text[i] == '}' && !open.empty()) {
      closer[open.back()] = i;
      open.pop_back();
    }
  }
  bool boxed = false;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '{') continue;
    while (std::string_view(out).ends_with(box)) {
      if (closer[i] == std::string::npos) {
        out.append(text, i + 1);
        text = std::move(out);
        return boxed;
      }
      if (out.size() == box.size() && closer[i] == text.size() - 1) boxed = true;
      out.erase(out.size() - box.size(), box.size() - 1);
    }
  }
  text = std::move(out);
  return boxed;
}

} // namespace

Translated translate(std::string_view latex, bool display) {
  static const std::vector<Rule> synonymRules = synonyms();
  static const std::vector<Rule> inlineOnly = inlineRules();
  std::string text(latex);
  for (const Rule& rule : synonymRules) rule.apply(text);
  if (!display) {
    for (const Rule& rule : inlineOnly) rule.apply(text);
  }
  text = std::string(trimmedSpace(text));
  const bool boxed = unbox(text);
  return Translated{std::move(text), boxed};
}

} // namespace Math

} // namespace quorl
