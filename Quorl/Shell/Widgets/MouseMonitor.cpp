/*
 * Filters events for the whole application, picks out left presses on the native handle of a chat
 * window, and applies the routing rules to them. A press is described by its clicks, modifiers,
 * place and open overlays; it may go to the router, and then the picture viewer's rule decides
 * whether it travels on. Returning true from the filter keeps it from the widgets.
 */
#include "Quorl/Shell/Widgets/MouseMonitor.hpp"

#include "Quorl/Shell/MouseRouting.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorl {

MouseMonitor::MouseMonitor(WindowShell& shell) : shell_(&shell) {
  QApplication::instance()->installEventFilter(this);
}

MouseMonitor::~MouseMonitor() {
  // The application object may already be gone at exit, in which case there is no filter to
  // remove.
  if (QCoreApplication* application = QApplication::instance()) {
    application->removeEventFilter(this);
  }
}

bool MouseMonitor::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the application comes through here, so the cheap type test goes first.
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) {
    return false;
  }
  // A press reaches its window's handle once, before any widget (which may pass it on to its
  // parents): look there only.
  auto* handle = qobject_cast<QWindow*>(watched);
  if (!handle || !shell_) return false;
  const auto& mouse = static_cast<const QMouseEvent&>(*event);
  if (mouse.button() != Qt::LeftButton) return false;
  for (ChatWindow* window : shell_->windows()) {
    if (window->windowHandle() == handle) return press(*window, mouse);
  }
  return false;
}

bool MouseMonitor::press(ChatWindow& window, const QMouseEvent& event) {
  Workspace& w = window.tabs().selected().workspace();
  const QPoint inWindow = window.mapFromGlobal(event.globalPosition().toPoint());
  const QWidget& content = window.tabs().content();
  // Brought into window coordinates, the same as inWindow, so that the two can be compared.
  const QRect contentRect(content.mapTo(&window, QPoint(0, 0)), content.size());
  const MouseRouting::Press press{
      .clickCount = event.type() == QEvent::MouseButtonDblClick ? 2 : 1,
      .modifier = (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0,
      .insideContent = contentRect.contains(inWindow),
      .overlay = w.drawer().get() || w.panel().get() || w.lightbox().get() || w.comparison().get()};
  // The router runs before the viewer's rule and doesn't affect whether the press is swallowed.
  if (MouseRouting::routesToMessage(press) && router_) router_(event, w);

  bool onPicture = false;
  if (QWidget* pane = window.tabs().selected().canvas()) {
    // Found by its object name, so renaming that widget without changing pictureViewer would make
    // every press count as outside the picture.
    if (auto* viewer = pane->findChild<QWidget*>(QString::fromLatin1(pictureViewer))) {
      onPicture = viewer->isVisible() &&
                  viewer->rect().contains(viewer->mapFromGlobal(event.globalPosition().toPoint()));
    }
  }
  switch (MouseRouting::lightboxPress(w.lightbox().get().has_value(), onPicture,
                                      inWindow.y() < contentRect.top())) {
  case MouseRouting::Lightbox::pass:
    return false;
  case MouseRouting::Lightbox::closeAndPass:
    w.setLightbox(std::nullopt);
    return false;
  case MouseRouting::Lightbox::closeAndSwallow:
    w.setLightbox(std::nullopt);
    return true;
  }
  return false;
}

} // namespace quorl
