/*
 * Tracks recently appended text as timed ranges and turns them into fade levels for each band.
 * arrive trims the ranges it holds to the new length and may add one. step drops finished ranges
 * and works out levels from elapsed time alone, so they don't depend on how often it is called;
 * both need the same clock.
 */
#include "Quorl/Passage/PassageArrivals.hpp"

#include <algorithm>

namespace quorl {

std::size_t PassageArrivals::bandCount(std::size_t length) {
  if (length >= 36) return maximumBands;
  if (length < 6) return 1;
  return length / 6;
}

void PassageArrivals::arrive(std::size_t oldLength, std::size_t length, double now, bool shows) {
  std::erase_if(arrivals_, [&](Arrival& arrival) {
    const std::size_t end = std::min(arrival.range.location + arrival.range.length, length);
    const std::size_t begin = std::min(arrival.range.location, end);
    arrival.range = UTF16Range{begin, end - begin};
    return arrival.range.length == 0;
  });
  if (oldLength < length && shows) {
    const double gap = now - lastArrival_;
    // A gap of 0.05 s gives a sweep of 0.05, one of 0.3 s the cap of 0.14, and one of 0.6 s none,
    // so all bands start together.
    const double sweep = gap < 0.5 ? std::min(gap, 0.14) : 0;
    arrivals_.push_back(Arrival{UTF16Range{oldLength, length - oldLength}, now, sweep});
    if (arrivals_.size() > maximumArrivals) {
      arrivals_.erase(arrivals_.begin(),
                      arrivals_.begin() +
                          static_cast<std::ptrdiff_t>(arrivals_.size() - maximumArrivals));
    }
  }
  lastArrival_ = now;
}

std::vector<PassageArrivals::Band> PassageArrivals::step(double now) {
  std::erase_if(arrivals_, [&](const Arrival& arrival) {
    return arrival.sweep + duration <= now - arrival.start;
  });
  std::vector<Band> bands;
  for (const Arrival& arrival : arrivals_) {
    const std::size_t l = arrival.range.location;
    const std::size_t m = arrival.range.length;
    const std::size_t b = bandCount(m);
    for (std::size_t k = 0; k < b; ++k) {
      // Multiplying before dividing leaves no gap or overlap: 20 characters in 3 bands split at 0,
      // 6, 13 and 20.
      const std::size_t from = l + m * k / b;
      const std::size_t to = l + m * (k + 1) / b;
      const double delay = arrival.sweep * static_cast<double>(k) / static_cast<double>(b);
      const double t = std::clamp((now - arrival.start - delay) / duration, 0.0, 1.0);
      bands.push_back(Band{UTF16Range{from, to - from}, 1 - (1 - t) * (1 - t)});
    }
  }
  return bands;
}

} // namespace quorl
