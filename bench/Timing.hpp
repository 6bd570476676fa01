#pragma once

// The timing the benchmarks report: wall time of a step in milliseconds, and percentiles of a
// run's samples.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace quorl::bench {

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The sample at fraction `p` of the sorted samples (0.5: the median); 0 for none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

} // namespace quorl::bench
