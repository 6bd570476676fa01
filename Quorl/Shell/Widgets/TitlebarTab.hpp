#pragma once

// One tab title in a window's strip. With several tabs it shows the tab's mark (its number, the
// state of its running replies, a dot for a reply that finished unseen, and on hover a close
// button) and the title; a click selects the tab, a press moved 4 points drags it (the shell
// runs the drag), and its context menu moves it to a new window or closes it. A single title
// shows no mark: dragging it moves the window, and releasing that over another window's strip
// offers the tab there.

#include "Quorl/Shell/TabDragging.hpp"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>

namespace quorl {

class ChatTab;

class TitlebarTab : public QWidget {
  Q_OBJECT

 public:
  // What the mark before a title shows, the first that applies.
  enum class Mark { awaitingTool, running, unseen, number };

  TitlebarTab(ChatTab& tab, QWidget* parent);

  ChatTab* tab() const { return tab_; }
  // Takes what the bar computed: the title, the number (none for a single tab), whether the tab
  // is selected or the strip's drop target, and whether its chat has running replies.
  void update(const QString& title, std::optional<std::size_t> number, bool selected,
              bool dropTarget, bool running, bool awaitingTool);
  Mark mark() const;
  bool hovered() const { return hovered_; }
  bool unseen() const { return unseen_; }
  // Where the close button stands, over the mark.
  QRect markRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void startDrag();
  // "Move to New Window" and "Close Tab", with several tabs.
  void showMenu(QPoint at);
  bool several() const { return number_.has_value(); }

  QPointer<ChatTab> tab_;
  QString title_;
  std::optional<std::size_t> number_;
  bool selected_ = false;
  bool dropTarget_ = false;
  bool running_ = false;
  bool awaitingTool_ = false;
  bool hovered_ = false;
  bool unseen_ = false;
  TabDragGesture gesture_;
  // A press on the close button, closed on release over it.
  bool closing_ = false;
  // A single title's press moves the window: the press's offset from the window's corner.
  std::optional<QPoint> windowGrip_;
  bool windowMoved_ = false;
};

} // namespace quorl
