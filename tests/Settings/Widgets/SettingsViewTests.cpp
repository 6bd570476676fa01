/*
 * Checks how the settings window follows the page its workspace holds. Clicking a sidebar row sets
 * that page, and setting it in code moves the title and the sidebar alike, so the workspace is the
 * one place the choice is kept. The other tests cover separate windows, the reuse of built pages
 * and the sidebar's width limits.
 */
#include "Quorl/Settings/Widgets/SettingsView.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class SettingsViewTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  // The fixture is a base class, so it is fully built before this member calls its `start`.
  std::shared_ptr<Workspace> window = start();
};

TEST_F(SettingsViewTest, ANewWindowShowsGeneralUntilAPageIsChosen) {
  SettingsView view(*window);
  view.show();
  EXPECT_EQ(view.title()->text(), "General");
  EXPECT_EQ(view.shownPage(), SettingsPage::general);
  EXPECT_TRUE(view.sidebar()->selectedItems().isEmpty());

  // Choosing a row chooses the window's page and shows it under its title.
  const int storageRow = 4;
  // The row is picked by number; the check of its text stops the test if the pages are reordered.
  QListWidgetItem* storage = view.sidebar()->item(storageRow);
  ASSERT_EQ(storage->text(), "Storage");
  // The click goes to the viewport because `visualItemRect` gives its rectangle in the viewport's
  // coordinates.
  QTest::mouseClick(view.sidebar()->viewport(), Qt::LeftButton, {},
                    view.sidebar()->visualItemRect(storage).center());
  EXPECT_EQ(window->settingsPage().get(), SettingsPage::storage);
  EXPECT_EQ(view.title()->text(), "Storage");

  // A caller that sets the page first opens the window on it.
  window->setSettingsPage(SettingsPage::openRouter);
  EXPECT_EQ(view.title()->text(), "Connections");
  EXPECT_EQ(view.sidebar()->currentRow(), 3);
}

TEST_F(SettingsViewTest, EachWindowKeepsItsOwnPage) {
  std::shared_ptr<Workspace> second = Workspace::further(*window, std::nullopt);
  window->setSettingsPage(SettingsPage::typography);
  {
    SettingsView first(*window);
    EXPECT_EQ(first.title()->text(), "Typography");
  }
  SettingsView other(*second);
  EXPECT_EQ(other.title()->text(), "General");
  EXPECT_EQ(window->settingsPage().get(), SettingsPage::typography);
}

TEST_F(SettingsViewTest, APageIsBuiltOnceAndKeptWhileTheViewLives) {
  SettingsView view(*window);
  // Asked for before the page is ever chosen, so the later choices have to find this same widget.
  QWidget* appearance = view.page(SettingsPage::appearance);
  window->setSettingsPage(SettingsPage::appearance);
  window->setSettingsPage(SettingsPage::general);
  window->setSettingsPage(SettingsPage::appearance);
  EXPECT_EQ(view.page(SettingsPage::appearance), appearance);
}

TEST_F(SettingsViewTest, TheSidebarAndContentKeepTheirBounds) {
  SettingsView view(*window);
  view.resize(2000, 900);
  view.show();
  EXPECT_GE(view.minimumSize().width(), 610);
  EXPECT_GE(view.minimumSize().height(), 400);
  auto* split = view.findChild<QSplitter*>();
  ASSERT_TRUE(split);
  for (const int wanted : {40, 600}) {
    // Both pairs add up to the view's width of 2000, as in 40 and 1960, so the splitter has to
    // correct the sidebar's share itself.
    split->setSizes({wanted, 2000 - wanted});
    EXPECT_GE(view.sidebar()->parentWidget()->width(), SettingsView::sidebarMinimum);
    EXPECT_LE(view.sidebar()->parentWidget()->width(), SettingsView::sidebarMaximum);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
