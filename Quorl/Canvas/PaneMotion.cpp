#include "Quorl/Canvas/PaneMotion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorl {

double PaneMotion::progress(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // An underdamped spring released from rest: omega from the response, decaying at zeta × omega.
  const double omega = 2 * std::numbers::pi / response;
  const double decay = damping * omega;
  const double ringing = omega * std::sqrt(1 - damping * damping);
  const double time = t * durationMilliseconds / 1000.0;
  const double envelope = std::exp(-decay * time);
  return 1 - envelope * (std::cos(ringing * time) + decay / ringing * std::sin(ringing * time));
}

} // namespace quorl
