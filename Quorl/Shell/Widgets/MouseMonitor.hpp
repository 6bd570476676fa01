#pragma once

// The application-wide look at left presses in chat windows, before any view gets them (installed
// with the first chat window, removed with the shell): a press outside the picture closes the
// picture viewer and is kept from the views below the strip, and a plain press on the transcript
// goes to the message under it through the router the transcript installs. Presses in other
// windows pass unchanged.

#include <QObject>
#include <QPointer>

#include <functional>

class QMouseEvent;

namespace quorl {

class ChatWindow;
class WindowShell;
class Workspace;

class MouseMonitor : public QObject {
  Q_OBJECT

 public:
  // The name of the picture viewer's widget, whose picture a press may land on.
  static constexpr const char* pictureViewer = "pictureViewer";

  explicit MouseMonitor(WindowShell& shell);
  ~MouseMonitor() override;

  // Routes a press to the message under it (the transcript's hit region).
  void setClickRouter(std::function<void(const QMouseEvent&, Workspace&)> router) {
    router_ = std::move(router);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether the press is swallowed.
  bool press(ChatWindow& window, const QMouseEvent& event);

  QPointer<WindowShell> shell_;
  std::function<void(const QMouseEvent&, Workspace&)> router_;
};

} // namespace quorl
