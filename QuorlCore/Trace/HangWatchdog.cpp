/*
 * Times the busy spans of the main loop from a second thread and reports the long ones. beat()
 * opens and closes spans on the loop's side, inspect() marks an open span late once it reaches the
 * threshold, and the closing beat then writes the record with the full length. follow() connects
 * or drops the beats as recording is switched.
 */
#include "QuorlCore/Trace/HangWatchdog.hpp"

#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <utility>

namespace quorl {

HangWatchdog::HangWatchdog(PerformanceTrace& trace, const EventLoopActivity& loop, Options options)
    : trace_(trace), loop_(loop), options_(std::move(options)) {
  switched_ = trace_.switched().connect([this](bool on) { follow(on); });
  // The signal reports only changes, so the current setting is applied by hand. The thread starts
  // last, once the state it reads is set.
  follow(trace_.enabled());
  if (options_.thread) thread_ = std::thread([this] { run(); });
}

HangWatchdog::~HangWatchdog() {
  {
    // Setting the flag under the mutex keeps it from slipping between the thread's test of it and
    // its sleep, which would lose the wake-up and block join().
    std::lock_guard lock(mutex_);
    state_.stopping = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HangWatchdog::follow(bool recording) {
  beats_.clear();
  {
    std::lock_guard lock(mutex_);
    state_.watching = recording;
    // A span open across the switch is dropped, so no hang includes time from before recording
    // began.
    state_.busy = false;
    state_.late = false;
    ++state_.beats;
  }
  if (!recording) return;
  beats_.emplace_back(loop_.opening.connect([this](auto activity) { beat(activity); }));
  beats_.emplace_back(loop_.closing.connect([this](auto activity) { beat(activity); }));
}

void HangWatchdog::beat(EventLoopActivity::Activity activity) {
  using Activity = EventLoopActivity::Activity;
  const bool opening = activity == Activity::awake || activity == Activity::aboutToHandle;
  std::unique_lock lock(mutex_);
  if (opening) {
    // Both opening activities can occur in one span; the first one's time stands.
    if (state_.busy) return;
    state_.busy = true;
    state_.since = options_.clock->now();
    state_.wallSince = seconds(options_.wall->now());
    state_.late = false;
    ++state_.beats;
    const bool wake = state_.asleep;
    lock.unlock();
    if (wake) wake_.notify_one();
    return;
  }
  if (!state_.busy) return;
  state_.busy = false;
  ++state_.beats;
  // Everything needed is copied out under the lock, so the trace is called without holding it.
  // With a 250 ms threshold, a span marked late that closes after 400 ms gives hangMs 400.
  const bool late = std::exchange(state_.late, false);
  const Instant since = state_.since;
  const double wallSince = state_.wallSince;
  lock.unlock();
  if (!late) return;
  const double hang = seconds(options_.clock->now() - since);
  trace_.system("system.hang",
                {{"rangeStart", wallSince},
                 {"rangeEnd", seconds(options_.wall->now())},
                 {"hangMs", hang * 1000},
                 {"stackBytes", 0}},
                options_.version, std::nullopt);
}

std::optional<Instant> HangWatchdog::inspect() {
  std::lock_guard lock(mutex_);
  if (!state_.watching || !state_.busy || state_.late) return std::nullopt;
  const Instant deadline = state_.since + options_.threshold;
  if (options_.clock->now() >= deadline) {
    state_.late = true;
    return std::nullopt;
  }
  return deadline;
}

void HangWatchdog::run() {
  std::unique_lock lock(mutex_);
  while (!state_.stopping) {
    // inspect() locks the same non-recursive mutex, so it must be free here. Stopping may be set
    // in that gap, hence the second test.
    lock.unlock();
    const std::optional<Instant> next = inspect();
    lock.lock();
    if (state_.stopping) break;
    if (next) {
      // A new span in the meantime is looked at when this deadline passes: beats do not wake a
      // thread that waits for one.
      wake_.wait_for(lock, *next - options_.clock->now(), [&] { return state_.stopping; });
    } else {
      const std::uint64_t seen = state_.beats;
      state_.asleep = true;
      wake_.wait(lock, [&] { return state_.stopping || state_.beats != seen; });
      state_.asleep = false;
    }
  }
}

} // namespace quorl
