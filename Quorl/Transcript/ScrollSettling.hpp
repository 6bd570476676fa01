#pragma once

// A short settling pass after a coarse scroll: every 18 ms it measures where a tracked item (a
// glyph or a branch strip) stands and moves the scroll offset by the difference, until the item
// has stayed within 1 pt for four ticks in a row or 20 ticks have passed. It then records one
// trace event of how it went.
//
// Invariants kept here:
// - At most one tick is pending; `cancel` drops it and finishes at once, so a cancelled pass
//   never scrolls again.
// - Differences of 1 pt or less are never corrected, so the pass cannot oscillate on rounding.
// - Outside strip mode the end spacer is brought back to 0; in strip mode it grows just enough
//   for the item to reach its place.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorl {

class TranscriptScroller;

class ScrollSettling {
 public:
  static constexpr auto tickInterval = std::chrono::milliseconds(18);
  static constexpr int lastTick = 19;

  struct Target {
    // Where the item must end up, in viewport coordinates.
    double target = 0;
    // Where the item is now; none while it cannot be found.
    std::function<std::optional<double>()> measure;
    std::string message;
    // The position was taken at a clicked branch tab: the end spacer may grow.
    bool clickedTab = false;
    // A missing item on the first tick brings the end into sight instead of the row.
    bool fromBottom = false;
    // The chat shown when the pass began, for the trace.
    std::string chat;
  };

  ScrollSettling(Scheduler& scheduler, TranscriptScroller& scroller, Observable<double>& tabSpace,
                 PerformanceTrace& trace, Target target);
  ~ScrollSettling();
  ScrollSettling(const ScrollSettling&) = delete;
  ScrollSettling& operator=(const ScrollSettling&) = delete;

  // Schedules tick 0 for the next turn of the main queue, after the current layout pass.
  void start();
  // Stops the pass and records it as cancelled; nothing once it has finished.
  void cancel();
  bool finished() const { return finished_; }
  int corrections() const { return corrections_; }

 private:
  void tick();
  // Whether the item was found.
  bool measureAndCorrect();
  void finish(bool cancelled);

  Scheduler& scheduler_;
  TranscriptScroller& scroller_;
  Observable<double>& tabSpace_;
  PerformanceTrace& trace_;
  Target target_;
  ScopedCancellable pending_;
  std::optional<double> since_;
  int tick_ = 0;
  int streak_ = 0;
  int corrections_ = 0;
  double peak_ = 0;
  std::optional<double> residual_;
  bool finished_ = false;
};

} // namespace quorl
