#pragma once

// The alpha mask of a sideways scrolling strip: its leading and trailing ends fade out over
// `width` where more lies beyond them.

#include <vector>

namespace quorl {

struct StripFade {
  bool before = false;
  bool after = false;
  double width = 22;

  // A mask stop: where along the strip (0 to 1) and how opaque.
  struct Stop {
    double at = 0;
    double alpha = 1;
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  // The mask across a strip `length` wide, as gradient stops in order; fully opaque stops when
  // nothing fades. The fades shrink to share a strip narrower than both together.
  std::vector<Stop> stops(double length) const;
  // The mask's opacity at `x` across a strip `length` wide.
  double alphaAt(double x, double length) const;

  friend bool operator==(const StripFade&, const StripFade&) = default;
};

} // namespace quorl
