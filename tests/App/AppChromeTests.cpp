#include "Quorl/App/AppChrome.hpp"
#include "Quorl/App/AppDelegate.hpp"
#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The launched application on a private library, settings and data folder (the temporary
// folder's), without a session bus, so nothing reaches the user's own.
class AppChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto writer = Library::open(library);
    testing::WorkspaceFixture::addChat(*writer, "A", "Apples");
    writer->set("last", std::string("A"));
    writer.reset();
    app = std::make_unique<AppDelegate>(
        scheduler, LaunchArguments::parse({"--library", library.string()}),
        AppDelegate::Dialogs{.alert = [](const std::string&) {},
                             .discardAndQuit = [](const std::string&) { return true; }});
    ASSERT_TRUE(app->launch());
    window = app->shell()->currentWindow();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    app.reset();
    // The next test starts from the light look again.
    QApplication::setPalette(QPalette());
  }
  Workspace& workspace() { return window->tab().workspace(); }

  testing::TemporaryFolder folder;
  testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  testing::ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  std::filesystem::path library = folder.path() / "library.sqlite3";
  QtScheduler scheduler;
  std::unique_ptr<AppDelegate> app;
  ChatWindow* window = nullptr;
};

TEST_F(AppChromeTest, EveryChatWindowHasTheMenusOfTheApplication) {
  const auto titles = [](const ChatWindow& shown) {
    std::vector<std::string> found;
    if (auto* bar = shown.findChild<QMenuBar*>()) {
      for (QAction* action : bar->actions()) found.push_back(action->text().toStdString());
    }
    return found;
  };
  const std::vector<std::string> expected{"Quorl", "Chat", "Message", "Edit", "View", "Window"};
  EXPECT_EQ(titles(*window), expected);
  workspace().hooks().showWindow(std::string("A"), std::nullopt, {});
  ASSERT_EQ(app->shell()->windows().size(), 2u);
  EXPECT_EQ(titles(*app->shell()->windows().back()), expected);
}

// Qt fires none of several application-wide shortcuts for one key: with two windows, ⌘W and ⌘Q
// would do nothing.
TEST_F(AppChromeTest, OneMenuBarAtATimeHoldsTheKeysOfTheMenusOwnItems) {
  const auto holders = [&] {
    int found = 0;
    for (ChatWindow* shown : app->shell()->windows()) {
      for (QAction* action : shown->findChild<QMenuBar*>()->findChildren<QAction*>()) {
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_W) &&
            action->shortcutContext() == Qt::ApplicationShortcut) {
          ++found;
        }
      }
    }
    return found;
  };
  EXPECT_EQ(holders(), 1);
  workspace().hooks().showWindow(std::string("A"), std::nullopt, {});
  workspace().hooks().showWindow(std::string("A"), std::nullopt, {});
  ASSERT_EQ(app->shell()->windows().size(), 3u);
  EXPECT_EQ(holders(), 1);
  for (std::size_t closed = 0; closed < 2; ++closed) {
    app->shell()->windows().back()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(holders(), 1) << "after closing " << closed + 1;
  }
  EXPECT_EQ(app->shell()->windows().size(), 1u);
}

TEST_F(AppChromeTest, KeysReachTheCommandsOfTheWindowTheyAreTypedIn) {
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_EQ(window->tabs().count(), 1u);
  QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(window->tabs().count(), 2u);
}

// The window a key is typed in may not yet be the current one: a window just opened takes the focus
// late, and the desktop can hand it back before the news of either arrives.
TEST_F(AppChromeTest, AKeyTypedInAWindowNotYetCurrentIsThatWindows) {
  workspace().hooks().showWindow(std::string("A"), std::nullopt, {});
  ASSERT_EQ(app->shell()->windows().size(), 2u);
  ChatWindow* opened = app->shell()->windows().back();
  ASSERT_EQ(app->shell()->currentWindow(), opened);
  QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(window->tabs().count(), 2u);
  EXPECT_EQ(opened->tabs().count(), 1u);
  EXPECT_EQ(app->shell()->currentWindow(), window);
}

// With Vim on, Escape in the composer's insert mode leaves insert mode; only in normal mode does it
// take the reader back to the latest turn.
TEST_F(AppChromeTest, EscapeIsTheComposersWhileVimIsInInsertMode) {
  Preferences vim = workspace().store().prefs().get();
  vim.vim = true;
  workspace().store().setPrefs(vim);
  auto* text = window->findChild<ModalTextView*>();
  ASSERT_NE(text, nullptr);
  QApplication::setActiveWindow(window);
  text->setFocus();
  if (text->vim().mode != Mode::insert) text->handleVimKey("i");
  ASSERT_EQ(text->vim().mode, Mode::insert);
  workspace().navigation().moveCursor(std::string("A-p"), false);
  ASSERT_FALSE(workspace().navigation().isAtLatestTurn());

  QTest::keyClick(text, Qt::Key_Escape);
  EXPECT_EQ(text->vim().mode, Mode::normal);
  EXPECT_FALSE(workspace().navigation().isAtLatestTurn());
  QTest::keyClick(text, Qt::Key_Escape);
  EXPECT_TRUE(workspace().navigation().isAtLatestTurn());
}

TEST_F(AppChromeTest, SavedPreferencesChangeTheLookOfTheApplication) {
  const auto lightness = [] { return QApplication::palette().color(QPalette::Window).lightness(); };
  Preferences dark = workspace().store().prefs().get();
  dark.appearance = ThemeAppearance::dark;
  workspace().store().setPrefs(dark);
  workspace().preferences().savePreferences();
  EXPECT_LT(lightness(), 96);
  Preferences light = dark;
  light.appearance = ThemeAppearance::light;
  workspace().store().setPrefs(light);
  workspace().preferences().savePreferences();
  EXPECT_GT(lightness(), 160);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
