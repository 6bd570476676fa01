/*
 * Static helpers that tell whether a run is being written and work out the caret's size and its
 * opacity at a given time.
 */
#include "Quorl/Transcript/RunIndicator.hpp"

#include "Quorl/Look/Look.hpp"
#include "Quorl/Workspace/Writing.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorl {

bool RunIndicator::writingIn(std::span<const Message> run) {
  return std::any_of(run.begin(), run.end(), [](const Message& m) { return isWriting(m); });
}

CaretSize RunIndicator::caretSize(const Preferences& preferences) {
  const double p = Appearance::interfaceFont(preferences, 11, FontWeight::regular).size;
  // With p = 13 the width is 65 / 11 = 5.9, so the caret is 6 by 13.
  return {static_cast<int>(std::round(p * 5 / 11)), static_cast<int>(std::round(p))};
}

double RunIndicator::blinkOpacity(double seconds) {
  static constexpr std::array<double, 5> times = {0, 0.4, 0.5, 0.9, 1};
  static constexpr std::array<double, 5> values = {1, 1, 0.14, 0.14, 1};
  double phase = std::fmod(seconds / blinkPeriod, 1.0);
  // fmod keeps the sign of its argument, so a negative time is shifted into the cycle.
  if (phase < 0) phase += 1;
  std::size_t segment = 0;
  while (segment + 2 < times.size() && phase >= times[segment + 1]) ++segment;
  // At 0.477 s the phase is 0.45, halfway through the fade from 1 to 0.14, which gives 0.57.
  const double t = (phase - times[segment]) / (times[segment + 1] - times[segment]);
  // Ease in and out.
  const double eased = t * t * (3 - 2 * t);
  return values[segment] + (values[segment + 1] - values[segment]) * eased;
}

} // namespace quorl
