#include "Quorl/Transcript/RowStack.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

std::vector<std::string> ids(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

TEST(RowStack, PositionsFollowMeasuredAndEstimatedHeights) {
  RowStack stack;
  stack.assign(ids({"a", "b", "c"}), {10, 20, 30});
  EXPECT_EQ(stack.top(2), 30);
  EXPECT_EQ(stack.height(), 60);
  stack.setMeasured(0, 15);
  EXPECT_EQ(stack.top(1), 15);
  EXPECT_EQ(stack.top(2), 35);
  EXPECT_EQ(stack.height(), 65);
  EXPECT_EQ(stack.measuredCount(), 1u);

  // The row at a position: edges belong to the row below, positions outside clamp to the ends.
  struct Case {
    double y;
    std::size_t row;
  };
  for (Case c : {Case{-5, 0}, Case{0, 0}, Case{14.9, 0}, Case{15, 1}, Case{34.9, 1}, Case{35, 2},
                 Case{1000, 2}})
    EXPECT_EQ(stack.indexAt(c.y), c.row) << c.y;
}

TEST(RowStack, ReassigningKeepsTheMeasuredHeightsOfRowsThatStay) {
  RowStack stack;
  stack.assign(ids({"a", "b", "c"}), {10, 20, 30});
  stack.setMeasured(1, 50);
  ASSERT_EQ(stack.height(), 90);
  // A branch switch: c goes, d and e come; b keeps its measured height wherever it stands.
  stack.assign(ids({"b", "d", "e"}), {1, 2, 3});
  EXPECT_TRUE(stack.row(0).measured);
  EXPECT_EQ(stack.top(1), 50);
  EXPECT_EQ(stack.height(), 55);
  EXPECT_EQ(stack.indexOf("e"), 2u);
  EXPECT_FALSE(stack.indexOf("c"));
  // Shrinking to a prefix keeps the sums right.
  stack.assign(ids({"b"}), {});
  EXPECT_EQ(stack.height(), 50);
  stack.assign({}, {});
  EXPECT_EQ(stack.height(), 0);
  EXPECT_FALSE(stack.indexAt(0));
}

TEST(RowStack, InvalidatedRowsAreEstimatesUntilMeasuredAgain) {
  RowStack stack;
  stack.assign(ids({"a", "b"}), {10, 20});
  stack.setMeasured(0, 12);
  stack.setMeasured(1, 22);
  stack.invalidate(1, 40);
  EXPECT_FALSE(stack.row(1).measured);
  EXPECT_EQ(stack.height(), 52);
  stack.invalidateAll();
  EXPECT_EQ(stack.measuredCount(), 0u);
  // The old heights stand as estimates: nothing jumps before the rows are measured again.
  EXPECT_EQ(stack.height(), 52);
  stack.assign(ids({"a", "b"}), {1, 1});
  EXPECT_EQ(stack.height(), 2);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
