/*
 * Draws one title of the bar and turns mouse input on it into selecting, closing, dragging or
 * moving the window. ChatTitlebar::refresh() feeds it through update(), and painting uses only
 * that stored state and the hover. A left press sets up one of three courses, a close, a window
 * move or a tab gesture, which later moves and the release carry on. What follows from them is
 * left to the strip and its delegate, reached through the tab.
 */
#include "Quorl/Shell/Widgets/TitlebarTab.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Shell/TitlebarLayout.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatTitlebar.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace quorl {
namespace {

// Gestures are tracked in screen coordinates, since the widget's own would shift along with a
// window that is being moved.
ScreenPoint onScreen(QPointF global) {
  return ScreenPoint{global.x(), global.y()};
}

// Windows can be placed by the program only where the desktop lets it (not under Wayland).
bool placesWindows() {
  // A prefix test, because the platform may also be named "wayland-egl".
  return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace

TitlebarTab::TitlebarTab(ChatTab& tab, QWidget* parent) : QWidget(parent), tab_(&tab) {
  setObjectName("titlebarTab");
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
}

void TitlebarTab::update(const QString& title, std::optional<std::size_t> number, bool selected,
                         bool dropTarget, bool running, bool awaitingTool) {
  // A reply that finished while the tab was in the background leaves a dot until it is shown.
  if (running_ && !running && !selected) unseen_ = true;
  if (selected) unseen_ = false;
  title_ = title;
  number_ = number;
  selected_ = selected;
  dropTarget_ = dropTarget;
  running_ = running;
  awaitingTool_ = awaitingTool;
  const QString help = QString::fromStdString(TitlebarLayout::help(title.toStdString(), number));
  setToolTip(number ? plainToolTip(help) : QString());
  setAccessibleName(title);
  // Qualified because this class's own update() hides the one that asks for a repaint.
  QWidget::update();
}

// The order is the priority: a tool waiting for the user outranks a running reply, and both
// outrank the dot. The number shows when nothing else does.
TitlebarTab::Mark TitlebarTab::mark() const {
  if (awaitingTool_) return Mark::awaitingTool;
  if (running_) return Mark::running;
  if (unseen_) return Mark::unseen;
  return Mark::number;
}

QRect TitlebarTab::markRect() const {
  // Spans the full height, so the area that closes the tab is taller than the glyph drawn in it.
  return QRect(static_cast<int>(TitlebarLayout::titleInset), 0,
               static_cast<int>(TitlebarLayout::markWidth), height());
}

void TitlebarTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colours = palette();
  QColor ink = colours.color(QPalette::WindowText);
  QColor secondary = ink;
  secondary.setAlphaF(0.65f);
  QColor tertiary = ink;
  tertiary.setAlphaF(0.4f);
  const QColor accent = colours.color(QPalette::Highlight);

  if (several() && hovered_) {
    QColor selection = colours.color(QPalette::Highlight);
    // Comes to an opacity of 0.21.
    selection.setAlphaF(0.6f * 0.35f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(shape, selection);
  }
  if (dropTarget_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    // Stands at the left edge, centred in height: in a title 24 high it starts at 4 and ends at
    // 20.
    painter.drawRoundedRect(QRectF(0, (height() - 16) / 2.0, 2, 16), 1, 1);
  }

  double left = TitlebarLayout::titleInset;
  if (several()) {
    const QRect markArea = markRect();
    painter.setFont(Appearance::interfaceFont(10, FontWeight::medium));
    // Hovering swaps the mark for the close sign in the same rectangle that mousePressEvent()
    // tests.
    if (hovered_) {
      painter.setFont(Appearance::interfaceFont(8, FontWeight::bold));
      painter.setPen(secondary);
      painter.drawText(markArea, Qt::AlignCenter, QStringLiteral("✕"));
    } else {
      switch (mark()) {
      case Mark::awaitingTool:
        painter.setPen(accent);
        painter.drawText(markArea, Qt::AlignCenter, QStringLiteral("✋"));
        break;
      case Mark::running: {
        painter.setPen(QPen(selected_ ? ink : secondary, 1.5));
        const QRectF ring(markArea.center().x() - 4.5, markArea.center().y() - 4.5, 9, 9);
        // Angles are in sixteenths of a degree. The arc starts at twelve o'clock and runs
        // clockwise to nine, leaving the upper left quarter open.
        painter.drawArc(ring, 90 * 16, -270 * 16);
        break;
      }
      case Mark::unseen:
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        // center() names a whole pixel; the half point moves the dot to that pixel's middle.
        painter.drawEllipse(QPointF(markArea.center()) + QPointF(0.5, 0.5), 2.5, 2.5);
        break;
      case Mark::number:
        painter.setPen(selected_ ? secondary : tertiary);
        painter.drawText(markArea, Qt::AlignCenter,
                         QString::fromStdString(TitlebarLayout::mark(*number_)));
        break;
      }
    }
    left += TitlebarLayout::markWidth + TitlebarLayout::markGap;
  }

  painter.setFont(Appearance::interfaceFont(12, selected_ || !several() ? FontWeight::semibold
                                                                        : FontWeight::regular));
  painter.setPen(selected_ || !several() ? ink : secondary);
  const QRectF titleArea(left, 0, width() - left - TitlebarLayout::titleInset, height());
  // Elided to the area left between the mark and the right inset, using the font set just above.
  const QString shown =
      painter.fontMetrics().elidedText(title_, Qt::ElideRight, static_cast<int>(titleArea.width()));
  painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void TitlebarTab::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  QWidget::update();
  QWidget::enterEvent(event);
}

void TitlebarTab::leaveEvent(QEvent* event) {
  hovered_ = false;
  QWidget::update();
  QWidget::leaveEvent(event);
}

void TitlebarTab::mousePressEvent(QMouseEvent* event) {
  // A right press is the context menu's; so is a left one with Control, which neither drags
  // nor selects.
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
    showMenu(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) {
    // Passes the press on to the parent.
    event->ignore();
    return;
  }
  if (several() && markRect().contains(event->position().toPoint())) {
    // Only noted here: the tab closes on release, and only if the pointer is still on the mark, so
    // sliding off cancels it.
    closing_ = true;
    return;
  }
  gesture_.press(onScreen(event->globalPosition()));
  if (!several() && window()) {
    // The pointer's offset from the frame's corner, which is what move() places. Pressed at (500,
    // 300) with the frame at (400, 280), the grip is (100, 20); a pointer at (530, 310) then puts
    // the window at (430, 290).
    windowGrip_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    windowMoved_ = false;
  }
}

void TitlebarTab::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  if (windowGrip_) {
    // A single title moves its window.
    if (!gesture_.moved(onScreen(event->globalPosition())) && !windowMoved_) return;
    windowMoved_ = true;
    if (placesWindows()) {
      window()->move(event->globalPosition().toPoint() - *windowGrip_);
    } else if (QWindow* handle = window()->windowHandle()) {
      // The desktop leads the window from here, so the grip is given up and a later release won't
      // be taken for the end of this move.
      windowGrip_.reset();
      handle->startSystemMove();
    }
    return;
  }
  if (gesture_.moved(onScreen(event->globalPosition()))) startDrag();
}

void TitlebarTab::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Everything needed is fetched up front, and the tab is held by a guarded pointer.
  QPointer<ChatTab> tab = tab_;
  WindowTabs* tabs = tab ? tab->tabs() : nullptr;
  WindowShell* shell = tabs ? tabs->delegate() : nullptr;
  if (closing_) {
    closing_ = false;
    if (shell && markRect().contains(event->position().toPoint())) shell->closeTab(*tab);
    return;
  }
  if (windowGrip_) {
    const bool moved = windowMoved_;
    // The state is cleared before the shell is called, so nothing of this move is left if the call
    // changes the tabs.
    windowGrip_.reset();
    windowMoved_ = false;
    gesture_.release(false);
    if (moved && shell) shell->dropDraggedTab(*tab);
    return;
  }
  // Selecting waits for the release, so a press that turns into a drag can be told from a click.
  if (gesture_.release(rect().contains(event->position().toPoint())) && tabs) {
    tabs->select(tab->workspace());
  }
}

void TitlebarTab::contextMenuEvent(QContextMenuEvent* event) {
  showMenu(event->globalPos());
}

void TitlebarTab::showMenu(QPoint at) {
  if (!several() || !tab_ || !tab_->tabs()) return;
  QPointer<ChatTab> tab = tab_;
  QPointer<WindowShell> shell = tab->tabs()->delegate();
  QMenu menu(this);
  // The menu runs its own event loop, during which the tab or the shell may go away; the actions
  // hold guarded pointers and check both.
  menu.addAction(QStringLiteral("Move to New Window"), [tab, shell] {
    if (tab && shell) shell->openTabInNewWindow(*tab, std::nullopt);
  });
  menu.addAction(QStringLiteral("Close Tab"), [tab, shell] {
    if (tab && shell) shell->closeTab(*tab);
  });
  menu.exec(at);
}

void TitlebarTab::startDrag() {
  if (!tab_ || !tab_->tabs() || !tab_->tabs()->delegate()) return;
  ChatTitlebar* bar = tab_->tabs()->titlebar();
  if (!bar) return;
  // A title partly scrolled away can reach past the bar, so only the part within the bar's bounds
  // is grabbed.
  const QRect dragged = tab_->titleFrame().toAlignedRect().intersected(bar->rect());
  if (dragged.isEmpty()) return;
  const QPixmap image = bar->grab(dragged);
  if (image.isNull()) return;
  // Marked as started only once there is an image; the early returns leave the gesture as it was.
  gesture_.started();
  // Relative to the image's corner: with the pointer at x 150 in the bar and the image starting at
  // 120, it is 30.
  const QPoint hotSpot = bar->mapFromGlobal(QCursor::pos()) - dragged.topLeft();
  tab_->tabs()->delegate()->runTabDrag(*tab_, image, hotSpot);
}

} // namespace quorl
