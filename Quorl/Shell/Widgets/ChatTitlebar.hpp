#pragma once

// The strip of a chat window, 40 points high across the window's width: the tab titles (a
// scrolling row), a new-tab button with two or more tabs, a stretch that moves the window, the
// back and forward buttons while either way is open, a new-chat button, "Chats" and the
// inspector toggle. It lays itself out with `TitlebarLayout` and writes each title's frame and
// the titles area back to the strip, where hit tests and drags read them.

#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QScrollArea;
class QToolButton;

namespace quorl {

class TitlebarTab;
class WindowTabs;
class Workspace;

class ChatTitlebar : public QWidget {
  Q_OBJECT

 public:
  explicit ChatTitlebar(WindowTabs& tabs, QWidget* parent = nullptr);
  ~ChatTitlebar() override;

  // The title of the tab shown, which is also the window's title.
  QString selectedTitle() const;
  TitlebarTab* titleOf(const std::string& tab) const;
  QToolButton* newTabButton() const { return newTab_; }
  QToolButton* backButton() const { return back_; }
  QToolButton* forwardButton() const { return forward_; }
  QToolButton* chatsButton() const { return chats_; }
  QToolButton* inspectorButton() const { return inspector_; }
  // Shown while the picture viewer is open.
  QWidget* shade() const { return shade_; }
  // Lays the bar out again from the strip and the workspaces.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Workspace& shown() const;
  void watchWorkspaces();
  void refreshLater();
  void newChat();

  WindowTabs& tabs_;
  QScrollArea* titles_ = nullptr;
  QWidget* row_ = nullptr;
  QToolButton* newTab_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* newChat_ = nullptr;
  QToolButton* chats_ = nullptr;
  QToolButton* inspector_ = nullptr;
  QWidget* shade_ = nullptr;
  std::map<std::string, QPointer<TitlebarTab>> titleViews_;
  std::vector<ScopedConnection> watches_;
  bool refreshPending_ = false;
  // The tab last scrolled into view: the row follows the selection, not every refresh, so a row
  // the user scrolled stays where it was put.
  std::string scrolledTo_;
};

} // namespace quorl
