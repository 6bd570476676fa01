/*
 * Shows one styled passage as a widget: it measures and paints through a PassageLayout, fades in
 * text that arrives, and handles links, footnote labels, selection, copying and the context menu.
 * A new text goes through setPassage, which picks the cheapest change to the layout, and then
 * textChanged, which drops the cached size and repaints from the first line that may differ. Mouse
 * selection runs from beginSelection through continueSelection to endSelection and works with the
 * group, while showSelection is how a range comes back to be displayed. Selection and hover points
 * are in window coordinates, layout points in the view's own. Code that reads line places calls
 * laidOut first.
 */
#include "Quorl/Passage/Widgets/PassageTextView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FootnotePopover.hpp"
#include "Quorl/Passage/PassageMenu.hpp"
#include "Quorl/Passage/Widgets/FootnotePopoverView.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace quorl {

namespace {

// A frame of the fade: about the display's rate.
constexpr int kFrameMilliseconds = 16;
// The drag's autoscroll ticks at 30 per second.
constexpr int kAutoscrollMilliseconds = 1000 / 30;

// Ranges are half open, so neighbours do not overlap: for {0, 3} and {3, 2} the second test asks
// whether 3 < 3.
bool overlaps(UTF16Range a, UTF16Range b) {
  return a.location < b.location + b.length && b.location < a.location + a.length;
}

// The window's press monitor: a press anywhere in the focused passage's window but outside that
// passage lets go of its group's selection, as a press elsewhere in one text would.
class PressMonitor final : public QObject {
 public:
  using QObject::QObject;

  // Returns false on every path, so the press still reaches its target. The filter sits on the
  // application and also sees presses sent to objects that are no widgets, which the cast drops.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    auto* focus = qobject_cast<PassageTextView*>(QApplication::focusWidget());
    if (!target || !focus || !focus->group()) return false;
    if (target == focus || focus->isAncestorOf(target) || target->window() != focus->window()) {
      return false;
    }
    // For a PassageTextView an empty range clears both ways of showing a selection, the focused
    // view's and the others'.
    for (PassageMember* member : focus->group()->visibleMembers()) member->showSelection({});
    return false;
  }
};

// One monitor serves every passage view. The application owns it, and the QPointer turns null when
// it goes, so a later application gets a new one.
void watchPresses() {
  static QPointer<PressMonitor> monitor;
  if (monitor || !qApp) return;
  monitor = new PressMonitor(qApp);
  qApp->installEventFilter(monitor);
}

} // namespace

PassageTextView::PassageTextView(QWidget* parent) : QWidget(parent) {
  watchPresses();
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // A streamed reply grows at its end: growing, the view repaints only what changed.
  setAttribute(Qt::WA_StaticContents);
  // Focus by click and by Tab: the Copy key needs the first, stepping into footnote labels the
  // second.
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves with no button held would not arrive, and neither the link cursor nor
  // the label hover would work.
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  ApplicationLook& look = ApplicationLook::shared();
  layout_.setColors(Appearance::look().palette().get(), look.isDark());
  // With this view as the context object, the connection ends when the view is destroyed.
  connect(&look, &ApplicationLook::changed, this, [this] {
    layout_.setColors(Appearance::look().palette().get(), ApplicationLook::shared().isDark());
    update();
  });
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(kFrameMilliseconds);
  connect(&frames_, &QTimer::timeout, this, [this] { step(); });
  // Defaults for what reaches outside the view. The code that calls these functions tests them for
  // being empty first.
  linkOpener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  footnoteOpener_ = [this](const FootnoteMarker& marker, bool pinned) {
    // There is no popover while no scheduler is available; the label then opens nothing.
    if (FootnotePopover* popover = makeNotePopover()) {
      if (pinned) {
        popover->pinned(marker);
      } else {
        popover->hover(marker);
      }
    }
  };
  copier_ = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  scrollTimer_.setInterval(kAutoscrollMilliseconds);
  connect(&scrollTimer_, &QTimer::timeout, this, [this] { continueSelection(); });
}

// Leaves the group while the view is still whole, so the group never asks a half-destroyed view;
// the popover goes first, as it asks the view about its label.
PassageTextView::~PassageTextView() {
  if (notePopover_) notePopover_->close();
  notePopover_.reset();
  setGroup(nullptr);
}

// Seconds from clock_ when one is set, otherwise from the steady clock, so a change of the
// system's time cannot make the fade jump.
double PassageTextView::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Brings the layout to the view's current width, or to the natural width without wrapping.
// sizeHint and heightForWidth may have left it at another width, so this has to run before lines,
// spans or carets are read. At a width already measured it costs one comparison.
void PassageTextView::laidOut() const {
  fittingSize(layout_.wraps() ? std::optional<double>(width()) : std::nullopt);
}

// A view scrolled away or fully covered is still visible to Qt, but its visible region is empty.
bool PassageTextView::inSight() const {
  return isVisible() && !visibleRegion().isEmpty();
}

void PassageTextView::setPassage(StyledPassage passage) {
  // A reference into the layout: the old length, the prefix tests and the old line's top must all
  // be taken before one of the branches below changes the layout.
  const StyledPassage& current = layout_.passage();
  if (passage == current) return;
  const std::size_t old = current.length();
  // The lines before the first character that changes stand as they were. Text appended keeps
  // the old last line's start; any other change may pull its line's first word up onto the line
  // before, which is repainted too.
  const bool appended =
      written_ && old > 0 && old < passage.length() && current.isPrefixOf(passage);
  const double width = std::max(this->width(), 1);
  // Asked of the old layout, so the answer is empty if that paragraph was not laid out at this
  // width, and textChanged then repaints everything.
  const std::optional<double> unchangedAbove =
      appended ? layout_.lineTop(old, width)
               : layout_.lineTop(current.sharedPrefix(passage), width, 1);
  if (appended) {
    layout_.append(passage.tail(old));
  } else if (current.text() == passage.text()) {
    // The characters stay the same, so the selection's ranges still mean the same text and are
    // kept.
    layout_.restyle(std::move(passage));
  } else {
    // Other characters: a stored range could point at unrelated text or past the end, so the drag
    // and both displayed ranges go first.
    cancelMouseSelection();
    selection_ = {};
    if (dragRange_) dragRange_.reset();
    layout_.setPassage(std::move(passage));
  }
  textChanged(unchangedAbove);
  // The old length marks where the arriving text begins; the reference taken above shows the new
  // text by now.
  if (written_) arrive(old);
}

void PassageTextView::textChanged(std::optional<double> unchangedAbove) {
  refreshFootnotes();
  // The cached size is keyed by width alone and would otherwise be returned for the new text.
  measuredSize_.reset();
  updateGeometry();
  updateBelow(unchangedAbove.value_or(0));
}

void PassageTextView::updateBelow(double top) {
  // Rounded down so that a line starting inside a pixel row is repainted whole: 40.6 starts at 40.
  const int from = std::max(0, static_cast<int>(std::floor(top)));
  if (from == 0) {
    update();
  } else if (from < height()) {
    // A start below the current height needs no update here: Qt paints those rows when the view
    // grows over them.
    update(0, from, width(), height() - from);
  }
}

void PassageTextView::setWraps(bool wraps) {
  if (wraps == layout_.wraps()) return;
  layout_.setWraps(wraps);
  // The natural width may equal a wrapped width measured before, so the cached size cannot outlive
  // the switch.
  measuredSize_.reset();
  updateGeometry();
  update();
}

void PassageTextView::setTablePadding(std::optional<double> padding) {
  if (padding == tablePadding_) return;
  tablePadding_ = padding;
  // The padding places rules while painting and does not enter the measuring, so a repaint is
  // enough.
  update();
}

void PassageTextView::setHasFootnoteDefinitions(bool has) {
  if (has == hasDefinitions_) return;
  hasDefinitions_ = has;
  refreshFootnotes();
  update();
}

// Lays the text out at one width and keeps that single result until the width, the text or the
// wrapping changes. Both sides are at least 1 and the height is rounded up: a proposal of 300 with
// 41.2 of text gives 300 by 42. layouts_ counts the calls that the cache could not answer.
QSizeF PassageTextView::fittingSize(std::optional<double> proposed) const {
  const double width = layout_.wraps() && proposed ? std::max(*proposed, 1.0)
                                                   : std::max(layout_.naturalWidth(), 1.0);
  if (measuredSize_ && measuredSize_->width() == width) return *measuredSize_;
  ++layouts_;
  const QSizeF used = layout_.layout(width);
  measuredSize_ = QSizeF(width, std::max(std::ceil(used.height()), 1.0));
  return *measuredSize_;
}

QSize PassageTextView::sizeHint() const {
  // Until the view is given a size its width is Qt's default, which says nothing: a layout asks for
  // the hint before it places the view, and laying the text out at that width would be undone at
  // once by the width it is placed at. The hint is then the size at the width last measured.
  std::optional<double> proposed;
  if (layout_.wraps()) {
    if (measuredSize_ && !testAttribute(Qt::WA_Resized))
      proposed = measuredSize_->width();
    else if (width() > 0)
      proposed = width();
  }
  // No proposal, as for unwrapped text or an unmeasured view with no width, measures at the
  // natural width. The height is whole already; the width is rounded up so the text is not cut.
  const QSizeF size = fittingSize(proposed);
  return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(size.height()));
}

// Leaves the layout at the width asked about, which need not be the view's.
int PassageTextView::heightForWidth(int width) const {
  return static_cast<int>(fittingSize(static_cast<double>(width)).height());
}

// Arrival fade

void PassageTextView::arrive(std::size_t oldLength) {
  const double at = now();
  arrivals_.arrive(oldLength, layout_.passage().length(), at, inSight() && !reduceMotion_);
  // Stepping at once sets the new text's bands before the next paint, so it does not flash at full
  // strength until the timer first fires.
  step();
  // step may have stopped everything, as it does out of sight; the timer starts only if a fade is
  // left to run.
  if (!arrivals_.idle() && !frames_.isActive()) frames_.start();
}

void PassageTextView::step() {
  if (!inSight()) {
    stopArrivals();
    return;
  }
  // The old bands are kept for comparison: one that has just finished is missing from the new
  // list, yet its text still has to be painted at full strength.
  const std::vector<PassageArrivals::Band> before = std::move(bands_);
  bands_ = arrivals_.step(now());
  if (arrivals_.idle()) frames_.stop();
  // Only the lines of the bands that faded, or finished fading, change: from the first band's.
  std::optional<std::size_t> first;
  for (const auto& bands : {std::cref(before), std::cref(bands_)}) {
    for (const PassageArrivals::Band& band : bands.get())
      first = std::min(first.value_or(band.range.location), band.range.location);
  }
  if (!first) return;
  laidOut();
  const std::optional<double> top = layout_.lineTop(*first, std::max(width(), 1));
  // If the line's top is unknown, the whole view is repainted.
  updateBelow(top.value_or(0));
}

void PassageTextView::stopArrivals() {
  // Noted before the state is cleared, so a view that was not fading is not repainted for nothing.
  const bool had = !bands_.empty() || !arrivals_.idle();
  arrivals_.stop();
  bands_.clear();
  frames_.stop();
  if (had) update();
}

void PassageTextView::hideEvent(QHideEvent* event) {
  // With no bands left, the text is painted whole when the view is shown again.
  stopArrivals();
  if (notePopover_) notePopover_->close();
  QWidget::hideEvent(event);
}

// Footnotes

void PassageTextView::refreshFootnotes() {
  // The ranges are read afresh after a change of text or of the definitions; hit tests, Tab stops
  // and label boxes share this list.
  footnoteRanges_ = PassageFootnotes::ranges(layout_.passage(), hasDefinitions_);
  // A popover whose label changed under it goes.
  if (notePopover_ && notePopover_->marker()) {
    const FootnoteMarker& shown = *notePopover_->marker();
    if (footnoteMarker(shown.range.location) != shown) notePopover_->close();
  }
  // Keyboard focus stays on a label only while exactly that range is still one.
  if (focusedNote_ && std::find(footnoteRanges_.begin(), footnoteRanges_.end(), *focusedNote_) ==
                          footnoteRanges_.end()) {
    focusedNote_.reset();
  }
}

std::optional<FootnoteMarker> PassageTextView::footnoteMarker(std::size_t index) const {
  return PassageFootnotes::marker(layout_.passage(), index);
}

void PassageTextView::focusFootnote(std::size_t index) {
  if (index >= footnoteRanges_.size()) return;
  // The neutral reason matters: focusInEvent answers a Tab reason by jumping to the first or last
  // label. Called from there, the view already has focus and this step is skipped.
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
  focusedNote_ = footnoteRanges_[index];
  // The focused label is shown as the selection.
  setSelectedRange(*focusedNote_);
}

// A range that is not a label in the current text changes nothing.
void PassageTextView::focusFootnote(UTF16Range range) {
  const auto found = std::find(footnoteRanges_.begin(), footnoteRanges_.end(), range);
  if (found != footnoteRanges_.end()) {
    focusFootnote(static_cast<std::size_t>(found - footnoteRanges_.begin()));
  }
}

// Finds the label at or just beside a point in window coordinates: first by the glyph under the
// point, then by the characters around the nearest caret. Parts scrolled out of sight do not
// count.
std::optional<FootnoteMarker> PassageTextView::footnoteMarker(QPointF windowPoint) const {
  if (footnoteRanges_.empty() || !isVisible()) return std::nullopt;
  const QPointF point = mapFrom(window(), windowPoint);
  if (!QRectF(visibleRegion().boundingRect()).contains(point)) return std::nullopt;
  if (const std::optional<std::size_t> index = characterIndex(point)) {
    if (auto marker = footnoteMarker(*index)) return marker;
    // An ordinary link is never taken for a label beside it.
    if (layout_.passage().attributesAt(*index).link) return std::nullopt;
  }
  laidOut();
  const std::size_t caret = layout_.insertionIndex(point);
  // The nearest label may start at the caret or end just before it: caret 5 tries characters 5 and
  // 4. At caret 0 the subtraction wraps round to the largest value, which the check below skips.
  for (const std::size_t at : {caret, caret - 1}) {
    if (at == static_cast<std::size_t>(-1)) continue;
    const std::optional<FootnoteMarker> marker = footnoteMarker(at);
    if (!marker) continue;
    const std::optional<QRectF> glyphs = rect(*marker);
    // Small labels are hard to hit: a little slack around their glyphs.
    if (glyphs && glyphs->adjusted(-3, -2, 3, 2).contains(point)) return marker;
  }
  return std::nullopt;
}

std::optional<QRectF> PassageTextView::rect(const FootnoteMarker& marker) const {
  // A marker kept from an earlier text no longer matches and has no place to report.
  if (footnoteMarker(marker.range.location) != marker) return std::nullopt;
  laidOut();
  QRectF bounds;
  // Uniting with the still null rectangle gives the other one, so no first case is needed; a label
  // broken over two lines yields the box around both parts.
  for (const PassageLayout::Span& span : layout_.spans(marker.range)) bounds |= span.rect;
  if (bounds.isNull()) return std::nullopt;
  return bounds;
}

std::optional<FootnoteMarker> PassageTextView::footnoteMarkerUnderMouse() const {
  if (!isVisible()) return std::nullopt;
  QWidget* top = window();
  const QPoint inWindow = top->mapFromGlobal(QCursor::pos());
  // childAt finds the topmost widget, so one lying over this view hides its labels from the
  // pointer.
  if (top->childAt(inWindow) != this) return std::nullopt;
  return footnoteMarker(QPointF(inWindow));
}

// Makes the popover on first need and reuses it afterwards; null without a scheduler.
FootnotePopover* PassageTextView::makeNotePopover() {
  if (notePopover_) return notePopover_.get();
  Scheduler* scheduler = FootnotePopoverView::scheduler();
  if (!scheduler) return nullptr;
  auto port = std::make_unique<FootnotePopoverView>(*this);
  // The popover takes the port over, so its address is kept to tell it of its controller once that
  // exists.
  FootnotePopoverView* view = port.get();
  notePopover_ = FootnotePopover::make(std::move(port), *scheduler);
  view->setController(notePopover_);
  return notePopover_.get();
}

void PassageTextView::trackFootnoteHover(QPointF windowPoint) {
  // A press or a drag in progress belongs to the selection and opens no popover.
  if (footnoteRanges_.empty() || mouseSelection_) return;
  if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
  if (window()->childAt(windowPoint.toPoint()) != this) return;
  const std::optional<FootnoteMarker> marker = footnoteMarker(windowPoint);
  if (!marker) {
    // An existing popover learns that the pointer is on no label; none is made just to say so.
    if (notePopover_) notePopover_->hover(std::nullopt);
    return;
  }
  if (FootnotePopover* popover = makeNotePopover()) popover->hover(marker);
}

void PassageTextView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  trackFootnoteHover(mapTo(window(), event->position()));
}

void PassageTextView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The leave event carries no position, so the cursor itself is asked where it is.
  if (notePopover_) notePopover_->hover(footnoteMarkerUnderMouse());
}

// Translates Qt's key into the terms of PassageFootnotes, lets that decide from the focused label
// and the selection, and carries the decision out. False leaves the key to ordinary handling.
bool PassageTextView::handleFootnoteKey(int key, Qt::KeyboardModifiers modifiers) {
  using PassageFootnotes::Key;
  using PassageFootnotes::KeyAction;
  Key which = Key::other;
  // Space opens a label as Return does.
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) which = Key::enter;
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) which = Key::tab;
  // On macOS Qt reports Command as ControlModifier and Control as MetaModifier, hence the crossed
  // pairs. Qt gives Shift+Tab as Backtab, which therefore counts as shifted.
  const PassageFootnotes::Modifiers flags{.shift = modifiers.testFlag(Qt::ShiftModifier) ||
                                                   key == Qt::Key_Backtab,
                                          .control = modifiers.testFlag(Qt::MetaModifier),
                                          .option = modifiers.testFlag(Qt::AltModifier),
                                          .command = modifiers.testFlag(Qt::ControlModifier)};
  const KeyAction action =
      PassageFootnotes::handleKey(which, flags, focusedNote_, selection_, footnoteRanges_);
  switch (action.kind) {
  case KeyAction::unhandled:
    return false;
  case KeyAction::open:
    if (const auto marker = footnoteMarker(footnoteRanges_[action.index].location)) {
      if (footnoteOpener_) footnoteOpener_(*marker, true);
    }
    // The key is used up even if the label yields no marker or no opener is set.
    return true;
  case KeyAction::focus:
    focusFootnote(action.index);
    return true;
  case KeyAction::nextKeyView:
  case KeyAction::previousKeyView:
    // Focus leaves the labels before it leaves the view.
    focusedNote_.reset();
    focusNextPrevChild(action.kind == KeyAction::nextKeyView);
    return true;
  }
  return false;
}

bool PassageTextView::event(QEvent* event) {
  // Tab moves between footnote labels before Qt moves focus to the next widget.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (handleFootnoteKey(key->key(), key->modifiers())) return true;
  }
  return QWidget::event(event);
}

void PassageTextView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Also guards the index of the last label below, which would wrap round for an empty list.
  if (footnoteRanges_.empty()) return;
  if (event->reason() == Qt::TabFocusReason) focusFootnote(0);
  if (event->reason() == Qt::BacktabFocusReason) focusFootnote(footnoteRanges_.size() - 1);
}

void PassageTextView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  focusedNote_.reset();
  // A popup (the context menu) or another window taking the keyboard leaves the selection; focus
  // moving elsewhere in the window ends it.
  const Qt::FocusReason reason = event->reason();
  if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
    // Ends a drag with its autoscroll before the selection goes, so a late timer tick cannot
    // extend it again.
    cancelMouseSelection();
    if (group()) {
      group()->clear();
    } else {
      setSelectedRange({});
    }
  }
  update();
}

// Selection display

void PassageTextView::setSelectedRange(UTF16Range range) {
  if (range == selection_) return;
  selection_ = range;
  update();
}

// The range shown while another widget holds the window's focus. An empty one counts as none, and
// a real one ends the fade.
void PassageTextView::setDragRange(std::optional<UTF16Range> range) {
  if (range == dragRange_) return;
  if (range && range->length > 0) stopArrivals();
  dragRange_ = range && range->length > 0 ? range : std::nullopt;
  update();
}

// Links

std::optional<std::size_t> PassageTextView::characterIndex(QPointF point) const {
  // Points outside the view and empty passages are answered without laying anything out.
  if (!rect().contains(point.toPoint()) || layout_.passage().empty()) return std::nullopt;
  laidOut();
  return layout_.characterIndex(point);
}

// A footnote label comes before a link on the same character. Web and mail addresses go to
// linkOpener_, the application's own scheme to applicationLinks_ if set; another scheme, such as
// file, opens nothing and returns false.
bool PassageTextView::activateLink(std::size_t index) {
  if (index >= layout_.passage().length()) return false;
  if (const auto marker = footnoteMarker(index)) {
    setFocus(Qt::MouseFocusReason);
    if (footnoteOpener_) footnoteOpener_(*marker, true);
    return true;
  }
  const SharedText& link = layout_.passage().attributesAt(index).link;
  if (!link) return false;
  const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
      scheme == QLatin1String("mailto")) {
    if (linkOpener_) linkOpener_(url);
    return true;
  }
  if (scheme == QLatin1String("quorl") && applicationLinks_) {
    applicationLinks_(url);
    return true;
  }
  return false;
}

// The group's side

bool PassageTextView::inWindow() const {
  return isVisible();
}

bool PassageTextView::isFirstResponder() const {
  // Asks for the window's focus widget, which stays the same while another window is active, so
  // the selection does not change its way of showing then.
  return window()->focusWidget() == this;
}

// The view with focus shows the range as selection_, the others as dragRange_. The way not in use
// is emptied, so a range is not left showing twice when focus moves.
void PassageTextView::showSelection(UTF16Range range) {
  const bool first = isFirstResponder();
  setSelectedRange(first ? range : UTF16Range{});
  if (!first && range.length >= 1) {
    setDragRange(range);
  } else if (dragRange_) {
    setDragRange(std::nullopt);
  }
}

std::optional<PassageRect> PassageTextView::visibleWindowRect() const {
  if (!isVisible()) return std::nullopt;
  const QRect visible = visibleRegion().boundingRect() & rect();
  if (visible.isEmpty()) return std::nullopt;
  const QPoint origin = mapTo(window(), visible.topLeft());
  return PassageRect{static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                     static_cast<double>(visible.width()), static_cast<double>(visible.height())};
}

UTF16Range PassageTextView::selectionRange(PassagePoint point,
                                           SelectionGranularity granularity) const {
  const QPointF local = mapFrom(window(), QPointF(point.x, point.y));
  const std::size_t length = layout_.passage().length();
  // Above the view the caret is at the start, at or below its bottom edge at the end, so a drag
  // that passes the whole passage covers all of it.
  if (local.y() < 0) return {0, 0};
  if (local.y() >= height()) return {length, 0};
  laidOut();
  // A word or paragraph needs a character under the point; beside the text this falls through to a
  // caret.
  if (granularity != SelectionGranularity::character) {
    if (const auto index = characterIndex(local)) {
      return granularRange(layout_.passage().text(), *index, granularity);
    }
  }
  return {layout_.insertionIndex(local), 0};
}

// Mouse selection

bool PassageTextView::holdsFocusSince(std::int64_t ticket) const {
  // True if the view took the focus at this ticket or later and still has a press or a selection
  // to keep it for: held since 7, it answers yes to 6 and 7 and no to 8.
  return heldSince_ && *heldSince_ >= ticket &&
         (mouseSelection_ || memberSelection().length > 0 || (group() && group()->hasSelection()));
}

// Forgets the press and its timer together; the range already shown stays.
void PassageTextView::cancelMouseSelection() {
  scrollTimer_.stop();
  mouseSelection_.reset();
}

void PassageTextView::beginSelection(QPointF windowPoint, int clickCount) {
  cancelMouseSelection();
  const std::shared_ptr<Workspace> space = workspace();
  // The first click of a double click has already picked the message's turn on its release, so the
  // second press takes that back.
  if (clickCount == 2 && space) space->navigation().undoFirstClick(messageID_);
  focusedNote_.reset();
  if (group()) group()->clear();
  // Focus moves before the new range is set: a passage that loses it clears its group, which may
  // be this one too, and a range set earlier could be lost.
  setFocus(Qt::MouseFocusReason);
  heldSince_ = space ? std::optional<std::int64_t>(space->focusTicket().get()) : std::nullopt;
  const SelectionGranularity granularity = clickCount <= 1   ? SelectionGranularity::character
                                           : clickCount == 2 ? SelectionGranularity::word
                                                             : SelectionGranularity::paragraph;
  const UTF16Range range = selectionRange({windowPoint.x(), windowPoint.y()}, granularity);
  // The range at the press is the anchor that later moves extend from. The empty drag point marks
  // a press that has not moved, which is how endSelection tells a click from a drag.
  mouseSelection_ = MouseSelection{range, granularity, std::nullopt};
  setSelectedRange(range);
}

void PassageTextView::dragSelection(QPointF windowPoint) {
  if (!mouseSelection_) return;
  // Kept because the autoscroll timer repeats continueSelection while the mouse rests and sends no
  // events.
  mouseSelection_->drag = windowPoint;
  continueSelection();
}

void PassageTextView::continueSelection() {
  if (!mouseSelection_ || !mouseSelection_->drag) return;
  const QPointF point = *mouseSelection_->drag;
  // The timer runs as long as scrolling gets somewhere and stops at the end of the content or with
  // the pointer back inside.
  if (autoscroll(point)) {
    if (!scrollTimer_.isActive()) scrollTimer_.start();
  } else {
    scrollTimer_.stop();
  }
  // Extended after the scroll: the same window point now lies over other text.
  if (group()) {
    group()->extend(*this, mouseSelection_->anchor, mouseSelection_->granularity,
                    {point.x(), point.y()});
  }
}

// Scrolls the nearest enclosing scroll area by as far as the point lies outside it, so a pointer
// farther out scrolls faster: in a viewport 400 high, y 430 moves the bar by 30 per tick and -12
// by -12.
bool PassageTextView::autoscroll(QPointF windowPoint) {
  QAbstractScrollArea* area = nullptr;
  for (QWidget* up = parentWidget(); up && !area; up = up->parentWidget()) {
    area = qobject_cast<QAbstractScrollArea*>(up);
  }
  if (!area) return false;
  QWidget* viewport = area->viewport();
  const QPointF local = viewport->mapFrom(window(), windowPoint);
  QScrollBar* bar = area->verticalScrollBar();
  double overshoot = 0;
  if (local.y() < 0) overshoot = local.y();
  if (local.y() > viewport->height()) overshoot = local.y() - viewport->height();
  if (overshoot == 0) return false;
  const int before = bar->value();
  bar->setValue(before + static_cast<int>(std::lround(overshoot)));
  // The bar clamps to its range, so an unchanged value means the end is reached.
  return bar->value() != before;
}

void PassageTextView::endSelection(QPointF windowPoint) {
  if (!mouseSelection_) return;
  // Copied because the cancel below empties the member.
  const MouseSelection ended = *mouseSelection_;
  cancelMouseSelection();
  const std::shared_ptr<Workspace> space = workspace();
  const QPointF local = mapFrom(window(), windowPoint);
  if (ended.drag) {
    if (group()) {
      // The release may lie beyond the last move, so the range is extended once more to its point.
      group()->extend(*this, ended.anchor, ended.granularity, {windowPoint.x(), windowPoint.y()});
    }
  } else if (ended.granularity == SelectionGranularity::character) {
    // A label, or near one: its popover opens pinned and the release ends.
    if (const std::optional<FootnoteMarker> marker = footnoteMarker(windowPoint);
        marker && footnoteOpener_) {
      footnoteOpener_(*marker, true);
      return;
    }
    const std::optional<std::size_t> index = characterIndex(local);
    if (index && layout_.passage().attributesAt(*index).link) {
      activateLink(*index);
    } else if (space && space->tree().get().find(messageID_)) {
      // firstClick is set when the click hit a character, the case in which a double click may
      // follow to select a word.
      space->navigation().pickTurn(messageID_, {.byClick = true, .firstClick = index.has_value()});
    }
  }
  // A release that leaves text selected stops short of bumping the workspace's focus.
  if (group() && group()->hasSelection()) return;
  if (space) space->bumpFocus();
}

int PassageTextView::ClickCounter::press(const QMouseEvent& event) {
  const QPointF at = event.globalPosition();
  const bool near = std::abs(at.x() - at_.x()) <= 4 && std::abs(at.y() - at_.y()) <= 4;
  const auto interval =
      static_cast<ulong>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  // A press continues the series if it is within 4 pixels of the previous one on both axes and
  // inside the double click interval. Each press is compared with the one before, not the first,
  // and the count runs on past three.
  clicks_ = clicks_ > 0 && near && event.timestamp() - last_ <= interval ? clicks_ + 1 : 1;
  last_ = event.timestamp();
  at_ = at;
  return clicks_;
}

void PassageTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && group() && inWindow()) {
    beginSelection(mapTo(window(), event->position()), clicks_.press(*event));
    event->accept();
    return;
  }
  // Without a group there is no mouse selection; the pressed character is kept so the release can
  // tell a click on a link.
  pressed_ = event->button() == Qt::LeftButton ? characterIndex(event->position()) : std::nullopt;
  QWidget::mousePressEvent(event);
}

void PassageTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt reports the second press of a double click both as a press and as this event; the press
  // already counted it.
  if (clicks_.counted(*event)) {
    event->accept();
    return;
  }
  mousePressEvent(event);
}

void PassageTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (mouseSelection_ && event->button() == Qt::LeftButton) {
    endSelection(mapTo(window(), event->position()));
    event->accept();
    return;
  }
  const auto index = characterIndex(event->position());
  // Press and release must meet on the same character: pressed on 12 and released on 13, nothing
  // opens. Testing index first keeps two misses from counting as a match.
  if (event->button() == Qt::LeftButton && index && index == pressed_) activateLink(*index);
  pressed_.reset();
  QWidget::mouseReleaseEvent(event);
}

void PassageTextView::mouseMoveEvent(QMouseEvent* event) {
  if (mouseSelection_ && event->buttons().testFlag(Qt::LeftButton)) {
    dragSelection(mapTo(window(), event->position()));
    // While dragging, the cursor and the label hover stay as they are.
    return;
  }
  const auto index = characterIndex(event->position());
  const bool overLink = index && layout_.passage().attributesAt(*index).link;
  setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
  QWidget::mouseMoveEvent(event);
  if (event->buttons() == Qt::NoButton) trackFootnoteHover(mapTo(window(), event->position()));
}

// Copy and the context menu

bool PassageTextView::canCopy() const {
  if (group()) return group()->hasSelection() || selection_.length > 0;
  return selection_.length > 0;
}

// Returns false with nothing to copy or nowhere to put it, and keyPressEvent then passes the key
// on.
bool PassageTextView::copy() {
  std::string text = group() ? group()->text() : std::string();
  // Without a group selection, the view's own selection as any text view copies it.
  if (text.empty() && selection_.length > 0) text = layout_.passage().copiedText(selection_);
  if (text.empty() || !copier_) return false;
  copier_(text);
  return true;
}

void PassageTextView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (copy()) {
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// Builds the menu for a press at a point in the view, or returns null when the default handling
// should take it. A press on a plain word outside the selection selects that word first, so the
// menu acts on what is highlighted.
QMenu* PassageTextView::passageMenu(QPointF point) {
  const std::shared_ptr<Workspace> space = workspace();
  const std::optional<std::size_t> index = characterIndex(point);
  const UTF16Range selected = memberSelection();
  const bool inside =
      index && *index >= selected.location && *index < selected.location + selected.length;
  const bool onLink = index && !inside && layout_.passage().attributesAt(*index).link;
  UTF16Range word;
  if (index && !inside && !onLink) {
    word = granularRange(layout_.passage().text(), *index, SelectionGranularity::word);
  }
  const PassageMenu::Press press = PassageMenu::decide({.hasWorkspace = space != nullptr,
                                                        .hasGroup = group() != nullptr,
                                                        .onCharacter = index.has_value(),
                                                        .insideSelection = inside,
                                                        .onLink = onLink,
                                                        .wordEmpty = word.length == 0});
  // Past this point the group and the workspace are used unchecked, so decide must answer platform
  // or none whenever either is missing.
  if (press == PassageMenu::Press::platform || press == PassageMenu::Press::none) return nullptr;
  if (press == PassageMenu::Press::word) {
    setFocus(Qt::MouseFocusReason);
    group()->clear();
    setSelectedRange(word);
  }
  // Read after the word is selected. The actions hold their own copy, so a later change of the
  // selection does not alter what they act on.
  const std::string text = group()->text();
  const bool holdsMessage =
      messageMenu_ && !messageID_.empty() && space->tree().get().find(messageID_);
  const std::vector<PassageMenuItem> items =
      PassageMenu::items(text, space->isInTrash(), !inside, holdsMessage);
  if (items.empty()) return nullptr;
  auto* menu = new QMenu(this);
  for (const PassageMenuItem& item : items) {
    if (item.action == PassageMenuItem::separator) {
      menu->addSeparator();
      continue;
    }
    if (item.action == PassageMenuItem::message) {
      QMenu* sub = menu->addMenu(QString::fromStdString(item.title));
      messageMenu_(*sub, messageID_);
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.title));
    if (!item.key.empty()) action->setShortcut(QKeySequence::Copy);
    action->setData(static_cast<int>(item.action));
    connect(action, &QAction::triggered, this,
            [this, which = static_cast<int>(item.action), text] { runMenuAction(which, text); });
  }
  return menu;
}

void PassageTextView::runMenuAction(int action, const std::string& text) {
  const auto open = [this](const std::optional<std::string>& address) {
    // A missing address, an empty opener or an invalid URL opens nothing.
    if (!address || !linkOpener_) return;
    const QUrl url(QString::fromStdString(*address));
    if (url.isValid()) linkOpener_(url);
  };
  switch (action) {
  case PassageMenuItem::lookUp:
    open(PassageMenu::lookUpURL(text));
    break;
  case PassageMenuItem::searchWeb:
    open(PassageMenu::webSearchURL(text));
    break;
  case PassageMenuItem::copy:
    if (copier_) copier_(text);
    break;
  case PassageMenuItem::quote:
    if (const std::shared_ptr<Workspace> space = workspace()) space->draftText().quotePassage(text);
    break;
  default:
    break;
  }
}

void PassageTextView::contextMenuEvent(QContextMenuEvent* event) {
  if (QMenu* menu = passageMenu(event->pos())) {
    // popup returns at once, so the menu deletes itself when it closes. Its focus reason is the
    // popup one, for which focusOutEvent keeps the selection.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

// Drawing

void PassageTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The text stands from the top left: at the same width a taller or shorter view shows the same
  // lines, and Qt paints what a taller one uncovers (static contents). A new width wraps anew.
  if (event->oldSize().width() != width()) update();
}

std::vector<PassageLayout::Overlay> PassageTextView::overlays() const {
  std::vector<PassageLayout::Overlay> all;
  const auto highlight = [&](UTF16Range range) {
    if (range.length == 0) return;
    QTextCharFormat format;
    format.setBackground(palette().color(QPalette::Highlight));
    format.setForeground(palette().color(QPalette::HighlightedText));
    all.push_back({range, format});
  };
  highlight(selection_);
  if (dragRange_) highlight(*dragRange_);
  return all;
}

// Paints the boxes behind footnote labels and inline code, so it has to run before the text. Only
// stretches touching the given characters are drawn.
void PassageTextView::paintDecorations(QPainter& painter, UTF16Range characters) {
  const StyledPassage& passage = layout_.passage();
  for (const UTF16Range& range : footnoteRanges_) {
    if (!overlaps(range, characters)) continue;
    const PassageAttributes& attributes = passage.attributesAt(range.location);
    const QFont font = qtFont(attributes.font);
    const QFontMetricsF metrics(font);
    const double size = Appearance::designSize(font);
    const double capHeight = metrics.capHeight();
    const QColor fill = layout_.color(PassageColor::of(Palette::Role::accent, 0.2));
    for (const PassageLayout::Span& span : layout_.spans(range)) {
      // Around the raised digits: from a little above their cap height to a little below their
      // baseline.
      const double baseline = span.baseline - attributes.baselineOffset;
      // With a cap height of 7, a size of 10 and the raised baseline at 46, the box is ceil(7 +
      // 2.5) = 10 high and starts at floor(46 - 7 - 1.25) = 37.
      const double height = std::ceil(capHeight + 2 * size * 0.125);
      const QRectF pill(span.rect.x(), std::floor(baseline - capHeight - size * 0.125),
                        span.rect.width(), height);
      QPainterPath path;
      path.addRoundedRect(pill, pill.width() / 3, pill.height() / 3);
      painter.fillPath(path, fill);
    }
  }
  // Inline code: stretches of one colour, spacers included, each a rounded box per line.
  const std::size_t end = characters.location + characters.length;
  for (std::size_t at = characters.location; at < end && at < passage.length();) {
    const StyledPassage::Run& run = passage.runAt(at);
    const std::optional<PassageColor>& code = passage.attributes(run).inlineCode;
    std::size_t to = run.end;
    if (!code) {
      at = to;
      continue;
    }
    // Runs that differ in other attributes but share the code colour become one stretch: 4 to 5, 5
    // to 9 and 9 to 10 give one box from 4 to 10 instead of three with rounded ends.
    while (to < passage.length() && passage.attributesAt(to).inlineCode == code) {
      to = passage.runAt(to).end;
    }
    const QColor fill = layout_.color(*code);
    for (const PassageLayout::Span& span : layout_.spans(UTF16Range{run.begin, to - run.begin})) {
      QPainterPath path;
      path.addRoundedRect(span.rect, 3.5, 3.5);
      painter.fillPath(path, fill);
    }
    at = to;
  }
}

// Draws the rule above each line whose preceding character carries one; the text's first line has
// no such character. tablePadding_ must be set. A line at top 60 with padding 6 gets its rule at y
// 53, outside the line itself, so the search reaches padding + 1 beyond the clip on both sides.
void PassageTextView::paintTableRules(QPainter& painter, const QRectF& clip) {
  const double padding = *tablePadding_;
  const StyledPassage& passage = layout_.passage();
  layout_.forEachLine(
      clip.top() - padding - 1, clip.bottom() + padding + 1,
      [&](double top, double, std::size_t first) {
        if (first < 1) return;
        const std::optional<double>& rule = passage.attributesAt(first - 1).tableRule;
        if (!rule) return;
        painter.fillRect(QRectF(0, top - padding - 1, width(), 1),
                         layout_.color(PassageColor::of(Palette::Role::rule, *rule)));
      });
}

void PassageTextView::paintText(QPainter& painter, const QRectF& clip) {
  const std::vector<PassageLayout::Overlay> over = overlays();
  if (bands_.empty()) {
    layout_.draw(painter, clip, over);
    return;
  }
  // Fading bands are drawn apart at their level: the text first without them, then each band
  // alone, clipped to its glyphs' boxes, at the opacity of its step. Colours keep their own alpha,
  // which the opacity multiplies.
  QRegion fading;
  std::vector<std::pair<QRegion, double>> bands;
  for (const PassageArrivals::Band& band : bands_) {
    // A band at full strength is drawn with the rest of the text.
    if (band.level >= 1) continue;
    QRegion region;
    for (const PassageLayout::Span& span : layout_.spans(band.range)) {
      // Rounded outwards to whole pixels, and the same region is cut from the first drawing, so no
      // pixel of a band is painted twice.
      region += span.rect.toAlignedRect();
    }
    fading += region;
    bands.emplace_back(region, band.level);
  }
  painter.save();
  painter.setClipRegion(QRegion(clip.toAlignedRect()) - fading);
  layout_.draw(painter, clip, over);
  painter.restore();
  for (const auto& [region, level] : bands) {
    // Text at level 0 is still invisible, but its place stays cut out of the first drawing.
    if (level <= 0) continue;
    painter.save();
    painter.setClipRegion(region & clip.toAlignedRect());
    painter.setOpacity(level);
    layout_.draw(painter, region.boundingRect(), over);
    painter.restore();
  }
}

void PassageTextView::paintEvent(QPaintEvent* event) {
  // Has to come first: the visible characters, the boxes, the text and the rules are all read from
  // the lines at the current width.
  laidOut();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF clip = event->rect();
  const UTF16Range characters = layout_.charactersBetween(clip.top(), clip.bottom());
  paintDecorations(painter, characters);
  paintText(painter, clip);

  PerformanceTrace& trace = PerformanceTrace::shared();
  // Reported only if the repainted part is in sight in a visible window and there is text, so an
  // empty passage does not count as the message being drawn.
  if (!messageID_.empty() && trace.awaitsDraw(messageID_) && window()->isVisible() &&
      clip.intersects(visibleRegion().boundingRect()) && !layout_.passage().empty()) {
    trace.drew(messageID_, !reasoning_);
  }
  if (tablePadding_) paintTableRules(painter, clip);
}

} // namespace quorl
