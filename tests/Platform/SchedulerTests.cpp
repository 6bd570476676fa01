/*
 * Checks the order, timing and cancellation rules of a scheduler whose virtual clock the tests
 * move themselves. Work handed to post, after or background waits until advance, runUntilIdle or
 * runBackground runs it. The fixture's notes write a name and the virtual millisecond to a shared
 * log, so one comparison checks both order and time.
 */
#include "QuorlCore/Platform/Scheduler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

class ManualSchedulerTest : public ::testing::Test {
 protected:
  // Records which work ran and the virtual time it saw.
  std::function<void()> note(std::string name) {
    // The clock is read when the work runs, not when it is scheduled.
    return [this, name] { log.push_back(name + "@" + std::to_string(scheduler.now() / 1ms)); };
  }

  ManualScheduler scheduler;
  std::vector<std::string> log;
};

TEST_F(ManualSchedulerTest, RunsDueWorkInDueOrderWithTiesInPostingOrder) {
  scheduler.after(30ms, note("a"));
  scheduler.after(10ms, note("b"));
  scheduler.post(note("c"));
  scheduler.after(10ms, note("d"));
  scheduler.after(0ms, note("e"));
  scheduler.after(-5ms, note("f")); // a negative delay means now

  // Work sees its own due time, not the end of the advance: b and d log 10 although the clock
  // stops at 15.
  scheduler.advance(15ms);
  EXPECT_EQ(log, (std::vector<std::string>{"c@0", "e@0", "f@0", "b@10", "d@10"}));
  EXPECT_EQ(scheduler.now(), 15ms);
  EXPECT_EQ(scheduler.pendingCount(), 1u);

  // 15 + 14 = 29 leaves a one millisecond short; the next step lands on 30, and work due exactly
  // then runs.
  scheduler.advance(14ms);
  EXPECT_EQ(log.size(), 5u);
  scheduler.advance(1ms);
  EXPECT_EQ(log.back(), "a@30");
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ManualSchedulerTest, NothingRunsUntilTheTestDrivesIt) {
  scheduler.post(note("posted"));
  scheduler.background(note("background"));
  EXPECT_TRUE(log.empty());
  scheduler.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"posted@0", "background@0"}));
  EXPECT_EQ(scheduler.now(), 0ms);
}

TEST_F(ManualSchedulerTest, HonoursWorkScheduledByRunningWork) {
  scheduler.after(3ms, [&] {
    note("first")();
    scheduler.post(note("posted"));
    // Delays count from the running work's time: 3 + 5 = 8, then 8 + 1 = 9, while too-late falls
    // at 3 + 20 = 23, beyond this advance.
    scheduler.after(5ms, [&] {
      note("nested")();
      scheduler.after(1ms, note("nested-again"));
    });
    scheduler.after(20ms, note("too-late"));
  });
  scheduler.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"first@3", "posted@3", "nested@8", "nested-again@9"}));
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.advance(13ms);
  EXPECT_EQ(log.back(), "too-late@23");
}

TEST_F(ManualSchedulerTest, BackgroundWorkIsQueuedAndMayReportBack) {
  scheduler.post(note("main-1"));
  scheduler.background([&] {
    note("worker")();
    scheduler.post(note("reported"));
  });
  scheduler.post(note("main-2"));
  EXPECT_EQ(scheduler.backgroundCount(), 1u);

  // Leaves the main queue alone, so the worker's report lines up behind main-1 and main-2.
  scheduler.runBackground();
  EXPECT_EQ(log, (std::vector<std::string>{"worker@0"}));
  EXPECT_EQ(scheduler.backgroundCount(), 0u);

  scheduler.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"worker@0", "main-1@0", "main-2@0", "reported@0"}));
}

TEST_F(ManualSchedulerTest, BackgroundWorkRunsAfterMainWorkDueAtTheSameTime) {
  // The worker is queued before main has run, yet main goes first; the worker still runs before
  // the clock moves on to 7.
  scheduler.after(5ms, [&] { scheduler.background(note("worker")); });
  scheduler.after(5ms, note("main"));
  scheduler.after(7ms, note("later"));
  scheduler.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"main@5", "worker@5", "later@7"}));
}

TEST_F(ManualSchedulerTest, CancellingBeforeItRunsDropsTheWorkAndItsCaptures) {
  auto payload = std::make_shared<int>(7);
  std::weak_ptr<int> watch = payload;
  // Moving the payload in makes the closure its sole owner, so the expired watch below proves that
  // cancelling destroys the closure at once.
  Cancellable pending = scheduler.after(1s, [&log = log, payload = std::move(payload)] {
    log.push_back("ran " + std::to_string(*payload));
  });
  EXPECT_TRUE(pending.isPending());
  pending.cancel();
  EXPECT_FALSE(pending.isPending());
  EXPECT_TRUE(watch.expired());
  pending.cancel();
  scheduler.advance(2s);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ManualSchedulerTest, CancellingFromInsideOrAfterRunningIsHarmless) {
  Cancellable self;
  Cancellable sameTime;
  // Capturing both handles by reference lets the work use values assigned after it was scheduled,
  // since nothing runs before advance.
  self = scheduler.after(5ms, [&] {
    note("self")();
    self.cancel();
    sameTime.cancel(); // due at the same time, not yet run
  });
  sameTime = scheduler.after(5ms, note("same-time"));

  scheduler.advance(5ms);
  EXPECT_EQ(log, (std::vector<std::string>{"self@5"}));
  EXPECT_FALSE(self.isPending());
  self.cancel();
  sameTime.cancel();
  scheduler.advance(1s);
  EXPECT_EQ(log.size(), 1u);
}

TEST(Cancellable, RunsAtMostOnce) {
  int runs = 0;
  Cancellable work([&] { ++runs; });
  // Copies share one piece of work: running it through either uses it up for both.
  Cancellable copy = work;
  EXPECT_TRUE(copy.run());
  EXPECT_FALSE(work.run());
  EXPECT_FALSE(work.isPending());
  work.cancel();
  EXPECT_EQ(runs, 1);

  Cancellable empty;
  EXPECT_FALSE(empty.run());
  empty.cancel();
}

TEST_F(ManualSchedulerTest, ScopedCancellableCancelsWhenDestroyedOrReplaced) {
  {
    ScopedCancellable scoped = scheduler.after(1ms, note("destroyed"));
    EXPECT_TRUE(scoped.isPending());
  }
  ScopedCancellable debounce = scheduler.after(2ms, note("replaced"));
  // Assigning cancels the 2 ms work. The move below hands the new work over without cancelling it,
  // and release gives up ownership, so the temporary's end leaves the 4 ms work pending.
  debounce = scheduler.after(3ms, note("kept"));
  ScopedCancellable moved = std::move(debounce);
  Cancellable released = ScopedCancellable(scheduler.after(4ms, note("released"))).release();

  scheduler.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"kept@3", "released@4"}));
  EXPECT_FALSE(released.isPending());
}

TEST_F(ManualSchedulerTest, AcceptsWorkPostedFromOtherThreads) {
  std::vector<std::thread> workers;
  int received = 0;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      // The counter needs no lock: the threads only post, and the increments run later on the
      // test's thread in runUntilIdle.
      for (int k = 0; k < 100; ++k) scheduler.post([&] { ++received; });
      scheduler.background([] {});
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(scheduler.pendingCount(), 400u);
  EXPECT_EQ(scheduler.backgroundCount(), 4u);
  scheduler.runUntilIdle();
  EXPECT_EQ(received, 400);
}

TEST_F(ManualSchedulerTest, WaitsForWorkFromAnotherThreadButNotForWorkThatIsNotDue) {
  // Work due later in virtual time does not end the wait; real time runs out instead.
  scheduler.after(5ms, note("later"));
  EXPECT_FALSE(scheduler.waitForWork(10ms));

  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    scheduler.post(note("posted"));
  });
  // Ten seconds is only the upper limit; the post ends the wait. The clock stays at 0, so the work
  // due at 5 ms is missing from the log.
  EXPECT_TRUE(scheduler.waitForWork(10s));
  worker.join();
  scheduler.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"posted@0"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
