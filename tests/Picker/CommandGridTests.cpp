/*
 * Checks the static answers of CommandGrid: the shortcut rows, the face picked from two flags, and
 * the DownThenAcross layout that goes with a face. The flags choose a face, the face chooses a
 * layout, and the layout turns a width and row heights into places. No widget or workspace is
 * needed, so the tests share no state.
 */
#include "Quorl/Picker/CommandGrid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAreArray;

TEST(CommandGridTest, TheShortcutFaceListsTwentySixRowsEndingWithTheTabKeys) {
  std::vector<std::string> keys;
  std::vector<std::string> titles;
  for (const ShortcutRow& row : CommandGrid::shortcutRows()) {
    keys.push_back(row.keys);
    titles.push_back(row.title);
  }
  // Order and count both matter to this match, so adding, dropping or moving a row fails it.
  EXPECT_THAT(keys, ElementsAreArray<std::string>({"⌘N",  "⌘T",  "⌘L",  "⌘[",  "⌘]",  "⌘O",  "⌘I",
                                                   "⇧⌘E", "⇧⌘M", "⇧⌘S", "⌘↩",  "⌘.",  "⌘D",  "⌘R",
                                                   "⌘E",  "⌥⌘↩", "⌥⌘←", "⌥⌘→", "⌥⌘↑", "⌥⌘↓", "⌘J",
                                                   "⌘K",  "⌘P",  "⇧⌘]", "⇧⌘[", "⌘1–9"}));
  EXPECT_EQ(titles.front(), "New chat");
  EXPECT_EQ(titles.back(), "Go to tab");
  // The window, find, zoom and settings keys stay in the menus.
  for (const char* left : {"New window", "Find in chat", "Find next", "Find previous",
                           "Larger text", "Smaller text", "Actual size", "Settings"}) {
    EXPECT_THAT(titles, ::testing::Not(::testing::Contains(std::string(left))));
  }
}

TEST(CommandGridTest, TheShortcutsFaceWinsOverExportAndEachFaceHasItsColumns) {
  struct Case {
    bool keys;
    bool exports;
    CommandGrid::Face face;
    double least;
    std::string name;
  };
  const std::vector<Case> cases = {
      {false, false, CommandGrid::Face::commands, 180, "Chat commands"},
      {false, true, CommandGrid::Face::exports, 180, "Chat commands"},
      {true, false, CommandGrid::Face::shortcuts, 190, "Keyboard shortcuts"},
      {true, true, CommandGrid::Face::shortcuts, 190, "Keyboard shortcuts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.exports ? " exporting" : ""));
    // When both flags are set, the face is shortcuts; exports needs the first flag to be false.
    const CommandGrid::Face face = CommandGrid::face(c.keys, c.exports);
    EXPECT_EQ(face, c.face);
    const DownThenAcross layout = CommandGrid::layout(face);
    EXPECT_EQ(layout.least, c.least);
    EXPECT_EQ(layout.gap, 10);
    EXPECT_EQ(layout.spacing, 2);
    EXPECT_EQ(CommandGrid::accessibleName(face), c.name);
  }
}

TEST(CommandGridTest, TheShortcutRowsFillThreeColumnsDownThenAcrossAt600Points) {
  const std::vector<double> heights(CommandGrid::shortcutRows().size(), 24);
  const DownThenAcross layout = CommandGrid::layout(CommandGrid::Face::shortcuts);
  // Three columns of at least 190 with two gaps of 10 take 590 of the 600; a fourth would need
  // 790. The 26 rows then fill nine to a column, the last column holding eight.
  const auto grid = layout.grid(heights.size(), 600);
  EXPECT_EQ(grid.columns, 3U);
  EXPECT_EQ(grid.rows, 9U);
  const auto places = layout.place(0, 0, 600, heights);
  // The tenth row starts the second column; the last stands eighth in the third.
  EXPECT_DOUBLE_EQ(places[9].x, grid.columnWidth + 10);
  EXPECT_DOUBLE_EQ(places[9].y, 0);
  // Index 25 is 2 * 9 + 7, so seven rows of 24, each with its spacing of 2, lie above it: 182.
  EXPECT_DOUBLE_EQ(places[25].y, 7 * (24 + 2));
  EXPECT_EQ(layout.sizeThatFits(600, heights).height, 9 * 24 + 8 * 2);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
