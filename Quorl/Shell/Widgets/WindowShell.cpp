/*
 * Keeps the list of open chat windows and carries their tabs between them, from opening through
 * dragging to closing. Each tab enters through `openWindow` or the `openTab` hook that `connect`
 * installs, and both paths give its workspace callbacks leading back here. Windows report
 * activation, closing and drops to the delegate methods, which ignore a window no longer in
 * `windows_`. `takeWindow` therefore comes first whenever a window goes away, and the widget is
 * deleted later. `select` and `windowWillClose` keep `window_` and `model_` in step and announce
 * changes through `currentChanged`. Window frames pass through `ScreenRect` so that `WindowFrames`
 * and `TabDragging` can do the geometry.
 */
#include "Quorl/Shell/Widgets/WindowShell.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsView.hpp"
#include "Quorl/Shell/ChatWindows.hpp"
#include "Quorl/Shell/TabDragging.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/MouseMonitor.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Shell/WindowFrames.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>

namespace quorl {
namespace {

ScreenRect screenRect(const QRect& r) {
  return ScreenRect{static_cast<double>(r.x()), static_cast<double>(r.y()),
                    static_cast<double>(r.width()), static_cast<double>(r.height())};
}

// Rounds to the nearest pixel instead of truncating, so an x of 99.6 becomes 100, not 99. Position
// and size are rounded separately.
QRect qRect(const ScreenRect& r) {
  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

ScreenPoint screenPoint(QPoint p) {
  return ScreenPoint{static_cast<double>(p.x()), static_cast<double>(p.y())};
}

// A point on no screen, such as one in a gap between two displays, gives no frame, and the caller
// must place the window without one.
std::optional<ScreenRect> visibleFrameAt(QPoint p) {
  if (QScreen* screen = QGuiApplication::screenAt(p))
    return screenRect(screen->availableGeometry());
  return std::nullopt;
}

// The reading font's average character width at the preferences' size, times the columns.
double measuredColumn(const Preferences& p) {
  // The average is fractional and the product is rounded up, so the column is not narrower than
  // measured: 7.25 points times 70 columns is 507.5, which gives 508.
  const QFont font = Appearance::font({p.family, p.fontSize, FontWeight::regular});
  return std::ceil(QFontMetricsF(font).averageCharWidth() * static_cast<double>(p.columns));
}

} // namespace

WindowShell::WindowShell() {
  hooks_.readingColumn = measuredColumn;
}

// `closeAll` runs first, while the hooks it saves frames with are still there. Deleting the
// settings window sends it no close event, so `eventFilter` would not save its frame; a visible
// one is saved here, while a closed one was saved when it closed.
WindowShell::~WindowShell() {
  closeAll();
  if (settings_ && settings_->isVisible()) saveFrame(*settings_, settingsFrame);
  delete settings_.data();
}

void WindowShell::setHooks(Hooks hooks) {
  hooks_ = std::move(hooks);
  // `readingWindowWidth` calls this hook without testing it, so it must not be left empty.
  if (!hooks_.readingColumn) hooks_.readingColumn = measuredColumn;
}

// ---- Windows and tabs

ChatWindow& WindowShell::openWindow(std::unique_ptr<TabModel> tab, bool autosave, ChatWindow* from,
                                    std::optional<QRect> frame) {
  return openWindow(makeTab(std::shared_ptr<TabModel>(std::move(tab))), autosave, from, frame);
}

ChatWindow& WindowShell::openWindow(std::shared_ptr<ChatTab> tab, bool autosave, ChatWindow* from,
                                    std::optional<QRect> frame) {
  // Taken before `tab` is moved into the window, after which the pointer here is empty. The
  // reference stays good because the window now holds the tab.
  Workspace& workspace = tab->workspace();
  auto made = std::make_unique<ChatWindow>(std::move(tab), this);
  ChatWindow& window = *made;

  // The placement runs from weakest to strongest: a default size centred on the primary screen,
  // then the saved frame, then an explicit `frame` or a cascade from `from`. Each later step
  // overwrites the earlier ones.
  QScreen* screen = QGuiApplication::primaryScreen();
  QSize size(static_cast<int>(std::lround(readingWindowWidth(workspace, screen))),
             static_cast<int>(WindowFrames::defaultHeight));
  if (frame) {
    size = frame->size();
  } else if (from) {
    size = from->size();
  }
  // A requested size below the window's minimum is raised to it, and centring then uses the size
  // actually set.
  window.resize(size.expandedTo(window.minimumSize()));
  if (screen) {
    QRect centred(QPoint(0, 0), window.size());
    centred.moveCenter(screen->availableGeometry().center());
    window.move(centred.topLeft());
  }
  if (autosave) {
    autosaved_.push_back(&window);
    if (const auto saved = savedFrame(mainWindowFrame)) window.setGeometry(*saved);
  }
  if (frame) {
    window.setGeometry(*frame);
  } else if (from) {
    window.setGeometry(qRect(WindowFrames::cascaded(
        screenRect(from->geometry()),
        from->screen() ? std::optional(screenRect(from->screen()->availableGeometry()))
                       : std::nullopt)));
  }

  // The window must be listed before `select` below, because `windowOf` searches `windows_` to
  // find the window of a workspace. The raw pointer in `order_` is valid as long as `windows_`
  // owns the window, which is why `takeWindow` clears both.
  windows_.push_back(std::move(made));
  order_.insert(order_.begin(), &window);
  connect(workspace);
  window.tabs().install();
  if (hooks_.windowOpened) hooks_.windowOpened(window);
  // The monitor serves the whole shell, so it is made with the first window and later windows
  // share it.
  if (!monitor_) {
    monitor_ = std::make_unique<MouseMonitor>(*this);
    // A plain press that reaches no message returns its window to the latest turn.
    monitor_->setClickRouter([](const QMouseEvent& event, Workspace& pressed) {
      const QPoint at = event.globalPosition().toPoint();
      MessageHitRegionView::routeClick(at, QApplication::topLevelAt(at), pressed,
                                       TranscriptView::regions());
    });
    if (hooks_.firstWindow) hooks_.firstWindow(window);
  }

  window.show();
  window.raise();
  window.activateWindow();
  // The desktop may have moved it while showing it; `move` would place the frame, not the content.
  if (frame) window.setGeometry(QRect(frame->topLeft(), window.size()));
  // If showing the window has already activated it, `windowDidBecomeKey` has made this workspace
  // current and this call returns early. Otherwise it makes the window current without waiting for
  // the desktop.
  select(workspace);
  return window;
}

std::shared_ptr<ChatTab> WindowShell::makeTab(std::shared_ptr<TabModel> model) {
  auto tab = std::make_shared<ChatTab>(std::move(model));
  // The hooks are read, changed in one field and written back, so whatever `connect` installed
  // survives. `connect` does the same, and so the two can run in either order.
  WindowHooks hooks = tab->workspace().hooks();
  hooks.window = tab->host();
  tab->workspace().setHooks(std::move(hooks));
  return tab;
}

void WindowShell::showMainWindow() {
  // A current window wins. Without one, `kept_` holds the model that `windowWillClose` saved, and
  // it is moved out so that the new tab takes over its ownership. With neither, for instance
  // before the first window, nothing happens.
  if (window_) {
    bringForward(*window_);
    return;
  }
  if (kept_) {
    std::shared_ptr<TabModel> model = std::move(kept_);
    openWindow(makeTab(std::move(model)), true);
  }
}

void WindowShell::select(Workspace& workspace) {
  ChatWindow* window = windowOf(workspace);
  // Both must match: the same workspace in a different window still counts as a change, as after a
  // tab has been dropped into another strip.
  if (model_.lock().get() == &workspace && window == window_.data()) return;
  window_ = window;
  model_ = workspace.weak_from_this();
  // `window_` and `model_` are set before this call and the signal, so a slot that asks `current`
  // or `currentWindow` sees the new state.
  ChatWindows::becomeCurrent(workspace);
  Q_EMIT currentChanged();
}

void WindowShell::connect(Workspace& workspace) {
  // The callbacks are stored in the workspace itself, so they hold it weakly; a shared pointer
  // would keep it alive through its own hooks. The shell is guarded as well, since a workspace may
  // outlive it.
  QPointer<WindowShell> shell(this);
  std::weak_ptr<Workspace> weak = workspace.weak_from_this();
  WindowHooks hooks = workspace.hooks();
  hooks.showWindow = [shell, weak](std::optional<std::string> chat,
                                   std::optional<std::string> message,
                                   std::vector<std::string> matches) {
    auto source = weak.lock();
    // The tab is looked up at each call and not captured, because it may have moved to another
    // window or closed since the hook was installed.
    ChatTab* tab = shell && source ? shell->tabOf(*source) : nullptr;
    if (!tab) return;
    std::unique_ptr<TabModel> further;
    try {
      further = TabModel::further(*tab->model(), std::move(chat),
                                  {.message = std::move(message), .matches = std::move(matches)});
    } catch (const std::exception& e) {
      // Failures are shown on the workspace that asked, and no window opens. `openTab` below lets
      // them through to its caller instead, as `newTab` expects.
      source->showNotice(e.what());
      return;
    }
    source->closeDrawer();
    ChatWindow* from = shell->windowOf(*source);
    shell->openWindow(shell->makeTab(std::move(further)), false, from);
  };
  hooks.openTab = [shell, weak](std::optional<std::string> chat, std::optional<std::string> message,
                                std::vector<std::string> matches,
                                bool select) -> std::shared_ptr<Workspace> {
    auto source = weak.lock();
    ChatTab* tab = shell && source ? shell->tabOf(*source) : nullptr;
    if (!tab || !tab->tabs()) throw AppError("The chat window has closed");
    WindowTabs& strip = *tab->tabs();
    std::shared_ptr<TabModel> further =
        TabModel::further(*tab->model(), std::move(chat),
                          {.message = std::move(message), .matches = std::move(matches)});
    if (select) source->closeDrawer();
    std::shared_ptr<Workspace> opened = further->sharedWorkspace();
    // The new workspace gets its callbacks before its tab enters the strip, so they are in place
    // if it is selected at once.
    shell->connect(*opened);
    strip.insert(shell->makeTab(std::move(further)), std::nullopt, select);
    return opened;
  };
  // These are copies taken now: a later `setHooks` on the shell does not reach workspaces already
  // connected.
  hooks.clipboard = hooks_.clipboard;
  hooks.alerts = hooks_.alerts;
  hooks.showSettings = [shell, weak] {
    if (auto target = weak.lock(); target && shell) shell->showSettings(*target);
  };
  workspace.setHooks(std::move(hooks));
}

void WindowShell::newTab(Workspace& workspace) {
  // A workspace that was not given this hook cannot open tabs, and calling an empty function would
  // throw.
  if (!workspace.hooks().openTab) return;
  try {
    workspace.hooks().openTab(std::nullopt, std::nullopt, {}, true);
  } catch (const std::exception& e) {
    workspace.showNotice(e.what());
  }
}

void WindowShell::showSettings(Workspace& workspace) {
  // Called below only after the old view has been deleted, so two settings views do not exist side
  // by side.
  const auto makeView = [&]() -> QWidget* {
    if (hooks_.settingsView) return hooks_.settingsView(workspace);
    return new SettingsView(workspace);
  };
  // One settings window serves all workspaces. Asking again for the same workspace only raises it
  // and keeps its view; another workspace, or one that has since ended, gets a fresh view in the
  // same window.
  if (settings_ && settingsFor_.lock().get() == &workspace) {
    bringForward(*settings_);
    return;
  }
  if (!settings_) {
    settings_ = new QWidget;
    settings_->setObjectName("settings");
    settings_->setWindowTitle(QStringLiteral("Settings"));
    settings_->setMinimumSize(SettingsView::minimumContent);
    settings_->resize(710, 520);
    new QVBoxLayout(settings_);
    settings_->layout()->setContentsMargins(0, 0, 0, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect centred(QPoint(0, 0), settings_->size());
      centred.moveCenter(screen->availableGeometry().center());
      settings_->move(centred.topLeft());
    }
    if (const auto saved = savedFrame(settingsFrame)) settings_->setGeometry(*saved);
    // Lets `eventFilter` see the window close. Closing hides this widget without deleting it, so
    // the filter is installed once.
    settings_->installEventFilter(this);
  }
  QLayout* layout = settings_->layout();
  // `takeAt` hands over the layout item but not its widget, so both are deleted; without the first
  // delete the old view would remain a child of the window.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  layout->addWidget(makeView());
  settingsFor_ = workspace.weak_from_this();
  bringForward(*settings_);
}

void WindowShell::closeTab(ChatTab& tab) {
  WindowTabs* strip = tab.tabs();
  if (!strip) return;
  // The last tab is not removed from its strip. Its window is closed instead, so that saving and
  // the choice of a surviving workspace happen in the window's closing steps.
  if (strip->count() <= 1) {
    if (ChatWindow* window = strip->window()) window->close();
    return;
  }
  Workspace& workspace = tab.workspace();
  try {
    // This comes before the strip lets go of the tab, so that a throw leaves the tab where it was.
    ChatWindows::closingTab(workspace);
  } catch (const std::exception& e) {
    workspace.showNotice(e.what());
    return;
  }
  // `removed` keeps the tab and its workspace alive until `detach` has finished with them.
  if (std::shared_ptr<ChatTab> removed = strip->close(tab)) detach(removed->workspace(), false);
}

void WindowShell::openTabInNewWindow(ChatTab& tab, std::optional<QPoint> at) {
  WindowTabs* strip = tab.tabs();
  ChatWindow* window = strip ? strip->window() : nullptr;
  if (!window) return;
  // The frame is worked out while the tab is still in its strip, since it depends on the old
  // window and strip geometry. Without a point it stays empty and `openWindow` cascades from the
  // old window.
  std::optional<QRect> frame;
  if (at) {
    frame = qRect(WindowFrames::tornOff(screenRect(window->geometry()),
                                        screenRect(strip->screenFrame()), screenPoint(*at),
                                        visibleFrameAt(*at)));
  }
  if (std::shared_ptr<ChatTab> removed = strip->close(tab)) {
    openWindow(std::move(removed), false, window, frame);
  }
}

void WindowShell::dropTab(ChatTab& tab, WindowTabs& into, QPoint at) {
  WindowTabs* from = tab.tabs();
  if (!from || !from->window() || !into.window()) return;
  // A drop on a tab takes that tab's index, and a drop beside the tabs appends. In a strip of
  // three, the second title gives 1 and the empty space gives 3.
  std::size_t index = into.count();
  if (ChatTab* under = into.tabAt(at)) index = into.indexOf(*under).value_or(index);
  if (from == &into) {
    into.move(tab, index);
    return;
  }
  std::shared_ptr<ChatTab> moving;
  if (from->count() == 1) {
    // The emptied window closes without the closing path: its only tab lives on over there.
    ChatWindow& emptied = *from->window();
    // Once taken out of `windows_`, the window fails `isOpen`, so `windowWillClose` would return
    // without detaching the tab that is moving.
    std::unique_ptr<ChatWindow> taken = takeWindow(emptied);
    // Shared ownership is taken before the window goes, or the tab would be destroyed together
    // with its strip.
    moving = from->share(tab);
    tab.setTabs(nullptr);
    emptied.hide();
    // Deletion waits for the event loop, because the drag or mouse event that led here may still
    // be running inside this window.
    taken.release()->deleteLater();
  } else {
    moving = from->close(tab);
  }
  if (!moving) return;
  into.insert(std::move(moving), index, true);
  bringForward(*into.window());
}

void WindowShell::dropDraggedTab(ChatTab& tab, std::optional<QPoint> at) {
  WindowTabs* own = tab.tabs();
  if (!own) return;
  const QPoint p = at.value_or(QCursor::pos());
  // The most recently activated window under the point decides, standing for the topmost one. If
  // it has a sheet, or the point misses its strip, the search still ends there and does not reach
  // a window covered by it.
  for (ChatWindow* window : order_) {
    if (window == own->window() || !window->isVisible()) continue;
    if (!window->geometry().contains(p)) continue;
    if (!window->hasSheet() &&
        TabDragging::inStripArea(screenPoint(p), screenRect(window->geometry()),
                                 screenRect(window->tabs().screenFrame()))) {
      dropTab(tab, window->tabs(), p);
    }
    // Leaving at once also matters for the loop: `dropTab` can erase the emptied window from
    // `order_` and reorder it, which would invalidate the iteration.
    return;
  }
}

void WindowShell::fitWindowToReadingWidth(Workspace& workspace) {
  ChatWindow* window = windowOf(workspace);
  // A window with a dialog attached is left alone too, as is a workspace whose tab is in no open
  // window.
  if (!window || !window->isActiveWindow() || window->hasSheet() || window->isFullScreen()) return;
  QScreen* screen = window->screen();
  const double width = readingWindowWidth(workspace, screen);
  const std::optional<ScreenRect> visible =
      screen ? std::optional(screenRect(screen->availableGeometry())) : std::nullopt;
  window->setGeometry(qRect(WindowFrames::fitted(screenRect(window->geometry()), width, visible)));
}

void WindowShell::detach(Workspace& workspace, bool keep) {
  if (ChatTab* tab = tabOf(workspace)) tab->setTabs(nullptr);
  ChatWindows::detach(workspace, keep);
}

double WindowShell::readingWindowWidth(const Workspace& workspace, const QScreen* screen) const {
  // The zoomed preferences are measured, so a larger zoom asks for a wider window. An unknown
  // screen sets no width limit.
  const double column = hooks_.readingColumn(workspace.preferences().zoomedPreferences());
  return ChatWindows::readingWindowWidth(
      workspace, column,
      screen ? std::optional<double>(screen->availableGeometry().width()) : std::nullopt);
}

// ---- What the windows tell their delegate

void WindowShell::windowDidBecomeKey(ChatWindow& window) {
  if (!isOpen(window)) return;
  // Moves the window to the front without listing it twice: with A, B, C in the list, activating C
  // gives C, A, B.
  order_.erase(std::remove(order_.begin(), order_.end(), &window), order_.end());
  order_.insert(order_.begin(), &window);
  select(window.tabs().selected().workspace());
}

bool WindowShell::windowShouldClose(ChatWindow& window) {
  // A window already taken from the list, such as one emptied by `dropTab`, has nothing left to
  // save and may close.
  if (!isOpen(window)) return true;
  std::vector<Workspace*> tabs;
  for (ChatTab* tab : window.tabs().items()) tabs.push_back(&tab->workspace());
  // The closing window is still listed at this point, so a size of 1 means it is the last one.
  Workspace* survivor =
      ChatWindows::survivor(windows_.size() == 1, &window.tabs().selected().workspace());
  try {
    ChatWindows::closingWindow(tabs, survivor);
  } catch (const std::exception& e) {
    if (ending_) return true;
    tabs.front()->showNotice(e.what());
    return false;
  }
  return true;
}

void WindowShell::windowWillClose(ChatWindow& window) {
  if (!isOpen(window)) return;
  // Must come before `takeWindow`, which drops the window from `autosaved_`; after that
  // `saveFrame` would skip it.
  saveFrame(window);
  std::unique_ptr<ChatWindow> closing = takeWindow(window);
  // Read after the window was taken out, so it cannot be chosen as its own successor.
  std::vector<ChatWindow*> open = windows();
  const std::optional<ChatWindow*> next = ChatWindows::nextWindow(order_, open);

  ChatTab& selected = window.tabs().selected();
  for (ChatTab* tab : window.tabs().items()) {
    // With no window left, the selected tab's workspace is kept for `showMainWindow`; the other
    // tabs are let go. If another window is open, none is kept.
    const bool keep = !next && tab == &selected;
    if (keep) kept_ = tab->model();
    tab->setTabs(nullptr);
    // Called directly and not through the shell's own `detach`, whose `tabOf` search can no longer
    // find tabs of a window outside `windows_`.
    ChatWindows::detach(tab->workspace(), keep);
  }
  // Closing a background window skips this block, so the current workspace stays and no signal is
  // sent.
  if (window_.data() == &window || !window_) {
    window_ = next ? *next : nullptr;
    std::shared_ptr<Workspace> model = next ? (*next)->tabs().selected().model()->sharedWorkspace()
                                            : selected.model()->sharedWorkspace();
    model_ = model;
    // The window left in front is current from here on, and its activation will not say so again:
    // the library's "last" chat follows it now, or the next launch opens a chat no window showed.
    if (next) {
      ChatWindows::becomeCurrent(*model);
    } else {
      model->store().setFront(model);
    }
    Q_EMIT currentChanged();
  }
  // The window's own close event may still be on the stack, so ownership passes to Qt for a later
  // delete.
  closing.release()->deleteLater();
}

bool WindowShell::tabDragMoved(ChatWindow& window, ChatTab& tab, QPoint at) {
  if (!isOpen(window) || window.hasSheet()) return false;
  WindowTabs& strip = window.tabs();
  // Stays null away from the strip and over the dragged tab itself, which clears an earlier
  // marker. The answer is still true there, because a drop outside the strip is taken as well and
  // opens a new window.
  ChatTab* target = nullptr;
  if (TabDragging::inStripArea(screenPoint(at), screenRect(window.geometry()),
                               screenRect(strip.screenFrame()))) {
    target = strip.tabAt(at);
    if (target == &tab) target = nullptr;
  }
  strip.setDropTarget(target);
  return true;
}

void WindowShell::tabDragLeft(ChatWindow& window) {
  if (isOpen(window)) window.tabs().setDropTarget(nullptr);
}

bool WindowShell::tabDropped(ChatWindow& window, ChatTab& tab, QPoint at) {
  if (!isOpen(window) || window.hasSheet()) return false;
  WindowTabs& strip = window.tabs();
  // Cleared before the drop is applied, since that can rearrange the strip and close or open
  // windows.
  strip.setDropTarget(nullptr);
  switch (TabDragging::dropOver(screenPoint(at), screenRect(window.geometry()),
                                screenRect(strip.screenFrame()))) {
  case TabDragging::Drop::intoStrip:
    dropTab(tab, strip, at);
    break;
  case TabDragging::Drop::newWindow:
    openTabInNewWindow(tab, at);
    break;
  }
  return true;
}

void WindowShell::runTabDrag(ChatTab& tab, const QPixmap& image, QPoint hotSpot) {
  auto* drag = new QDrag(&tab);
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(ChatTab::mimeType), QByteArray::fromStdString(tab.id()));
  drag->setMimeData(data);
  drag->setPixmap(image);
  drag->setHotSpot(hotSpot);
  // The drag runs its own event loop, during which the tab may be deleted, so it is checked again
  // before use.
  QPointer<ChatTab> dragged(&tab);
  const Qt::DropAction done = hooks_.runDrag ? hooks_.runDrag(*drag) : drag->exec(Qt::MoveAction);
  // A drag cancelled with Escape ends with the button still held.
  const bool released = !(QGuiApplication::mouseButtons() & Qt::LeftButton);
  if (dragged) tabDragEnded(*dragged, done != Qt::IgnoreAction, released, QCursor::pos());
}

void WindowShell::tabDragEnded(ChatTab& tab, bool taken, bool released, QPoint at) {
  WindowTabs* strip = tab.tabs();
  ChatWindow* window = strip ? strip->window() : nullptr;
  if (!window) return;
  // A drop that some window accepted arrives with `taken` set, and one cancelled by Escape with
  // `released` false.
  if (TabDragging::tearsOff(taken, released, screenPoint(at), screenRect(window->geometry()),
                            screenRect(strip->screenFrame()))) {
    openTabInNewWindow(tab, at);
  }
}

bool WindowShell::acceptsFiles(ChatWindow& window, const QMimeData& data) const {
  return hooks_.acceptsFiles && hooks_.acceptsFiles(window, data);
}

bool WindowShell::dropFiles(ChatWindow& window, const QMimeData& data) {
  return hooks_.dropFiles && hooks_.dropFiles(window, data);
}

// ---- State

Workspace* WindowShell::current() const {
  return model_.lock().get();
}

ChatWindow* WindowShell::currentWindow() const {
  return window_;
}

std::vector<ChatWindow*> WindowShell::windows() const {
  // A copy, so a caller can go through it while windows open or close, though the pointers last
  // only as long as their windows.
  std::vector<ChatWindow*> open;
  for (const auto& window : windows_) open.push_back(window.get());
  return open;
}

ChatWindow* WindowShell::windowOf(const Workspace& workspace) const {
  ChatTab* tab = tabOf(workspace);
  return tab && tab->tabs() ? tab->tabs()->window() : nullptr;
}

ChatTab* WindowShell::tabOf(const Workspace& workspace) const {
  for (const auto& window : windows_) {
    for (ChatTab* tab : window->tabs().items()) {
      // Workspaces are compared by address, so this finds the very object and not one showing the
      // same chat.
      if (&tab->workspace() == &workspace) return tab;
    }
  }
  return nullptr;
}

void WindowShell::closeAll() {
  // Frames are read while the windows still exist. The raw pointers in `order_` and `autosaved_`
  // are then cleared before `windows_` deletes what they point to.
  for (const auto& window : windows_) saveFrame(*window);
  window_ = nullptr;
  order_.clear();
  autosaved_.clear();
  windows_.clear();
  kept_.reset();
  monitor_.reset();
}

bool WindowShell::isOpen(const ChatWindow& window) const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const auto& open) { return open.get() == &window; });
}

// Hands ownership to the caller and removes the window from all three lists together, so no
// dangling pointer stays in `order_` or `autosaved_`. The result is null when the window was not
// listed.
std::unique_ptr<ChatWindow> WindowShell::takeWindow(ChatWindow& window) {
  std::unique_ptr<ChatWindow> taken;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() != &window) continue;
    taken = std::move(*it);
    windows_.erase(it);
    break;
  }
  order_.erase(std::remove(order_.begin(), order_.end(), &window), order_.end());
  autosaved_.erase(std::remove(autosaved_.begin(), autosaved_.end(), &window), autosaved_.end());
  return taken;
}

void WindowShell::bringForward(QWidget& window) {
  // Clears just the minimized flag, so a maximized or full screen window comes back in that state.
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

void WindowShell::saveFrame(ChatWindow& window) {
  // Windows opened without `autosave` share no frame name, so theirs must not overwrite the main
  // window's.
  if (std::find(autosaved_.begin(), autosaved_.end(), &window) == autosaved_.end()) return;
  saveFrame(window, mainWindowFrame);
}

void WindowShell::saveFrame(const QWidget& window, const char* name) {
  if (!hooks_.frames) return;
  // `geometry` leaves out the title bar the desktop draws and matches the `setGeometry` used to
  // restore it, so the window does not creep between launches. The text is x, y, width and height,
  // such as "100 80 900 700".
  const QRect r = window.geometry();
  std::ostringstream text;
  text << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height();
  try {
    hooks_.frames->set(name, JSONValue(text.str()));
  } catch (const std::exception& e) {
    // A failed save must not stop a window from closing, so it becomes a notice, or passes
    // silently when no workspace is current.
    if (auto shown = model_.lock()) shown->showNotice(e.what());
  }
}

std::optional<QRect> WindowShell::savedFrame(const char* name) const {
  if (!hooks_.frames) return std::nullopt;
  const std::optional<std::string> text = hooks_.frames->stringValue(name);
  if (!text) return std::nullopt;
  std::istringstream read(*text);
  int x = 0, y = 0, width = 0, height = 0;
  // Text with fewer than four numbers, or with an empty size such as "100 80 0 700", counts as no
  // saved frame. Negative x and y are accepted, since a screen may lie left of or above the
  // primary one.
  if (!(read >> x >> y >> width >> height) || width <= 0 || height <= 0) return std::nullopt;
  return QRect(x, y, width, height);
}

bool WindowShell::eventFilter(QObject* watched, QEvent* event) {
  // The settings window keeps its frame when it closes.
  if (watched == settings_.data() && event->type() == QEvent::Close) {
    saveFrame(*settings_, settingsFrame);
  }
  // The event is passed on and not consumed, so the settings window still closes.
  return QObject::eventFilter(watched, event);
}

} // namespace quorl
