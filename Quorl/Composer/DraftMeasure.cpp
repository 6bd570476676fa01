/*
 * Finds the draft's height by laying out growing prefixes until one reaches the maximum or the
 * whole text is covered. A prefix that reaches the maximum before the text ends is remembered with
 * its width, so later calls can return without layout. The remembered prefixes belong to one font
 * and are dropped when one is stored for another.
 */
#include "Quorl/Composer/DraftMeasure.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

bool endsWithLineBreak(std::string_view text) {
  return lineBreakLengthBefore(text, text.size()) > 0;
}

} // namespace

DraftMeasure::Result DraftMeasure::measure(std::string_view text, double width,
                                           const FontSpec& font) {
  const double line = std::ceil(measurer_.lineHeight(font));
  const double layoutWidth = std::max(width, minimumLayoutWidth);
  if (measuredFont_ == font) {
    for (const Filled& filled : filled_) {
      if (filled.width == width && text.size() > filled.prefix.size() &&
          text.starts_with(filled.prefix)) {
        return {.multiline = true, .height = maximumDraftHeight};
      }
    }
  }

  double height = 0;
  for (std::size_t count = prefixLength;; count *= 2) {
    std::string prefix = graphemePrefix(text, count);
    const bool whole = prefix.size() == text.size();
    // The last, empty line of a text ending in a break counts as a line.
    if (whole && (prefix.empty() || endsWithLineBreak(prefix))) prefix += ' ';
    height = std::ceil(measurer_.height(prefix, font, layoutWidth));
    if (!whole && height >= maximumDraftHeight) {
      if (!(measuredFont_ == font)) {
        measuredFont_ = font;
        filled_.clear();
      }
      std::erase_if(filled_, [&](const Filled& f) { return f.width == width; });
      // The entry for this width was just removed, so a third width pushes out the oldest while a
      // repeated one only becomes the newest.
      if (filled_.size() == 2) filled_.erase(filled_.begin());
      filled_.push_back({width, std::move(prefix)});
    }
    if (whole || height >= maximumDraftHeight) break;
  }
  // With a line of 16, a height of 17 still counts as one line and 32 as wrapped. The inner max
  // keeps the clamp's bounds in order when one line is taller than the maximum.
  return {.multiline = height > line + 1,
          .height = std::clamp(height, line, std::max(line, maximumDraftHeight))};
}

std::string DraftMeasure::filledPrefix() const {
  return filled_.empty() ? std::string() : filled_.back().prefix;
}

std::vector<double> DraftMeasure::filledWidths() const {
  std::vector<double> widths;
  for (const Filled& filled : filled_) widths.push_back(filled.width);
  return widths;
}

} // namespace quorl
