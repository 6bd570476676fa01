#pragma once

// The controller of a footnote's popover: resting the pointer on a label shows the note after a
// short delay and a watch closes it once the pointer has left both label and popover; a click,
// Return or Space shows it at once and pins it; Escape, a press elsewhere or the application
// going inactive closes it. A label inside a popover opens a nested popover below it.
//
// Invariants kept here (`FootnotePopover::hover`, `show`, `close`):
// - States: idle (no marker, no wait), waiting (marker, delayed show), shown (on screen, pointer
//   watch), pinned (on screen, no wait). At most one task is pending in `wait_`, and every change
//   of marker or state cancels it first; tasks hold the controller weakly.
// - `shown()` names the popover shown last that is still open; closing a nested popover hands it
//   back to the parent. Closing a popover closes its nested ones first.
// - Monitors are installed once per showing and removed by `close`.

#include "Quorl/Passage/PassageFootnotes.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quorl {

// A window as the controller compares them: an opaque identity, null for none.
using PopoverWindow = const void*;

// The popover's figures for a window of a given size, in points.
struct FootnotePopoverGeometry {
  // Outer width, and the width its text is laid out at (14 points of padding each side).
  double width = 0;
  double contentWidth = 0;
  double height = 0;
  // The content is taller than the height: a vertical scroller shows.
  bool scrolls = false;

  // The width for a window `windowWidth` wide: 56 less, between 180 and 380.
  static double widthFor(double windowWidth);
  // With `contentHeight` the content's fitting height at `contentWidth`, padding included: the
  // height is that, rounded up, at most 55 % of the window's height, rounded down.
  static FootnotePopoverGeometry make(double windowWidth, double windowHeight,
                                      double contentHeight);
  // The top-left corner on a screen (`screen`, the screen's usable rectangle) of a popover of
  // `width` by `height` for a label at `label` (screen coordinates): below the label, above it
  // when there is more room above and too little below, centred on the label, kept on screen.
  static PassagePoint place(PassageRect label, double width, double height, PassageRect screen);

  friend bool operator==(const FootnotePopoverGeometry&, const FootnotePopoverGeometry&) = default;
};

class FootnotePopover : public std::enable_shared_from_this<FootnotePopover> {
 public:
  using Block = MarkdownDocument::Block;

  // What is shown: the note's blocks for a label, at a width.
  struct Showing {
    FootnoteMarker marker;
    // The label's rectangle in the source view.
    PassageRect label;
    std::vector<Block> blocks;
    // Every definition of the source's group, so labels inside the note resolve.
    std::vector<Block> definitions;
    double width = 0;
  };

  // The toolkit's side: the source view (held weakly) and the popover's window (owned).
  class Port {
   public:
    virtual ~Port() = default;

    // The source view.
    virtual bool hasSource() const = 0;
    // Its window, null without one.
    virtual PopoverWindow sourceWindow() const = 0;
    virtual bool sourceWindowIsKey() const = 0;
    virtual void makeSourceWindowKey() = 0;
    // The source window's frame size (x and y unused).
    virtual PassageRect sourceWindowFrame() const = 0;
    virtual bool mouseButtonHeld() const = 0;
    // The label under the mouse, only while the source view is the topmost view there.
    virtual std::optional<FootnoteMarker> markerUnderMouse() const = 0;
    // The label hit at a screen point in the source view.
    virtual std::optional<FootnoteMarker> markerAt(PassagePoint screenPoint) const = 0;
    // The label's glyph rectangle in the source view, while the marker is still that label.
    virtual std::optional<PassageRect> labelRect(const FootnoteMarker& marker) const = 0;
    // Whether a rectangle of the source view meets its visible part.
    virtual bool isVisible(const PassageRect& rect) const = 0;
    // The footnote definitions of the source's group; none without a group.
    virtual std::optional<std::vector<Block>> definitions() const = 0;
    // Gives the source view keyboard focus and, when it took it, rests focus on the label.
    virtual void focusLabel(UTF16Range range) = 0;

    // The popover's window: shows (or re-shows) the content; whether it is on screen.
    virtual bool open(const Showing& showing) = 0;
    // Hides the window and drops the content.
    virtual void closeWindow() = 0;
    virtual bool isOnScreen() const = 0;
    virtual PopoverWindow popoverWindow() const = 0;
    virtual bool pointerInPopover() const = 0;
    // The application-wide watch of presses and keys (to `handle`) and of the application going
    // inactive (to `close`).
    virtual void installMonitors() = 0;
    virtual void removeMonitors() = 0;
  };

  // An event the monitors saw.
  struct Event {
    enum class Kind { press, key };
    Kind kind = Kind::press;
    PopoverWindow window = nullptr;
    // Presses: the screen point.
    PassagePoint point;
    // Keys.
    bool escape = false;
    PassageFootnotes::Modifiers modifiers;
  };

  static constexpr Duration showDelay = std::chrono::milliseconds(280);
  static constexpr Duration watchInterval = std::chrono::milliseconds(100);

  static std::shared_ptr<FootnotePopover> make(std::unique_ptr<Port> port, Scheduler& scheduler);
  FootnotePopover(const FootnotePopover&) = delete;
  FootnotePopover& operator=(const FootnotePopover&) = delete;
  ~FootnotePopover();

  // The popover shown last that is still open, application-wide.
  static std::shared_ptr<FootnotePopover> shown();

  // The pointer rests on a label (none: on no label).
  void hover(std::optional<FootnoteMarker> marker);
  // A click, Return or Space on a label: shows at once and pins.
  void pinned(const FootnoteMarker& marker);
  void show(const FootnoteMarker& marker);
  // Closes this popover and its nested ones, and resets everything.
  void close();
  // A key or press the monitors saw while this popover is shown; whether it is consumed.
  bool handle(const Event& event);
  // Closes the shown popover on a plain Escape in its source's window or its own or a nested
  // one's; when it was pinned, keyboard focus goes back to its label. Whether it did.
  static bool closeOnEscape(const Event& event);
  // Whether `closeOnEscape` would close a popover for the key, so the key is kept from shortcuts.
  static bool takesEscape(const Event& event);

  const std::optional<FootnoteMarker>& marker() const { return marker_; }
  bool isPinned() const { return pinned_; }
  bool isWaiting() const { return wait_.isPending(); }
  bool isOnScreen() const { return port_->isOnScreen(); }
  std::shared_ptr<FootnotePopover> parentNote() const { return parentNote_.lock(); }
  std::shared_ptr<FootnotePopover> childNote() const { return childNote_.lock(); }
  Port& port() const { return *port_; }

 private:
  FootnotePopover(std::unique_ptr<Port> port, Scheduler& scheduler);
  void delayedShow(const FootnoteMarker& marker);
  void watch(const FootnoteMarker& marker, bool missed);
  // Whether `window` is this popover's or a nested one's below it.
  bool ownsWindow(PopoverWindow window) const;

  std::weak_ptr<FootnotePopover> parentNote_;
  std::weak_ptr<FootnotePopover> childNote_;
  std::unique_ptr<Port> port_;
  Scheduler& scheduler_;
  std::optional<FootnoteMarker> marker_;
  bool pinned_ = false;
  ScopedCancellable wait_;
  bool monitored_ = false;
};

} // namespace quorl
