#pragma once

// The main menu bar, built once from the menu layout. Each menu asks the layout's validation when
// it is about to show; choosing an item calls back into the application's delegate through the
// hooks. Command items show their shortcuts but never fire them: the key monitor runs every
// command shortcut, so a key is never handled twice.

#include "Quorl/Commands/MenuLayout.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace quorl {

class Workspace;

// The delegate's side of the menu.
struct MainMenuHooks {
  // The current workspace, or none before the first window.
  std::function<std::shared_ptr<Workspace>()> currentWorkspace = [] {
    return std::shared_ptr<Workspace>();
  };
  std::function<bool()> chatWindowExists = [] { return false; };
  // Whether the current chat window is the key window.
  std::function<bool()> chatWindowIsKey = [] { return false; };
  std::function<KeyWindow()> keyWindow = [] { return KeyWindow{}; };
  // The window state around the current workspace, as commands read it.
  std::function<CommandWindow()> commandWindow = [] { return CommandWindow{}; };
  // Runs a command in the current workspace (by default `Command::perform`).
  std::function<void(Workspace&, Command, const CommandWindow&)> perform =
      [](Workspace& w, Command c, const CommandWindow& around) { c.perform(w, around); };
  std::function<void()> showSettings = [] {};
  // Orders the current chat window front, makes it key and activates the application.
  std::function<void()> bringChatWindowFront = [] {};
  // Opens a blank chat in the current workspace and a main window for it.
  std::function<void()> openBlankChatWindow = [] {};
  // Brings back a main window for the current workspace and activates the application.
  std::function<void()> showMainWindow = [] {};
  std::function<void()> closeTab = [] {};
  std::function<void()> moveTabToNewWindow = [] {};
  std::function<void()> hide = [] {};
  std::function<void()> minimize = [] {};
  std::function<void()> quit = [] {};
};

class MainMenu : public QObject {
  Q_OBJECT

 public:
  MainMenu(QMenuBar& bar, MainMenuHooks hooks);

  // Validates every item of one menu, as showing it does.
  void validate(QMenu& menu);
  // The action of a command item, for tests and the delegate.
  QAction* action(Command command) const;
  // Whether the menu's own items (Close, Quit, the editing items) fire from any window. Every chat
  // window has a menu bar, and Qt fires none of several application-wide shortcuts for one key,
  // so exactly one menu holds them at a time; a new menu holds them.
  void holdApplicationKeys(bool holds);
  bool holdsApplicationKeys() const { return holdsApplicationKeys_; }

 private:
  struct Entry {
    QAction* action;
    MenuItem item;
  };
  void choose(const MenuItem& item);
  MenuState state() const;

  MainMenuHooks hooks_;
  std::vector<Entry> entries_;
  bool holdsApplicationKeys_ = true;
};

} // namespace quorl
