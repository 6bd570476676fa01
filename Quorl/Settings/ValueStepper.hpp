#pragma once

// A value stepper's arithmetic and the value texts its rows show. A click moves the value by one
// step and stops at the ends of the range; a stored value outside the range is shown as stored
// and only the stepper's own writes are bounded.

#include "QuorlCore/Platform/Text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorl {

struct ValueStepper {
  double minimum = 0;
  double maximum = 1;
  double step = 1;

  // The value one step up (`steps` 1) or down (-1), kept within the range.
  double stepped(double value, int steps) const;
  bool canStepUp(double value) const { return value < maximum; }
  bool canStepDown(double value) const { return value > minimum; }
};

// The integer part of a size and " pt": 13.7 is "13 pt".
std::string pointSizeText(double size);
// A line height with exactly two fraction digits in the user's locale: 1.5 is "1.50".
std::string lineHeightText(double lineHeight, std::string_view locale = userLocale());
// "80 columns".
std::string columnsText(std::int64_t columns);
// The nearest multiple of 0.05, halves away from zero, as the line height is stored.
double roundedLineHeight(double lineHeight);

} // namespace quorl
