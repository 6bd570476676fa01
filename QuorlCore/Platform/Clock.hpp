#pragma once

#include <atomic>
#include <chrono>

namespace quorl {

// A point on one monotonic clock, as the time since that clock's own unspecified origin. Instants
// from different clocks are not comparable; differences of instants from one clock are durations.
using Instant = std::chrono::nanoseconds;

// An instant or a duration in seconds, as traces and figures write them.
inline double seconds(Instant instant) {
  return std::chrono::duration<double>(instant).count();
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// Keeps counting while the machine sleeps (CLOCK_BOOTTIME): for intervals the user lives through,
// such as how long ago something happened.
class BootClock final : public Clock {
 public:
  Instant now() const override;
};

// Stops while the machine sleeps (CLOCK_MONOTONIC, via steady_clock): for measuring work.
class SteadyClock final : public Clock {
 public:
  Instant now() const override;
};

// The calendar clock (CLOCK_REALTIME): the time since 1970-01-01 00:00 UTC, for stamps and file
// ages that people read. It may jump when the system time is set.
class WallClock final : public Clock {
 public:
  Instant now() const override;
};

// CPU time the calling thread has used (CLOCK_THREAD_CPUTIME_ID).
std::chrono::nanoseconds threadCPUTime();

// The same as a clock, so the time a span spent on the processor can be measured in tests.
class ThreadCPUClock final : public Clock {
 public:
  Instant now() const override { return threadCPUTime(); }
};

// A clock for tests that moves only when told to. Reading and moving it are thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant::zero()) : ticks_(start.count()) {}

  Instant now() const override { return Instant(ticks_.load()); }
  void advance(std::chrono::nanoseconds by) { ticks_ += by.count(); }
  void set(Instant to) { ticks_ = to.count(); }

 private:
  std::atomic<Instant::rep> ticks_;
};

} // namespace quorl
