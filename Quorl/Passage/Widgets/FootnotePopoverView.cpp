/*
 * Carries out in Qt what the footnote popover's controller decides. It answers questions about the
 * source view, its window and the pointer, shows a note in a frameless window, and passes presses
 * and keys from the whole application to the controller. The window is made at the first open and
 * kept; closeWindow only hides it and drops its content. The controller is held weakly, so
 * callbacks lock it first and do nothing once it is gone. Methods that need source_ check it and
 * answer with an empty value without it.
 */
#include "Quorl/Passage/Widgets/FootnotePopoverView.hpp"

#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/PassageWhitespace.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <cmath>

namespace quorl {

namespace {

constexpr int kPadding = 14;
// The window's frame line, inside its edge.
constexpr int kFrame = 1;

// One slot shared by all popovers, handed out by reference so that the setter can write to it. The
// pointer is not owned and is null until set.
Scheduler*& applicationScheduler() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}

// Shared in the same way; while it is empty, open builds a MarkdownSectionsView.
FootnotePopoverView::ContentFactory& applicationFactory() {
  static FootnotePopoverView::ContentFactory factory;
  return factory;
}

// The popover's window: the window's own background inside a thin frame. A close by the
// desktop (the only way it closes without the controller) tells the controller.
class NoteWindow final : public QWidget {
 public:
  explicit NoteWindow(std::function<void()> closed)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), closed_(std::move(closed)) {
    // Showing the note should leave the keyboard with the window being read.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    // Moved in by half a pixel so the line fills the outermost pixels whole: at width 100 it runs
    // from 0.5 to 99.5. This is the room kFrame keeps free around the scroll area.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (closed_) closed_();
  }

 private:
  std::function<void()> closed_;
};

PassageRect passageRect(const QRectF& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRectF qtRect(const PassageRect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

} // namespace

void FootnotePopoverView::setScheduler(Scheduler* scheduler) {
  applicationScheduler() = scheduler;
}

Scheduler* FootnotePopoverView::scheduler() {
  return applicationScheduler();
}

void FootnotePopoverView::setContentFactory(ContentFactory factory) {
  applicationFactory() = std::move(factory);
}

FootnotePopoverView::FootnotePopoverView(PassageTextView& source) : source_(&source) {}

FootnotePopoverView::~FootnotePopoverView() {
  removeMonitors();
}

// The application's filter sees events sent to native windows as well as to widgets. Both are
// brought down to the top-level QWindow, so they compare equal to sourceWindow and popoverWindow.
// The result is null for other receivers and for a widget whose window has no native handle yet.
PopoverWindow FootnotePopoverView::windowOf(const QObject* receiver) {
  if (const auto* window = qobject_cast<const QWindow*>(receiver)) return window;
  if (const auto* widget = qobject_cast<const QWidget*>(receiver)) {
    return widget->window()->windowHandle();
  }
  return nullptr;
}

bool FootnotePopoverView::hasSource() const {
  return source_ != nullptr;
}

PopoverWindow FootnotePopoverView::sourceWindow() const {
  if (!source_ || !source_->window()->isVisible()) return nullptr;
  return source_->window()->windowHandle();
}

bool FootnotePopoverView::sourceWindowIsKey() const {
  const PopoverWindow window = sourceWindow();
  // The first test keeps a missing source window from matching when no window has the focus, as
  // both would be null.
  return window && window == QGuiApplication::focusWindow();
}

void FootnotePopoverView::makeSourceWindowKey() {
  if (source_) source_->window()->activateWindow();
}

PassageRect FootnotePopoverView::sourceWindowFrame() const {
  if (!source_) return {};
  const QRect frame = source_->window()->frameGeometry();
  // The origin is left at zero: open needs only the size, and takes the position on screen from
  // the label.
  return {0, 0, static_cast<double>(frame.width()), static_cast<double>(frame.height())};
}

bool FootnotePopoverView::mouseButtonHeld() const {
  return QGuiApplication::mouseButtons() != Qt::NoButton;
}

std::optional<FootnoteMarker> FootnotePopoverView::markerUnderMouse() const {
  return source_ ? source_->footnoteMarkerUnderMouse() : std::nullopt;
}

std::optional<FootnoteMarker> FootnotePopoverView::markerAt(PassagePoint screenPoint) const {
  if (!source_) return std::nullopt;
  // The screen point is turned into coordinates of the source's window, not of the text view.
  return source_->footnoteMarker(
      source_->window()->mapFromGlobal(QPointF(screenPoint.x, screenPoint.y)));
}

std::optional<PassageRect> FootnotePopoverView::labelRect(const FootnoteMarker& marker) const {
  if (!source_) return std::nullopt;
  const std::optional<QRectF> rect = source_->rect(marker);
  return rect ? std::optional(passageRect(*rect)) : std::nullopt;
}

bool FootnotePopoverView::isVisible(const PassageRect& rect) const {
  if (!source_ || !source_->isVisible()) return false;
  // The visible region is what the view's ancestors leave unclipped, in the view's own
  // coordinates, so a label scrolled out of sight counts as not visible.
  return QRectF(source_->visibleRegion().boundingRect()).intersects(qtRect(rect));
}

std::optional<std::vector<MarkdownDocument::Block>> FootnotePopoverView::definitions() const {
  if (!source_ || !source_->group()) return std::nullopt;
  return source_->group()->definitions();
}

void FootnotePopoverView::focusLabel(UTF16Range range) {
  if (!source_) return;
  source_->window()->activateWindow();
  source_->setFocus(Qt::OtherFocusReason);
  // The window's focus widget, even while the window waits to become active again.
  if (source_->window()->focusWidget() == source_) source_->focusFootnote(range);
}

void FootnotePopoverView::makeWindow() {
  window_ = std::make_unique<NoteWindow>([this] {
    if (const auto controller = controller_.lock()) controller->close();
  });
  // Placed by hand: a layout would hold the window to the scroll area's minimum size.
  scroll_ = new QScrollArea(window_.get());
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // open gives the content its size itself, so the scroll area must not stretch it.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setBackgroundRole(QPalette::Window);
}

// Replaces whatever note the window holds and returns whether the window is showing afterwards.
// The content is measured first, as its height decides whether the note scrolls, that decides the
// window's width, and the window's size is needed to place it.
bool FootnotePopoverView::open(const FootnotePopover::Showing& showing) {
  if (!source_) return false;
  if (!window_) makeWindow();
  // A new group for each note, so no selection carries over from the last one. It has its
  // definitions before any content is built on it.
  group_ = std::make_shared<PassageSelection>();
  group_->setDefinitions(showing.definitions);

  const PassageRect frame = sourceWindowFrame();
  const int width = static_cast<int>(showing.width);
  // Padding comes off both sides: a width of 320 leaves 292 for the text.
  const int contentWidth = width - 2 * kPadding;
  const ContentFactory& factory = applicationFactory();
  QWidget* content = factory ? factory(showing.blocks, contentWidth, group_)
                             : new MarkdownSectionsView(showing.blocks, contentWidth, group_,
                                                        nullptr, applicationScheduler());
  auto* host = new QWidget;
  auto* whitespace = new PassageWhitespace(host);
  whitespace->setGroup(group_);
  // The host takes ownership of the content, whichever way it was made, so both go together when
  // the note is dropped.
  content->setParent(host);
  const int contentHeight = heightAtWidth(content, contentWidth);
  content->setGeometry(kPadding, kPadding, contentWidth, contentHeight);
  const FootnotePopoverGeometry geometry =
      FootnotePopoverGeometry::make(frame.width, frame.height, contentHeight + 2 * kPadding);
  const int hostHeight = static_cast<int>(std::ceil(contentHeight + 2.0 * kPadding));
  host->resize(width, hostHeight);
  whitespace->setGeometry(host->rect());
  // The whitespace covers the whole host, so it must lie behind the content, or it would get the
  // mouse events meant for the text.
  whitespace->lower();

  // Drops the note shown before later: an event may still be on its way to one of its views.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setVerticalScrollBarPolicy(geometry.scrolls ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
  // The scroll area now owns the host. The old widget had to be taken out first, because setWidget
  // would delete it at once.
  scroll_->setWidget(host);
  // The scroll bar is reused, so it could still stand where the last note was left.
  scroll_->verticalScrollBar()->setValue(0);
  // The scroller takes room beside the note rather than over it.
  const int scroller = geometry.scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  const int height = static_cast<int>(geometry.height);
  scroll_->setGeometry(kFrame, kFrame, width + scroller, height);
  // The frame comes on top on each side: a width of 320 with a scroller of 15 gives 337, and a
  // height of 200 gives 202.
  window_->resize(width + scroller + 2 * kFrame, height + 2 * kFrame);

  const QRectF label = qtRect(showing.label);
  // The label's rectangle is in the source view's coordinates, while a top-level window is moved
  // in screen coordinates.
  const QPoint topLeft = source_->mapToGlobal(label.topLeft().toPoint());
  const QRectF onScreen(topLeft, label.size());
  QScreen* screen = source_->screen();
  // Without a screen, a very large area stands in, 1048576 on each side.
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
  const PassagePoint at = FootnotePopoverGeometry::place(passageRect(onScreen), window_->width(),
                                                         window_->height(), passageRect(available));
  // Rounds to the nearest pixel, also for negative positions left of or above the main screen:
  // -10.6 becomes -11, where a plain cast would give -10.
  window_->move(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
  window_->setWindowTitle(QStringLiteral("Footnote %1").arg(showing.marker.number));
  // The popover never takes the keyboard from the window it belongs to; some platforms activate
  // every window they show.
  const bool wasKey = sourceWindowIsKey();
  window_->winId(); // the native window, to tie it to the source's before it shows
  if (QWindow* handle = window_->windowHandle()) {
    handle->setTransientParent(source_->window()->windowHandle());
  }
  window_->show();
  if (wasKey) makeSourceWindowKey();
  return window_->isVisible();
}

void FootnotePopoverView::closeWindow() {
  if (!window_) return;
  // Hiding sends no close event, so the controller is not called back for a close it asked for
  // itself.
  window_->hide();
  // Deleted later because the close may come from an event that one of these views is still
  // handling.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  group_.reset();
}

bool FootnotePopoverView::isOnScreen() const {
  return window_ && window_->isVisible();
}

PopoverWindow FootnotePopoverView::popoverWindow() const {
  return isOnScreen() ? window_->windowHandle() : nullptr;
}

bool FootnotePopoverView::pointerInPopover() const {
  return isOnScreen() && window_->frameGeometry().contains(QCursor::pos());
}

void FootnotePopoverView::installMonitors() {
  // A second call would connect again and overwrite deactivation_, the only handle for undoing the
  // first connection.
  if (monitoring_) return;
  monitoring_ = true;
  // On the application object the filter sees an event before its receiver does, whichever window
  // it is for.
  qApp->installEventFilter(this);
  deactivation_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                          [this](Qt::ApplicationState state) {
                            // Going to another application closes the note, since presses made
                            // there do not reach the filter.
                            if (state == Qt::ApplicationActive) return;
                            if (const auto controller = controller_.lock()) controller->close();
                          });
}

void FootnotePopoverView::removeMonitors() {
  if (!monitoring_) return;
  monitoring_ = false;
  qApp->removeEventFilter(this);
  disconnect(deactivation_);
}

// Returning true keeps the event from its receiver, so for presses and keys the controller decides
// whether they go on. Other types leave first, because every event the application delivers passes
// through here.
bool FootnotePopoverView::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress &&
      type != QEvent::ShortcutOverride) {
    return false;
  }
  // This strong reference keeps the controller alive until handle returns, even if closing drops
  // the others.
  const std::shared_ptr<FootnotePopover> controller = controller_.lock();
  if (!controller) return false;
  FootnotePopover::Event seen;
  seen.window = windowOf(watched);
  if (type == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    // Other buttons pass through without the controller hearing of them.
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    seen.kind = FootnotePopover::Event::Kind::press;
    const QPointF global = mouse->globalPosition();
    // Screen coordinates, the kind markerAt takes.
    seen.point = {global.x(), global.y()};
    return controller->handle(seen);
  }
  const auto* key = static_cast<const QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers();
  seen.kind = FootnotePopover::Event::Kind::key;
  seen.escape = key->key() == Qt::Key_Escape;
  // On macOS Qt by default reports the Command key as ControlModifier and the Control key as
  // MetaModifier, hence the crossing. On other platforms the Ctrl key therefore counts as command.
  seen.modifiers = {.shift = modifiers.testFlag(Qt::ShiftModifier),
                    .control = modifiers.testFlag(Qt::MetaModifier),
                    .option = modifiers.testFlag(Qt::AltModifier),
                    .command = modifiers.testFlag(Qt::ControlModifier)};
  if (type == QEvent::ShortcutOverride) {
    // An Escape the popover will close on is not a shortcut: the key press then comes here.
    if (!controller->isOnScreen() || !FootnotePopover::takesEscape(seen)) return false;
    // Accepting makes Qt deliver the key as a press instead of running a shortcut; returning true
    // ends the override here, so the receiver does not see it.
    event->accept();
    return true;
  }
  return controller->handle(seen);
}

} // namespace quorl
