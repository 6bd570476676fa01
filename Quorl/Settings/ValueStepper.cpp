#include "Quorl/Settings/ValueStepper.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

double ValueStepper::stepped(double value, int steps) const {
  return std::clamp(value + steps * step, minimum, maximum);
}

std::string pointSizeText(double size) {
  return std::to_string(static_cast<std::int64_t>(std::trunc(size))) + " pt";
}

std::string lineHeightText(double lineHeight, std::string_view locale) {
  return formatDecimal(lineHeight, 2, locale);
}

std::string columnsText(std::int64_t columns) {
  return std::to_string(columns) + " columns";
}

double roundedLineHeight(double lineHeight) {
  // Scaled by 20 rather than divided by 0.05, so 1.55 (held as 1.5500000000000000444) lands on
  // 31 and not on a neighbour of it.
  return std::round(lineHeight * 20) / 20;
}

} // namespace quorl
