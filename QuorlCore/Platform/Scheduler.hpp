#pragma once

#include "QuorlCore/Platform/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace quorl {

using Duration = std::chrono::nanoseconds;

// A shared handle on one piece of scheduled work. Copies refer to the same work. Cancelling drops
// the work (and whatever it captured) at once; cancelling again, after the work ran, or from inside
// the work itself does nothing. Safe to use from any thread.
class Cancellable {
 public:
  Cancellable() = default; // refers to no work
  explicit Cancellable(std::function<void()> work);

  void cancel();
  // True until the work has started running or was cancelled.
  bool isPending() const;
  // Runs the work unless it already ran or was cancelled; returns whether it ran. Called by
  // Scheduler implementations when the work falls due.
  bool run();

 private:
  struct State {
    std::mutex mutex;
    std::function<void()> work;
  };
  std::shared_ptr<State> state_;
};

// Owns a Cancellable and cancels it when destroyed or replaced, so pending work never outlives the
// object that scheduled it.
class ScopedCancellable {
 public:
  ScopedCancellable() = default;
  // Implicit, so `ScopedCancellable pending = scheduler.after(...)` reads naturally.
  ScopedCancellable(Cancellable cancellable) : cancellable_(std::move(cancellable)) {}
  ScopedCancellable(ScopedCancellable&&) noexcept = default;
  ScopedCancellable& operator=(ScopedCancellable&& other) noexcept;
  ScopedCancellable(const ScopedCancellable&) = delete;
  ScopedCancellable& operator=(const ScopedCancellable&) = delete;
  ~ScopedCancellable() { cancellable_.cancel(); }

  void cancel() { cancellable_.cancel(); }
  bool isPending() const { return cancellable_.isPending(); }
  // Gives up ownership without cancelling.
  Cancellable release() { return std::exchange(cancellable_, Cancellable()); }

 private:
  Cancellable cancellable_;
};

// The core's main queue. Work posted here runs one item at a time on the main thread, in order;
// this is where state shared with the interface changes. Every member may be called from any
// thread: workers report back with post.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Runs `work` on the main queue soon, after work posted before it.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main queue once `delay` has passed, unless cancelled first.
  virtual Cancellable after(Duration delay, std::function<void()> work) = 0;
  // Runs `work` off the main queue.
  virtual void background(std::function<void()> work) = 0;
  // The time `after` counts in.
  virtual Instant now() const = 0;
};

// A Scheduler for tests, on virtual time that moves only through advance. Nothing runs until the
// test calls runUntilIdle, advance or runBackground, on the thread that plays the main queue.
//
// Main-queue work runs in order of due time, ties in posting order; work scheduled by running work
// is honoured in the same call when it falls due within it. Background work is queued, not run
// inline: it runs in posting order, after the main-queue work due at the current time, at the
// virtual time it was queued, so a test can look at the state while it is still outstanding.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(Instant start = Instant::zero()) : now_(start) {}

  void post(std::function<void()> work) override;
  Cancellable after(Duration delay, std::function<void()> work) override;
  void background(std::function<void()> work) override;
  Instant now() const override;

  // Runs everything runnable without moving time: main-queue work due now and background work,
  // including whatever that work schedules for now.
  void runUntilIdle() { advance(Duration::zero()); }
  // Moves time forward by `by`, stopping at each due time on the way to run what falls due.
  void advance(Duration by);
  // Runs only the queued background work, including background work it queues.
  void runBackground();
  // Blocks the calling thread until main-queue work is due now or background work is queued, or
  // until `realTimeout` of real time has passed; returns whether there is work to run. For tests
  // whose work is posted by real threads (network transfers), which then run it on this thread.
  bool waitForWork(std::chrono::nanoseconds realTimeout);

  // Main-queue work neither run nor cancelled yet, and queued background work.
  std::size_t pendingCount() const;
  std::size_t backgroundCount() const;

 private:
  bool runOne(Instant until);

  mutable std::mutex mutex_;
  Instant now_;
  std::uint64_t nextSequence_ = 0;
  std::map<std::pair<Instant, std::uint64_t>, Cancellable> queue_;
  std::deque<std::function<void()>> background_;
  std::condition_variable queued_;
};

} // namespace quorl
