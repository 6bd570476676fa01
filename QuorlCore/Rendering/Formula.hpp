#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class StyledText;

// A LaTeX formula found in Markdown: its source as written (delimiters included), the trimmed
// LaTeX between the delimiters, and whether it is set in display style.
struct Formula {
  std::string source;
  std::string latex;
  bool display = false;

  bool operator==(const Formula&) const = default;
};

// Formulas are set aside before Markdown parsing, so that the parser never reads LaTeX as
// emphasis or escapes, and put back into the parsed text afterwards.
namespace Math {

struct Lifted {
  // The source with each formula replaced by a placeholder token the parser passes through.
  std::string text;
  // Formula i stands behind the token numbered firstToken + i.
  std::vector<Formula> formulas;
  // Some search for a closing delimiter or fence ran into the end of the source: text appended
  // to it could close that opener and change what was lifted.
  bool open = false;
};

// Finds the formulas of a Markdown source: $…$, $$…$$, \(…\), \[…\] and a fixed set of
// environments begun at a line start; dollars in code spans, fenced code and escapes are text.
// A display formula alone on its line becomes a paragraph of its own. Tokens are numbered from
// `firstToken`, so a part of a longer text numbers them as the whole text would.
Lifted lift(std::string_view markdown, std::size_t firstToken = 0);
// False when `markdown` holds nothing `lift` would set aside: a cheap test that spares its copy.
bool mayHoldFormulas(std::string_view markdown);
// Whether the scan `lift` makes leaves an opener unclosed at the end of `markdown` (Lifted::open),
// scanning even a text without formulas: an unclosed fence hides the formulas after it.
bool leavesOpen(std::string_view markdown);
// Whether `markdown` may hold a placeholder token as written, or as a character reference,
// rather than lifted: `restore` would read it as a formula of the document.
bool mayHoldPlaceholders(std::string_view markdown);

// Whether `content` is short enough to be set as a formula: fewer characters than `lift` reads
// between the delimiters of a display formula. Text that would make a longer formula stays text,
// so no formula costs the typesetter (and `translate`) more than a lifted one may.
bool withinFormulaLimit(std::string_view content);

// The formulas of one document, held once: each run that marks a formula points into them.
using SharedFormulas = std::shared_ptr<const std::vector<Formula>>;

// Replaces each token in a parsed block's text by its formula's source, carrying the token's
// attributes and marking the source with the formula. `formulas` is the list `lift` returned for
// the whole document, numbered from `firstToken`.
void restore(StyledText& text, const SharedFormulas& formulas, std::size_t firstToken = 0);
// The same for a list not yet shared, which is copied once for the call.
void restore(StyledText& text, const std::vector<Formula>& formulas, std::size_t firstToken = 0);

struct Translated {
  std::string latex;
  // The whole formula was one \boxed group, unwrapped here; the caller draws the frame.
  bool boxed = false;
};

// Rewrites a formula's LaTeX for the typesetter: environments onto the ones it knows, spacing,
// sizing, numbering and labels replaced or dropped, a few symbol commands as their characters,
// and for inline formulas limits beside big operators and text-size fractions.
Translated translate(std::string_view latex, bool display);

} // namespace Math

} // namespace quorl
