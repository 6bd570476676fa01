/*
 * Queues closures and runs them on virtual time. post and after file main-queue work in a map
 * ordered by due time and then sequence number, background appends to a deque, and advance drains
 * both through runOne. Main-queue work sits behind a Cancellable, whose shared state is emptied by
 * whichever of run and cancel comes first. Closures run with no lock held, so they can post,
 * cancel or advance in turn.
 */
#include "QuorlCore/Platform/Scheduler.hpp"

#include <algorithm>

namespace quorl {

Cancellable::Cancellable(std::function<void()> work) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
}

void Cancellable::cancel() {
  if (!state_) return;
  std::function<void()> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->work);
  }
  // `dropped` dies here, outside the lock, in case its captures cancel other work.
}

bool Cancellable::isPending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return static_cast<bool>(state_->work);
}

bool Cancellable::run() {
  if (!state_) return false;
  std::function<void()> work;
  {
    std::lock_guard lock(state_->mutex);
    // Swapping under the lock claims the work: of two threads that call run at once, one gets the
    // closure, and isPending is already false while it runs.
    work.swap(state_->work);
  }
  if (!work) return false;
  work();
  return true;
}

ScopedCancellable& ScopedCancellable::operator=(ScopedCancellable&& other) noexcept {
  // Without this test a self-move would cancel the work it is meant to keep.
  if (this != &other) {
    cancellable_.cancel();
    cancellable_ = std::exchange(other.cancellable_, Cancellable());
  }
  return *this;
}

void ManualScheduler::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace(std::pair(now_, nextSequence_++), Cancellable(std::move(work)));
  }
  queued_.notify_all();
}

Cancellable ManualScheduler::after(Duration delay, std::function<void()> work) {
  Cancellable cancellable(std::move(work));
  {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero. The sequence number keeps equal due times in posting order:
    // two items due at 5 get keys such as (5, 0) and (5, 1).
    queue_.emplace(std::pair(now_ + std::max(delay, Duration::zero()), nextSequence_++),
                   cancellable);
  }
  queued_.notify_all();
  return cancellable;
}

void ManualScheduler::background(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    background_.push_back(std::move(work));
  }
  queued_.notify_all();
}

bool ManualScheduler::waitForWork(std::chrono::nanoseconds realTimeout) {
  std::unique_lock lock(mutex_);
  return queued_.wait_for(lock, realTimeout, [this] {
    return !background_.empty() || (!queue_.empty() && queue_.begin()->first.first <= now_);
  });
}

Instant ManualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualScheduler::advance(Duration by) {
  Instant until;
  {
    std::lock_guard lock(mutex_);
    until = now_ + std::max(by, Duration::zero());
  }
  while (runOne(until)) {
  }
  std::lock_guard lock(mutex_);
  // Work that advanced time itself may already have gone further.
  now_ = std::max(now_, until);
}

void ManualScheduler::runBackground() {
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (background_.empty()) return;
      work = std::move(background_.front());
      background_.pop_front();
    }
    work();
  }
}

bool ManualScheduler::runOne(Instant until) {
  // One item per call, with the lock released while it runs, so running work may schedule more.
  std::unique_lock lock(mutex_);
  const bool mainDueNow = !queue_.empty() && queue_.begin()->first.first <= now_;
  // Background work goes before time moves: with now_ at 0 and main work due at 5, a background
  // item still runs at 0.
  if (!mainDueNow && !background_.empty()) {
    std::function<void()> work = std::move(background_.front());
    background_.pop_front();
    lock.unlock();
    work();
    return true;
  }
  if (queue_.empty() || queue_.begin()->first.first > until) return false;
  // A cancelled entry also comes through here and moves time to its due time, but its run does
  // nothing.
  auto node = queue_.extract(queue_.begin());
  now_ = std::max(now_, node.key().first);
  lock.unlock();
  node.mapped().run();
  return true;
}

std::size_t ManualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  // Cancelled entries stay in the map until they fall due, so they are left out of the count here.
  return static_cast<std::size_t>(std::count_if(
      queue_.begin(), queue_.end(), [](const auto& entry) { return entry.second.isPending(); }));
}

std::size_t ManualScheduler::backgroundCount() const {
  std::lock_guard lock(mutex_);
  return background_.size();
}

} // namespace quorl
