#pragma once

// The toolkit's side of a footnote popover: a frameless top-level window below the label (above
// it when the screen has no room below) holding the note in a scroll area, the application-wide
// filter of presses and keys while it shows, and the watch of the application going inactive.
// The window never closes itself on outside clicks: the controller decides.
//
// The popover's content is the note's Markdown blocks laid out by the factory installed once for
// the application (`setContentFactory`, which brings the formula images); without one, the same
// section stack a message uses, with formulas as their source. Delays run on the application's
// scheduler (`setScheduler`); without it no popover opens.

#include "Quorl/Passage/FootnotePopover.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <span>

class QScrollArea;
class QWidget;

namespace quorl {

class PassageSelection;
class PassageTextView;
class Scheduler;

class FootnotePopoverView final : public QObject, public FootnotePopover::Port {
  Q_OBJECT

 public:
  // Builds the note's view of `blocks`, laid out at `width`, its passages joining `group`.
  using ContentFactory =
      std::function<QWidget*(std::span<const MarkdownDocument::Block> blocks, double width,
                             std::shared_ptr<PassageSelection> group)>;

  static void setScheduler(Scheduler* scheduler);
  static Scheduler* scheduler();
  static void setContentFactory(ContentFactory factory);

  explicit FootnotePopoverView(PassageTextView& source);
  ~FootnotePopoverView() override;

  void setController(std::weak_ptr<FootnotePopover> controller) {
    controller_ = std::move(controller);
  }
  // The popover's window, once it was first shown.
  QWidget* popover() const { return window_.get(); }
  // The group the content's passages share, while shown.
  const std::shared_ptr<PassageSelection>& contentGroup() const { return group_; }

  bool hasSource() const override;
  PopoverWindow sourceWindow() const override;
  bool sourceWindowIsKey() const override;
  void makeSourceWindowKey() override;
  PassageRect sourceWindowFrame() const override;
  bool mouseButtonHeld() const override;
  std::optional<FootnoteMarker> markerUnderMouse() const override;
  std::optional<FootnoteMarker> markerAt(PassagePoint screenPoint) const override;
  std::optional<PassageRect> labelRect(const FootnoteMarker& marker) const override;
  bool isVisible(const PassageRect& rect) const override;
  std::optional<std::vector<MarkdownDocument::Block>> definitions() const override;
  void focusLabel(UTF16Range range) override;

  bool open(const FootnotePopover::Showing& showing) override;
  void closeWindow() override;
  bool isOnScreen() const override;
  PopoverWindow popoverWindow() const override;
  bool pointerInPopover() const override;
  void installMonitors() override;
  void removeMonitors() override;

  // The window an event's receiver belongs to, as the controller compares windows.
  static PopoverWindow windowOf(const QObject* receiver);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeWindow();

  QPointer<PassageTextView> source_;
  std::weak_ptr<FootnotePopover> controller_;
  std::unique_ptr<QWidget> window_;
  QScrollArea* scroll_ = nullptr;
  std::shared_ptr<PassageSelection> group_;
  QMetaObject::Connection deactivation_;
  bool monitoring_ = false;
};

} // namespace quorl
