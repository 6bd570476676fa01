#pragma once

// The application's chat windows and their tabs: which windows are open (each with its tab
// strip), which tab's workspace is current, and the opening, closing and moving of tabs and
// windows. The application's delegate owns one; menus, links and the key routing reach the
// current workspace through it.

#include "Quorl/Shell/TabModel.hpp"

#include <QObject>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

namespace quorl {

class ChatWindow;

class WindowShell : public QObject {
  Q_OBJECT

 public:
  WindowShell();
  ~WindowShell() override;

  // Opens a chat window for `tab`: with `autosave` the window keeps its frame across launches;
  // `from` is the window it cascades from; `frame` places it exactly.
  ChatWindow& openWindow(std::unique_ptr<TabModel> tab, bool autosave, ChatWindow* from = nullptr,
                         std::optional<QRect> frame = std::nullopt);
  // Brings the current window forward, or opens one for the current workspace.
  void showMainWindow();

  // The workspace of the tab last made current; it outlives the last window.
  Workspace* current() const;
  // The window of the current workspace; none once every window closed.
  ChatWindow* currentWindow() const;
  // The open chat windows, in the order they opened.
  std::vector<ChatWindow*> windows() const;

  // Closes every window and releases their workspaces.
  void closeAll();

 Q_SIGNALS:
  // The current workspace changed (another tab or window became current).
  void currentChanged();

 private:
  void select(ChatWindow& window);

  std::vector<std::unique_ptr<ChatWindow>> windows_;
  ChatWindow* currentWindow_ = nullptr;
  // The workspace that stays current after the last window closed.
  std::shared_ptr<Workspace> kept_;
};

} // namespace quorl
