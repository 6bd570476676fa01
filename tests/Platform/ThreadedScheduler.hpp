#pragma once

// The application's scheduler in miniature, for benchmarks that measure the main thread and tests
// that need real time and real threads: the caller's thread is the main queue (runDue), and
// background work runs on worker threads of its own, as the Qt scheduler's pool runs it. One
// worker keeps background work in posting order; work that blocks for long (a sync engine's wait
// on its server) needs one per waiter and one more for the rest.

#include "QuorlCore/Platform/Scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorl::testing {

// The calling thread's processor time in milliseconds: what the main thread spent, whatever else
// the loaded machine ran meanwhile.
inline double threadMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

class ThreadedScheduler final : public Scheduler {
 public:
  explicit ThreadedScheduler(std::size_t workers = 1) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
      workers_.emplace_back([this] { work(); });
    }
  }
  ~ThreadedScheduler() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    workChanged_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void post(std::function<void()> work) override { after(Duration::zero(), std::move(work)); }
  Cancellable after(Duration delay, std::function<void()> work) override {
    Cancellable item(std::move(work));
    {
      std::lock_guard lock(mutex_);
      main_.emplace(std::pair{now() + delay, sequence_++}, item);
    }
    mainChanged_.notify_all();
    return item;
  }
  // Wakes one idle worker only: waking them all for every item would fill the processor time
  // measured with the pool's own futex traffic.
  void background(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      background_.push_back(std::move(work));
    }
    workChanged_.notify_one();
  }
  Instant now() const override { return SteadyClock().now(); }

  // Processor time the main queue's work took.
  double mainCPU = 0;
  // The longest single piece of main-queue work, in milliseconds of wall time.
  double longestItem = 0;

  // Waits up to `most` for main-queue work to fall due and runs what is due; returns the
  // milliseconds spent running it.
  double runDue(std::chrono::milliseconds most) {
    std::vector<Cancellable> due;
    {
      std::unique_lock lock(mutex_);
      // Wakes when work is posted or when the earliest timer falls due, whichever comes first.
      const Instant limit = now() + most;
      for (;;) {
        const Instant at = now();
        if ((!main_.empty() && main_.begin()->first.first <= at) || at >= limit) break;
        const Instant until = main_.empty() ? limit : std::min(limit, main_.begin()->first.first);
        mainChanged_.wait_for(lock, until - at);
      }
      while (!main_.empty() && main_.begin()->first.first <= now()) {
        due.push_back(main_.begin()->second);
        main_.erase(main_.begin());
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadMilliseconds();
    for (auto& item : due) {
      const auto began = std::chrono::steady_clock::now();
      item.run();
      longestItem = std::max(longestItem, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - began)
                                              .count());
    }
    mainCPU += threadMilliseconds() - cpu;
    return due.empty()
               ? 0
               : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      workChanged_.wait(lock, [&] { return closing_ || !background_.empty(); });
      if (closing_) return;
      auto item = std::move(background_.front());
      background_.pop_front();
      lock.unlock();
      item();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable mainChanged_;
  std::condition_variable workChanged_;
  std::map<std::pair<Instant, std::uint64_t>, Cancellable> main_;
  std::deque<std::function<void()>> background_;
  std::uint64_t sequence_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

} // namespace quorl::testing
