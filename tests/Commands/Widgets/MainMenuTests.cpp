/*
 * Builds the application's menus into a menu bar and checks their layout, their shortcuts, which
 * items are enabled and what triggering them calls. The fixture's hooks write a word into a list
 * when called, and one hook hands out the state of the key window. A test sets that state,
 * validates a menu directly or by emitting aboutToShow, then reads or triggers the items.
 */
#include "Quorl/Commands/Widgets/MainMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace quorl::menu_tests {

// A focused widget that says whether it has something to copy, as a passage does. Outside the
// file's own scope, which the meta-object compiler cannot name.
class Copying : public QWidget {
  Q_OBJECT

 public:
  // Q_INVOKABLE enters the method in the meta-object, so code that knows the widget just as a
  // QWidget can still find it by name. Renaming it would cut that link without a compile error.
  Q_INVOKABLE bool canCopy() const { return can; }
  Q_INVOKABLE bool copy() {
    // Counts calls, including those that copy nothing because can is false.
    ++copies;
    return can;
  }
  bool can = false;
  int copies = 0;
};

} // namespace quorl::menu_tests

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A menu bar whose delegate has no workspace yet, and records what it is asked.
class MainMenuTest : public ::testing::Test {
 public:
  MainMenuTest() {
    hooks.showSettings = [this] { asked.push_back("settings"); };
    hooks.openBlankChatWindow = [this] { asked.push_back("blank"); };
    hooks.closeTab = [this] { asked.push_back("close"); };
    // Returns a copy of the fixture's key as it is at the time of the call, so a test changes what
    // the menu sees by assigning to key.
    hooks.keyWindow = [this] { return key; };
    menu = new MainMenu(bar, hooks);
  }
  // Null for a title that is not in the bar, and also for an action of that title without a
  // submenu.
  QMenu* named(const QString& title) const {
    for (QAction* action : bar.actions()) {
      if (action->text() == title) return action->menu();
    }
    return nullptr;
  }
  // Compares the text as it is now. An item whose title changes with validation has to be kept by
  // pointer, not looked up again.
  QAction* item(QMenu* in, const QString& title) const {
    for (QAction* action : in->actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  }

  QMenuBar bar;
  MainMenuHooks hooks;
  MainMenu* menu = nullptr;
  KeyWindow key;
  std::vector<std::string> asked;
};

TEST_F(MainMenuTest, BuildsTheMenusFromTheLayout) {
  QStringList titles;
  for (QAction* action : bar.actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Quorl", "Chat", "Message", "Edit", "View", "Window"}));
  // QMenu::actions lists separators as well as items, so adding either changes these counts.
  EXPECT_EQ(named("Chat")->actions().size(), 32);
  EXPECT_EQ(named("Message")->actions().size(), 15);
  EXPECT_EQ(named("View")->actions().size(), 12);

  QAction* newWindow = menu->action(Command::newWindow);
  ASSERT_NE(newWindow, nullptr);
  EXPECT_EQ(newWindow->text(), QStringLiteral("New Window"));
  EXPECT_EQ(newWindow->objectName(), QStringLiteral("newWindow"));
  EXPECT_EQ(newWindow->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  // With WidgetShortcut the menu shows the key, but Qt triggers the action by it only while a
  // widget holding the action has focus. Close Tab below differs: its ApplicationShortcut works in
  // whichever of the application's windows is active.
  EXPECT_EQ(newWindow->shortcutContext(), Qt::WidgetShortcut);
  EXPECT_EQ(menu->action(Command::reply)->shortcut(),
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));
  EXPECT_EQ(menu->action(Command::smaller)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
  QAction* close = item(named("Window"), "Close Tab");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
  EXPECT_EQ(close->shortcutContext(), Qt::ApplicationShortcut);
}

TEST_F(MainMenuTest, ValidationRunsWhenAMenuShows) {
  QMenu* window = named("Window");
  key = {.exists = true, .isChatWindow = true, .tabCount = 1};
  menu->validate(*window);
  EXPECT_FALSE(item(window, "Move Tab to New Window")->isEnabled());
  // Taken by its place at the end because its title depends on the tab count: with one tab it
  // closes the window, with three it closes a tab.
  QAction* close = window->actions().back();
  EXPECT_EQ(close->text(), QStringLiteral("Close Window"));
  EXPECT_TRUE(close->isEnabled());

  key.tabCount = 3;
  // Stands for opening the menu: validation has to run from the signal alone, without a second
  // call to validate.
  Q_EMIT window->aboutToShow();
  EXPECT_TRUE(item(window, "Move Tab to New Window")->isEnabled());
  EXPECT_EQ(close->text(), QStringLiteral("Close Tab"));
  close->trigger();
  EXPECT_EQ(asked, std::vector<std::string>{"close"});
}

TEST_F(MainMenuTest, BeforeTheFirstWorkspaceCommandItemsDoNothing) {
  menu->action(Command::settings)->trigger();
  menu->action(Command::new_)->trigger();
  // Neither the settings hook nor the blank window hook was called, though both are set: without a
  // workspace the command items stop short of them.
  EXPECT_TRUE(asked.empty());
  Q_EMIT named("Message")->aboutToShow();
  EXPECT_TRUE(menu->action(Command::copy)->isEnabled());
}

TEST_F(MainMenuTest, CopyIsEnabledByWhatTheFocusedWidgetHasToCopy) {
  QAction* copy = item(named("Edit"), "Copy");
  ASSERT_NE(copy, nullptr);
  menu_tests::Copying focused;
  focused.setFocusPolicy(Qt::StrongFocus);
  focused.show();
  // Qt gives a widget the focus only within the active window, so the window is activated before
  // setFocus. The assertion after it keeps the test from going on with another widget, or none, in
  // focus.
  QApplication::setActiveWindow(&focused);
  focused.setFocus();
  ASSERT_EQ(QApplication::focusWidget(), &focused);
  // False comes first so that the loop ends with the item enabled; Qt ignores trigger on a
  // disabled action, and the copy below would not happen.
  for (const bool can : {false, true}) {
    focused.can = can;
    Q_EMIT named("Edit")->aboutToShow();
    EXPECT_EQ(copy->isEnabled(), can);
  }
  copy->trigger();
  EXPECT_EQ(focused.copies, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl

#include "MainMenuTests.moc"
