/*
 * Reads the system's clocks as nanosecond counts; all but the steady clock share one helper, which
 * turns a failed clock_gettime into an AppError.
 */
#include "QuorlCore/Platform/Clock.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <ctime>

namespace quorl {

namespace {

std::chrono::nanoseconds read(clockid_t clock) {
  timespec time{};
  if (clock_gettime(clock, &time) != 0) throw AppError("The system clock could not be read.");
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

Instant BootClock::now() const {
  return read(CLOCK_BOOTTIME);
}

Instant SteadyClock::now() const {
  // The cast is explicit because the standard leaves steady_clock's tick length to the library.
  return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

Instant WallClock::now() const {
  return read(CLOCK_REALTIME);
}

std::chrono::nanoseconds threadCPUTime() {
  return read(CLOCK_THREAD_CPUTIME_ID);
}

} // namespace quorl
