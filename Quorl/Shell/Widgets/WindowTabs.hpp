#pragma once

// One chat window's tab strip: the tabs in order, the one shown, the drop marker of a tab drag,
// and the content that holds every tab's pane (hidden but the selected one's). The order and the
// selection are decided by `TabStrip`; this strip keeps the tabs and does what showing one
// means. On this desktop the strip is not in the title bar, which belongs to the desktop: it
// stands at the top of the window's content, under the desktop's own title bar.

#include "Quorl/Shell/TabStrip.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class ChatTab;
class ChatTitlebar;
class ChatWindow;
class WindowShell;
class Workspace;

class WindowTabs : public QObject {
  Q_OBJECT

 public:
  // Holds the panes of the tabs, each filling it.
  class Content : public QWidget {
   public:
    explicit Content(QWidget* parent = nullptr) : QWidget(parent) {}

   protected:
    void resizeEvent(QResizeEvent* event) override;
  };

  WindowTabs(std::shared_ptr<ChatTab> tab, ChatWindow* window, WindowShell* delegate);
  ~WindowTabs() override;

  // Puts the strip and the content into the window and shows the selected tab.
  void install();

  std::vector<ChatTab*> items() const;
  ChatTab& selected() const;
  std::size_t count() const { return strip_.count(); }
  std::optional<std::size_t> indexOf(const ChatTab& tab) const {
    return strip_.indexOf(tabID(tab));
  }
  bool contains(const ChatTab& tab) const { return strip_.contains(tabID(tab)); }
  ChatTab* dropTarget() const;
  void setDropTarget(ChatTab* tab);

  // Inserts at `index` (0…count; none: right after the selected tab) and shows it when selecting.
  void insert(std::shared_ptr<ChatTab> tab, std::optional<std::size_t> index, bool selecting);
  // Takes a tab out and hands it back; none when it is the only tab or not here.
  std::shared_ptr<ChatTab> close(ChatTab& tab);
  void move(ChatTab& tab, std::size_t index);
  // The strip's hold on one of its tabs; none for a tab not here.
  std::shared_ptr<ChatTab> share(const ChatTab& tab) const;
  // Shows the tab of `workspace`; a workspace not here changes nothing.
  void select(const Workspace& workspace);
  void selectAdjacent(int offset);
  void show(ChatTab& tab);

  // The tab under a point on screen, along the strip only (the vertical test is the caller's).
  ChatTab* tabAt(QPoint global) const;
  // The strip's rectangle on screen; empty without a window or a strip.
  QRect screenFrame() const;
  // The titles area in the strip's coordinates, as last laid out.
  QRectF titlesFrame() const { return titlesFrame_; }
  void setTitlesFrame(QRectF frame) { titlesFrame_ = frame; }

  ChatWindow* window() const;
  WindowShell* delegate() const;
  Content& content() const;
  ChatTitlebar* titlebar() const;
  const TabStrip& strip() const { return strip_; }

 Q_SIGNALS:
  // The tabs, the selection or the drop marker changed.
  void changed();

 private:
  static const std::string& tabID(const ChatTab& tab);
  ChatTab* find(const std::string& id) const;
  void adopt(ChatTab& tab);

  TabStrip strip_;
  std::map<std::string, std::shared_ptr<ChatTab>> tabs_;
  QPointer<ChatWindow> window_;
  QPointer<WindowShell> delegate_;
  QPointer<Content> content_;
  QPointer<ChatTitlebar> titlebar_;
  QRectF titlesFrame_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
