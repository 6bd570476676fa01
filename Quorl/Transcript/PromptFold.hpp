#pragma once

// The texts of the bar that folds a long prompt: what it says and what it tells assistive
// technology, folded and expanded.

#include <cstdint>
#include <string>

namespace quorl {

struct PromptFold {
  // The lines a folded prompt keeps above and below the bar, and the length from which a prompt
  // folds, in visual lines.
  static constexpr std::int64_t threshold = 18;
  static constexpr std::int64_t headLines = 4;
  static constexpr std::int64_t tailLines = 3;
  // The gap between the head, the bar and the tail.
  static constexpr double spacing = 5;

  // "3 more lines", "1 more line".
  static std::string label(std::int64_t hiddenLines);
  static std::string accessibilityLabel(bool expanded);
  // Always the plural form folded: it is read as a count, not as prose.
  static std::string accessibilityValue(bool expanded, std::int64_t hiddenLines);
  // The columns lines are counted at: the row's width less 28 over the average character width
  // of the reading font at 13 points, at least 1.
  static std::int64_t columns(double rowWidth, double averageCharacterWidth);
};

} // namespace quorl
