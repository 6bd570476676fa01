#include "QuorlCore/Trace/ScrollFrameTrace.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorl {

namespace {

// A frame interval this much longer than its budget is late.
constexpr double lateFactor = 1.5;
constexpr double gapMs = 50;
constexpr double longGapMs = 100;
// Without a scroll phase, the movement is over once the geometry stood still this long.
constexpr double geometryRest = 0.15;
// A measurement this short without a measured interval leaves no summary.
constexpr double shortestSummary = 0.05;
// A link may announce no budget at all; no frame is judged against less.
constexpr double smallestBudgetMs = 1;

// Milliseconds between two readings of the trace clock, to its whole nanoseconds: its seconds are
// doubles far from zero, and a 50 ms gap must not come out a hair under 50.
double millisecondsBetween(double from, double to) {
  return std::round((to - from) * 1e9) / 1e6;
}

} // namespace

std::string_view scrollPhaseName(std::optional<ScrollPhase> phase) {
  if (!phase) return "geometry";
  switch (*phase) {
  case ScrollPhase::idle:
    return "idle";
  case ScrollPhase::tracking:
    return "tracking";
  case ScrollPhase::interacting:
    return "interacting";
  case ScrollPhase::decelerating:
    return "decelerating";
  case ScrollPhase::animating:
    return "animating";
  }
  return "geometry";
}

ScrollFrameTrace::ScrollFrameTrace(PerformanceTrace& trace) : trace_(trace) {}

ScrollFrameTrace::~ScrollFrameTrace() {
  // The transcript flushes when it disappears; a link must never call a recorder that is gone.
  if (link_) link_->invalidate();
}

ScrollReading ScrollFrameTrace::reading() const {
  if (position_) return position_();
  return ScrollReading{.anchor = std::nullopt, .offset = viewport_.y};
}

void ScrollFrameTrace::observe(std::optional<ScrollPhase> phase, ScrollRect viewport,
                               const Transcript& transcript) {
  if (!recording()) {
    flush();
    return;
  }
  if (phase && *phase != ScrollPhase::idle && phase_ != phase) {
    phase_ = phase;
    if (link_) {
      trace_.event("scroll.phase",
                   {.place = [this] { return storedPlace(); }, .phase = phaseName()});
    }
  }
  if (viewport_.width == 0 && viewport_.height == 0) {
    viewport_ = viewport;
    if (!phase) return;
  } else {
    const bool moved = !(viewport_ == viewport);
    viewport_ = viewport;
    if (!phase && !moved) return;
  }
  if (phase == ScrollPhase::idle) {
    flush();
    phase_.reset();
    return;
  }
  movement_ = trace_.uptime();
  if (link_) return;
  std::unique_ptr<FrameLink> link = transcript.link ? transcript.link(*this) : nullptr;
  if (!link) return;
  link_ = std::move(link);
  begin(viewport, transcript);
}

void ScrollFrameTrace::begin(ScrollRect viewport, const Transcript& transcript) {
  place_ = transcript.place ? transcript.place() : std::nullopt;
  start_ = movement_;
  position_ = transcript.position;
  // The record still holds the viewport before this movement.
  const ScrollReading before = position_ ? position_() : ScrollReading{};
  initial_ = viewport;
  initial_.y = before.offset;
  trace_.event(
      "scroll.begin",
      {.place = [this] { return storedPlace(); },
       .values =
           [&] {
             return PerformanceTrace::Values{{"offsetY", before.offset},
                                             {"width", viewport.width},
                                             {"height", viewport.height}};
           },
       .related = before.anchor ? std::optional<std::string_view>(*before.anchor) : std::nullopt,
       .phase = phaseName()});
}

void ScrollFrameTrace::tick(const FrameLink& link) {
  if (!recording()) {
    flush();
    return;
  }
  const double now = trace_.uptime();
  if (last_ == 0) {
    firstCallback_ = millisecondsBetween(start_, now);
  } else {
    const double gap = millisecondsBetween(last_, now);
    ++count_;
    if (expected_ * lateFactor < gap) ++late_;
    if (gap >= gapMs) {
      ++over50_;
      const ScrollReading current = reading();
      trace_.event("scroll.gap",
                   {.place = [this] { return storedPlace(); },
                    .since = last_,
                    .values =
                        [&] {
                          return PerformanceTrace::Values{{"budgetMs", expected_},
                                                          {"offsetY", current.offset}};
                        },
                    .related = current.anchor ? std::optional<std::string_view>(*current.anchor)
                                              : std::nullopt,
                    .phase = phaseName()});
    }
    if (gap >= longGapMs) ++over100_;
    if (gap > worst_) {
      worst_ = gap;
      worstAt_ = last_;
      worstBudget_ = expected_;
    }
  }
  expected_ = std::max((link.targetTimestamp() - link.timestamp()) * 1000, smallestBudgetMs);
  last_ = now;
  if (!phase_ && now - movement_ >= geometryRest) flush();
}

void ScrollFrameTrace::flush() {
  if (!link_) return;
  // The link goes first: the summary below must not be followed by another callback.
  std::unique_ptr<FrameLink> link = std::move(link_);
  link->invalidate();
  link.reset();
  const double now = trace_.uptime();
  if (trace_.enabled() && (count_ > 0 || now - start_ >= shortestSummary)) {
    const ScrollReading end = reading();
    trace_.event(
        "scroll.frames",
        {.place = [this] { return storedPlace(); },
         .since = start_,
         .values =
             [&] {
               PerformanceTrace::Values values{{"intervals", static_cast<double>(count_)},
                                               {"late", static_cast<double>(late_)},
                                               {"over50ms", static_cast<double>(over50_)},
                                               {"over100ms", static_cast<double>(over100_)},
                                               {"maxMs", worst_},
                                               {"maxAtUptime", worstAt_},
                                               {"maxBudgetMs", worstBudget_},
                                               {"fromY", initial_.y},
                                               {"toY", end.offset},
                                               {"width", viewport_.width},
                                               {"height", viewport_.height}};
               if (firstCallback_) values["firstCallbackMs"] = *firstCallback_;
               if (last_ != 0) values["lastCallbackAgeMs"] = (now - last_) * 1000;
               return values;
             },
         .related = end.anchor ? std::optional<std::string_view>(*end.anchor) : std::nullopt,
         .phase = phaseName()});
  }
  position_ = nullptr;
  phase_.reset();
  firstCallback_.reset();
  count_ = late_ = over50_ = over100_ = 0;
  worst_ = worstAt_ = worstBudget_ = last_ = 0;
}

} // namespace quorl
