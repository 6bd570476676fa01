/*
 * Checks how a mode line breaks its items into rows, narrows them and positions them, by comparing
 * whole lists of frames. The helpers build items from a measuring function, so a case only states
 * widths, a priority and whether the item is an editor control. `rows` is tested with a table and
 * `sizeThatFits` with single calls, both with the row height `h`.
 */
#include "Quorl/Transcript/ModeLineLayout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// An item that is `ideal` wide unproposed, `minimum` wide when proposed 0, and otherwise takes
// what it is proposed within those, never less than `floor`.
ModeLineItem item(double ideal, double minimum, double priority = 0, bool editor = false,
                  double floor = 0) {
  return {.measure =
              [=](std::optional<double> proposed) {
                if (!proposed) return ideal;
                if (*proposed == 0) return minimum;
                // The floor does not apply to a proposal of 0, so an item can report a minimum of
                // 10 and still come back 45 wide; the overflow case needs this. std::clamp needs
                // `minimum` to be no more than `ideal`.
                return std::max(std::clamp(*proposed, minimum, ideal), floor);
              },
          .priority = priority,
          .editorControl = editor};
}
// A negative `minimum` means "same as `ideal`", which makes an item that never narrows; 0 stays
// usable as a real minimum.
ModeLineItem editor(double ideal, double minimum = -1) {
  return item(ideal, minimum < 0 ? ideal : minimum, 0, true);
}
ModeLineItem toggle(double ideal, double minimum = -1, double priority = 0) {
  return item(ideal, minimum < 0 ? ideal : minimum, priority);
}

constexpr double h = 24;
ModeLineFrame at(double x, double width, int row = 0) {
  return {x, row * h, width, h};
}

TEST(ModeLineLayout, RowsBreakAndPlaceTheirItems) {
  struct Case {
    std::string name;
    std::vector<ModeLineItem> items;
    double width;
    // One frame for each item, in item order; a zero-width item keeps an empty one, so the indexes
    // still match.
    std::vector<ModeLineFrame> frames;
  };
  // Neighbours are 2 apart, but 12 after an editor control before a toggle. In the narrowing case
  // the toggle keeps 50 and the editor gets 100 - 50 - 12 = 38. In the free space case the items
  // need 20 + 2 + 20 + 12 + 20 = 74, and the other 126 all go before the first toggle.
  const std::vector<Case> cases = {
      {"zero-width items take no space and cause no gap",
       {editor(50), toggle(0), editor(50)},
       200,
       {at(0, 50), {}, at(52, 50)}},
      {"one row by minimum widths; the lowest priority narrows first",
       {item(60, 30, 0, true), toggle(50, 20, 1)},
       100,
       {at(0, 38), at(50, 50)}},
      {"priority 2 never narrows, so the row overflows from its left edge",
       {toggle(70, 70, 2), item(60, 10, 0, false, 45)},
       100,
       {at(0, 70), at(72, 45)}},
      {"toggles alone go to the right edge, 2 apart",
       {toggle(40), toggle(30)},
       200,
       {at(128, 40), at(170, 30)}},
      {"an editor control then a toggle: 12 and all the free space between",
       {editor(50), toggle(30)},
       200,
       {at(0, 50), at(170, 30)}},
      {"the trailing item joins the last row of pickers",
       {editor(40), editor(40), editor(40), toggle(20), toggle(10)},
       100,
       {at(0, 40), at(42, 40), at(0, 40, 1), at(80, 20, 2), at(90, 10, 1)}},
      {"an item as wide as the line gets a row of its own",
       {toggle(30), toggle(100, 100, 2), toggle(30)},
       100,
       {at(70, 30), at(0, 100, 1), at(70, 30, 2)}},
      {"the free space is given once, so nothing passes the right edge",
       {toggle(20), editor(20), toggle(20)},
       200,
       {at(126, 20), at(148, 20), at(180, 20)}},
      {"ideal widths are capped at the line's width", {editor(500, 500)}, 100, {at(0, 100)}},
  };
  const ModeLineLayout layout{.rowHeight = h};
  for (const Case& t : cases) {
    const auto frames = layout.rows(t.items, t.width);
    // Stops here on a mismatch, since the loop indexes both lists by the size of one.
    ASSERT_EQ(frames.size(), t.frames.size()) << t.name;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i], t.frames[i]) << t.name << ", item " << i << ": x " << frames[i].x
                                        << " y " << frames[i].y << " w " << frames[i].width;
    }
  }
}

TEST(ModeLineLayout, SizeThatFits) {
  const ModeLineLayout layout{.rowHeight = h};
  const std::vector<ModeLineItem> items = {editor(50), toggle(30)};
  // Each item counts as its ideal width plus 2, and 10 is added once.
  EXPECT_EQ(layout.sizeThatFits(items, std::nullopt), (ModeLineSize{10 + 52 + 32, h}));
  // An infinite proposal gives the same size as none.
  EXPECT_EQ(layout.sizeThatFits(items, 1.0 / 0.0), (ModeLineSize{94, h}));
  EXPECT_EQ(layout.sizeThatFits({}, 300.0), (ModeLineSize{300, h}));
  const std::vector<ModeLineItem> three = {editor(60), editor(60), toggle(60)};
  // 60 + 2 + 60 is already more than 100, so each item takes its own row.
  EXPECT_EQ(layout.sizeThatFits(three, 100.0), (ModeLineSize{100, 3 * h}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
