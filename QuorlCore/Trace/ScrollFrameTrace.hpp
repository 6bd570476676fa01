#pragma once

// Frame timing of one transcript's scrolls. Each transcript view keeps one for its lifetime and
// reports its scroll phases and visible rectangles while recording is on; a movement starts a frame
// link, every interval between its callbacks is judged against the budget the link announced at
// the callback that began it, long gaps are recorded at once and the whole scroll is summed up
// when it ends.
//
// Invariants kept here:
// - A link runs exactly while a measurement is under way (`measuring()`); `observe` starts it,
//   `flush` alone stops it, and a stopped measurement's counters are back to zero.
// - Per frame, `tick` does arithmetic only; an event is built for gaps of 50 ms or more and for
//   the summary, and places and values are handed to the trace as functions it calls only while
//   recording.
// - Everything runs on the main thread, the link's callbacks included.

#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

// The phase the transcript's scroll view reports; a report without one (geometry only) leaves the
// phase unknown.
enum class ScrollPhase { idle, tracking, interacting, decelerating, animating };

// The phase's name in events; "geometry" for none.
std::string_view scrollPhaseName(std::optional<ScrollPhase> phase);

// A rectangle in the transcript's coordinates; a viewport's top is the scroll offset.
struct ScrollRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const ScrollRect&, const ScrollRect&) = default;
};

// Where the reader is: the message under the middle of the viewport and the scroll offset.
struct ScrollReading {
  std::optional<std::string> anchor;
  double offset = 0;
};

// The display's frame clock for one measurement: while it runs it calls its target's `tick` once
// per frame on the main thread, in every mode of the event loop (also while a menu tracks or the
// user drags).
class FrameLink {
 public:
  virtual ~FrameLink() = default;
  // Seconds on the link's own clock: when the current frame began and when the next one is due.
  virtual double timestamp() const = 0;
  virtual double targetTimestamp() const = 0;
  // Stops the callbacks for good.
  virtual void invalidate() = 0;
};

class ScrollFrameTrace {
 public:
  // What the transcript hands over with every report.
  struct Transcript {
    // Reads the transcript's scroll record: the message under the middle of the recorded viewport
    // (none without a layout) and its top. Kept while a measurement runs.
    std::function<ScrollReading()> position;
    // The transcript's place now.
    std::function<std::optional<PerformanceTrace::Place>()> place;
    // A frame link calling this recorder, or none when the transcript's view has left its window.
    std::function<std::unique_ptr<FrameLink>(ScrollFrameTrace&)> link;
  };

  explicit ScrollFrameTrace(PerformanceTrace& trace = PerformanceTrace::shared());
  ~ScrollFrameTrace();
  ScrollFrameTrace(const ScrollFrameTrace&) = delete;
  ScrollFrameTrace& operator=(const ScrollFrameTrace&) = delete;

  // A scroll phase change (`phase` set) or a new visible rectangle (`phase` none), reported before
  // the transcript records the rectangle in its scroll record.
  void observe(std::optional<ScrollPhase> phase, ScrollRect viewport, const Transcript& transcript);
  // The frame link's callback.
  void tick(const FrameLink& link);
  // Ends the measurement: stops the link, writes its summary when it is worth writing and clears
  // the counters. Without a running link it does nothing.
  void flush();

  bool measuring() const { return link_ != nullptr; }
  std::optional<ScrollPhase> phase() const { return phase_; }

 private:
  bool recording() const { return trace_.enabled() && trace_.active(); }
  std::string_view phaseName() const { return scrollPhaseName(phase_); }
  std::optional<PerformanceTrace::Place> storedPlace() const { return place_; }
  // The reading now: from `position`, or the stored viewport's top without one.
  ScrollReading reading() const;
  void begin(ScrollRect viewport, const Transcript& transcript);

  PerformanceTrace& trace_;
  std::unique_ptr<FrameLink> link_;
  std::optional<PerformanceTrace::Place> place_;
  double start_ = 0;
  double last_ = 0;
  double expected_ = 0;
  double movement_ = 0;
  std::optional<ScrollPhase> phase_;
  std::optional<double> firstCallback_;
  long count_ = 0;
  long late_ = 0;
  long over50_ = 0;
  long over100_ = 0;
  double worst_ = 0;
  double worstAt_ = 0;
  double worstBudget_ = 0;
  std::function<ScrollReading()> position_;
  ScrollRect initial_;
  ScrollRect viewport_;
};

} // namespace quorl
