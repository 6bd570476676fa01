#pragma once

#include <atomic>
#include <memory>

namespace quorl {

// A flag an operation's caller sets to say it no longer wants the result. Copies share the flag.
class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() { flag_->store(true, std::memory_order_relaxed); }
  bool isCancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Makes a token the current operation's on this thread while the scope lives, so code deep below
// (a reader's statement, say) can ask whether its caller gave up without being handed the token.
class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken token) : previous_(current_) {
    token_ = std::move(token);
    current_ = &token_;
  }
  ~CancellationScope() { current_ = previous_; }
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

  // Whether the operation running on this thread has been cancelled.
  static bool currentIsCancelled() { return current_ && current_->isCancelled(); }

 private:
  CancellationToken token_;
  const CancellationToken* previous_;
  static inline thread_local const CancellationToken* current_ = nullptr;
};

} // namespace quorl
