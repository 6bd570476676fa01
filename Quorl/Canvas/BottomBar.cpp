#include "Quorl/Canvas/BottomBar.hpp"

#include <algorithm>

namespace quorl {

double BottomBar::modeLineRowHeightFor(double uiSize) {
  return std::ceil(std::max(uiSize / 13, 1.0) * 22);
}

BottomBar BottomBar::decide(const Input& input) {
  BottomBar bar;
  bar.cloudNotice = input.cloudStorageFull;
  bar.trashBar = !input.comparing && input.inTrash;
  bar.composer = !input.comparing && !input.inTrash;
  bar.bottomPadding = input.comparing ? 0 : 4;
  bar.modeLineRowHeight = modeLineRowHeightFor(input.uiSize);
  // Beside the inspector a single request leaves the line's end free of the spend figures.
  bar.modeLineTrailing = input.inspectorShown && input.requests < 2 ? 14 : 8;
  bar.modeLineOpacity = input.drawerOpen ? 0 : 1;
  return bar;
}

} // namespace quorl
