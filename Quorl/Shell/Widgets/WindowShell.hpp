#pragma once

// The application's chat windows and their tabs: which windows are open (each with its tab
// strip), which tab's workspace is current, and the opening, closing and moving of tabs and
// windows. It is the delegate of every chat window (activation, closing, tab drags and drops)
// and gives every workspace its ways to open a tab, a window and the settings. The application's
// delegate owns one; menus, links and the key routing reach the current workspace through it.
//
// Invariants kept here:
// - `windows_` holds the open chat windows; a window leaves it when it closes or when its only
//   tab is dropped into another window, and is deleted only after the event that closed it.
// - `model_` outlives the last window: the workspace of its selected tab is kept (`kept_`),
//   stays registered with the store, and `showMainWindow` shows it again.
// - `order_` lists the open windows most recently activated first: the desktop does not tell
//   its stacking order, so activation stands for it.

#include "Quorl/Shell/TabModel.hpp"

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDrag;
class QMimeData;
class QScreen;
class QWidget;

namespace quorl {

class Alerts;
class ChatTab;
class ChatWindow;
class Clipboard;
class MouseMonitor;
class UserDefaults;
class WindowTabs;
struct Preferences;

class WindowShell : public QObject {
  Q_OBJECT

 public:
  // The frame autosave name of the main window, and of the settings window.
  static constexpr const char* mainWindowFrame = "Quorl main window";
  static constexpr const char* settingsFrame = "Quorl settings";

  WindowShell();
  ~WindowShell() override;

  // ---- Windows and tabs

  // Opens a chat window for `tab`: with `autosave` the window keeps its frame across launches;
  // `from` is the window it cascades from; `frame` places it exactly.
  ChatWindow& openWindow(std::unique_ptr<TabModel> tab, bool autosave, ChatWindow* from = nullptr,
                         std::optional<QRect> frame = std::nullopt);
  ChatWindow& openWindow(std::shared_ptr<ChatTab> tab, bool autosave, ChatWindow* from = nullptr,
                         std::optional<QRect> frame = std::nullopt);
  // A new tab for a tab model, its workspace told of its window.
  std::shared_ptr<ChatTab> makeTab(std::shared_ptr<TabModel> model);
  // Brings the current window forward, or opens one for the current workspace.
  void showMainWindow();
  // Makes `workspace` current: its window, the store's front and the library's "last" chat.
  void select(Workspace& workspace);
  // Installs the workspace's ways to open a tab, a window and the settings.
  void connect(Workspace& workspace);
  // A new tab with a new blank chat after the selected one, shown.
  void newTab(Workspace& workspace);
  void showSettings(Workspace& workspace);
  // Closes a tab: its window when it is the only one; else saves it, deletes its chat when
  // blank, and ends it. A failure becomes the tab's notice and the tab stays.
  void closeTab(ChatTab& tab);
  // Moves a tab of several into a new window: cascaded without a point, else placed so that the
  // point lies on the new strip.
  void openTabInNewWindow(ChatTab& tab, std::optional<QPoint> at);
  // Drops a tab into a strip at a point on screen: a move within its own strip; otherwise it
  // joins the other strip there, selected, and its old window closes when it was its only tab.
  void dropTab(ChatTab& tab, WindowTabs& into, QPoint at);
  // The end of a single title's window drag: the tab joins the window whose strip lies under the
  // pointer (`at`, the pointer when none), below its own window; elsewhere nothing happens.
  void dropDraggedTab(ChatTab& tab, std::optional<QPoint> at = std::nullopt);
  // Fits the workspace's window to its reading width, when the window is active and not full
  // screen.
  void fitWindowToReadingWidth(Workspace& workspace);
  // Ends what a workspace shows outside its tab; without `keep` it leaves the store.
  void detach(Workspace& workspace, bool keep);
  // The width of a window that shows the workspace's reading column, on `screen` when known.
  double readingWindowWidth(const Workspace& workspace, const QScreen* screen) const;

  // ---- What the windows tell their delegate

  void windowDidBecomeKey(ChatWindow& window);
  // Saves every tab and deletes the blank chats of all but the survivor; false (with the first
  // tab's notice) when that fails.
  bool windowShouldClose(ChatWindow& window);
  // The application ends: what could not be saved has been asked about, so from now on a window
  // that fails to save still closes, or quitting would stop at the first one.
  void applicationWillEnd() { ending_ = true; }
  void windowWillClose(ChatWindow& window);
  // A tab dragged over a window: sets the strip's drop marker; false when the window does not
  // take tabs now (a dialog is attached).
  bool tabDragMoved(ChatWindow& window, ChatTab& tab, QPoint at);
  void tabDragLeft(ChatWindow& window);
  // A tab dropped on a window: into its strip over the strip area, else into a new window there.
  bool tabDropped(ChatWindow& window, ChatTab& tab, QPoint at);
  // Runs a drag of `tab` from its title, with `image` as the title's drawing, and applies the
  // end-of-drag rule.
  void runTabDrag(ChatTab& tab, const QPixmap& image, QPoint hotSpot);
  // A tab drag ended at `at`: when nobody took it and the button was released away from its own
  // strip, the tab opens in a new window there.
  void tabDragEnded(ChatTab& tab, bool taken, bool released, QPoint at);

  // Files and pictures dragged onto a window are the application's: whether a window takes them
  // and dropping them. None refuses.
  bool acceptsFiles(ChatWindow& window, const QMimeData& data) const;
  bool dropFiles(ChatWindow& window, const QMimeData& data);

  // ---- What the application installs

  struct Hooks {
    // Runs once, when the first chat window of the process opens (menus, look, services).
    std::function<void(ChatWindow&)> firstWindow;
    // Runs for every chat window as it opens, before it shows (its menu bar).
    std::function<void(ChatWindow&)> windowOpened;
    // The settings view for a workspace; the settings window's own view unless given.
    std::function<QWidget*(Workspace&)> settingsView;
    // The reading column's width in points for the preferences shown; a measure of the reading
    // font by default.
    std::function<double(const Preferences&)> readingColumn;
    std::function<bool(ChatWindow&, const QMimeData&)> acceptsFiles;
    std::function<bool(ChatWindow&, const QMimeData&)> dropFiles;
    // Where autosaved window frames are kept; none keeps none.
    std::shared_ptr<UserDefaults> frames;
    // Runs a tab's drag and answers its drop action; `QDrag::exec` by default.
    std::function<Qt::DropAction(QDrag&)> runDrag;
    // Where every tab's copies go, and how its modal questions are asked.
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Alerts> alerts;
  };
  void setHooks(Hooks hooks);

  // ---- State

  // The workspace of the tab last made current; it outlives the last window.
  Workspace* current() const;
  // The window of the current workspace; none once every window closed.
  ChatWindow* currentWindow() const;
  // The open chat windows, in the order they opened.
  std::vector<ChatWindow*> windows() const;
  // The chat window whose strip holds the workspace's tab; none.
  ChatWindow* windowOf(const Workspace& workspace) const;
  ChatTab* tabOf(const Workspace& workspace) const;
  QWidget* settingsWindow() const { return settings_; }

  // Closes every window and releases their workspaces.
  void closeAll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  // The current workspace changed (another tab or window became current).
  void currentChanged();

 private:
  bool isOpen(const ChatWindow& window) const;
  std::unique_ptr<ChatWindow> takeWindow(ChatWindow& window);
  void bringForward(QWidget& window);
  void saveFrame(ChatWindow& window);
  void saveFrame(const QWidget& window, const char* name);
  std::optional<QRect> savedFrame(const char* name) const;

  Hooks hooks_;
  std::vector<std::unique_ptr<ChatWindow>> windows_;
  std::vector<ChatWindow*> order_;
  std::vector<ChatWindow*> autosaved_;
  QPointer<ChatWindow> window_;
  std::weak_ptr<Workspace> model_;
  // The tab model that stays current after the last window closed.
  std::shared_ptr<TabModel> kept_;
  bool ending_ = false;
  QPointer<QWidget> settings_;
  std::weak_ptr<Workspace> settingsFor_;
  std::unique_ptr<MouseMonitor> monitor_;
};

} // namespace quorl
