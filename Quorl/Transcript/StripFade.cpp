/*
 * Builds the fade mask as gradient stops and reads the opacity at a point by linear interpolation
 * between neighbouring stops.
 */
#include "Quorl/Transcript/StripFade.hpp"

#include <algorithm>

namespace quorl {

std::vector<StripFade::Stop> StripFade::stops(double length) const {
  if (length <= 0) return {{0, 1}, {1, 1}};
  // A width of 22 on a strip of 100 gives 0.22; on a strip of 40 it is cut to 20, so both fades
  // meet at 0.5.
  const double fade = std::clamp(width, 0.0, length / 2) / length;
  return {{0, before ? 0.0 : 1.0}, {fade, 1}, {1 - fade, 1}, {1, after ? 0.0 : 1.0}};
}

double StripFade::alphaAt(double x, double length) const {
  const std::vector<Stop> mask = stops(length);
  const double at = length > 0 ? std::clamp(x / length, 0.0, 1.0) : 0;
  for (std::size_t i = 1; i < mask.size(); ++i) {
    if (at <= mask[i].at) {
      const Stop& a = mask[i - 1];
      const Stop& b = mask[i];
      // With a width of 0 the first two stops coincide, and interpolating would divide by zero.
      if (b.at <= a.at) return b.alpha;
      return a.alpha + (b.alpha - a.alpha) * (at - a.at) / (b.at - a.at);
    }
  }
  return mask.back().alpha;
}

} // namespace quorl
