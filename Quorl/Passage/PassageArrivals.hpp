#pragma once

// The fade-in of text that arrives while a reply streams: each appended run goes from transparent
// to its full colour in 0.32 s, in up to six bands whose start sweeps along the run when appends
// come quickly one after another. The view asks for the levels once a frame and paints them over
// the text; the text itself never changes for it.
//
// Invariants kept here (`PassageArrivals::arrive`, `PassageArrivals::step`):
// - At most 16 arrivals are kept, the newest; each lies inside the text's current length.
// - `lastArrival` moves on every arrival call, also when no fade is started (Reduce Motion, a view
//   out of sight), so the sweep of the next one is measured from the latest text.

#include "QuorlCore/Platform/UTF8.hpp"

#include <cstddef>
#include <vector>

namespace quorl {

class PassageArrivals {
 public:
  static constexpr double duration = 0.32;
  static constexpr std::size_t maximumArrivals = 16;
  static constexpr std::size_t maximumBands = 6;

  struct Arrival {
    UTF16Range range;
    double start = 0;
    // Seconds across which the fade's start moves from the first band to the last.
    double sweep = 0;

    friend bool operator==(const Arrival&, const Arrival&) = default;
  };

  // One band of an arrival and how far it has faded in: 0 transparent, 1 full colour.
  struct Band {
    UTF16Range range;
    double level = 0;

    friend bool operator==(const Band&, const Band&) = default;
  };

  // Text now `length` long arrived from `oldLength` at `now`. `shows`: the view is in a window, in
  // sight, and motion is not reduced; otherwise nothing fades.
  void arrive(std::size_t oldLength, std::size_t length, double now, bool shows);
  // Drops the finished arrivals and returns the bands still fading, with their levels.
  std::vector<Band> step(double now);
  void stop() { arrivals_.clear(); }

  const std::vector<Arrival>& arrivals() const { return arrivals_; }
  bool idle() const { return arrivals_.empty(); }
  double lastArrival() const { return lastArrival_; }

  // The bands of a run of `length` characters: 6 from 36 characters, 1 below 6, else length / 6.
  static std::size_t bandCount(std::size_t length);

 private:
  std::vector<Arrival> arrivals_;
  double lastArrival_ = 0;
};

} // namespace quorl
