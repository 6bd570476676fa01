/*
 * Checks where the footers of replies go: `place` gives each row at most one footer frame, `hit`
 * finds the footer under a point, and `shown` decides whether it appears. A footer sits at its
 * row's bottom until that would be too close to the overlay's bottom, where it is pinned.
 */
#include "Quorl/Transcript/ReplyFooterOverlay.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The row spans x 20 to 620; `visible` is false, so the footer shows only on hover.
ReplyFooters::Footer footer(std::string id, double top, double height, double width = 104) {
  return {.id = std::move(id), .row = {20, top, 600, height}, .width = width, .visible = false};
}

TEST(ReplyFooterOverlay, PlacesOneFooterForEveryEdgeOfItsRow) {
  // An overlay 500 tall: a footer is pinned at 500 - 8 - 26 = 466.
  struct Case {
    const char* what;
    double top;
    double height;
    // No value means that no footer is placed.
    std::optional<double> y;
    bool pinned;
  };
  // A footer is 26 tall and rides at the row's bottom less 26: 300 - 26 = 274. At a bottom of 493
  // that would be 467, past 466, so it is pinned. It must also start at least 12 below the row's
  // top: a height of 38 gives exactly 12 and 37 gives 11, while a pinned footer fits for a top of
  // 454 (466) but not 455 (467).
  const Case cases[] = {
      {"bottom in sight: rides on the row's bottom", 100, 200, 274, false},
      {"bottom exactly at the pinning line", 100, 392, 466, false},
      {"bottom one point below the pinning line", 100, 393, 466, true},
      {"runs past the bottom edge", 100, 2000, 466, true},
      {"started above the visible area, runs past it", -3000, 8000, 466, true},
      {"38 tall: the footer just clears the first 12 points", 100, 38, 112, false},
      {"37 tall: no footer", 100, 37, std::nullopt, false},
      {"top 46 above the bottom edge", 454, 3000, 466, true},
      {"top 45 above the bottom edge", 455, 3000, std::nullopt, false},
      {"bottom exactly at the top edge", -300, 300, std::nullopt, false},
      {"bottom just inside the top edge", -300, 301, -25, false},
  };
  for (const Case& c : cases) {
    const auto placed = ReplyFooterOverlay::place({footer("r", c.top, c.height)}, 500);
    if (!c.y) {
      EXPECT_TRUE(placed.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(placed.size(), 1u) << c.what;
    EXPECT_EQ(placed[0].frame, (ReadingRect{20 + 600 - 14 - 104, *c.y, 104, 26})) << c.what;
    EXPECT_EQ(placed[0].pinned, c.pinned) << c.what;
  }
}

TEST(ReplyFooterOverlay, KeepsTheRowsOrderAndFindsTheFooterUnderThePointer) {
  const auto placed = ReplyFooterOverlay::place(
      {footer("gone", -400, 300), footer("a", 0, 150, 52), footer("b", 160, 900, 78)}, 500);
  // "gone" ends at -100, above the overlay, and drops out without disturbing the order.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].footer.id, "a");
  EXPECT_EQ(placed[1].footer.id, "b");
  // Both footers end at 620 - 14 = 606, whatever their width.
  EXPECT_EQ(placed[0].frame, (ReadingRect{554, 124, 52, 26}));
  EXPECT_EQ(placed[1].frame, (ReadingRect{528, 466, 78, 26}));

  EXPECT_EQ(ReplyFooterOverlay::hit(placed, 560, 130), "a");
  EXPECT_EQ(ReplyFooterOverlay::hit(placed, 605.9, 491.9), "b");
  // Frames hold their leading and top edges, not their trailing and bottom ones.
  EXPECT_EQ(ReplyFooterOverlay::hit(placed, 606, 480), std::nullopt);
  EXPECT_EQ(ReplyFooterOverlay::hit(placed, 540, 492), std::nullopt);
  EXPECT_EQ(ReplyFooterOverlay::hit({}, 560, 130), std::nullopt);

  // A copy, since `placed` is const and the flag changes below.
  ReplyFooterOverlay::Placement hoverOnly = placed[0];
  EXPECT_FALSE(ReplyFooterOverlay::shown(hoverOnly, std::nullopt));
  // Hovering another row's footer does not count.
  EXPECT_FALSE(ReplyFooterOverlay::shown(hoverOnly, std::string("b")));
  EXPECT_TRUE(ReplyFooterOverlay::shown(hoverOnly, std::string("a")));
  hoverOnly.footer.visible = true;
  EXPECT_TRUE(ReplyFooterOverlay::shown(hoverOnly, std::nullopt));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
