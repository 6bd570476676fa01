/*
 * Checks how a reading position is measured from the frames on screen and how it is restored
 * through a scroller after a reflow. Frames are keyed by `ReadingAnchor` and measured from the
 * viewport's top, so what lies above it has a negative y, and the content's frame tells how far
 * the transcript is scrolled. `RecordingScroller` keeps its calls as strings, so a restore is
 * judged by the exact scroll it asks for. The layout tests reuse such frames for offsets, finding
 * a message under a point, positions and bookmarks.
 */
#include "Quorl/Transcript/ReflowPosition.hpp"

#include "Quorl/Transcript/TranscriptLayout.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "tests/Transcript/TranscriptScrollerDouble.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::RecordingScroller;
using Calls = std::vector<std::string>;
using A = ReadingAnchor;

// Takes the height before the width, the reverse of `ReadingRect`.
ReadingRect rect(double y, double height, double width = 600) {
  return {0, y, width, height};
}

// A 500 pt viewport whose content starts `contentTop` and runs 3000 pt.
ReadingFrames framesWith(double contentTop, ReadingFrames more = {}) {
  // The content's top is 8 pt down at offset 0, so `contentTop` stands for the scroll offset 8 -
  // contentTop: -400 means 408. A content frame passed in `more` is replaced.
  more[A::content()] = rect(contentTop, 3000);
  return more;
}

TEST(ReflowPositionTest, MeasuresTheSmallestFrameCrossingTheTopBand) {
  struct Case {
    const char* name;
    ReadingFrames frames;
    std::optional<A> anchor;
    // The share of the frame's height above the viewport's top: a 200 pt passage that starts at
    // -40 gives 40 / 200 = 0.2.
    double fraction = 0;
    // How far the frame's top is below the viewport's top, or 0 if it starts above.
    double screenY = 0;
  };
  // The end counts as in sight with 1 pt to spare: -2500 + 3001 = 501 in a viewport of 500. A
  // reply body is no anchor, even where its frame crosses the top edge.
  const Case cases[] = {
      {"content top 7 pt down is the top", framesWith(7), A::top()},
      {"content top 6.9 pt down takes the frames",
       framesWith(6.9, {{A::forMessage("M1"), rect(6.9, 300)}}), A::forMessage("M1"), 0, 6.9},
      {"the end in sight", {{A::content(), rect(-2500, 3001)}}, A::content()},
      {"the passage is shorter than its row",
       framesWith(-400, {{A::forMessage("M2"), rect(-100, 900)},
                         {A::forPassage("M2", 4), rect(-40, 200)}}),
       A::forPassage("M2", 4), 0.2, 0},
      {"a frame 3 pt down", framesWith(-400, {{A::forMessage("M2"), rect(3, 100)}}),
       A::forMessage("M2"), 0, 3},
      {"a frame 50 pt up", framesWith(-400, {{A::forMessage("M2"), rect(-50, 200)}}),
       A::forMessage("M2"), 0.25, 0},
      {"frames ending at the top edge or below the band are passed over",
       framesWith(-400, {{A::forMessage("M1"), rect(-100, 100)},
                         {A::forMessage("M2"), rect(8, 100)},
                         {A::replyBody(), rect(-10, 20)}}),
       std::nullopt},
      {"no content frame", {{A::forMessage("M1"), rect(0, 100)}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ReflowPosition> place = ReflowPosition::measure(c.frames, 500, Instant{});
    ASSERT_EQ(place.has_value(), c.anchor.has_value());
    // Without a place there is no expected anchor either, so `*c.anchor` must not be read.
    if (!place) continue;
    EXPECT_EQ(place->anchor, *c.anchor);
    EXPECT_DOUBLE_EQ(place->fraction, c.fraction);
    EXPECT_DOUBLE_EQ(place->screenY, c.screenY);
    EXPECT_EQ(place->adjustments, 6);
    // Measured at `Instant{}`, so the deadline can be compared as a plain time span.
    EXPECT_EQ(place->deadline, std::chrono::milliseconds(350));
  }
}

TEST(ReflowPositionTest, RestoresByOffsetOrByBringingARowIntoSight) {
  struct Case {
    const char* name;
    ReflowPosition place;
    ReadingFrames frames;
    // What `restore` returns: true exactly in the cases that expect a call.
    bool scrolled;
    Calls calls;
  };
  auto at = [](A anchor, double fraction = 0, double screenY = 0) {
    return ReflowPosition::pinned(std::move(anchor), fraction, screenY, Instant{});
  };
  ReflowPosition seeking = at(A::forMessage("M2"));
  // Asks for a match inside M2 and takes the row itself only when there is none.
  seeking.seeksMatch = true;
  ReflowPosition falling = at(A::forMessage("M9"));
  falling.fallback = "bottom";
  // The target offset is the current one plus the distance from the pinned point to `screenY`. In
  // the first case the point is at 100 + 0.5 * 100 = 150 and belongs at 10, so 408 + 140 = 548.
  // The upper match of M2 goes from 120 to 20, so 408 + 100 = 508; the match in M3 is higher up
  // but belongs to another message. From an offset of 18, a move by -200 stops at 0.
  const Case cases[] = {
      {"a row moved 200 pt down",
       at(A::forMessage("M2"), 0.5, 10),
       framesWith(-400, {{A::forMessage("M2"), rect(100, 100)}}),
       true,
       {"offset 548"}},
      {"a move of 1 pt is no scroll",
       at(A::forMessage("M2"), 0, 10),
       framesWith(-400, {{A::forMessage("M2"), rect(11, 100)}}),
       false,
       {}},
      {"never above the document's top",
       at(A::forMessage("M1")),
       framesWith(-10, {{A::forMessage("M1"), rect(-200, 100)}}),
       true,
       {"offset 0"}},
      {"the top", at(A::top()), framesWith(-300), true, {"offset 0"}},
      {"the end, when the content runs past it",
       at(A::content()),
       framesWith(-300),
       true,
       {"row bottom bottom"}},
      {"the end, when the content fits",
       at(A::content()),
       {{A::content(), rect(8, 300)}},
       false,
       {}},
      {"the upper of two matches, 20 pt down",
       seeking,
       framesWith(-400, {{A::forMessage("M2"), rect(-100, 900)},
                         {A::forMatch("M2", {3}), rect(300, 20)},
                         {A::forMatch("M2", {1}), rect(120, 20)},
                         {A::forMatch("M3", {0}), rect(50, 20)}}),
       true,
       {"offset 508"}},
      {"a match sought without matches takes the row",
       seeking,
       framesWith(-400, {{A::forMessage("M2"), rect(60, 900)}}),
       true,
       {"offset 468"}},
      {"a row without frame is brought to the top",
       at(A::forMessage("M9")),
       framesWith(-400),
       true,
       {"row M9 top"}},
      {"a row without frame and a fallback brings the fallback to the bottom",
       falling,
       framesWith(-400),
       true,
       {"row bottom bottom"}},
      {"a column without frame does nothing", at(A::column()), framesWith(-400), false, {}},
      {"nothing without content", at(A::top()), {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scroller for each case, since the calls add up.
    RecordingScroller scroller;
    EXPECT_EQ(c.place.restore(scroller, c.frames, 500), c.scrolled);
    EXPECT_EQ(scroller.calls, c.calls);
  }
}

TEST(TranscriptLayoutTest, OffsetShowingOutputFollowsTheReplysBody) {
  Message reply{.id = "R", .role = Role::assistant, .text = "Hello"};
  Message empty{.id = "R", .role = Role::assistant};
  Message prompt{.id = "P", .role = Role::user, .text = "Hi"};
  struct Case {
    const char* name;
    const Message* last;
    ReadingFrames frames;
    std::optional<double> offset;
  };
  // The first offset is the body's end at 700, plus the current offset 100 + 8, less 1 and the
  // viewport's 500. A reply whose row has a frame but no body gives nothing, whereas one whose row
  // has no frame yet falls back to the end of the content, 3000 + 8 - 500.
  const Case cases[] = {
      {"a body: its end meets the bottom edge", &reply,
       framesWith(-100, {{A::replyBody(), rect(300, 400)}}), 700 + 100 + 8 - 1 - 500},
      {"a body of no height", &reply, framesWith(-100, {{A::replyBody(), rect(300, 0)}}),
       std::nullopt},
      {"a prompt", &prompt, framesWith(-100, {{A::replyBody(), rect(300, 400)}}), std::nullopt},
      {"the row laid out without a body", &reply,
       framesWith(-100, {{A::forMessage("R"), rect(0, 50)}}), std::nullopt},
      {"the row not laid out: the end of the content", &reply, framesWith(-100), 3000 + 8 - 500},
      {"nothing to show yet", &empty, framesWith(-100), std::nullopt},
      {"no last message", nullptr, framesWith(-100), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptLayout::offsetShowingOutput(c.last, c.frames, 500), c.offset);
  }
}

TEST(TranscriptLayoutTest, FindsTheMessageUnderAPointAwayFromTheRowsEdges) {
  const TranscriptLayout layout{.height = 500,
                                .frames = framesWith(-100, {{A::forMessage("M1"), rect(0, 100)},
                                                            {A::forMessage("M2"), rect(100, 100)},
                                                            {A::replyBody(), rect(0, 500)}})};
  EXPECT_EQ(layout.message(10, 50), "M1");
  EXPECT_EQ(layout.message(10, 150), "M2");
  // Points near an edge belong to neither row: 99 is 1 pt above M1's end and 101.5 is 1.5 pt into
  // M2, while 102 counts.
  EXPECT_EQ(layout.message(10, 99), std::nullopt);
  EXPECT_EQ(layout.message(10, 101.5), std::nullopt);
  EXPECT_EQ(layout.message(10, 102), "M2");
  // The reply body covers this point, but only message frames are searched.
  EXPECT_EQ(layout.message(10, 400), std::nullopt);
  EXPECT_FALSE(TranscriptLayout::lacksMessageFrames(layout.frames));
  EXPECT_TRUE(TranscriptLayout::lacksMessageFrames(framesWith(0, {{A::replyBody(), rect(0, 1)}})));
}

TEST(TranscriptLayoutTest, APositionNotesARowOnlyWhileItIsPartlyVisible) {
  // Offset 400: the content's top is at 8 - 400.
  const ReadingFrames frames = framesWith(-392, {{A::forMessage("above"), rect(-150, 100)},
                                                 {A::forMessage("edge"), rect(-50, 50)},
                                                 {A::forMessage("shown"), rect(40, 100)},
                                                 {A::forMessage("below"), rect(500, 100)}});
  EXPECT_EQ(measurePosition(400, "above", frames, 500).rowY, std::nullopt);
  // This row ends at -50 + 50 = 0, right on the top edge, and still counts, whereas `measure`
  // passes such a frame over. "below" starts right on the bottom edge and does not count.
  EXPECT_EQ(measurePosition(400, "edge", frames, 500).rowY, -50);
  EXPECT_EQ(measurePosition(400, "shown", frames, 500),
            (TranscriptPosition{.offset = 400, .rowY = 40}));
  EXPECT_EQ(measurePosition(400, "below", frames, 500).rowY, std::nullopt);
  // A row without a frame still keeps the offset.
  EXPECT_EQ(measurePosition(400, "absent", frames, 500), TranscriptPosition{.offset = 400});
}

TEST(TranscriptLayoutTest, ABookmarkNeedsTheReadingColumn) {
  ReadingFrames frames = framesWith(-400, {{A::forMessage("M2"), rect(-50, 200)}});
  // The row alone would give an anchor, but the bookmark's width comes from the column's frame.
  EXPECT_EQ(measureBookmark(frames, 500), std::nullopt);
  frames[A::column()] = rect(0, 3000, 640);
  // The width is the column's 640, not the row's 600, and the fraction is 50 / 200.
  EXPECT_EQ(measureBookmark(frames, 500),
            (TranscriptBookmark{.width = 640, .anchor = A::forMessage("M2"), .fraction = 0.25}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
