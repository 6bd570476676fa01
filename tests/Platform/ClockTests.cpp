#include "QuorlCore/Platform/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(Clock, BootTimeNeverFallsBehindSteadyTime) {
  // CLOCK_BOOTTIME is CLOCK_MONOTONIC plus time spent asleep, so a later boot reading is never
  // below an earlier steady one; mixing the clocks up (or the units) breaks this.
  const SteadyClock steady;
  const BootClock boot;
  for (int i = 0; i < 100; ++i) {
    const Instant before = steady.now();
    const Instant after = boot.now();
    EXPECT_GE(after, before);
  }
  const Instant first = boot.now();
  EXPECT_GE(boot.now(), first);
}

TEST(Clock, ThreadCPUTimeCountsOnlyTheCallingThread) {
  // A thread blocked while this one burns CPU must see almost none of it on its own clock.
  std::promise<void> burnt;
  std::promise<std::chrono::nanoseconds> waited;
  std::thread waiter([&] {
    const auto before = threadCPUTime();
    burnt.get_future().wait();
    waited.set_value(threadCPUTime() - before);
  });

  const auto start = threadCPUTime();
  volatile unsigned sink = 0;
  while (threadCPUTime() - start < 50ms) sink = sink + 1;
  burnt.set_value();
  const auto waiterUsed = waited.get_future().get();
  waiter.join();
  EXPECT_LT(waiterUsed, 25ms);
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(10s);
  EXPECT_EQ(clock.now(), 10s);
  clock.advance(250ms);
  EXPECT_EQ(clock.now(), 10250ms);
  clock.set(1s);
  EXPECT_EQ(clock.now(), 1s);
  const Clock& asClock = clock;
  EXPECT_EQ(asClock.now(), 1s);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
