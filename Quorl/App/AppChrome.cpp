/*
 * Joins the windows to what belongs to the application as a whole: menus, the key filter, the
 * look, the status item and the icon. windowOpened gives a window its menu, while firstWindow does
 * the setup that happens once and ends by applying the preferences. Menu, key and status item
 * commands find their workspace through current() when they run, so they follow the tab in front,
 * and they see the window through a CommandWindow made for that call. Later preference changes and
 * changes of look come back in through signals and update only what differs.
 */
#include "Quorl/App/AppChrome.hpp"

#include "Quorl/App/AppTrace.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Commands/KeyRouting.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Commands/MenuLayout.hpp"
#include "Quorl/Commands/Widgets/KeyMonitor.hpp"
#include "Quorl/Commands/Widgets/MainMenu.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/DockIconArt.hpp"
#include "Quorl/Picker/Widgets/PickerFieldView.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <utility>

namespace quorl {

AppChrome::AppChrome(WindowShell& shell, Hooks hooks) : shell_(shell), hooks_(std::move(hooks)) {}

AppChrome::~AppChrome() {
  // The filter's callbacks use this object, so it is taken off the application before any member
  // is destroyed.
  if (keys_) qApp->removeEventFilter(keys_.get());
}

// May be null, so callers test it. The fallback is held weakly and doesn't keep the first
// workspace alive; the plain pointer is for use at once, not for storing.
Workspace* AppChrome::current() const {
  if (Workspace* workspace = shell_.current()) return workspace;
  // While the first window sets up, before it becomes current.
  return first_.lock().get();
}

LeaderDrawer& AppChrome::leaderDrawer(const Workspace& workspace) {
  // Tabs that went keep no drawer state: the map is pruned to the live workspaces.
  std::erase_if(leaderDrawers_, [&](const auto& entry) {
    // The workspace asked for is spared even if the shell knows no tab for it, which can be so
    // while the first window is being set up.
    return entry.first != &workspace && !shell_.tabOf(*entry.first);
  });
  // The drawer sits behind a unique_ptr, so the reference handed out stays good when the map gains
  // entries.
  auto& drawer = leaderDrawers_[&workspace];
  if (!drawer) drawer = std::make_unique<LeaderDrawer>();
  return *drawer;
}

// Describes the window as it is now: the flags and the tab count are fixed values, so a new
// description is made for each command and not kept.
CommandWindow AppChrome::commandWindow() {
  CommandWindow around;
  Workspace* workspace = current();
  ChatWindow* window = shell_.currentWindow();
  around.copyText = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  around.chooseCodeBlock = [window](const std::vector<std::string>& items) {
    QStringList shown;
    for (const std::string& item : items) shown << QString::fromStdString(item);
    bool chosen = false;
    const QString picked =
        QInputDialog::getItem(window, QStringLiteral("Copy Code Block"),
                              QStringLiteral("Code block:"), shown, 0, false, &chosen);
    // Stays empty when the dialog is cancelled, which keeps a cancel apart from choosing the first
    // block, index 0.
    std::optional<std::size_t> index;
    if (chosen) index = static_cast<std::size_t>(shown.indexOf(picked));
    return index;
  };
  if (workspace) around.leaderDrawer = &leaderDrawer(*workspace);
  // Without a window, the clipboard, the code block dialog and any drawer still work; the window's
  // own fields keep their defaults.
  if (!window) return around;
  around.exists = true;
  around.isKey = window->isActiveWindow();
  around.hasSheet = window->hasSheet();
  around.fullScreen = window->isFullScreen();
  around.tabCount = window->tabs().count();
  // Becomes null when the window is destroyed, so a tab action that is called later does nothing.
  QPointer<ChatWindow> held(window);
  around.selectTab = [held](std::size_t index) {
    if (!held) return;
    const std::vector<ChatTab*> tabs = held->tabs().items();
    // With three tabs, index 2 shows the last one and index 3 is ignored.
    if (index < tabs.size()) held->tabs().show(*tabs[index]);
  };
  around.selectAdjacentTab = [held](int offset) {
    if (held) held->tabs().selectAdjacent(offset);
  };
  around.fitReadingWidth = [this] {
    if (Workspace* shown = current()) shell_.fitWindowToReadingWidth(*shown);
  };
  return around;
}

void AppChrome::windowOpened(ChatWindow& window) {
  auto* bar = new QMenuBar(&window);
  window.setMenuBar(bar);
  MainMenuHooks hooks;
  // The hooks look up the workspace when called and don't capture the one of this window, so the
  // menu acts on the tab that is current then.
  hooks.currentWorkspace = [this]() -> std::shared_ptr<Workspace> {
    Workspace* workspace = current();
    return workspace ? workspace->shared_from_this() : nullptr;
  };
  hooks.chatWindowExists = [this] { return shell_.currentWindow() != nullptr; };
  hooks.chatWindowIsKey = [this] {
    ChatWindow* shown = shell_.currentWindow();
    return shown && shown->isActiveWindow();
  };
  hooks.keyWindow = [] {
    KeyWindow key;
    // Any active window counts, settings included: `exists` is then true while isChatWindow keeps
    // its default, so the menu can tell the two apart.
    QWidget* active = QApplication::activeWindow();
    if (!active) return key;
    key.exists = true;
    if (auto* chat = qobject_cast<ChatWindow*>(active)) {
      key.isChatWindow = true;
      key.hasSheet = chat->hasSheet();
      key.tabCount = chat->tabs().count();
    }
    return key;
  };
  hooks.commandWindow = [this] { return commandWindow(); };
  hooks.showSettings = [this] {
    if (Workspace* workspace = current()) shell_.showSettings(*workspace);
  };
  hooks.bringChatWindowFront = [this] { shell_.showMainWindow(); };
  hooks.openBlankChatWindow = [this] {
    Workspace* workspace = current();
    if (!workspace) return;
    try {
      workspace->opening().openChat(
          workspace->opening().resolve(ChatDestination{ChatDestination::Blank{}}));
    } catch (const std::exception& e) {
      workspace->showNotice(e.what());
      // After a failure the window isn't brought forward; the notice in the current workspace is
      // the whole outcome.
      return;
    }
    shell_.showMainWindow();
  };
  hooks.showMainWindow = [this] { shell_.showMainWindow(); };
  hooks.closeTab = [] {
    QWidget* active = QApplication::activeWindow();
    // An open modal dialog blocks closing, so the shortcut can't take away the window beneath it.
    if (!active || QApplication::activeModalWidget()) return;
    // In a chat window only the selected tab closes; another kind of window closes as a whole.
    if (auto* chat = qobject_cast<ChatWindow*>(active)) {
      if (WindowShell* delegate = chat->delegate()) delegate->closeTab(chat->tabs().selected());
    } else {
      active->close();
    }
  };
  hooks.moveTabToNewWindow = [] {
    auto* chat = qobject_cast<ChatWindow*>(QApplication::activeWindow());
    if (!chat || chat->hasSheet()) return;
    if (WindowShell* delegate = chat->delegate()) {
      delegate->openTabInNewWindow(chat->tabs().selected(), std::nullopt);
    }
  };
  hooks.hide = [] {
    // Minimises the visible chat windows and leaves windows of other kinds as they are.
    for (QWidget* shown : QApplication::topLevelWidgets()) {
      if (shown->isVisible() && qobject_cast<ChatWindow*>(shown)) shown->showMinimized();
    }
  };
  hooks.minimize = [] {
    if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
  };
  hooks.quit = [this] {
    if (hooks_.quit) hooks_.quit();
  };
  // The menu's own items act on the active window whichever menu fires them: the newest menu holds
  // their keys, and when its window goes another menu takes them.
  for (const auto& other : menus_) other->holdApplicationKeys(false);
  menus_.push_back(std::make_unique<MainMenu>(*bar, std::move(hooks)));
  // A window's menu goes with it.
  QPointer<QMenuBar> owned(bar);
  MainMenu* menu = menus_.back().get();
  connect(bar, &QObject::destroyed, this, [this, menu] {
    // Must be read before the erase, which destroys the menu. The keys then pass to the newest
    // menu left, if there is one.
    const bool held = menu->holdsApplicationKeys();
    std::erase_if(menus_, [&](const auto& m) { return m.get() == menu; });
    if (held && !menus_.empty()) menus_.back()->holdApplicationKeys(true);
  });
}

// What the key chain must know of the view a key goes to: a modal text view composing through an
// input method keeps its keys, and one in a Vim mode other than normal, or holding keys of an
// unfinished command, keeps Escape.
KeyFocus AppChrome::keyFocus(QObject* receiver) {
  // The receiver is asked first, and the focused widget stands in when the event was aimed at some
  // other object.
  auto* view = qobject_cast<ModalTextView*>(receiver);
  if (!view) view = qobject_cast<ModalTextView*>(QApplication::focusWidget());
  if (!view)
    return {.editingField = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr};
  // Pending keys count even in normal mode, so Escape first drops the unfinished command and isn't
  // taken as a shortcut.
  return {.markedText = view->hasMarkedText(),
          .composer = true,
          .editorWantsEscape = view->vim().mode != Mode::normal || !view->vim().pending.empty()};
}

void AppChrome::firstWindow(ChatWindow& window) {
  if (setUp_) return;
  setUp_ = true;
  // Set before the rest, because current() falls back on it for the preferences below while the
  // shell has no current window yet.
  first_ = window.tab().workspace().weak_from_this();
  Appearance::followDesktop();
  // The filter sits on the application and so sees keys for any of its widgets, hence the tests of
  // the target window. Returning true keeps the key from going on to the widget.
  keys_ = std::make_unique<KeyMonitor>([this](const KeyPress& press, QObject* receiver) {
    // Keys aimed at other windows (settings, dialogs) are theirs.
    auto* widget = qobject_cast<QWidget*>(receiver);
    auto* aimed = widget ? qobject_cast<ChatWindow*>(widget->window()) : nullptr;
    if (!aimed) return false;
    // A key can reach a chat window before the news that it became the key window does (a window
    // just opened takes the focus late); the key is that window's all the same.
    if (aimed != shell_.currentWindow()) shell_.windowDidBecomeKey(*aimed);
    Workspace* workspace = current();
    ChatWindow* shown = shell_.currentWindow();
    if (!workspace || !shown || aimed != shown) return false;
    const bool taken = KeyRouting::handleKey(press, *workspace, commandWindow(),
                                             keyFocus(receiver)) == KeyResult::taken;
    // A taken key has run its command by now.
    if (taken) AppTrace::moment("command");
    return taken;
  });
  // Applies the same tests as the key callback but never changes the current window; a key for any
  // other window isn't held.
  keys_->setHolder([this](const QKeyEvent& event, QObject* receiver) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    auto* aimed = widget ? qobject_cast<ChatWindow*>(widget->window()) : nullptr;
    Workspace* workspace = current();
    return aimed && aimed == shell_.currentWindow() && workspace &&
           holdKeyForField(*workspace, event);
  });
  qApp->installEventFilter(keys_.get());
  if (Workspace* workspace = current()) {
    // The connection is kept as a member, so the watch lasts as long as it does.
    preferencesWatch_ =
        workspace->store().preferencesPosted().connect([this] { applyPreferences(); });
  }
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          [this] { updateDockIcon(); });
  applyPreferences();
}

void AppChrome::applyPreferences() {
  // Only the appearance needs this test; the two updates below deal with a missing workspace
  // themselves.
  if (Workspace* workspace = current()) {
    Appearance::apply(workspace->preferences().zoomedPreferences());
  }
  updateStatusItem();
  updateDockIcon();
}

void AppChrome::runCommandFromStatusItem(const char* identifier) {
  Workspace* workspace = current();
  if (!workspace) return;
  const std::optional<Command> command = Command::named(identifier);
  if (!command) return;
  shell_.showMainWindow();
  // Looked up again because bringing the window up can change which workspace is current.
  if (Workspace* shown = current()) command->perform(*shown, commandWindow());
}

void AppChrome::updateStatusItem() {
  Workspace* workspace = current();
  const bool wanted = workspace && workspace->store().prefs().get().menuBar &&
                      QSystemTrayIcon::isSystemTrayAvailable();
  // Preferences are posted for many reasons; when the item already matches the wish, it is left
  // alone and doesn't flicker.
  if (wanted == static_cast<bool>(statusItem_)) return;
  if (!wanted) {
    // The item goes before its menu because it points to the menu without owning it.
    statusItem_.reset();
    statusMenu_.reset();
    return;
  }
  statusMenu_ = std::make_unique<QMenu>();
  statusMenu_->addAction(QStringLiteral("New Chat"), this,
                         [this] { runCommandFromStatusItem("new"); });
  statusMenu_->addAction(QStringLiteral("Search Chats…"), this,
                         [this] { runCommandFromStatusItem("search"); });
  statusItem_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  statusItem_->setToolTip(QStringLiteral("Quorl"));
  statusItem_->setContextMenu(statusMenu_.get());
  statusItem_->show();
}

void AppChrome::updateDockIcon() {
  Workspace* workspace = current();
  if (!workspace) return;
  const DockIcon::Variants variants = DockIcon::Variants::of(workspace->store().prefs().get());
  const bool dark = ApplicationLook::shared().isDark();
  // Both the colours and the light or dark state must match for the drawing to be skipped, since
  // the tiles depend on both.
  if (icon_ == variants && iconDark_ == dark) return;
  icon_ = variants;
  iconDark_ = dark;
  // The icon theme's files are what launchers show while Quorl is not running: written only when
  // the colours changed, and never for a sync fixture's library.
  bool changed = true;
  if (hooks_.defaults) {
    try {
      // May turn `changed` to false. Without defaults, or when they can't be written, it stays
      // true and the theme files are written.
      changed = variants.remember(*hooks_.defaults);
    } catch (const std::exception&) {
      // Unwritable defaults: the files are still brought up to date below.
    }
  }
  const bool writeTheme = changed && !Library::fixtureName();
  // Drawing the tiles takes a good part of a second: off the main queue, so the first window
  // paints at once; only the newest drawing is applied.
  const std::uint64_t generation = ++iconGeneration_;
  Scheduler& scheduler = workspace->store().scheduler();
  QPointer<AppChrome> self(this);
  std::weak_ptr<Workspace> told = workspace->weak_from_this();
  const std::filesystem::path dataHome = Paths::dataHome();
  // Works on copies alone, apart from the scheduler, which must outlive the job. The guarded
  // pointers are only carried along here and are looked into back on the main queue.
  scheduler.background([=, &scheduler] {
    std::vector<QImage> drawn = DockIconArt::tiles(variants.forAppearance(dark));
    std::optional<std::string> failure;
    if (writeTheme) {
      try {
        DockIconArt::writeIconTheme(variants, dark, dataHome);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    scheduler.post([self, generation, told, drawn = std::move(drawn), failure] {
      // Comes before the generation test, so a failed write is reported even when a newer drawing
      // has overtaken this one.
      if (failure) {
        if (const auto shown = told.lock()) shown->showNotice(*failure);
      }
      if (!self || self->iconGeneration_ != generation) return;
      const QIcon icon = DockIconArt::icon(drawn);
      // An empty icon leaves the present one in place, and the status item then takes whichever is
      // set.
      if (!icon.isNull()) QApplication::setWindowIcon(icon);
      if (self->statusItem_) self->statusItem_->setIcon(QApplication::windowIcon());
      Q_EMIT self->iconApplied();
    });
  });
}

} // namespace quorl
