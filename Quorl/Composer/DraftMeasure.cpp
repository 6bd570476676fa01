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
  const std::string first = graphemePrefix(text, prefixLength);
  const bool firstIsWhole = first.size() == text.size();

  if (!firstIsWhole && measuredFont_ == font && first == filledPrefix_ &&
      std::ranges::find(filledWidths_, width) != filledWidths_.end()) {
    return {.multiline = true, .height = maximumDraftHeight};
  }

  double height = 0;
  for (std::size_t count = prefixLength;; count *= 2) {
    std::string prefix = count == prefixLength ? first : graphemePrefix(text, count);
    const bool whole = prefix.size() == text.size();
    // The last, empty line of a text ending in a break counts as a line.
    if (whole && (prefix.empty() || endsWithLineBreak(prefix))) prefix += ' ';
    height = std::ceil(measurer_.height(prefix, font, layoutWidth));
    if (count == prefixLength && !whole && height >= maximumDraftHeight) {
      if (!(measuredFont_ == font && filledPrefix_ == first)) {
        filledPrefix_ = first;
        measuredFont_ = font;
        filledWidths_.clear();
      }
      if (filledWidths_.size() == 2) filledWidths_.erase(filledWidths_.begin());
      filledWidths_.push_back(width);
    }
    if (whole || height >= maximumDraftHeight) break;
  }
  return {.multiline = height > line + 1,
          .height = std::clamp(height, line, std::max(line, maximumDraftHeight))};
}

} // namespace quorl
