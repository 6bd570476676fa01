/*
 * Works out how strongly a hover button is drawn in each state and how wide a key cap is.
 */
#include "Quorl/Look/ViewStyles.hpp"

#include <algorithm>

namespace quorl {

double HoverButtonStyle::backgroundOpacity(bool enabled, bool pressed, bool hovered) const {
  if (!enabled) return 0;
  if (pressed) return 1;
  return hovered ? 0.6 : 0;
}

double HoverButtonStyle::opacity(bool enabled) const {
  return enabled || !dimsWhenDisabled ? 1 : 0.45;
}

double KeyCap::width(double textWidth) {
  // Text 7 wide still gives 12 + 2 * 5 = 22.
  return std::max(textWidth, minimumTextWidth) + 2 * horizontalPadding;
}

} // namespace quorl
