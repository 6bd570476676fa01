#pragma once

// A chat window: its tab strip at the top of the content (the desktop draws the title bar above
// it) and the panes of its tabs below. Everything the window is told (it became active, it is
// asked to close, a tab is dragged over it or dropped on it) goes to the window shell, its
// delegate, which decides.

#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace quorl {

class ChatTab;
class TabModel;
class WindowShell;
class WindowTabs;

class ChatWindow : public QWidget {
  Q_OBJECT

 public:
  // The smallest size a chat window takes.
  static constexpr int minimumWidth = 650;
  static constexpr int minimumHeight = 470;

  // A window whose strip starts with `tab`; `delegate` may be none (nothing then reacts).
  ChatWindow(std::shared_ptr<ChatTab> tab, WindowShell* delegate);
  ~ChatWindow() override;

  // The selected tab's model.
  TabModel& tab() const;
  WindowTabs& tabs() const { return *tabs_; }
  // Puts the strip above the content; called once by the strip.
  void install(QWidget* strip, QWidget* content);
  // A modal dialog is attached to this window (the desktop's form of a sheet).
  bool hasSheet() const;
  // The window's menu bar, above the strip: the desktop has no menu bar of its own.
  void setMenuBar(QWidget* bar);
  WindowShell* delegate() const;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPointer<WindowShell> delegate_;
  std::unique_ptr<WindowTabs> tabs_;
  QVBoxLayout* layout_ = nullptr;
};

} // namespace quorl
