/*
 * Hosts the tab strip and the panes, and turns window events into questions and notices for the
 * delegate. A close is asked about first and reported only once accepted. Drags are offered to the
 * delegate as a tab first and then as files, and its answer sets the drop action shown to the
 * user. Without a delegate, drags are refused and a close simply goes through.
 */
#include "Quorl/Shell/Widgets/ChatWindow.hpp"

#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QVBoxLayout>

namespace quorl {
namespace {

// The dragged tab, when the drag is one: its source is a tab of this application.
ChatTab* draggedTab(const QDropEvent& event) {
  // The format alone isn't enough: a drag from another process has no source object here, and the
  // cast then gives null.
  if (!event.mimeData()->hasFormat(QString::fromLatin1(ChatTab::mimeType))) return nullptr;
  return qobject_cast<ChatTab*>(event.source());
}

} // namespace

ChatWindow::ChatWindow(std::shared_ptr<ChatTab> tab, WindowShell* delegate)
    : QWidget(nullptr), delegate_(delegate) {
  setObjectName("chat");
  // Closing only hides the window; whoever owns it decides when it is destroyed.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMinimumSize(minimumWidth, minimumHeight);
  setAcceptDrops(true);
  setMouseTracking(true);
  setAutoFillBackground(true);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // Made last, since the strip is given this window and install() needs layout_ to exist.
  tabs_ = std::make_unique<WindowTabs>(std::move(tab), this, delegate);
}

ChatWindow::~ChatWindow() {
  // The strip hands the panes back to their tabs before the window's children go.
  tabs_.reset();
}

TabModel& ChatWindow::tab() const {
  return *tabs_->selected().model();
}

void ChatWindow::install(QWidget* strip, QWidget* content) {
  layout_->addWidget(strip);
  // The stretch of 1 gives spare height to the content rather than to the strip.
  layout_->addWidget(content, 1);
}

WindowShell* ChatWindow::delegate() const {
  return delegate_.data();
}

void ChatWindow::setMenuBar(QWidget* bar) {
  layout_->setMenuBar(bar);
}

bool ChatWindow::hasSheet() const {
  const QWidget* modal = QApplication::activeModalWidget();
  return modal && modal != this && modal->parentWidget() && modal->parentWidget()->window() == this;
}

bool ChatWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && delegate_) delegate_->windowDidBecomeKey(*this);
  return QWidget::event(event);
}

void ChatWindow::closeEvent(QCloseEvent* event) {
  if (delegate_ && !delegate_->windowShouldClose(*this)) {
    event->ignore();
    return;
  }
  event->accept();
  if (delegate_) delegate_->windowWillClose(*this);
}

void ChatWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Answered just like a move: Qt sends moves and the drop only to a widget that accepted the
  // enter.
  dragMoveEvent(event);
}

void ChatWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!delegate_) return event->ignore();
  const QPoint at = mapToGlobal(event->position().toPoint());
  // A tab the delegate turns down isn't refused yet; its data still goes through the file check
  // below.
  if (ChatTab* tab = draggedTab(*event); tab && delegate_->tabDragMoved(*this, *tab, at)) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  if (delegate_->acceptsFiles(*this, *event->mimeData())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

void ChatWindow::dragLeaveEvent(QDragLeaveEvent* event) {
  if (delegate_) delegate_->tabDragLeft(*this);
  QWidget::dragLeaveEvent(event);
}

void ChatWindow::dropEvent(QDropEvent* event) {
  if (!delegate_) return event->ignore();
  const QPoint at = mapToGlobal(event->position().toPoint());
  // Keeps the order of dragMoveEvent(), so the drop is offered to the same takers as the move
  // before it.
  if (ChatTab* tab = draggedTab(*event); tab && delegate_->tabDropped(*this, *tab, at)) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  if (delegate_->dropFiles(*this, *event->mimeData())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  event->ignore();
}

} // namespace quorl
