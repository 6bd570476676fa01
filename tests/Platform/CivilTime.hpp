#pragma once

#include "QuorlCore/Platform/Date.hpp"

#include <chrono>

namespace quorl {

// A moment given as a UTC calendar date and time, for tests that format dates in fixed zones.
inline Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                double second = 0) {
  using namespace std::chrono;
  const sys_seconds midnight = sys_days(std::chrono::year(year) / month / day);
  return Date::fromUnix(static_cast<double>(midnight.time_since_epoch().count()) + hour * 3600 +
                        minute * 60 + second);
}

} // namespace quorl
