#pragma once

// The style of one block's passage and the conversion of the block's styled Markdown runs into a
// styled passage: fonts for emphasis and code, colours, links, inline-code spacers, footnote
// labels, formula images, list markers hanging in their column, hard breaks inside list items and
// the bold lead-in line of a paragraph.
//
// Invariants kept here (`PassageStyle::attributedText`):
// - One pass over the runs; only the marker is measured, and every formula costs one lookup of
//   the formula images, which never waits.
// - Characters put in for display only (spacers, line separators) carry "QuorlPassageBreak" with
//   what a copy writes in their place; footnote numbers carry "QuorlFootnoteLabel".
// - A formula not ready (pending or failed) shows its source in the code font in `secondary`; the
//   result then says `awaitsFormulas` when one is pending, and the host converts again once the
//   images' `typeset` fires.

#include "Quorl/Passage/StyledPassage.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <optional>
#include <string>

namespace quorl {

class FormulaImages;
class PassageMetrics;
struct Preferences;

// What the rules read besides the block: the preferences (fonts, line height), the palette and
// appearance the formula images are coloured for, the toolkit's metrics and the formula images.
struct PassageEnvironment {
  const Preferences& preferences;
  const Palette& palette;
  bool dark = false;
  const PassageMetrics& metrics;
  FormulaImages* formulas = nullptr;
};

struct PassageStyle {
  PassageFont font;
  // None: the palette's ink.
  std::optional<PassageColor> color;
  double lineSpacing = 0;
  // Applied by the callers outside the text; never read by the conversion.
  double indent = 0;
  double hang = 0;
  std::string marker;
  bool leadIn = false;

  PassageStyle() = default;
  // The style of one block at `scale` (the reading size over 13).
  PassageStyle(const MarkdownDocument::Block& block, double scale,
               const PassageEnvironment& environment);

  // The width reserved for a list marker of `block` set in `font`.
  static double markerWidth(const MarkdownDocument::Block& block, const PassageFont& font);

  // The styled passage of one block's runs. `paragraph` applies to every character; without one,
  // line spacing `lineSpacing` and head indent `hang` are used.
  StyledPassage attributedText(const StyledText& text,
                               const std::optional<ParagraphStyle>& paragraph,
                               const PassageEnvironment& environment) const;

  friend bool operator==(const PassageStyle&, const PassageStyle&) = default;
};

// The inline label ("3. ") of a footnote's plain first paragraph, or none.
std::optional<std::string> noteLabel(const MarkdownDocument::Block& block);

// The width of a footnote's number column: its digits and two more, six points each, scaled.
double noteGutter(int noteNumber, double scale);

// Halves away from zero, as the rules round.
double roundedHalfAway(double value);

} // namespace quorl
