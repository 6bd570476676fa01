/*
 * Turns pointer, click and key reports into one popover's opening, pinning and closing, and
 * computes its size and place; the port does the window work. A hover passes through a delayed
 * recheck into `show`, which starts a self-renewing pointer watch, while a click enters `show`
 * directly with the pin already set. Nested popovers form a chain of weak parent and child links,
 * and one application-wide weak pointer names its latest member. Failed openings and ordinary
 * dismissals both end in `close`, which unwinds the chain from the child up and returns the
 * controller to idle.
 */
#include "Quorl/Passage/FootnotePopover.hpp"

#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// The popover's padding around its text, each side.
constexpr double kPadding = 14;
// Between the label and the popover's edge.
constexpr double kGap = 6;

// The one popover shown last, application-wide; weak, so a popover's life is its view's.
std::weak_ptr<FootnotePopover>& shownNote() {
  static std::weak_ptr<FootnotePopover> note;
  return note;
}

bool anyModifier(const PassageFootnotes::Modifiers& m) {
  return m.shift || m.control || m.option || m.command;
}

} // namespace

// A 300-point window gives 244, a 1000-point one stops at 380, and a 200-point one is raised from
// 144 to 180.
double FootnotePopoverGeometry::widthFor(double windowWidth) {
  return std::min(std::max(windowWidth - 56, 180.0), 380.0);
}

FootnotePopoverGeometry FootnotePopoverGeometry::make(double windowWidth, double windowHeight,
                                                      double contentHeight) {
  FootnotePopoverGeometry g;
  g.width = widthFor(windowWidth);
  g.contentWidth = g.width - 2 * kPadding;
  // The limit rounds down and the content up, so both are whole points before they are compared.
  // For a window 601 high the limit is 330; content of 330.2 counts as 331 and scrolls.
  const double limit = std::floor(windowHeight * 0.55);
  const double content = std::ceil(contentHeight);
  g.height = std::min(limit, content);
  g.scrolls = limit < content;
  return g;
}

PassagePoint FootnotePopoverGeometry::place(PassageRect label, double width, double height,
                                            PassageRect screen) {
  const double screenRight = screen.x + screen.width;
  const double screenBottom = screen.y + screen.height;
  double x = label.x + label.width / 2 - width / 2;
  // The left bound is applied last, so a popover wider than the screen keeps its left edge visible
  // and runs over on the right.
  x = std::max(screen.x, std::min(x, screenRight - width));
  const double below = label.y + label.height + kGap;
  const double above = label.y - kGap - height;
  const double roomBelow = screenBottom - below;
  const double roomAbove = label.y - kGap - screen.y;
  // On a screen from 0 to 800, a label at y 700, 12 high, leaves 82 points below and 694 above: a
  // popover 150 high flips and lands at 544. If neither side fits, the roomier one wins, with a
  // tie going below.
  const bool flip = roomBelow < height && roomAbove > roomBelow;
  double y = flip ? above : below;
  // When the chosen side is too short, this shifts the popover back on screen, even over the
  // label; the top edge has priority over the bottom.
  y = std::max(screen.y, std::min(y, screenBottom - height));
  return {x, y};
}

std::shared_ptr<FootnotePopover> FootnotePopover::make(std::unique_ptr<Port> port,
                                                       Scheduler& scheduler) {
  // The constructor is private, which rules out `make_shared`. Shared ownership is required,
  // because tasks and links are built from `weak_from_this`.
  return std::shared_ptr<FootnotePopover>(new FootnotePopover(std::move(port), scheduler));
}

FootnotePopover::FootnotePopover(std::unique_ptr<Port> port, Scheduler& scheduler)
    : port_(std::move(port)), scheduler_(scheduler) {}

FootnotePopover::~FootnotePopover() {
  // Links and monitors of a popover that goes with its view; the window goes with the port.
  if (auto child = childNote_.lock()) child->close();
  if (auto parent = parentNote_.lock()) parent->childNote_.reset();
  if (monitored_) port_->removeMonitors();
}

std::shared_ptr<FootnotePopover> FootnotePopover::shown() {
  return shownNote().lock();
}

void FootnotePopover::hover(std::optional<FootnoteMarker> marker) {
  if (pinned_) return;
  // A repeated report of the same label must not restart the delay, or a moving pointer would
  // never see the note.
  if (marker == marker_) return;
  // While a pinned popover is open, only labels inside it open anything.
  if (const auto other = shown(); other && other.get() != this && other->pinned_ &&
                                  port_->sourceWindow() != other->port_->popoverWindow()) {
    // `marker_` stays unchanged here, so the next report for this label is judged afresh.
    return;
  }
  if (port_->isOnScreen()) {
    // Leaving the label: the pointer watch decides.
    if (!marker) return;
    // A different label was reached while a note is showing: that note goes at once, and the new
    // label waits out the full delay.
    close();
  }
  wait_.cancel();
  marker_ = marker;
  if (!marker) return;
  wait_ = scheduler_.after(showDelay, [weak = weak_from_this(), shownMarker = *marker] {
    if (const auto self = weak.lock()) self->delayedShow(shownMarker);
  });
}

// The situation may have changed during the 280 ms, so everything is checked again: source, key
// window, mouse button and the label under the pointer.
void FootnotePopover::delayedShow(const FootnoteMarker& marker) {
  if (port_->hasSource() && port_->sourceWindow() && port_->sourceWindowIsKey() &&
      !port_->mouseButtonHeld() && port_->markerUnderMouse() == marker) {
    show(marker);
    return;
  }
  // Forgetting the label lets a later hover over it start a new wait; otherwise `hover` would take
  // it for a repeat.
  marker_.reset();
}

void FootnotePopover::pinned(const FootnoteMarker& marker) {
  wait_.cancel();
  // Set before `show`, which reads it to decide whether another pinned popover may be closed and
  // whether to start the watch.
  pinned_ = true;
  // Already showing this label: cancelling the watch above is all that pinning needs.
  if (port_->isOnScreen() && marker_ == marker) return;
  show(marker);
}

void FootnotePopover::show(const FootnoteMarker& marker) {
  const PopoverWindow window = port_->hasSource() ? port_->sourceWindow() : nullptr;
  const std::optional<PassageRect> label = window ? port_->labelRect(marker) : std::nullopt;
  // A label that is gone or scrolled out of view has nothing to anchor to; `close` also clears a
  // pin set just before.
  if (!label || !port_->isVisible(*label)) {
    close();
    return;
  }
  // Closing the shown popover hands `shown` to its parent, which may hold this label in turn:
  // a label in a note whose nested popover shows another note's text replaces that popover.
  for (auto other = shown(); other && other.get() != this; other = shown()) {
    if (other->port_->popoverWindow() == window) {
      parentNote_ = other;
      other->childNote_ = weak_from_this();
      break;
    }
    // A hover gives way to a pinned popover; a click replaces it.
    if (other->pinned_ && !pinned_) {
      close();
      return;
    }
    other->close();
  }
  std::optional<std::vector<Block>> definitions = port_->definitions();
  std::vector<Block> blocks =
      definitions ? footnote(*definitions, marker.number) : std::vector<Block>();
  if (blocks.empty()) {
    close();
    return;
  }
  marker_ = marker;
  // Blocks were found, so `definitions` holds a value and can be moved from; the lookup above had
  // to read it first.
  const Showing showing{.marker = marker,
                        .label = *label,
                        .blocks = std::move(blocks),
                        .definitions = std::move(*definitions),
                        .width =
                            FootnotePopoverGeometry::widthFor(port_->sourceWindowFrame().width)};
  // `close` also undoes the parent and child links made in the loop above.
  if (!port_->open(showing)) {
    close();
    return;
  }
  shownNote() = weak_from_this();
  if (!pinned_ && !port_->sourceWindowIsKey()) port_->makeSourceWindowKey();
  // `show` can run again while the popover is open, for instance when another label is pinned, so
  // monitors already installed are kept.
  if (!monitored_) {
    port_->installMonitors();
    monitored_ = true;
  }
  wait_.cancel();
  if (!pinned_) watch(marker, false);
}

// Closing takes two misses in a row, which gives the pointer time to cross the gap between label
// and popover. A check that finds it inside clears the earlier miss. Each check schedules the
// next, so the watch ends as soon as one returns without doing so.
void FootnotePopover::watch(const FootnoteMarker& marker, bool missed) {
  wait_ = scheduler_.after(watchInterval, [weak = weak_from_this(), marker, missed] {
    const auto self = weak.lock();
    if (!self || !self->port_->isOnScreen() || self->pinned_) return;
    const bool inside =
        self->port_->pointerInPopover() || self->port_->markerUnderMouse() == marker;
    if (inside) {
      self->watch(marker, false);
    } else if (missed) {
      self->close();
    } else {
      self->watch(marker, true);
    }
  });
}

void FootnotePopover::close() {
  // The child goes first: it hands the shown place to this popover, which can then pass it on to
  // its own parent.
  if (const auto child = childNote_.lock()) child->close();
  childNote_.reset();
  // The parent link must still be set here and on the next line; resetting it earlier would lose
  // the parent as the shown popover.
  if (shownNote().lock().get() == this) shownNote() = parentNote_;
  if (const auto parent = parentNote_.lock()) parent->childNote_.reset();
  parentNote_.reset();
  wait_.cancel();
  marker_.reset();
  pinned_ = false;
  if (monitored_) {
    monitored_ = false;
    port_->removeMonitors();
  }
  if (port_->isOnScreen()) port_->closeWindow();
}

bool FootnotePopover::ownsWindow(PopoverWindow window) const {
  if (window == port_->popoverWindow()) return true;
  // The walk only goes down the chain, so a press in a parent's window does not count as inside
  // the nested popover.
  for (auto child = childNote_.lock(); child; child = child->childNote_.lock()) {
    if (window == child->port_->popoverWindow()) return true;
  }
  return false;
}

bool FootnotePopover::handle(const Event& event) {
  if (!port_->isOnScreen()) return false;
  if (event.kind == Event::Kind::key) return closeOnEscape(event);
  // Presses always pass on.
  if (ownsWindow(event.window)) return false;
  if (event.window == port_->sourceWindow()) {
    // A press on the label shown leaves it open (the click then pins it).
    if (port_->markerAt(event.point) != marker_) close();
    return false;
  }
  close();
  return false;
}

bool FootnotePopover::takesEscape(const Event& event) {
  if (event.kind != Event::Kind::key || !event.escape || anyModifier(event.modifiers)) {
    return false;
  }
  // Only the latest popover is asked, so Escape unwinds a chain one level per call.
  const auto note = shown();
  return note && (event.window == note->port_->sourceWindow() || note->ownsWindow(event.window));
}

bool FootnotePopover::closeOnEscape(const Event& event) {
  if (!takesEscape(event)) return false;
  const auto note = shown();
  // Pin and label are read before `close`, which resets both. Focus returns only for a pinned
  // note, since a hover leaves it where it was.
  const bool wasPinned = note->pinned_;
  const std::optional<FootnoteMarker> marker = note->marker_;
  note->close();
  if (wasPinned && marker && note->port_->hasSource() && note->port_->sourceWindow()) {
    note->port_->focusLabel(marker->range);
  }
  return true;
}

} // namespace quorl
