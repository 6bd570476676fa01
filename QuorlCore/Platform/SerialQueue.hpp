#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorl {

// Work run one item at a time, in posting order, on a thread of its own: for file writers that
// callers must never wait for. Destroying the queue runs what was posted before, then stops.
class SerialQueue {
 public:
  // A background queue yields the processor to interactive work.
  explicit SerialQueue(std::string name, bool background = true);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work);
  // Waits until everything posted before the call has run.
  void sync();
  bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run(std::string name, bool background);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> work_;
  bool idle_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace quorl
