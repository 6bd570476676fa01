/*
 * Derives the column's geometry from the pane's width and settings in one pass without kept state:
 * first the width, then the leading edge, then the values that depend on both.
 */
#include "Quorl/Canvas/ReadingColumn.hpp"

#include <algorithm>

namespace quorl {

// For a 1000 point pane, reading width 600 and a 260 point inspector shown, total is 936, beside
// 652 and the width 628. The leading edge is min(24, 154) + 32 = 56, and the inspector starts at
// 708, ending at the right margin. With the inspector hidden the column starts at 186.
ReadingColumn ReadingColumn::compute(const Input& input) {
  const bool shown = input.inspector && !input.inTrash;
  const double limit = input.limitReadingWidth ? input.readingWidth + limitSlack : 0;
  const double total = std::max(input.paneWidth - 2 * margin, 0.0);
  const double beside = std::max(total - input.inspectorWidth - inspectorGap, 0.0);

  ReadingColumn c;
  c.available = shown ? beside : total;
  c.width = input.limitReadingWidth ? std::min(limit, c.available) : c.available;
  // Centred in the whole pane, but never pushed under the inspector.
  c.leading = std::min(c.available - c.width, (total - c.width) / 2) + margin;
  const double room = shown ? c.width : c.available + margin - c.leading;
  c.maxBlockWidth = std::max(room - blockInset, 1.0);
  c.inspectorLeading = c.width + c.leading + inspectorGap;
  c.pane = shown;
  // Compared with beside even while the inspector is hidden, so the answer is the same before and
  // after it is toggled.
  c.slides = input.limitReadingWidth && limit <= beside;
  return c;
}

} // namespace quorl
