/*
 * Checks the texts of a folded prompt's bar and the number of columns that fit a row's width.
 */
#include "Quorl/Transcript/PromptFold.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(PromptFold, TheBarCountsTheHiddenLines) {
  EXPECT_EQ(PromptFold::label(1), "1 more line");
  EXPECT_EQ(PromptFold::label(12), "12 more lines");
  // Read as a count: plural even for one.
  EXPECT_EQ(PromptFold::accessibilityValue(false, 1), "1 hidden lines");
  // Once expanded, the count is left out.
  EXPECT_EQ(PromptFold::accessibilityValue(true, 12), "Expanded");
  EXPECT_EQ(PromptFold::accessibilityLabel(false), "Show full message");
  EXPECT_EQ(PromptFold::accessibilityLabel(true), "Collapse");
}

TEST(PromptFold, LinesAreCountedAtTheRowsColumnsAndAtLeastOne) {
  EXPECT_EQ(PromptFold::columns(628, 6), 100);
  // 3 points more are half a column, which does not count.
  EXPECT_EQ(PromptFold::columns(631, 6), 100);
  // Too little width, or a character width of 0, gives 1.
  EXPECT_EQ(PromptFold::columns(20, 6), 1);
  EXPECT_EQ(PromptFold::columns(600, 0), 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
