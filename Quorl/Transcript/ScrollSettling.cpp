/*
 * Runs a chain of timed ticks that moves the scroll offset until a tracked item rests at its
 * target. Each tick measures the item, then corrects the offset or counts a calm tick, and
 * schedules the next one. A pass ends by staying calm, by running out of ticks or by being
 * cancelled, and all three go through finish, which acts only once.
 */
#include "Quorl/Transcript/ScrollSettling.hpp"

#include "Quorl/Transcript/TranscriptScroller.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

ScrollSettling::ScrollSettling(Scheduler& scheduler, TranscriptScroller& scroller,
                               Observable<double>& tabSpace, PerformanceTrace& trace, Target target)
    : scheduler_(scheduler), scroller_(scroller), tabSpace_(tabSpace), trace_(trace),
      target_(std::move(target)) {}

// The scheduled callback captures this, so it must not outlive the object. A pass destroyed midway
// records no event.
ScrollSettling::~ScrollSettling() {
  pending_.cancel();
}

void ScrollSettling::start() {
  since_ = trace_.start();
  pending_ = scheduler_.after(Duration::zero(), [this] { tick(); });
}

void ScrollSettling::cancel() {
  if (finished_) return;
  pending_.cancel();
  finish(true);
}

void ScrollSettling::tick() {
  if (tick_ > lastTick) {
    finish(false);
    return;
  }
  const bool found = measureAndCorrect();
  // The measurement may have ended the pass; scheduling another tick would revive it.
  if (finished_) return;
  // Tick 0 only measures. An item still missing on tick 1 or 8 gets a coarse scroll towards its
  // row or the end.
  if (!found && (tick_ == 1 || tick_ == 8)) {
    if (tick_ == 1 && target_.fromBottom) {
      scroller_.scrollToRow(std::string(bottomRowID), RowEdge::bottom);
    } else {
      scroller_.scrollToRow(target_.message, RowEdge::top);
    }
  }
  ++tick_;
  pending_ = scheduler_.after(tickInterval, [this] { tick(); });
}

bool ScrollSettling::measureAndCorrect() {
  const std::optional<double> y = target_.measure ? target_.measure() : std::nullopt;
  if (!y) return false;
  const double d = *y - target_.target;
  const double offset = scroller_.offset();
  const double wanted = offset + d;
  const double largest = scroller_.maxOffset();
  // With a spacer of 20, a wanted offset of 500 and a largest one of 450, the spacer grows to 70.
  // The scroll below is still clamped to the 450 read before that, so the remainder is left to a
  // later tick.
  const double need = target_.clickedTab ? std::max(tabSpace_.get() + wanted - largest, 0.0) : 0;
  if (std::abs(need - tabSpace_.get()) > 1) tabSpace_.set(need);
  residual_ = d;
  if (std::abs(d) > 1) {
    scroller_.scrollToOffset(std::clamp(wanted, 0.0, std::max(largest, 0.0)));
    ++corrections_;
    peak_ = std::max(peak_, std::abs(d));
    streak_ = 0;
    return true;
  }
  // Three calm ticks came before this one, so this is the fourth; a correction starts the count
  // over.
  if (streak_ == 3) {
    finish(false);
    return true;
  }
  ++streak_;
  return true;
}

void ScrollSettling::finish(bool cancelled) {
  if (finished_) return;
  // Set before the final measurement and the trace, so that a call back into cancel does nothing.
  finished_ = true;
  pending_.cancel();
  if (!since_) return;
  std::optional<double> drift;
  if (target_.clickedTab && !cancelled && target_.measure) {
    if (const std::optional<double> y = target_.measure()) drift = *y - target_.target;
  }
  trace_.event(target_.clickedTab ? "strip.restore" : "reading.restore",
               {.place =
                    [&] {
                      return std::optional<PerformanceTrace::Place>(PerformanceTrace::Place{
                          .chat = target_.chat, .message = target_.message});
                    },
                .since = since_,
                .values =
                    [&] {
                      PerformanceTrace::Values values{{"targetY", target_.target},
                                                      {"peakCorrectionPt", peak_},
                                                      {"corrections", double(corrections_)},
                                                      {"cancelled", cancelled ? 1.0 : 0.0}};
                      if (residual_) values["residualPt"] = *residual_;
                      if (drift) values["stripDriftPt"] = *drift;
                      return values;
                    }});
}

} // namespace quorl
