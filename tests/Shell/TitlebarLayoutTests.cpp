#include "Quorl/Shell/TitlebarLayout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(TitlebarLayout, GivesTheTitlesTheRoomLeftByTheButtons) {
  EXPECT_EQ(TitlebarLayout::titlesRoom(500, true), 279);
  EXPECT_EQ(TitlebarLayout::titlesRoom(500, false), 335);
  EXPECT_EQ(TitlebarLayout::titlesRoom(200, true), 80);
  EXPECT_EQ(TitlebarLayout::widestTab(279, 2), 139.5);
  EXPECT_EQ(TitlebarLayout::widestTab(279, 1), 279);
  EXPECT_EQ(TitlebarLayout::widestTab(2000, 2), 240);
  EXPECT_EQ(TitlebarLayout::widestTab(279, 9), 96);
}

TEST(TitlebarLayout, SizesEachTabByItsTitleWithinTheWidest) {
  // Two short titles: the title rounded up, the insets, the mark and its gap.
  const auto two = TitlebarLayout::lay(900, false, {40.2, 60});
  EXPECT_EQ(two.widths, (std::vector<double>{41 + 14 + 18, 60 + 14 + 18}));
  EXPECT_EQ(two.titlesWidth, 73 + 92 + 2);
  // A single tab has no mark.
  EXPECT_EQ(TitlebarLayout::lay(900, false, {60}).widths, std::vector<double>{74});
  // Many long titles on a narrow bar: each at the cap, and the titles area scrolls.
  const auto many = TitlebarLayout::lay(650, true, std::vector<double>(8, 300));
  EXPECT_EQ(many.widest, 96);
  EXPECT_EQ(many.widths, std::vector<double>(8, 96));
  EXPECT_EQ(many.titlesWidth, many.room);
}

TEST(TitlebarLayout, MarksAndHelpTextsNameTheFirstNineShortcuts) {
  EXPECT_EQ(TitlebarLayout::mark(1), "1");
  EXPECT_EQ(TitlebarLayout::mark(9), "9");
  EXPECT_EQ(TitlebarLayout::mark(10), "·");
  EXPECT_EQ(TitlebarLayout::help("Plans", 9), "Plans  ⌘9");
  EXPECT_EQ(TitlebarLayout::help("Plans", 10), "Plans");
  EXPECT_EQ(TitlebarLayout::help("Plans", std::nullopt), "Plans");
}

TEST(TitlebarLayout, FindsTheTabUnderAPointAlongTheStrip) {
  // Titles ending at 100, 202 and 304; the titles area ends at 304.
  const std::vector<double> rights{100, 202, 304};
  struct Case {
    double x;
    std::optional<std::size_t> tab;
  };
  for (const Case& c : std::vector<Case>{{-20, 0},
                                         {50, 0},
                                         {100, 0},
                                         {101, 1}, // the gap after a tab gives the next
                                         {304, 2},
                                         {305, std::nullopt}}) {
    EXPECT_EQ(TitlebarLayout::tabAt(c.x, rights, 304), c.tab) << c.x;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
