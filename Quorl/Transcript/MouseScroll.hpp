#pragma once

// The placement and dragging of a sideways scrolling branch strip, apart from any toolkit: on its
// first appearance the strip centres the selected tab, or returns to where the clicked strip of
// the previous row stood; a mouse drag scrolls it with a rubber band past its ends; the ends fade
// where more tabs lie beyond.
//
// Invariants kept here:
// - `placed` turns true at most once (`place`), after which only the user scrolls the strip.
// - `restoring` is cleared the first time the offset is within 1 point of its clamped target
//   (`geometryChanged`, `place`), and never set again.

#include "Quorl/Transcript/StripFade.hpp"
#include "Quorl/Transcript/TabPan.hpp"

#include <optional>

namespace quorl {

class MouseScroll {
 public:
  // The scroll geometry the strip watches.
  struct Bounds {
    double offset = 0;
    double width = 0;
    double limit = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };
  struct Drag {
    std::optional<double> start;
    double overdrag = 0;
    friend bool operator==(const Drag&, const Drag&) = default;
  };

  static constexpr double fadeWidth = 22;
  // A press must move this far before it scrolls the strip instead of clicking a tab.
  static constexpr double dragThreshold = 5;
  // The rubber band approaches this stretch for a long overshoot.
  static constexpr double maxStretch = 52;

  explicit MouseScroll(std::optional<TabPan> restoring = std::nullopt) : restoring_(restoring) {}

  // The scroll view reports its geometry; the strip's pan follows.
  void geometryChanged(double contentWidth, double containerWidth, double offset);
  // The middle of the selected tab in the content's coordinates, none when no tab is selected.
  void setSelectedCenter(std::optional<double> center) { selectedCenter_ = center; }
  // The offset the first placement wants now; none once placed or while nothing is known.
  std::optional<double> wantedOffset() const;
  // Makes the first placement when one is wanted, returning the offset to scroll to.
  std::optional<double> place();

  // A drag moved by `translation` points (positive to the right); returns the offset to scroll
  // to. The content is shifted by `drag().overdrag` (by 0 under Reduce Motion).
  double dragChanged(double translation);
  // The drag is over: the stretch springs back.
  void dragEnded() { drag_ = Drag{}; }
  static double rubberBand(double clamped, double raw);

  StripFade fade() const;

  const TabPan& pan() const { return pan_; }
  double width() const { return width_; }
  bool placed() const { return placed_; }
  const std::optional<TabPan>& restoring() const { return restoring_; }
  const std::optional<double>& selectedCenter() const { return selectedCenter_; }
  const Drag& drag() const { return drag_; }

 private:
  std::optional<TabPan> restoring_;
  std::optional<double> selectedCenter_;
  bool placed_ = false;
  TabPan pan_;
  double width_ = 0;
  Drag drag_;
};

} // namespace quorl
