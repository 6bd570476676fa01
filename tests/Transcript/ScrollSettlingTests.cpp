/*
 * Drives settling passes on a virtual clock against a scroller that only notes its calls. A pass
 * measures where an item shows, scrolls by the difference from its target and ends once the item
 * has stayed in place or the ticks run out. The fixture's run() steps one pass to its end, and
 * event() reads back the trace record it left. The measuring closures read the scroller's offset,
 * so a correction changes what the next tick sees.
 */
#include "Quorl/Transcript/ScrollSettling.hpp"

#include "tests/Trace/TraceTestSupport.hpp"
#include "tests/Transcript/TranscriptScrollerDouble.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::RecordingScroller;
using testing::TemporaryFolder;

class ScrollSettlingTest : public ::testing::Test {
 protected:
  ScrollSettlingTest() { trace.configure(true); }

  // Runs a pass to its end (or 30 ticks) and returns its event.
  std::optional<TraceRecord> run(ScrollSettling::Target target) {
    // Fills in the names that tests leave out, so that records can be compared by place.
    target.chat = "C";
    if (target.message.empty()) target.message = "M";
    ScrollSettling settling(scheduler, scroller, tabSpace, trace, std::move(target));
    settling.start();
    while (!settling.finished() && ticks < 30) {
      // The first advance is zero, which runs a step due at once; later ones move 18 ms. The count
      // lives in the fixture, so a second run in the same test goes on from it unless the test
      // resets it, and the limit of 30 covers both.
      scheduler.advance(std::chrono::milliseconds(ticks == 0 ? 0 : 18));
      ++ticks;
    }
    return event();
  }
  std::optional<TraceRecord> event() {
    // The records are read from the folder, so the trace's files are synced before the read.
    trace.files().sync();
    const std::vector<TraceRecord> records = testing::traceRecords(folder, "");
    // Searches from the newest record back, so a test with several passes gets the event of its
    // latest one.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->event == "reading.restore" || it->event == "strip.restore") return *it;
    }
    return std::nullopt;
  }
  // The item at a document y: where it shows in the viewport now.
  std::function<std::optional<double>()> itemAt(double documentY) {
    // The offset is read on each call, not when the closure is made: an item at 340 shows at 140
    // under offset 200 and at 100 once the pass has scrolled to 240.
    return [this, documentY] { return std::optional(documentY - scroller.offset_); };
  }

  // The order of these members matters: the folder path is built from the temporary folder and the
  // trace from the path, and destruction runs the other way, so the trace goes before its folder.
  TemporaryFolder temporary;
  std::filesystem::path folder = temporary / "Performance";
  PerformanceTrace trace{folder};
  ManualScheduler scheduler;
  RecordingScroller scroller;
  Observable<double> tabSpace{0};
  int ticks = 0;
};

TEST_F(ScrollSettlingTest, AnItemInPlaceEndsAfterFourSettledTicks) {
  // At offset 0 the item shows at 100.5, half a point from its target. That counts as in place, so
  // nothing scrolls and the half point is only recorded.
  const std::optional<TraceRecord> record = run({.target = 100, .measure = itemAt(100.5)});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->event, "reading.restore");
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(record->values, (TraceValues{{"targetY", 100},
                                         {"peakCorrectionPt", 0},
                                         {"corrections", 0},
                                         {"cancelled", 0},
                                         {"residualPt", 0.5}}));
  EXPECT_EQ(record->place, (TracePlace{.chat = "C", .message = "M"}));
  EXPECT_TRUE(scroller.calls.empty());
}

TEST_F(ScrollSettlingTest, AnItemOffByFortyIsCorrectedOnce) {
  scroller.offset_ = 200;
  // The item shows at 340 - 200 = 140, 40 too low, so the pass scrolls to 200 + 40 = 240. One
  // correcting tick and four settled ones make five.
  const std::optional<TraceRecord> record = run({.target = 100, .measure = itemAt(340)});
  ASSERT_TRUE(record);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(record->values.at("corrections"), 1);
  EXPECT_EQ(record->values.at("peakCorrectionPt"), 40);
  EXPECT_EQ(scroller.calls, std::vector<std::string>{"offset 240"});
}

TEST_F(ScrollSettlingTest, AMovingItemStopsAfterTwentyTicks) {
  double drift = 0;
  // Each measurement lies 5 further on whatever the scroller does, so the item never settles.
  // Running out of ticks is recorded as an ordinary end, not as a cancelled one.
  const std::optional<TraceRecord> record =
      run({.target = 0, .measure = [&] { return std::optional(drift += 5); }});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->values.at("corrections"), 20);
  EXPECT_EQ(record->values.at("cancelled"), 0);
}

TEST_F(ScrollSettlingTest, ACancelledPassRecordsItAndScrollsNoMore) {
  scroller.offset_ = 200;
  ScrollSettling settling(scheduler, scroller, tabSpace, trace,
                          {.target = 0, .measure = itemAt(500), .message = "M", .chat = "C"});
  settling.start();
  // Runs only the step that is due at once: the item is 500 - 200 = 300 off and is scrolled once.
  // The residual below is still 300, the difference measured before that scroll.
  scheduler.runUntilIdle();
  settling.cancel();
  scheduler.advance(std::chrono::seconds(1));
  EXPECT_EQ(scroller.calls.size(), 1u);
  ASSERT_TRUE(event());
  EXPECT_EQ(event()->values.at("cancelled"), 1);
  EXPECT_EQ(event()->values.at("residualPt"), 300);
}

TEST_F(ScrollSettlingTest, AMissingItemBringsItsRowOrTheEndIntoSight) {
  struct Case {
    bool fromBottom;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{false, {"row M top", "row M top"}},
                        {true, {"row bottom bottom", "row M top"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromBottom);
    scroller.calls.clear();
    // run() counts on from the fixture's ticks, so each case starts its count again.
    ticks = 0;
    const std::optional<TraceRecord> record =
        run({.target = 0,
             .measure = [] { return std::optional<double>(); },
             .fromBottom = c.fromBottom});
    ASSERT_TRUE(record);
    // Without a measurement there is no difference to scroll by, so the pass asks for the row
    // instead. From the bottom it asks for the end first and for the row after that.
    EXPECT_EQ(scroller.calls, c.calls);
    EXPECT_FALSE(record->values.contains("residualPt"));
  }
}

TEST_F(ScrollSettlingTest, AStripBeyondTheEndGrowsTheSpacerUntilItCanGetThere) {
  scroller.largest = 1000;
  // Ties the scroller's largest offset to the spacer, so space the pass adds is usable at once.
  // The strip shows at 1150 - 1000 = 150 and needs offset 1050, 50 past the end, which is the
  // spacer expected below.
  scroller.grows = [this] { return tabSpace.get(); };
  scroller.offset_ = 1000;
  // The strip must come to 100 but is at 150 with no room left below.
  const std::optional<TraceRecord> record =
      run({.target = 100, .measure = itemAt(1150), .clickedTab = true});
  EXPECT_EQ(tabSpace.get(), 50);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->event, "strip.restore");
  EXPECT_TRUE(record->values.contains("stripDriftPt"));

  // Outside strip mode a leftover spacer goes.
  run({.target = 0, .measure = itemAt(1000)});
  EXPECT_EQ(tabSpace.get(), 0);
}

// Tracing affects only the record: the item at 40 is still brought to 0.
TEST_F(ScrollSettlingTest, NothingIsRecordedWhileTracingIsOff) {
  trace.configure(false);
  run({.target = 0, .measure = itemAt(40)});
  EXPECT_EQ(event(), std::nullopt);
  EXPECT_EQ(scroller.calls, std::vector<std::string>{"offset 40"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
