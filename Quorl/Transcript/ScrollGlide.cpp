#include "Quorl/Transcript/ScrollGlide.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// One coordinate of the curve at parameter s, with the end points at 0 and 1.
double bezier(double s, double p1, double p2) {
  const double r = 1 - s;
  return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

double bezierSlope(double s, double p1, double p2) {
  const double r = 1 - s;
  return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

} // namespace

double easeInOut(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Find the parameter whose x is t: Newton's steps from t, bisection where the slope is flat.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(s, 0.42, 0.58) - t;
    if (std::abs(error) < 1e-7) return bezier(s, 0, 1);
    const double slope = bezierSlope(s, 0.42, 0.58);
    if (std::abs(slope) < 1e-6) break;
    s = std::clamp(s - error / slope, 0.0, 1.0);
  }
  double low = 0;
  double high = 1;
  s = t;
  for (int i = 0; i < 40; ++i) {
    const double x = bezier(s, 0.42, 0.58);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? low : high) = s;
    s = (low + high) / 2;
  }
  return bezier(s, 0, 1);
}

ScrollGlide::ScrollGlide(double from, double to, double seconds)
    : from_(from), to_(to), seconds_(std::max(seconds, 0.0)) {}

double ScrollGlide::at(double elapsed) const {
  if (finished(elapsed)) return to_;
  const double progress = easeInOut(std::max(elapsed, 0.0) / seconds_);
  return from_ + (to_ - from_) * progress;
}

} // namespace quorl
