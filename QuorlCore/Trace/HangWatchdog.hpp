#pragma once

// The main thread's hang recorder. The main loop beats at its edges (`EventLoopActivity`): a beat
// as it starts handling and one as it goes to sleep. A watchdog thread waits for the loop to be
// busy and then for its next beat; a beat later than `threshold` is a hang, and when the loop
// beats again the hang is recorded as "system.hang" through the trace on the main thread.
//
// Invariants kept here:
// - While recording is off the watchdog is detached from the loop and its thread sleeps: an idle
//   or unrecorded loop costs no wake-up.
// - While the loop sleeps the thread sleeps too; it wakes only for a busy loop, and at most once
//   per busy span when the span is late.
// - The trace is touched on the main thread only; the thread shares nothing but `state_`, under
//   `mutex_`.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/EventLoop.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorl {

class PerformanceTrace;

class HangWatchdog {
 public:
  // The main thread unresponsive this long is a hang; shorter stalls are the trace's "main.busy".
  static constexpr std::chrono::milliseconds defaultThreshold{250};

  struct Options {
    std::chrono::nanoseconds threshold = defaultThreshold;
    // The clock of the loop's beats; tests pass a manual one together with `thread` false.
    std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
    // Seconds since 1970 for the hang's range.
    std::shared_ptr<const Clock> wall = std::make_shared<WallClock>();
    // The application's version, written as the hang's "sourceVersion".
    std::string version;
    // Without a thread, `inspect` is called by hand (tests).
    bool thread = true;
  };

  // Follows the trace's recording switch from now on. The loop and the trace must outlive it.
  HangWatchdog(PerformanceTrace& trace, const EventLoopActivity& loop, Options options);
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  // One look at the loop, as the thread takes it: marks the current busy span late when it has
  // lasted `threshold`. Returns when to look again, none while the loop sleeps or the span is
  // already known late (the next beat wakes the watchdog).
  std::optional<Instant> inspect();

 private:
  struct State {
    bool watching = false;
    bool busy = false;
    // Beats so far; a look compares it to tell one busy span from the next.
    std::uint64_t beats = 0;
    Instant since{};
    double wallSince = 0;
    // The current span was seen late by the watchdog.
    bool late = false;
    // The thread waits for a beat with no deadline; only then does a beat wake it.
    bool asleep = false;
    bool stopping = false;
  };

  void follow(bool recording);
  void beat(EventLoopActivity::Activity activity);
  void run();

  PerformanceTrace& trace_;
  const EventLoopActivity& loop_;
  Options options_;
  std::vector<ScopedConnection> beats_;
  ScopedConnection switched_;
  std::mutex mutex_;
  std::condition_variable wake_;
  State state_;
  std::thread thread_;
};

} // namespace quorl
