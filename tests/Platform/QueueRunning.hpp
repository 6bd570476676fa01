#pragma once

#include "QuorlCore/Platform/Scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

namespace quorl::testing {

// Runs `queue` on this thread, taking what real threads (transfers, local servers, child
// processes) post to it, until `condition` holds; false when `limit` of real time passes first.
inline bool runUntil(ManualScheduler& queue, const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  queue.runUntilIdle();
  while (!condition()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    if (queue.waitForWork(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(2)))) {
      queue.runUntilIdle();
    }
  }
  return true;
}

} // namespace quorl::testing
