#pragma once

// The timing the benchmarks report: wall time of a step in milliseconds, processor time of a
// process, and percentiles of a run's samples.

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorl::bench {

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Processor time in seconds, user and system, of `who` as getrusage names it.
inline double usageSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's processor time in seconds, every thread, user and system.
inline double processorSeconds() {
  return usageSeconds(RUSAGE_SELF);
}

// The processor time in seconds of this process's children that ended and were waited for: what
// a peer run as a program of its own took.
inline double childrenProcessorSeconds() {
  return usageSeconds(RUSAGE_CHILDREN);
}

// Another process's processor time in seconds, user and system, from /proc/<pid>/stat (fields 14
// and 15, counted after the parenthesised name, which may hold spaces).
inline double processorSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("The measured process is gone.");
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The sample at fraction `p` of the sorted samples (0.5: the median); 0 for none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

} // namespace quorl::bench
