/*
 * Pins down the title column's width for several interface sizes and the opacity of a switch mark.
 */
#include "Quorl/Transcript/PaneRow.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(PaneRow, TheTitleColumnScalesWithTheInterfaceSize) {
  EXPECT_EQ(PaneRow::titleWidth(13), 72);
  EXPECT_EQ(PaneRow::titleWidth(16), 89); // 88.6
  EXPECT_EQ(PaneRow::titleWidth(9), 50);  // 49.8
}

TEST(SwitchMark, AnOffSwitchDimsOnlyInDarkAppearance) {
  // The arguments are on, then dark; only off and dark together dims.
  EXPECT_EQ(SwitchMark::opacity(false, true), 0.55);
  EXPECT_EQ(SwitchMark::opacity(false, false), 1);
  EXPECT_EQ(SwitchMark::opacity(true, true), 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
