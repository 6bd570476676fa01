/*
 * Checks the tab order, selection, drop target and change signals of a TabStrip with plain strings
 * for tabs, so no widget is needed. Most cases build a strip with stripOf, make a call or two and
 * compare items() and selected() with literal values.
 */
#include "Quorl/Shell/TabStrip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Tabs = std::vector<std::string>;

// The list must not be empty, as front() of an empty vector is undefined. Each later tab goes in
// at its own index, so the strip keeps the list's order whichever tab is selected meanwhile.
TabStrip stripOf(const Tabs& tabs, const std::string& selected) {
  TabStrip strip(tabs.front());
  for (std::size_t i = 1; i < tabs.size(); ++i) strip.insert(tabs[i], i);
  strip.select(selected);
  return strip;
}

TEST(TabStrip, InsertsAfterTheSelectedTabOrWhereAsked) {
  TabStrip strip = stripOf({"a", "b", "c"}, "b");
  strip.insert("n", std::nullopt);
  EXPECT_EQ(strip.items().get(), (Tabs{"a", "b", "n", "c"}));
  EXPECT_EQ(strip.selected().get(), "b");
  // After f goes in at 0 there are five tabs, so count() puts e at index 5, one past the last.
  strip.insert("f", 0);
  strip.insert("e", strip.count());
  EXPECT_EQ(strip.items().get(), (Tabs{"f", "a", "b", "n", "c", "e"}));
}

TEST(TabStrip, ClosingNamesTheTabToShowOnlyWhenTheSelectedOneLeft) {
  struct Case {
    std::string selected;
    std::string closed;
    std::optional<std::string> show;
    Tabs left;
  };
  const std::vector<Case> cases{
      {"c", "c", "b", {"a", "b"}}, // the last: the new last
      {"b", "b", "c", {"a", "c"}}, // the middle: its right-hand neighbour
      {"a", "c", std::nullopt, {"a", "b"}},
  };
  for (const Case& c : cases) {
    TabStrip strip = stripOf({"a", "b", "c"}, c.selected);
    // The outer optional tells whether a tab was closed at all, the inner show which tab to select
    // next. Closing c while a is selected gives a removal with an empty show.
    const auto removal = strip.close(c.closed);
    ASSERT_TRUE(removal) << c.closed;
    EXPECT_EQ(removal->show, c.show) << c.closed;
    EXPECT_EQ(strip.items().get(), c.left) << c.closed;
  }
}

TEST(TabStrip, RefusesToCloseTheOnlyTabOrAStrangerAndClearsTheDropTargetItRemoves) {
  TabStrip single("a");
  EXPECT_FALSE(single.close("a"));
  EXPECT_EQ(single.items().get(), Tabs{"a"});

  TabStrip strip = stripOf({"a", "b"}, "a");
  EXPECT_FALSE(strip.close("z"));
  strip.setDropTarget("b");
  ASSERT_TRUE(strip.close("b"));
  EXPECT_EQ(strip.dropTarget().get(), std::nullopt);
}

TEST(TabStrip, MovesToThePositionBeforeItsRemoval) {
  struct Case {
    std::string tab;
    std::size_t to;
    Tabs order;
  };
  const std::vector<Case> cases{
      {"1", 2, {"2", "3", "1", "4"}},  {"4", 1, {"1", "4", "2", "3"}},
      {"2", 99, {"1", "3", "4", "2"}}, {"3", 2, {"1", "2", "3", "4"}},
      {"x", 0, {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    TabStrip strip = stripOf({"1", "2", "3", "4"}, "2");
    // The index is where the tab ends up: taking out 1 leaves 2 3 4, and putting it back at 2
    // gives 2 3 1 4. An index of 99 means last, and an unknown tab changes nothing.
    strip.move(c.tab, c.to);
    EXPECT_EQ(strip.items().get(), c.order) << c.tab << " to " << c.to;
    EXPECT_EQ(strip.selected().get(), "2");
  }
}

TEST(TabStrip, AdjacentTabsWrapAroundAndNeedTwoTabs) {
  EXPECT_EQ(stripOf({"a", "b", "c"}, "c").adjacent(1), "a");
  EXPECT_EQ(stripOf({"a", "b", "c"}, "a").adjacent(-1), "c");
  EXPECT_EQ(stripOf({"a", "b", "c"}, "a").adjacent(1), "b");
  EXPECT_EQ(TabStrip("a").adjacent(1), std::nullopt);
}

TEST(TabStrip, AnnouncesOnlyRealChanges) {
  TabStrip strip = stripOf({"a", "b"}, "a");
  int items = 0;
  int selected = 0;
  // Connected after stripOf has finished, so its inserts and selection are not counted.
  ScopedConnection watchItems = strip.items().changed.connect([&](const auto&) { ++items; });
  ScopedConnection watchSelected =
      strip.selected().changed.connect([&](const auto&) { ++selected; });
  strip.move("a", 0);
  strip.select("a");
  EXPECT_EQ(items, 0);
  EXPECT_EQ(selected, 0);
  strip.move("a", 1);
  strip.select("b");
  EXPECT_EQ(items, 1);
  EXPECT_EQ(selected, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
