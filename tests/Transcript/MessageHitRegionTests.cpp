/*
 * Decides whether a press in the transcript should return the window to its latest turn. Each
 * surface describes where the press landed, what part of it is visible and how to look up a
 * message at a point; routeClick goes through them in order and gives a route, which apply then
 * carries out on a workspace. MessageRegions supplies the lookups of views that still exist.
 */
#include "Quorl/Transcript/MessageHitRegion.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Route = MessageHitRegion::Route;
using Surface = MessageHitRegion::SurfaceHit;

// A 400 × 1000 surface of which the top 300 are in sight, with one message from y 100 to 200.
const MessageHitRegion::Locate rows = [](HitPoint p) -> std::optional<std::string> {
  // The upper edge belongs to the message and the lower one does not: y 100 is on m1, y 200 is
  // blank.
  if (p.y >= 100 && p.y < 200) return "m1";
  return std::nullopt;
};

// The surface holds a plain pointer to the locator, so the locator must outlive it. The default
// points to the file's constant, which does.
Surface at(double y, bool inWindow = true, const MessageHitRegion::Locate* locate = &rows) {
  return Surface{.inWindow = inWindow,
                 .point = {50, y},
                 .bounds = {0, 0, 400, 1000},
                 .visible = {0, 0, 400, 300},
                 .locate = locate};
}

TEST(MessageHitRegionRoute, OnlyAPressOutsideMessagesAndTextReturnsToTheLatestTurn) {
  // A locator with no function inside, standing for a surface that cannot look up messages.
  const MessageHitRegion::Locate none;
  struct Case {
    const char* what;
    bool onPassage;
    std::vector<Surface> surfaces;
    Route route;
  };
  // Order matters. For presses at 150 and then 250, the first surface finds m1 but the second also
  // holds its point and finds nothing, so the press counts as blank. A second point at 900 lies
  // within the bounds but below the visible 300, so m1 stands.
  const std::vector<Case> cases = {
      {"on a message", false, {at(150)}, Route::none},
      {"blank area", false, {at(250)}, Route::latestTurn},
      {"passage text outside any message", true, {at(250)}, Route::none},
      {"no surfaces", false, {}, Route::latestTurn},
      {"another window's surface", false, {at(150, false)}, Route::latestTurn},
      {"a later surface replaces the answer", false, {at(150), at(250)}, Route::latestTurn},
      {"a surface not holding the point keeps it", false, {at(150), at(900)}, Route::none},
      {"a surface without locator ends the search",
       false,
       {at(50, true, &none), at(150)},
       Route::latestTurn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageHitRegion::routeClick(c.onPassage, c.surfaces), c.route) << c.what;
  }
  Surface hidden = at(150);
  // The visible part now starts at y 200. The press at 150 is within the bounds but out of sight,
  // so m1 must not claim it.
  hidden.visible = {0, 200, 400, 300};
  EXPECT_EQ(MessageHitRegion::routeClick(false, {hidden}), Route::latestTurn);
}

TEST(MessageHitRegionRoute, ReturningToTheLatestTurnOnlyMovesAPickedWindow) {
  testing::WorkspaceFixture fixture;
  const std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  BranchNavigation& navigation = window->navigation();
  navigation.pickTurn("A-p");
  ASSERT_EQ(navigation.pickedTurn().get(), "A-p");
  // The route none has to leave the picked turn alone; otherwise a press on a message would lose
  // the user's place.
  MessageHitRegion::apply(Route::none, *window);
  EXPECT_EQ(navigation.pickedTurn().get(), "A-p");
  MessageHitRegion::apply(Route::latestTurn, *window);
  EXPECT_EQ(navigation.pickedTurn().get(), std::nullopt);
  EXPECT_EQ(window->editor().get().cursor, "A-r");
  EXPECT_TRUE(navigation.isAtLatestTurn());
}

TEST(MessageRegionsTable, SurfacesLeaveWhenTheirViewsGo) {
  MessageRegions regions;
  auto first = std::make_shared<MessageHitRegion::Locate>(rows);
  auto second = std::make_shared<MessageHitRegion::Locate>(rows);
  regions.add(first);
  regions.add(second);
  // Dropping the last outside owner must remove the entry, so the table cannot keep a locator
  // alive by itself.
  first.reset();
  const auto live = regions.live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live.front(), second);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
