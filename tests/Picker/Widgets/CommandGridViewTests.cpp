/*
 * Drives the grid of the commands drawer with real clicks and window state, and checks which face
 * it shows. The picker's flags choose between commands, export choices and shortcuts, and the grid
 * rebuilds its cells to match. Cells are found by their key, held as the object name, and read
 * through their accessible name. The last test checks how cells fall into columns and when
 * scrolling starts.
 */
#include "Quorl/Picker/Widgets/CommandGridView.hpp"

#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class CommandGridViewTest : public ::testing::Test {
 protected:
  // The drawer is opened before the grid is measured, and the grid gets its full height for 700
  // points.
  CommandGridViewTest() {
    window->drawers().openDrawer(Drawer{.kind = Drawer::Kind::commands});
    grid.resize(700, grid.heightForWidth(700));
    grid.show();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (QWidget* cell : grid.cells()) out.push_back(cell->accessibleName().toStdString());
    return out;
  }
  // Gives null when no cell has this key, and also when the cell is not a button, as on the
  // shortcuts face.
  QAbstractButton* button(const char* key) const {
    for (QWidget* cell : grid.cells()) {
      if (cell->objectName() == QString::fromUtf8(key)) return qobject_cast<QAbstractButton*>(cell);
    }
    return nullptr;
  }

  // The order of these fields matters: the window comes from the fixture and the grid takes the
  // window. They are destroyed in reverse, so the grid goes first.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  CommandGridView grid{window};
};

TEST_F(CommandGridViewTest, AButtonRunsItsKeyAsIfTyped) {
  EXPECT_EQ(grid.face(), CommandGrid::Face::commands);
  EXPECT_EQ(grid.accessibleName(), "Chat commands");
  // The ⌘K keys in key order, each with its command's title.
  ASSERT_FALSE(grid.cells().empty());
  EXPECT_EQ(names().front(), "! Move to trash");

  // "?" shows the keyboard shortcuts in the same drawer.
  QAbstractButton* keys = button("?");
  ASSERT_TRUE(keys);
  QTest::mouseClick(keys, Qt::LeftButton);
  QTest::qWait(0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->picker().showsKeys().get());
  EXPECT_EQ(grid.face(), CommandGrid::Face::shortcuts);
  EXPECT_EQ(grid.accessibleName(), "Keyboard shortcuts");
  ASSERT_EQ(grid.cells().size(), 26U);
  EXPECT_EQ(names().back(), "⌘1–9 Go to tab");

  // "r" renames the chat: the drawer becomes the rename drawer.
  window->picker().setShowsKeys(false);
  QAbstractButton* rename = button("r");
  ASSERT_TRUE(rename);
  QTest::mouseClick(rename, Qt::LeftButton);
  QTest::qWait(0);
  ASSERT_TRUE(window->drawer().get());
  EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::rename);
}

TEST_F(CommandGridViewTest, TheShortcutsFaceWinsOverTheExportChoices) {
  window->picker().setShowsExport(true);
  EXPECT_EQ(grid.face(), CommandGrid::Face::exports);
  ASSERT_TRUE(grid.heading());
  EXPECT_EQ(grid.heading()->text(), "Export");
  EXPECT_EQ(grid.cells().size(), 4U);
  for (QWidget* cell : grid.cells()) EXPECT_TRUE(qobject_cast<QAbstractButton*>(cell));

  // The export flag is still set here, so both are on and the shortcuts take precedence.
  window->picker().setShowsKeys(true);
  EXPECT_EQ(grid.face(), CommandGrid::Face::shortcuts);
  EXPECT_FALSE(grid.heading());
  EXPECT_EQ(grid.cells().size(), 26U);
  for (QWidget* cell : grid.cells()) EXPECT_FALSE(qobject_cast<QAbstractButton*>(cell));
}

TEST_F(CommandGridViewTest, TheGridScrollsOnlyWhenTallerThanItsRoom) {
  window->picker().setShowsKeys(true);
  // 600 points inside the pane's 11-point padding.
  const int natural = grid.heightForWidth(622);
  grid.resize(622, natural);
  QCoreApplication::processEvents();
  EXPECT_FALSE(grid.scroller().verticalScrollBar()->isVisible());
  // Filled down then across: three columns of at most nine.
  EXPECT_EQ(grid.cells()[9]->y(), grid.cells()[0]->y());
  // Cells 0 to 8 fill the first column, so cell 9 starts the second: same height, further right.
  // The 26 cells split as 9 + 9 + 8.
  EXPECT_GT(grid.cells()[9]->x(), grid.cells()[0]->x());

  grid.resize(622, natural / 2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(grid.scroller().verticalScrollBar()->isVisible());
  EXPECT_GT(grid.scroller().verticalScrollBar()->maximum(), 0);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
