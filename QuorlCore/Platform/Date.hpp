#pragma once

#include <chrono>
#include <compare>

namespace quorl {

// A point in time as stored documents carry it: seconds since 2001-01-01 00:00:00 UTC.
// Dates compare exactly, so a date read back from JSON equals the one written.
struct Date {
  // 2001-01-01 00:00:00 UTC in seconds since 1970-01-01.
  static constexpr double unixOffset = 978307200.0;

  double sinceReferenceDate = 0;

  static Date now() {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnix(static_cast<double>(micros) / 1e6);
  }
  static constexpr Date fromUnix(double seconds) { return Date{seconds - unixOffset}; }
  constexpr double unixSeconds() const { return sinceReferenceDate + unixOffset; }

  constexpr Date adding(double seconds) const { return Date{sinceReferenceDate + seconds}; }
  constexpr double since(Date other) const { return sinceReferenceDate - other.sinceReferenceDate; }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date a, Date b) {
    return a.sinceReferenceDate <=> b.sinceReferenceDate;
  }
};

} // namespace quorl
