/*
 * Turns the menu layout into Qt menus and connects them to the application through the hooks. The
 * constructor pairs each action with its `MenuItem`, and that list serves validation, lookup and
 * shortcut changes later. When a menu is about to show, the state is gathered once and each of its
 * items updated from it. A chosen item either calls a hook, goes to the focused widget, or becomes
 * a plan that is carried out step by step.
 */
#include "Quorl/Commands/Widgets/MainMenu.hpp"

#include "Quorl/Workspace/Workspace.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QWidget>

#include <optional>

namespace quorl {

namespace {

// The named keys are compared first because the fallback reads only the first byte. For "k", 107 -
// 32 gives 75, Qt's code for K; an empty key gives 0.
int qtKey(const std::string& key) {
  if (key == KeyCharacter::returnKey) return Qt::Key_Return;
  if (key == KeyCharacter::up) return Qt::Key_Up;
  if (key == KeyCharacter::down) return Qt::Key_Down;
  if (key == KeyCharacter::left) return Qt::Key_Left;
  if (key == KeyCharacter::right) return Qt::Key_Right;
  const char c = key.empty() ? 0 : key[0];
  // Qt's codes of printable ASCII keys are the characters, letters upper-cased.
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// The reverse of the mapping in `KeyMonitor::keyPress`. Redo's "z" with shift and command becomes
// Ctrl+Shift+Z; an empty key gives an empty sequence, which means no shortcut.
QKeySequence sequence(const MenuItem& item) {
  if (item.key.empty()) return {};
  int combined = qtKey(item.key);
  if (item.modifiers & Modifier::command) combined |= Qt::CTRL;
  if (item.modifiers & Modifier::shift) combined |= Qt::SHIFT;
  if (item.modifiers & Modifier::option) combined |= Qt::ALT;
  if (item.modifiers & Modifier::control) combined |= Qt::META;
  return QKeySequence(combined);
}

// The focused widget's own editing slot (undo:, copy: and the rest go to the first responder).
void toFocus(const char* slot) {
  if (QWidget* focus = QApplication::focusWidget()) {
    QMetaObject::invokeMethod(focus, slot);
  }
}

// Whether the focused widget has something to copy, when it says so itself (a passage answers
// for its whole selection group); none when it does not tell.
std::optional<bool> focusCanCopy() {
  QWidget* focus = QApplication::focusWidget();
  // `canCopy` must be a slot or invokable to be found. Looking it up first avoids the warning
  // `invokeMethod` prints for an unknown method.
  if (!focus || focus->metaObject()->indexOfMethod("canCopy()") < 0) return std::nullopt;
  bool can = false;
  if (!QMetaObject::invokeMethod(focus, "canCopy", Q_RETURN_ARG(bool, can))) return std::nullopt;
  return can;
}

} // namespace

MainMenu::MainMenu(QMenuBar& bar, MainMenuHooks hooks) : QObject(&bar), hooks_(std::move(hooks)) {
  for (const Menu& layout : mainMenu()) {
    QMenu* menu = bar.addMenu(QString::fromStdString(layout.title));
    for (const MenuItem& item : layout.items) {
      if (item.separator) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromStdString(item.title));
      action->setShortcut(sequence(item));
      action->setShortcutVisibleInContextMenu(true);
      // Command shortcuts are the key monitor's; only the menu's own items fire from the keyboard.
      action->setShortcutContext(item.command ? Qt::WidgetShortcut : Qt::ApplicationShortcut);
      if (item.command) action->setObjectName(QString::fromUtf8(item.command->rawValue()));
      // Qt ignores `setChecked` on an action that isn't checkable. Clicking also toggles the mark
      // by itself; the next validation sets it from the draft again.
      if (item.command == Command::web) action->setCheckable(true);
      // The item is captured by value because the layout being looped over is a temporary that is
      // gone after the constructor.
      connect(action, &QAction::triggered, this, [this, item] { choose(item); });
      entries_.push_back({action, item});
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validate(*menu); });
  }
}

// The workspace goes in as a raw pointer, so the caller must hold a shared pointer for as long as
// it uses the state.
MenuState MainMenu::state() const {
  MenuState state;
  state.workspace = hooks_.currentWorkspace().get();
  state.chatWindowExists = hooks_.chatWindowExists();
  state.chatWindowIsKey = state.chatWindowExists && hooks_.chatWindowIsKey();
  state.keyWindow = hooks_.keyWindow();
  state.around = hooks_.commandWindow();
  return state;
}

void MainMenu::validate(QMenu& menu) {
  // Keeps the workspace alive while the items are validated, since the state only points to it.
  const std::shared_ptr<Workspace> keep = hooks_.currentWorkspace();
  const MenuState now = state();
  for (const Entry& entry : entries_) {
    // `entries_` covers all menus of the bar, so the other menus' items are passed over.
    if (!menu.actions().contains(entry.action)) continue;
    MenuValidation result = validateMenuItem(entry.item, now);
    // The layout always leaves Copy enabled; the focused widget's answer replaces that when it
    // gives one.
    if (entry.item.action == MenuAction::copy) {
      if (const std::optional<bool> can = focusCanCopy()) result.enabled = *can;
    }
    entry.action->setEnabled(result.enabled);
    // An absent title or check mark means no change, so the action keeps what it had.
    if (result.title) entry.action->setText(QString::fromStdString(*result.title));
    if (result.checked) entry.action->setChecked(*result.checked);
  }
}

void MainMenu::holdApplicationKeys(bool holds) {
  holdsApplicationKeys_ = holds;
  for (const Entry& entry : entries_) {
    // Command items stay on the widget context whatever `holds` says, because their keys belong to
    // the key monitor.
    if (entry.item.command) continue;
    // A widget shortcut of a closed menu's item never fires, but the menu still shows the key.
    entry.action->setShortcutContext(holds ? Qt::ApplicationShortcut : Qt::WidgetShortcut);
  }
}

// Gives the first match, or null for a command that is in no menu.
QAction* MainMenu::action(Command command) const {
  for (const Entry& entry : entries_) {
    if (entry.item.command == command) return entry.action;
  }
  return nullptr;
}

// The menu's own items return inside the switch; only command items reach the plan below it.
void MainMenu::choose(const MenuItem& item) {
  switch (item.action) {
  case MenuAction::command:
    break;
  case MenuAction::hide:
    return hooks_.hide();
  case MenuAction::quit:
    return hooks_.quit();
  case MenuAction::undo:
    return toFocus("undo");
  case MenuAction::redo:
    return toFocus("redo");
  case MenuAction::cut:
    return toFocus("cut");
  case MenuAction::copy:
    return toFocus("copy");
  case MenuAction::paste:
    return toFocus("paste");
  case MenuAction::selectAll:
    return toFocus("selectAll");
  case MenuAction::minimize:
    return hooks_.minimize();
  case MenuAction::moveTabToNewWindow:
    return hooks_.moveTabToNewWindow();
  case MenuAction::closeTab:
    return hooks_.closeTab();
  }
  // Taken before any window is shown or raised, so the command runs in the workspace that was
  // current when the item was chosen, and that workspace stays alive until it returns.
  const std::shared_ptr<Workspace> workspace = hooks_.currentWorkspace();
  std::optional<std::string> identifier;
  if (item.command) identifier = std::string(item.command->rawValue());
  const MenuPerformance plan =
      planMenuCommand(identifier, workspace != nullptr, hooks_.chatWindowExists());
  // Settings and the blank window replace the command and end here. Otherwise a window is brought
  // up first, and `commandWindow` is read only after that, so the command gets the state as it is
  // by then.
  if (plan.showSettings) return hooks_.showSettings();
  if (plan.openBlankWindow) return hooks_.openBlankChatWindow();
  if (plan.showMainWindow) hooks_.showMainWindow();
  if (plan.bringToFront) hooks_.bringChatWindowFront();
  if (plan.perform && workspace) hooks_.perform(*workspace, *plan.perform, hooks_.commandWindow());
}

} // namespace quorl
