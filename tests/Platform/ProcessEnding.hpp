#pragma once

#include "QuorlCore/Platform/Process.hpp"

#include <chrono>
#include <thread>

namespace quorl::testing {

// Ends a server the test started, at once, and waits up to five seconds for it to go: a process's
// own ending runs on a thread of its own, which the test program's exit would cut short, leaving
// a server that ignores its closed input running on.
inline void endAndWait(Process& process) {
  process.end(std::chrono::milliseconds(0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace quorl::testing
