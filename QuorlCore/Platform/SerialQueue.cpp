/*
 * Runs posted closures one by one on a thread that loops in run, with mutex_ guarding the queue
 * and the flags. run returns only when work_ is empty, so the join in the destructor waits for
 * everything queued.
 */
#include "QuorlCore/Platform/SerialQueue.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorl {

SerialQueue::SerialQueue(std::string name, bool background)
    : thread_([this, name = std::move(name), background]() mutable {
        run(std::move(name), background);
      }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    // A busy thread finds the work itself; only a sleeping one needs the system call.
    wake = idle_;
  }
  if (wake) wake_.notify_one();
}

void SerialQueue::sync() {
  // On the queue's own thread the wait below would never end, as running_ stays true while the
  // calling work runs.
  if (onQueue()) return;
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return work_.empty() && !running_; });
}

void SerialQueue::run(std::string name, bool background) {
  // Thread names hold at most 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  if (background) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (work_.empty()) {
      drained_.notify_all();
      if (stopping_) return;
      idle_ = true;
      wake_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      idle_ = false;
      continue;
    }
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    running_ = true;
    lock.unlock();
    work();
    // The captures die before running_ falls, so sync waits for their destructors too, and without
    // the lock, so those destructors may post.
    work = nullptr;
    lock.lock();
    running_ = false;
  }
}

} // namespace quorl
