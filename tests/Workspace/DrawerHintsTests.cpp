/*
 * Checks what the drawer tells the user about its keys, and the arithmetic that lays the rows out.
 * The hint tests put a drawer on the window, build the hints afresh from the window's state, and
 * compare them as text, so draft, favourites, query and focus all show up in the result. The
 * layout tests need no window: they pass widths, heights and scroll offsets as numbers and compare
 * the sizes and places that come back.
 */
#include "Quorl/Workspace/DrawerHints.hpp"
#include "Quorl/Workspace/DrawerLayout.hpp"

#include "tests/Workspace/DrawerTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

// The drawer is set directly instead of being opened, so the picker keeps its query and focus from
// one call to the next. Some tests rely on this, changing the picker first and asking for the
// hints after.
class DrawerHintsTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  DrawerHintsTest() {
    window = startOnOneChat();
    // A fresh catalogue: opening the models drawer fetches nothing.
    window->store().setCatalogDate(Date::now());
  }
  // The hints as "keys label", a disabled one marked with "(off)".
  std::vector<std::string> hints(Drawer drawer) {
    window->setDrawer(std::move(drawer));
    std::vector<std::string> out;
    for (const DrawerHint& hint : DrawerHints(*window).line().hints)
      out.push_back(hint.accessibilityLabel() + (hint.enabled ? "" : " (off)"));
    return out;
  }
  // Describes the drawer last passed to `hints`, so the order of calls matters.
  std::optional<std::string> trailing() { return DrawerHints(*window).line().trailing; }
  std::shared_ptr<Workspace> window;
};

// The expected lists are in display order. Actions that lack a row to work on stay in the line,
// marked as off, so the keys keep their places.
TEST_F(DrawerHintsTest, EachDrawerKindShowsItsHints) {
  using V = std::vector<std::string>;
  EXPECT_EQ(hints({.kind = Kind::effort}), (V{"↩ Use", "⌫ Default"}));
  EXPECT_EQ(hints({.kind = Kind::chats}), (V{"↩ Open", "⌘↩ New tab", "⌥↩ New window", "⌘D Favorite",
                                             "⌘⌫ Move to Trash (off)", "⇥ Favorites"}));
  EXPECT_EQ(hints({.kind = Kind::favoriteChats}).back(), "⇥ Recent");
  EXPECT_EQ(hints({.kind = Kind::trash}),
            (V{"↩ Open", "⌘↩ New tab", "⌥↩ New window", "⌘R Restore (off)", "Delete Now… (off)"}));
  EXPECT_EQ(hints({.kind = Kind::rename}), (V{"↩ Save"}));
  EXPECT_EQ(hints({.kind = Kind::mcp}),
            (V{"␣ Add or remove", "↩ Close", "⌫ Clear", "⇥ Choose tools (off)"}));
  EXPECT_EQ(
      hints({.kind = Kind::serverTools, .server = "S"}),
      (V{"␣ Add or remove", "↩ Close", "⌫ Clear", "⇥ Servers", "⌘R Run once and attach… (off)"}));
  EXPECT_EQ(hints({.kind = Kind::find}), (V{"↩ Open", "⌘D Favorite", "⇥ Results"}));
  EXPECT_EQ(trailing(), std::nullopt);
  // Moves the focus from the query to the rows. Tab's label then names the way back, and the
  // letter keys x and t are announced, which in the query would just be typed.
  window->picker().setListFocus(true);
  EXPECT_EQ(hints({.kind = Kind::find}).back(), "⇥ Query");
  EXPECT_EQ(trailing(), "x mark · t trash");
  EXPECT_TRUE(hints({.kind = Kind::instructionEditor}).empty());
  EXPECT_TRUE(hints({.kind = Kind::commands}).empty());
  EXPECT_TRUE(hints({.kind = Kind::palette}).size() == 1);
}

// Two models and two instructions make four requests. The same line changes its Tab target and its
// last action with the list shown: favourites can be moved up, catalogue rows can be made
// favourites.
TEST_F(DrawerHintsTest, TheModelsLineFollowsTheListAndCountsRequests) {
  Draft next = window->draft().get();
  next.recipe.models = {"a/one", "b/two"};
  next.recipe.instructions = {Instruction{.id = "x", .name = "X"},
                              Instruction{.id = "y", .name = "Y"}};
  window->setDraft(next);
  window->store().setFavorites({"a/one"});
  std::vector<std::string> line = hints({.kind = Kind::models});
  EXPECT_EQ(line[2], "⌫ Clear");
  EXPECT_EQ(line[3], "⇥ Catalog");
  EXPECT_EQ(line.back(), "Move up");
  EXPECT_EQ(trailing(), "2 × 2 = 4 requests");
  window->picker().setAllModels(true);
  line = hints({.kind = Kind::models});
  EXPECT_EQ(line[3], "⇥ Favorites");
  EXPECT_EQ(line.back(), "⌘D Favorite");

  // One factor drops to one, so the product gives way to a plain "2 requests". With one
  // instruction left there is a single request and the counter disappears.
  next.recipe.models = {"a/one"};
  window->setDraft(next);
  EXPECT_EQ(DrawerHints(*window).line().trailing, "2 requests");
  next.recipe.instructions.resize(1);
  window->setDraft(next);
  EXPECT_EQ(DrawerHints(*window).line().trailing, std::nullopt);
}

// A single chat needs no count; three do. The query "zz" matches no tag, which leaves the Create
// row highlighted and turns the delete action off.
TEST_F(DrawerHintsTest, TheTagsLineCountsTheChatsItEdits) {
  hints({.kind = Kind::tags, .chats = {"A"}});
  EXPECT_EQ(trailing(), std::nullopt);
  std::vector<std::string> line = hints({.kind = Kind::tags, .chats = {"A", "B", "C"}});
  EXPECT_EQ(trailing(), "3 chats");
  // The default hidden tag is highlighted; on the Create row there is no tag to delete.
  EXPECT_EQ(line.back(), "⌘⌫ Delete tag…");
  window->picker().setQuery("zz");
  line = hints({.kind = Kind::tags, .chats = {"A", "B", "C"}});
  EXPECT_EQ(line.back(), "⌘⌫ Delete tag… (off)");
}

// Covers how many columns fit, how wide they become, and where cell n lands when columns are
// filled top to bottom.
TEST(DownThenAcrossTest, FillsColumnsDownThenAcross) {
  const DownThenAcross shortcuts{.least = 190, .gap = 10, .spacing = 2};
  // Three columns need 3 × 190 plus two gaps of 10, which is 590 and fits 600; a fourth would need
  // 790. The 26 cells then take 9 rows, and the 580 left after the gaps is shared as 193.333 each.
  const DownThenAcross::Grid grid = shortcuts.grid(26, 600);
  EXPECT_EQ(grid.columns, 3u);
  EXPECT_EQ(grid.rows, 9u);
  EXPECT_NEAR(grid.columnWidth, 193.333, 0.001);
  const std::vector<DownThenAcross::Place> placed =
      shortcuts.place(0, 0, 600, std::vector<double>(26, 24));
  // Cell 8 ends the first column and cell 9 starts the second, one width and one gap along:
  // 193.333 + 10. Cell 25 is the eighth of the last column, below seven steps of 24 + 2.
  EXPECT_EQ(placed[8].x, 0);
  EXPECT_EQ(placed[9].y, 0);
  EXPECT_NEAR(placed[9].x, 203.333, 0.001);
  EXPECT_EQ(placed[25].y, 7 * 26);

  const DownThenAcross choices{};
  // Narrower than one column: one column as wide as the width.
  EXPECT_EQ(choices.grid(5, 100), (DownThenAcross::Grid{1, 5, 100}));
  // Never more columns than cells.
  const DownThenAcross::Grid wide = choices.grid(3, 2000);
  EXPECT_EQ(wide.columns, 3u);
  EXPECT_EQ(wide.rows, 1u);
  EXPECT_DOUBLE_EQ(wide.columnWidth, (2000.0 - 20) / 3);
  // Seven cells in three columns hold 3, 3 and 1.
  const auto seven = choices.place(0, 0, 570, std::vector<double>(7, 10));
  EXPECT_EQ(choices.grid(7, 570).rows, 3u);
  EXPECT_EQ(seven[6].y, 0);
  EXPECT_GT(seven[6].x, seven[5].x);
  // No cells: least and no height; an unspecified width measures as 600.
  EXPECT_EQ(choices.sizeThatFits(500, {}), (DownThenAcross::Size{180, 0}));
  EXPECT_EQ(choices.sizeThatFits(std::nullopt, {20, 24, 22}), (DownThenAcross::Size{600, 24}));
  EXPECT_EQ(choices.sizeThatFits(INFINITY, {20}), (DownThenAcross::Size{180, 0}));
}

// The three numbers passed to `measure` are the content height and the top and bottom edges of the
// visible part.
TEST(ModelListLayoutTest, CapsTheHeightAndFadesOnlyWhereRowsAreHidden) {
  const ModelListLayout bounded{.limit = 262};
  const ModelListLayout unbounded{};
  // Content of 400 is cut to the limit of 262, and 119.2 is rounded up to 120 so the last row
  // isn't clipped. Before anything is measured, a bounded list takes its limit and an unbounded
  // one has no maximum.
  EXPECT_EQ(bounded.maxHeight(ModelListLayout::measure(400, 0, 262)), 262);
  EXPECT_EQ(bounded.maxHeight(ModelListLayout::measure(119.2, 0, 119.2)), 120);
  EXPECT_EQ(bounded.maxHeight({}), 262);
  EXPECT_EQ(unbounded.maxHeight({}), std::nullopt);
  EXPECT_EQ(unbounded.maxHeight(ModelListLayout::measure(90, 0, 90)), 90);

  EXPECT_FALSE(ModelListLayout::measure(400, 0, 262).above);
  EXPECT_TRUE(ModelListLayout::measure(400, 0, 262).below);
  // Small offsets don't count as hidden rows: 5 at the top shows no fade and 6 does; at the bottom
  // 0.5 is ignored and 0.6 is not.
  EXPECT_FALSE(ModelListLayout::measure(400, 5, 267).above);
  EXPECT_TRUE(ModelListLayout::measure(400, 6, 268).above);
  EXPECT_FALSE(ModelListLayout::measure(400, 138, 399.5).below);
  EXPECT_TRUE(ModelListLayout::measure(400, 137, 399.4).below);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
