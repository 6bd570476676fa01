/*
 * Checks the arithmetic that places the reading column, the inspector beside it and the widest
 * block in a pane of a given width. A table of inputs goes through ReadingColumn::compute and the
 * result is compared field by field; a second test ties center() to the pane's middle. It works on
 * plain values, without a window.
 */
#include "Quorl/Canvas/ReadingColumn.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

struct ColumnCase {
  const char* name;
  ReadingColumn::Input input;
  ReadingColumn expected;
};

TEST(ReadingColumn, ComputesTheColumnFromThePaneWidth) {
  // The numbers follow from a margin of 32 on both sides: 1000 - 64 leaves 936 available. An
  // inspector of 260 also takes a gap of 24, so 936 - 284 = 652 remains. A limited column of 628
  // is centred at (1000 - 628) / 2 = 186, but beside that inspector it moves left until it ends
  // with the room: 32 + 652 - 628 = 56.
  const ColumnCase cases[] = {
      {"unlimited, no inspector",
       {.paneWidth = 1000, .limitReadingWidth = false, .readingWidth = 600},
       {.width = 936,
        .available = 936,
        .leading = 32,
        .maxBlockWidth = 908,
        .inspectorLeading = 992,
        .pane = false,
        .slides = false}},
      {"limited to 600 + 28, centred in the pane",
       {.paneWidth = 1000, .limitReadingWidth = true, .readingWidth = 600},
       {.width = 628,
        .available = 936,
        .leading = 186,
        .maxBlockWidth = 754,
        .inspectorLeading = 838,
        .pane = false,
        .slides = true}},
      {"limited, beside a 260-point inspector: keeps its width and slides",
       {.paneWidth = 1000,
        .limitReadingWidth = true,
        .readingWidth = 600,
        .inspectorWidth = 260,
        .inspector = true},
       {.width = 628,
        .available = 652,
        .leading = 56,
        .maxBlockWidth = 600,
        .inspectorLeading = 708,
        .pane = true,
        .slides = true}},
      {"limited column too wide for the room beside the inspector narrows and does not slide",
       {.paneWidth = 900,
        .limitReadingWidth = true,
        .readingWidth = 600,
        .inspectorWidth = 260,
        .inspector = true},
       {.width = 552,
        .available = 552,
        .leading = 32,
        .maxBlockWidth = 524,
        .inspectorLeading = 608,
        .pane = true,
        .slides = false}},
      {"a pane narrower than its margins: nothing negative",
       {.paneWidth = 40, .limitReadingWidth = true, .readingWidth = 600, .inspector = true},
       {.width = 0,
        .available = 0,
        .leading = 32,
        .maxBlockWidth = 1,
        .inspectorLeading = 56,
        .pane = true,
        .slides = false}},
      {"a chat in the Trash never reserves the inspector's room",
       {.paneWidth = 1000,
        .limitReadingWidth = true,
        .readingWidth = 600,
        .inspectorWidth = 260,
        .inspector = true,
        .inTrash = true},
       {.width = 628,
        .available = 936,
        .leading = 186,
        .maxBlockWidth = 754,
        .inspectorLeading = 838,
        .pane = false,
        .slides = true}},
  };
  for (const ColumnCase& c : cases) {
    // The expectations below are shared by all rows, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    const ReadingColumn column = ReadingColumn::compute(c.input);
    EXPECT_DOUBLE_EQ(column.width, c.expected.width);
    EXPECT_DOUBLE_EQ(column.available, c.expected.available);
    EXPECT_DOUBLE_EQ(column.leading, c.expected.leading);
    // The widest block runs from the leading edge to the end of the available room, less 28: 32 +
    // 936 - 186 - 28 = 754. It is kept at 1 or more, as the 40-point pane shows.
    EXPECT_DOUBLE_EQ(column.maxBlockWidth, c.expected.maxBlockWidth);
    // The inspector's place is 24 past the column's end, computed even when it is not shown: 186 +
    // 628 + 24 = 838.
    EXPECT_DOUBLE_EQ(column.inspectorLeading, c.expected.inspectorLeading);
    EXPECT_EQ(column.pane, c.expected.pane);
    EXPECT_EQ(column.slides, c.expected.slides);
  }
}

TEST(ReadingColumn, CentreGuideLiesOnTheColumnsMiddle) {
  // 628 wide at 186: its middle is 500 from the pane's edge, 468 into the box after the margin.
  const ReadingColumn column =
      ReadingColumn::compute({.paneWidth = 1000, .limitReadingWidth = true, .readingWidth = 600});
  EXPECT_DOUBLE_EQ(column.center(), 468);
  EXPECT_DOUBLE_EQ(column.center() + ReadingColumn::margin, 1000.0 / 2);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
