/*
 * Drives a ScrollFrameTrace by hand and checks the scroll records that end up on disk. Tests
 * report phases and rectangles with observe(), move the shared manual clock with pass() and
 * deliver display callbacks with tick(). Assertions mostly read the part files back, so they see
 * what was stored. A measurement opens with observe() and needs a first tick() before an interval
 * can begin. It ends on the idle phase, once the geometry has stood still, or at the next callback
 * after recording is switched off.
 */
#include "QuorlCore/Trace/ScrollFrameTrace.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::eventNames;
using testing::lastRecord;
using testing::TemporaryFolder;
using testing::traceRecords;
using Names = std::vector<std::string>;
using Place = PerformanceTrace::Place;
using Values = PerformanceTrace::Values;

Instant at(double seconds) {
  return std::chrono::duration_cast<Instant>(std::chrono::duration<double>(seconds));
}

// What the links a test hands out went through; the links themselves go with each measurement.
struct Links {
  // Raised only after the availability check, so a refused request leaves it unchanged.
  int made = 0;
  int invalidated = 0;
  // The budget the next callback announces, in seconds.
  double budget = 1.0 / 60;
};

// Holds a reference to the test's Links, so a budget changed there shows in links already handed
// out. timestamp() never moves, which means that the intervals the tests measure can only come
// from the trace clock.
class ManualLink final : public FrameLink {
 public:
  explicit ManualLink(Links& links) : links_(links) {}
  double timestamp() const override { return 10; }
  double targetTimestamp() const override { return 10 + links_.budget; }
  void invalidate() override { ++links_.invalidated; }

 private:
  Links& links_;
};

class ScrollFrameTraceTest : public ::testing::Test {
 protected:
  // Recording and foreground are both switched on because a measurement starts only with both. The
  // callbacks capture the fixture and look at its members when called, so a test can change
  // `reading` or `linkAvailable` between two observations.
  ScrollFrameTraceTest() {
    trace.configure(true);
    trace.foreground(true);
    transcript.position = [this] { return reading; };
    transcript.place = [] { return std::optional<Place>(Place{.chat = "C", .rows = 40}); };
    transcript.link = [this](ScrollFrameTrace&) -> std::unique_ptr<FrameLink> {
      if (!linkAvailable) return nullptr;
      ++links.made;
      return std::make_unique<ManualLink>(links);
    };
  }

  // The records after the switches, in order.
  std::vector<TraceRecord> records() {
    // sync() comes first so that records already appended are in the files when the folder is
    // read.
    trace.files().sync();
    return traceRecords(folder, "scroll.");
  }
  Names events() { return eventNames(records()); }
  std::optional<TraceRecord> last(const std::string& event) { return lastRecord(records(), event); }
  void pass(double milliseconds) { clock->advance(at(milliseconds / 1000)); }
  // A missing phase stands for a report of geometry alone. The default rectangle stays the same
  // from call to call, so such calls differ only in phase.
  void observe(std::optional<ScrollPhase> phase, ScrollRect viewport = {0, 0, 600, 800}) {
    frames.observe(phase, viewport, transcript);
  }
  // A measurement with a scroll phase, whose first callback has come.
  void startTracking() {
    // The 5 ms before the first callback belong to no interval; they come back as firstCallbackMs.
    observe(ScrollPhase::tracking);
    pass(5);
    tick();
  }
  // The link passed here is a temporary, not the one the measurement owns, but both read the same
  // Links and so announce the same budget.
  void tick() { frames.tick(ManualLink(links)); }

  TemporaryFolder temporary;
  std::filesystem::path folder = temporary / "Performance";
  // The trace clock starts well after zero: a callback's time of zero means "none yet".
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(at(100));
  // Members are built in the order they are declared: the trace needs the folder and clock above
  // it, and `frames` needs the trace. Only the first clock is kept in a member, as it is the one
  // pass() advances.
  PerformanceTrace trace{
      folder,
      {clock, std::make_shared<ManualClock>(at(1'700'000'000)), std::make_shared<ManualClock>()}};
  ScrollFrameTrace frames{trace};
  ScrollReading reading{.anchor = "M1", .offset = 120};
  bool linkAvailable = true;
  Links links;
  ScrollFrameTrace::Transcript transcript;
};

TEST_F(ScrollFrameTraceTest, EachIntervalIsJudgedAgainstTheBudgetOfTheCallbackThatBeganIt) {
  struct Case {
    const char* name;
    double budgetMs;
    double gapMs;
    // Each case has a single interval, so these counts are 0 or 1. The limits are inclusive and
    // overlap: 100 ms counts under both over50 and over100.
    double late, over50, over100;
    double maxBudgetMs;
  };
  // Late doesn't mean merely over budget. With the budget raised to 1 ms, a gap of 1.4 ms is still
  // on time while 2 ms is late.
  const Case cases[] = {
      {"one frame on time", 16.7, 16.7, 0, 0, 0, 16.7},
      {"late but short", 16.7, 30, 1, 0, 0, 16.7},
      {"exactly 50 ms", 16.7, 50, 1, 1, 0, 16.7},
      {"exactly 100 ms", 16.7, 100, 1, 1, 1, 16.7},
      {"a zero budget is 1 ms", 0, 2, 1, 0, 0, 1},
      {"a budget under 1 ms is 1 ms", 0.2, 1.4, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one trace folder, so the records already there are counted and skipped
    // further down.
    const std::size_t before = records().size();
    links.budget = c.budgetMs / 1000;
    startTracking();
    pass(c.gapMs);
    tick();
    observe(ScrollPhase::idle);
    const auto all = records();
    const std::vector<TraceRecord> added(all.begin() + static_cast<std::ptrdiff_t>(before),
                                         all.end());
    ASSERT_FALSE(added.empty());
    const TraceRecord& summary = added.back();
    ASSERT_EQ(summary.event, "scroll.frames");
    EXPECT_EQ(summary.values.at("intervals"), 1);
    EXPECT_EQ(summary.values.at("late"), c.late);
    EXPECT_EQ(summary.values.at("over50ms"), c.over50);
    EXPECT_EQ(summary.values.at("over100ms"), c.over100);
    EXPECT_NEAR(summary.values.at("maxMs"), c.gapMs, 1e-6);
    EXPECT_NEAR(summary.values.at("maxBudgetMs"), c.maxBudgetMs, 1e-6);
    EXPECT_NEAR(summary.values.at("firstCallbackMs"), 5, 1e-6);
    // An interval of 100 ms passes both limits yet still yields one gap event, not two.
    const auto gaps = std::count_if(added.begin(), added.end(),
                                    [](const TraceRecord& r) { return r.event == "scroll.gap"; });
    EXPECT_EQ(static_cast<double>(gaps), c.over50) << "one gap event per long interval";
  }
}

TEST_F(ScrollFrameTraceTest, AGapIsRecordedAtOnceWithItsBudgetAndTheReadingPosition) {
  startTracking();
  // Moved after the measurement began, so the gap shows whether it takes the position of its own
  // moment (M7, 900) or that of the start (M1, 120).
  reading = {.anchor = "M7", .offset = 900};
  pass(16);
  tick();
  pass(64);
  tick();
  const auto gap = last("scroll.gap");
  ASSERT_TRUE(gap) << "written before the scroll ends";
  EXPECT_NEAR(*gap->ms, 64, 1e-6);
  EXPECT_NEAR(gap->values.at("budgetMs"), 1000.0 / 60, 1e-6);
  EXPECT_EQ(gap->values.at("offsetY"), 900);
  EXPECT_EQ(gap->related, "M7");
  EXPECT_EQ(gap->phase, "tracking");
  EXPECT_EQ(gap->place, (Place{.chat = "C", .rows = 40}));
}

TEST_F(ScrollFrameTraceTest, PhasesBeginChangeAndEndAMeasurement) {
  observe(ScrollPhase::tracking, {0, 0, 600, 800});
  EXPECT_TRUE(frames.measuring());
  pass(10);
  tick();
  observe(ScrollPhase::decelerating, {0, 300, 600, 800});
  // The position differs from the rectangles on purpose: the summary's toY is this 300, not the
  // 340 of the last viewport.
  reading = {.anchor = "M9", .offset = 300};
  pass(16);
  tick();
  observe(ScrollPhase::idle, {0, 340, 600, 800});

  EXPECT_EQ(events(), (Names{"scroll.begin", "scroll.phase", "scroll.frames"}));
  const auto records = this->records();
  EXPECT_EQ(records[0].phase, "tracking");
  EXPECT_EQ(records[0].related, "M1") << "the anchor before the movement";
  EXPECT_EQ(records[0].values, (Values{{"offsetY", 120}, {"width", 600}, {"height", 800}}));
  EXPECT_EQ(records[1].phase, "decelerating");
  EXPECT_FALSE(records[1].related);
  EXPECT_TRUE(records[1].values.empty());
  const TraceRecord& summary = records[2];
  // The summary bears the last phase of the movement, not the idle that ended it.
  EXPECT_EQ(summary.phase, "decelerating");
  EXPECT_EQ(summary.related, "M9");
  // 10 ms up to the first callback plus 16 ms to the second; idle arrives with the clock unmoved,
  // which also makes the last callback's age 0.
  EXPECT_NEAR(*summary.ms, 26, 1e-6);
  EXPECT_EQ(summary.values.at("fromY"), 120);
  EXPECT_EQ(summary.values.at("toY"), 300);
  EXPECT_EQ(summary.values.at("width"), 600);
  EXPECT_NEAR(summary.values.at("lastCallbackAgeMs"), 0, 1e-6);
  EXPECT_EQ(summary.place, (Place{.chat = "C", .rows = 40}));
  EXPECT_FALSE(frames.measuring());
  EXPECT_FALSE(frames.phase());
  EXPECT_EQ(links.invalidated, 1);
}

TEST_F(ScrollFrameTraceTest, AScrollWithoutPhasesEndsOnceTheGeometryStoodStill) {
  observe(std::nullopt, {0, 0, 600, 800});
  EXPECT_EQ(links.made, 0) << "the first report only records the rectangle";
  observe(std::nullopt, {0, 0, 600, 800});
  EXPECT_EQ(links.made, 0) << "an unchanged rectangle is no movement";
  observe(std::nullopt, {0, 40, 600, 800});
  EXPECT_EQ(links.made, 1);
  pass(16);
  tick();
  pass(16);
  // This movement restarts the wait for standing still, so the times below count from here and not
  // from the first movement.
  observe(std::nullopt, {0, 80, 600, 800});
  tick();
  for (int i = 0; i < 9; ++i) {
    pass(16);
    tick();
  }
  EXPECT_TRUE(frames.measuring()) << "144 ms after the last movement";
  pass(8);
  tick();
  EXPECT_FALSE(frames.measuring()) << "152 ms after the last movement";
  const auto summary = last("scroll.frames");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->phase, "geometry");
  // The first callback only opens an interval. The one after the second movement closes the first,
  // the loop adds nine and the final 8 ms one more: 1 + 9 + 1 = 11. The callback that ends the
  // measurement therefore still counts its own interval.
  EXPECT_EQ(summary->values.at("intervals"), 11);
  EXPECT_EQ(summary->values.at("late"), 0);
}

TEST_F(ScrollFrameTraceTest, TheFirstOfEqualLongestIntervalsIsTheWorst) {
  startTracking();
  // Read with the clock still at the first callback, so it is exactly where the first 70 ms
  // interval starts. The equal one begins 90 ms later and must not replace it.
  const double firstStart = trace.uptime();
  pass(70);
  tick();
  pass(20);
  tick();
  pass(70);
  tick();
  observe(ScrollPhase::idle);
  const auto summary = last("scroll.frames");
  EXPECT_EQ(summary->values.at("maxAtUptime"), firstStart);
  EXPECT_EQ(summary->values.at("over50ms"), 2);
}

TEST_F(ScrollFrameTraceTest, NothingIsWrittenForShortStoppedOrUnmeasuredScrolls) {
  // Flushing without a link changes nothing.
  frames.flush();
  EXPECT_TRUE(events().empty());

  // Shorter than 50 ms without an interval: no summary.
  observe(ScrollPhase::tracking);
  pass(49);
  tick();
  observe(ScrollPhase::idle);
  EXPECT_EQ(events(), (Names{"scroll.begin"}));

  // No link to be had: nothing starts, and the next movement asks again.
  linkAvailable = false;
  observe(ScrollPhase::tracking, {0, 10, 600, 800});
  EXPECT_FALSE(frames.measuring());
  linkAvailable = true;
  // The y of 20 differs from the 10 reported while no link was available, so this counts as
  // movement even without a phase.
  observe(std::nullopt, {0, 20, 600, 800});
  EXPECT_TRUE(frames.measuring());

  // Recording switched off: the next callback stops the link without a summary.
  pass(16);
  tick();
  trace.configure(false);
  pass(16);
  tick();
  EXPECT_FALSE(frames.measuring());
  trace.configure(true);
  EXPECT_EQ(events(), (Names{"scroll.begin", "scroll.begin"}));
  // One link ended by idle, the other by the callback after recording was switched off.
  EXPECT_EQ(links.invalidated, 2);

  // In the background nothing starts.
  trace.foreground(false);
  // A phase, a moved rectangle and an available link are all given, so only the background state
  // can hold the measurement back.
  observe(ScrollPhase::tracking, {0, 30, 600, 800});
  EXPECT_FALSE(frames.measuring());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
