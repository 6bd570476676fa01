#pragma once

// The one motion of the pane's layers: a spring of response 0.22 s and damping fraction 0.85,
// played over 0.22 s as an easing from 0 to 1. Views that come and go follow it with the
// `Arriving` amount 1 − progress when shown and progress when hidden.

namespace quorl {

struct PaneMotion {
  static constexpr double response = 0.22;
  static constexpr double damping = 0.85;
  static constexpr int durationMilliseconds = 220;

  // The spring's position after `t` of the duration (0…1), starting at rest at 0 towards 1;
  // exactly 1 at the end. Slightly overshoots before settling.
  static double progress(double t);
};

} // namespace quorl
