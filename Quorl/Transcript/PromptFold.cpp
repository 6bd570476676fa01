/*
 * Words the fold bar's label and accessibility texts from a hidden line count, and turns a row
 * width into the column count lines are measured at.
 */
#include "Quorl/Transcript/PromptFold.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

std::string PromptFold::label(std::int64_t hiddenLines) {
  return std::to_string(hiddenLines) + " more " + (hiddenLines == 1 ? "line" : "lines");
}

std::string PromptFold::accessibilityLabel(bool expanded) {
  return expanded ? "Collapse" : "Show full message";
}

std::string PromptFold::accessibilityValue(bool expanded, std::int64_t hiddenLines) {
  return expanded ? "Expanded" : std::to_string(hiddenLines) + " hidden lines";
}

std::int64_t PromptFold::columns(double rowWidth, double averageCharacterWidth) {
  // Written as a negation so that NaN is refused along with zero and negative widths.
  if (!(averageCharacterWidth > 0)) return 1;
  const double columns = std::floor((rowWidth - 28) / averageCharacterWidth);
  // Checked before the cast, since converting an infinite or NaN double to an integer is
  // undefined. A 628 wide row at 7.5 per character gives 600 / 7.5 = 80 columns.
  if (!std::isfinite(columns)) return 1;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(columns));
}

} // namespace quorl
