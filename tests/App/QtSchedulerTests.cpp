/*
 * Checks that QtScheduler runs posted and delayed work on the thread of the Qt event loop and
 * background work on another. Posted work waits until the loop is served, so the tests schedule
 * first and then call spinUntil, which serves events until the result shows.
 */
#include "Quorl/App/QtScheduler.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or five seconds pass; returns whether it held.
template <class F> bool spinUntil(F&& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 5000) return false;
    // This returns early when no event is pending, so the wait is a poll; the 10 ms bound one
    // pass.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(QtSchedulerTest, PostedWorkRunsInOrderOnTheLoopEvenFromOtherThreads) {
  QtScheduler scheduler;
  std::string order;
  scheduler.post([&] { order += "a"; });
  std::thread worker([&] { scheduler.post([&] { order += "b"; }); });
  // Joining before "c" is posted fixes the expected order: "b" is surely queued by then.
  worker.join();
  scheduler.post([&] { order += "c"; });
  EXPECT_EQ(order, "");
  ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, "abc");
}

TEST(QtSchedulerTest, DelayedWorkWaitsItsDelayAndCancelledWorkNeverRuns) {
  QtScheduler scheduler;
  const Instant started = scheduler.now();
  Instant ranAt{};
  bool cancelledRan = false;
  scheduler.after(30ms, [&] { ranAt = scheduler.now(); });
  Cancellable dropped = scheduler.after(10ms, [&] { cancelledRan = true; });
  dropped.cancel();
  // The default Instant stands for "not run yet". By the time the 30 ms work has run, the 10 ms
  // work would have been due as well.
  ASSERT_TRUE(spinUntil([&] { return ranAt != Instant{}; }));
  EXPECT_GE(ranAt - started, 30ms);
  EXPECT_FALSE(cancelledRan);
}

TEST(QtSchedulerTest, DelayedWorkScheduledOffTheMainThreadStillRunsOnIt) {
  QtScheduler scheduler;
  std::atomic<bool> ranOnMain{false};
  const auto main = std::this_thread::get_id();
  // Run on the wrong thread, the work would store false and the wait below would time out.
  std::thread worker(
      [&] { scheduler.after(1ms, [&] { ranOnMain = std::this_thread::get_id() == main; }); });
  worker.join();
  EXPECT_TRUE(spinUntil([&] { return ranOnMain.load(); }));
}

TEST(QtSchedulerTest, BackgroundWorkRunsOffTheLoopAndReportsBackThroughPost) {
  QtScheduler scheduler;
  const auto main = std::this_thread::get_id();
  std::atomic<bool> offMain{false};
  bool reported = false;
  scheduler.background([&] {
    // Written off the main thread and read on it, hence atomic; `reported` is touched on the
    // loop's thread alone and can be plain.
    offMain = std::this_thread::get_id() != main;
    scheduler.post([&] { reported = true; });
  });
  ASSERT_TRUE(spinUntil([&] { return reported; }));
  EXPECT_TRUE(offMain.load());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
