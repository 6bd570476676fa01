#pragma once

// An animated scroll: the offset moves from where it stood to a target over a duration, eased in
// and out (the cubic Bézier with control points (0.42, 0) and (0.58, 1)). The caller keeps the
// clock; the target may move while the glide runs (rows on the way are measured), and the
// glide then ends on the new target without a jump.

namespace quorl {

// The ease-in-out curve: progress at a share `t` of the time, both in [0, 1].
double easeInOut(double t);

class ScrollGlide {
 public:
  ScrollGlide(double from, double to, double seconds);

  // The offset `elapsed` seconds after the start; the target from the duration on.
  double at(double elapsed) const;
  bool finished(double elapsed) const { return elapsed >= seconds_; }
  double target() const { return to_; }
  void retarget(double to) { to_ = to; }

 private:
  double from_;
  double to_;
  double seconds_;
};

} // namespace quorl
