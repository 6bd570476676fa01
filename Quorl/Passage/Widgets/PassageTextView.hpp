#pragma once

// One passage of a rendered message, read-only: its styled text laid out at the view's width (or
// its natural width), with the decorations its attributes ask for (footnote pills, inline-code
// backgrounds, table rules), the fade of text that arrives while a reply streams, the keyboard's
// path through footnote labels, links opened only for the web and mail, and the trace's
// first-draw event. It is a member of its host's selection group (`PassageSelection`): a press
// starts a selection at a granularity by click count, a drag extends it through the group's other
// passages (autoscrolling the enclosing scroll area while the pointer is outside it), a release
// runs the click's action, and Copy and the context menu act on the group's text.
//
// Invariants kept here (`PassageTextView::setPassage`):
// - A written (once live) passage whose text grows at its end appends the tail in place and fades
//   in only the tail; the same characters with new attributes keep selection and lines; anything
//   else replaces the text and drops the selection.
// - The fade paints over the text and never changes it; its frame timer runs only while arrivals
//   remain, and stops when the view is hidden or scrolled out of sight.
// - A mouse selection is in progress exactly while `mouseSelection_` is set; the autoscroll timer
//   runs only then (`cancelMouseSelection` drops both). The view's share of the group's selection
//   is its own selection while it holds its window's focus, else the highlight `dragRange_`.

#include "Quorl/Passage/PassageArrivals.hpp"
#include "Quorl/Passage/PassageFootnotes.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/StyledPassage.hpp"
#include "Quorl/Passage/Widgets/PassageLayout.hpp"

#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace quorl {

class FootnotePopover;
class Workspace;

class PassageTextView : public QWidget, public PassageMember {
  Q_OBJECT

 public:
  explicit PassageTextView(QWidget* parent = nullptr);
  ~PassageTextView() override;

  // The host's update of the text: appends, restyles or replaces (see the invariants), then
  // refreshes the footnote labels, forgets the measured sizes and fades in what lies beyond the
  // old length when the passage is written.
  void setPassage(StyledPassage passage);
  const StyledPassage& passage() const override { return layout_.passage(); }
  // The text's lines as last laid out, for the views that place things over them.
  const PassageLayout& textLayout() const {
    laidOut();
    return layout_;
  }

  // Shown while its reply was live: from then on text is appended in place and faded in.
  void setLive(bool live) { written_ = written_ || live; }
  bool written() const { return written_; }
  void setWraps(bool wraps);
  // A table passage's row padding, which turns table rules on.
  void setTablePadding(std::optional<double> padding);
  void setReasoning(bool reasoning) { reasoning_ = reasoning; }
  void setCodeBlock(bool isCodeBlock) { isCodeBlock_ = isCodeBlock; }
  void setMessageID(std::string messageID) { messageID_ = std::move(messageID); }
  const std::string& messageID() const { return messageID_; }
  void setOrder(std::vector<int> order) { order_ = std::move(order); }
  const std::vector<int>& order() const override { return order_; }
  void setSeparator(std::string separator) { separator_ = std::move(separator); }
  const std::string& separator() const override { return separator_; }
  // The window's workspace, held weakly.
  void setWorkspace(std::weak_ptr<Workspace> workspace) { workspace_ = std::move(workspace); }
  // Whether the message shown has footnote definitions; without them labels are plain text.
  void setHasFootnoteDefinitions(bool has);

  // The size at a proposed width (none: the natural width), at least one point each way, cached
  // until the width or the text changes.
  QSizeF fittingSize(std::optional<double> width) const;
  // How many times the text was laid out, at any width.
  std::size_t layouts() const { return layouts_; }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return layout_.wraps(); }
  int heightForWidth(int width) const override;

  // Arrival fade.
  void arrive(std::size_t oldLength);
  void stopArrivals();
  bool fading() const { return !arrivals_.idle(); }
  // Motion reduced: text shows at once.
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  // The media clock in seconds; tests pass a manual one.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // One frame of the fade; the frame timer calls it.
  void step();

  // Footnotes.
  void refreshFootnotes();
  const std::vector<UTF16Range>& footnoteRanges() const { return footnoteRanges_; }
  std::optional<FootnoteMarker> footnoteMarker(std::size_t index) const;
  std::optional<UTF16Range> focusedNote() const { return focusedNote_; }
  // Keyboard focus on label `index` of `footnoteRanges`: selects it.
  void focusFootnote(std::size_t index);
  // The same for the label of `range`, when it is one of `footnoteRanges`.
  void focusFootnote(UTF16Range range);
  // Tab, Shift-Tab, Return and Space on a focused label; whether the key was taken.
  bool handleFootnoteKey(int key, Qt::KeyboardModifiers modifiers);
  // Shows a footnote's popover (pinned for clicks and Return); by default the view's own popover.
  void setFootnoteOpener(std::function<void(const FootnoteMarker&, bool pinned)> opener) {
    footnoteOpener_ = std::move(opener);
  }
  // The label at a window point: a label's glyphs, or near them (3 points either side, 2 above
  // and below) where no other character is hit; never an ordinary link. None outside the
  // visible part of the view.
  std::optional<FootnoteMarker> footnoteMarker(QPointF windowPoint) const;
  // The label under the mouse, only while this view is the topmost widget there.
  std::optional<FootnoteMarker> footnoteMarkerUnderMouse() const;
  using QWidget::rect;
  // The label's glyph rectangle, while the marker still names the label at its location.
  std::optional<QRectF> rect(const FootnoteMarker& marker) const;
  // The pointer at a window point: tells the view's popover which label it rests on.
  void trackFootnoteHover(QPointF windowPoint);
  // The view's popover, once it was needed.
  FootnotePopover* notePopover() const { return notePopover_.get(); }
  // The view's popover, made on first need; none without the application's scheduler.
  FootnotePopover* makeNotePopover();

  // The character whose glyph holds `point` (view coordinates), if any.
  std::optional<std::size_t> characterIndex(QPointF point) const;

  // Links: http, https and mailto go to the opener (the desktop's by default), quorl: links to
  // the application's handler; any other scheme does nothing. Returns whether it was handed on.
  bool activateLink(std::size_t index);
  void setLinkOpener(std::function<void(const QUrl&)> opener) { linkOpener_ = std::move(opener); }
  void setApplicationLinkHandler(std::function<void(const QUrl&)> handler) {
    applicationLinks_ = std::move(handler);
  }

  // Selection display: the view's own selection, and a highlight of its share of a group
  // selection (which stops the fade).
  void setSelectedRange(UTF16Range range);
  UTF16Range selectedRange() const { return selection_; }
  void setDragRange(std::optional<UTF16Range> range);
  std::optional<UTF16Range> dragRange() const { return dragRange_; }

  // The group's side of the view.
  bool inWindow() const override;
  UTF16Range memberSelection() const override { return dragRange_ ? *dragRange_ : selection_; }
  // The share as the real selection while the view holds its window's focus, else a highlight.
  void showSelection(UTF16Range range) override;
  std::optional<PassageRect> visibleWindowRect() const override;
  UTF16Range selectionRange(PassagePoint point, SelectionGranularity granularity) const override;

  // Mouse selection, at window points: a press with its click count, the pointer's moves while
  // held, the release. The gap surface between passages drives them too.
  // Counts the presses of a double or triple click: presses close in time and place.
  class ClickCounter {
   public:
    int press(const QMouseEvent& event);
    bool counted(const QMouseEvent& event) const { return event.timestamp() == last_; }

   private:
    int clicks_ = 0;
    ulong last_ = 0;
    QPointF at_;
  };
  struct MouseSelection {
    UTF16Range anchor;
    SelectionGranularity granularity = SelectionGranularity::character;
    std::optional<QPointF> drag; // the last drag's window point
  };
  void beginSelection(QPointF windowPoint, int clickCount);
  void dragSelection(QPointF windowPoint);
  // One step of a drag with the last pointer: the autoscroll timer repeats it.
  void continueSelection();
  void endSelection(QPointF windowPoint);
  void cancelMouseSelection();
  const std::optional<MouseSelection>& mouseSelection() const { return mouseSelection_; }
  bool autoscrolling() const { return scrollTimer_.isActive(); }
  // The workspace's focus ticket when the last press began; the composer leaves keyboard focus
  // here while a selection made since the ticket it honours is in progress or shown.
  std::optional<std::int64_t> heldSince() const { return heldSince_; }
  bool holdsFocusSince(std::int64_t ticket) const;

  // Copy: the group's selected text when there is one, else the view's own; whether anything
  // was written. The copier writes plain text (the system clipboard unless one is installed).
  // Invokable by name: the main menu's Copy reaches the focused widget without knowing its type.
  Q_INVOKABLE bool copy();
  Q_INVOKABLE bool canCopy() const;
  void setCopier(std::function<void(const std::string&)> copier) { copier_ = std::move(copier); }
  // The context menu for a press at `point` (view coordinates); none for no menu. The caller
  // owns it.
  QMenu* passageMenu(QPointF point);
  // Fills the "Message" submenu with the message's own menu; installed by the message's row.
  void setMessageMenu(std::function<void(QMenu&, const std::string& messageID)> filler) {
    messageMenu_ = std::move(filler);
  }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  double now() const;
  // Lays the text out at the view's width, when it is not already.
  void laidOut() const;
  bool inSight() const;
  // The text changed below `unchangedAbove` (all of it without).
  void textChanged(std::optional<double> unchangedAbove);
  // Repaints from `top` down.
  void updateBelow(double top);
  void paintDecorations(QPainter& painter, UTF16Range characters);
  void paintTableRules(QPainter& painter, const QRectF& clip);
  std::vector<PassageLayout::Overlay> overlays() const;
  void paintText(QPainter& painter, const QRectF& clip);

  // Mutable: laying out is a cache of the text at a width, filled by const size questions.
  mutable PassageLayout layout_;
  bool written_ = false;
  bool reasoning_ = false;
  bool isCodeBlock_ = false;
  std::optional<double> tablePadding_;
  std::string messageID_;
  std::vector<int> order_;
  std::string separator_ = "\n\n";

  bool hasDefinitions_ = false;
  std::vector<UTF16Range> footnoteRanges_;
  std::optional<UTF16Range> focusedNote_;
  std::function<void(const FootnoteMarker&, bool)> footnoteOpener_;
  std::shared_ptr<FootnotePopover> notePopover_;

  UTF16Range selection_;
  std::optional<UTF16Range> dragRange_;

  PassageArrivals arrivals_;
  std::vector<PassageArrivals::Band> bands_;
  QTimer frames_;
  std::function<double()> clock_;
  bool reduceMotion_ = false;

  mutable std::optional<QSizeF> measuredSize_;
  mutable std::size_t layouts_ = 0;

  std::shared_ptr<Workspace> workspace() const { return workspace_.lock(); }
  bool isFirstResponder() const;
  // Scrolls the enclosing scroll area toward a pointer outside it; whether it moved.
  bool autoscroll(QPointF windowPoint);
  void runMenuAction(int action, const std::string& text);

  std::weak_ptr<Workspace> workspace_;
  std::optional<MouseSelection> mouseSelection_;
  QTimer scrollTimer_;
  std::optional<std::int64_t> heldSince_;
  std::function<void(const std::string&)> copier_;
  std::function<void(QMenu&, const std::string&)> messageMenu_;
  ClickCounter clicks_;

  std::optional<std::size_t> pressed_;
  std::function<void(const QUrl&)> linkOpener_;
  std::function<void(const QUrl&)> applicationLinks_;
};

} // namespace quorl
