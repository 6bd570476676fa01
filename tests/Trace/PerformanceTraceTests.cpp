/*
 * Exercises performance recording on manual clocks and checks the records that reach the trace
 * files. Two switches decide what happens: recording has to be on for anything to be written, and
 * the app also has to be in the foreground before the main loop is observed or a draw is waited
 * for. Spans are timed from a start value or a loop edge, while draw waits are held per message
 * until that message is drawn, expires or leaves the screen. The fixture connects one loop to one
 * trace, and its helpers sync the files before reading them back.
 */
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;
using Activity = EventLoopActivity::Activity;
using Place = PerformanceTrace::Place;
using testing::eventNames;
using testing::jqReads;
using testing::jsonLines;
using testing::lastRecord;
using testing::readFile;
using testing::TemporaryFolder;
using testing::textOf;
using testing::traceRecords;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

Instant at(double seconds) {
  return std::chrono::duration_cast<Instant>(std::chrono::duration<double>(seconds));
}

class PerformanceTraceTest : public ::testing::Test {
 protected:
  // Attaching alone connects nothing to the loop's signals. The tests count the slots to see when
  // observation really starts.
  PerformanceTraceTest() { trace.attach(&loop); }

  // The records written so far, session headers left out.
  std::vector<TraceRecord> records() {
    trace.files().sync();
    return traceRecords(folder);
  }
  // Names come back in the order written, so one comparison proves order, repeats and absence
  // together.
  Names events() { return eventNames(records()); }
  // Reads the files anew on each call, and gives an empty optional when no such event was
  // recorded.
  std::optional<TraceRecord> last(const std::string& event) { return lastRecord(records(), event); }
  // The CPU clock is left out on purpose: a test advances it separately to tell time spent working
  // from time that merely went by.
  void pass(std::chrono::nanoseconds by) {
    traceClock->advance(by);
    wall->advance(by);
  }

  TemporaryFolder temporary;
  fs::path folder = temporary / "Performance";
  std::shared_ptr<ManualClock> traceClock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> wall = std::make_shared<ManualClock>(at(1'700'000'000));
  std::shared_ptr<ManualClock> cpu = std::make_shared<ManualClock>();
  // Declared before the trace, which is given its address, so the loop is still there while the
  // trace is destroyed.
  EventLoopActivity loop;
  PerformanceTrace trace{folder, {traceClock, wall, cpu}};
};

TEST_F(PerformanceTraceTest, WhileOffNothingIsRecordedOrEvenAsked) {
  // Counts calls to the place and values callbacks. They may be costly to work out, so they must
  // not run when nothing is recorded.
  int asked = 0;
  auto place = [&] {
    ++asked;
    return std::optional<Place>(Place{.chat = "C"});
  };
  auto values = [&] {
    ++asked;
    return PerformanceTrace::Values{};
  };
  // With recording off there is no start time, and callers can hand the empty result straight on
  // to recordSlow.
  EXPECT_FALSE(trace.start());
  trace.event("chat.open", {.place = place, .since = 99.0, .values = values});
  trace.recordSlow("render", 50.0, place, values);
  trace.firstText("C", "R", "P");
  trace.foreground(true);
  trace.awaitDraw("chat.open", [&] { return Place{.chat = "C", .message = "M"}; });
  EXPECT_FALSE(trace.awaitsDraw("M"));
  loop.report(Activity::awake);
  pass(1s);
  loop.report(Activity::aboutToBlock);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(loop.opening.slotCount(), 0u);
  trace.files().sync();
  // Not even the folder is created before recording is first switched on.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PerformanceTraceTest, SwitchingRecordsItsOwnStartAndStopAndAlwaysPrunes) {
  fs::create_directories(folder);
  // The file is created just now, so it is the leading number in its name that makes it old:
  // 100,000,000 seconds, or over three years, before the fixture's wall clock.
  const fs::path old = folder / "1600000000-OLD-000001.jsonl";
  std::ofstream(old) << "{}\n";
  trace.configure(false);
  trace.files().sync();
  EXPECT_FALSE(fs::exists(old)) << "an unchanged switch still ages out old parts";

  trace.configure(true);
  // Switching on twice must not write a second recording.start.
  trace.configure(true);
  EXPECT_TRUE(trace.start());
  trace.event("chat.open");
  trace.configure(false);
  // Comes after the stop, so it must not appear in the list below.
  trace.event("chat.close");
  EXPECT_EQ(events(), (Names{"recording.start", "chat.open", "recording.stop"}));
  for (const auto& record : records()) {
    EXPECT_EQ(record.session, trace.files().session());
    EXPECT_EQ(record.time, 1'700'000'000);
    // Uptime follows the trace clock, which this test never moves from zero.
    EXPECT_EQ(record.uptime, 0);
  }
}

TEST_F(PerformanceTraceTest, EventsAndSlowSpansMeasureOnTheTraceClock) {
  trace.configure(true);
  trace.foregroundPlace = [] { return std::optional<Place>(Place{.chat = "front", .rows = 4}); };
  const auto since = trace.start();
  pass(7ms);
  // 7 ms is still too quick to be recorded, while the same start read 1 ms later, at 8 ms, is slow
  // enough.
  trace.recordSlow("quick", since);
  trace.event("plain");
  pass(1ms);
  // The place is left empty, so the record takes the foreground place set above.
  trace.recordSlow("slow", since, {}, [] { return PerformanceTrace::Values{{"blocks", 3}}; });
  trace.event("span", {.since = since, .related = "P", .phase = "layout"});
  // A span that began while recording was off has no start, and is skipped rather than measured
  // from zero.
  trace.recordSlow("unstarted", std::nullopt);

  EXPECT_EQ(events(), (Names{"recording.start", "plain", "slow", "span"}));
  const auto plain = last("plain");
  EXPECT_FALSE(plain->ms);
  EXPECT_FALSE(plain->place) << "an event never falls back on the foreground place";
  const auto slow = last("slow");
  EXPECT_NEAR(*slow->ms, 8, 1e-6);
  EXPECT_EQ(slow->place, (Place{.chat = "front", .rows = 4}));
  EXPECT_EQ(slow->values, (PerformanceTrace::Values{{"blocks", 3}}));
  const auto span = last("span");
  EXPECT_NEAR(*span->ms, 8, 1e-6);
  EXPECT_EQ(span->related, "P");
  EXPECT_EQ(span->phase, "layout");
}

// The loop is observed only while recording is on and the app is active. Each switch is tried
// alone first, and neither connects a slot.
TEST_F(PerformanceTraceTest, BusySpansOfTheMainLoopAreRecordedFromFiftyMilliseconds) {
  trace.foreground(false);
  EXPECT_EQ(loop.opening.slotCount(), 0u);
  trace.configure(true);
  EXPECT_EQ(loop.opening.slotCount(), 0u) << "only while active";
  trace.foreground(true);
  EXPECT_EQ(loop.opening.slotCount(), 1u);
  trace.foregroundPlace = [] { return std::optional<Place>(Place{.chat = "C"}); };

  struct Span {
    std::chrono::nanoseconds length;
  };
  // Both spans include a second opening edge 20 ms in. Were the 60 ms span restarted there, it
  // would measure 40 ms, fall under the limit and go missing.
  for (const Span span : {Span{49ms}, Span{60ms}}) {
    loop.report(Activity::awake);
    pass(20ms);
    loop.report(Activity::aboutToHandle); // an open span is not restarted
    // Only 20 ms of CPU time pass in the whole span, so mainCPUms is 20 while the span itself is
    // 60 ms.
    cpu->advance(20ms);
    pass(span.length - 20ms);
    loop.report(Activity::aboutToBlock);
    loop.report(Activity::leaving); // nothing open any more
  }
  EXPECT_EQ(events(), (Names{"recording.start", "app.active", "main.busy"}));
  const auto busy = last("main.busy");
  EXPECT_NEAR(*busy->ms, 60, 1e-6);
  EXPECT_NEAR(busy->values.at("mainCPUms"), 20, 1e-6);
  EXPECT_EQ(busy->place, Place{.chat = "C"});

  // Going inactive removes the observers and drops the open span.
  loop.report(Activity::awake);
  trace.foreground(false);
  EXPECT_EQ(loop.opening.slotCount(), 0u);
  trace.foreground(true);
  pass(1s);
  // A full second has passed since the loop woke. If the dropped span were still open, main.busy
  // would be the last event instead of app.active.
  loop.report(Activity::aboutToBlock);
  EXPECT_EQ(events().back(), "app.active");
}

TEST_F(PerformanceTraceTest, DrawWaitsRecordTheTimeToTheDraw) {
  trace.configure(true);
  const Place place{.chat = "C", .message = "M"};
  trace.awaitDraw("chat.open", [&] { return place; });
  EXPECT_FALSE(trace.awaitsDraw("M")) << "not while inactive";
  trace.foreground(true);
  // A wait is found again by its message, so a place without one can't be waited for.
  trace.awaitDraw("chat.open", [] { return Place{.chat = "C"}; });
  EXPECT_FALSE(trace.awaitsDraw("C"));

  trace.awaitDraw("chat.open", [&] { return place; });
  pass(500ms);
  // The time restarts with the replacement: the draw is recorded at 250 ms, not at 750.
  trace.awaitDraw("chat.open", [&] { return place; }); // replaces the first
  // A wait under another name stands beside the first for the same message, and one draw settles
  // both.
  trace.awaitDraw("branch.switch", [&] { return place; });
  pass(250ms);
  trace.drew("M", false);
  EXPECT_FALSE(trace.awaitsDraw("M"));
  auto opened = last("chat.open");
  EXPECT_NEAR(*opened->ms, 250, 1e-6);
  EXPECT_EQ(opened->place, place);
  EXPECT_TRUE(last("branch.switch"));

  // Waits older than ten seconds are never recorded.
  trace.awaitDraw("stale", [&] { return place; });
  // Exactly ten seconds is already too old.
  pass(10s);
  trace.drew("M", true);
  EXPECT_FALSE(last("stale"));
}

TEST_F(PerformanceTraceTest, TheFirstTextOfAShownReplyWaitsForItsAnswerToBeDrawn) {
  trace.configure(true);
  trace.foreground(true);
  // These two variables serve only as distinct addresses that identify the views. Their values are
  // never read.
  int view = 0;
  int otherView = 0;

  // No view shows the reply yet, so the event is recorded with displayedBranch 0 and no draw is
  // awaited.
  trace.firstText("C", "R", "P");
  auto unseen = last("reply.firstText");
  EXPECT_EQ(unseen->values.at("displayedBranch"), 0);
  EXPECT_EQ(unseen->related, "P");
  EXPECT_EQ(unseen->place, (Place{.chat = "C", .message = "R"}));
  EXPECT_FALSE(trace.awaitsDraw("R"));

  trace.showLeaf("R", &view);
  trace.firstText("C", "R", std::nullopt);
  EXPECT_EQ(last("reply.firstText")->values.at("displayedBranch"), 1);
  EXPECT_TRUE(trace.awaitsDraw("R"));
  pass(100ms);
  // The second argument says whether the answer text was part of the draw. A chat.open wait ends
  // with either kind, but this one needs true.
  trace.drew("R", false);
  EXPECT_TRUE(trace.awaitsDraw("R")) << "the answer text isn't drawn yet";
  pass(200ms);
  trace.drew("R", true);
  // 100 ms and 200 ms, counted from the first text. The draw without the answer didn't restart the
  // time.
  EXPECT_NEAR(*last("reply.textDraw")->ms, 300, 1e-6);

  // A view moving away abandons the waits of what it showed, unless another view still shows it.
  trace.showLeaf("R", &otherView);
  trace.awaitDraw("chat.open", [] { return Place{.chat = "C", .message = "R"}; });
  // The first view leaves the reply, but the other still shows it, so the wait stays. It is
  // dropped once that view shows nothing either.
  trace.showLeaf("S", &view);
  EXPECT_TRUE(trace.awaitsDraw("R"));
  trace.showLeaf(std::nullopt, &otherView);
  EXPECT_FALSE(trace.awaitsDraw("R"));
}

TEST_F(PerformanceTraceTest, ExportedTracesAreJSONLinesInAPrivateFolder) {
  trace.configure(true);
  trace.foreground(true);
  // A quote, a newline and a very small number are the values most likely to break a line of JSON
  // if written carelessly.
  trace.event("chat.open", {.place = [] { return std::optional<Place>(Place{.chat = "C\"\n"}); },
                            .values =
                                [] {
                                  return PerformanceTrace::Values{{"n", 1e-9}};
                                }});
  // A system event brings its own source version and call stack, which have to come through
  // unchanged.
  trace.system("hang", {{"seconds", 2}}, "1.0 (7)", parseJSON(R"({"callStackTree":[]})"));
  trace.configure(false);

  const fs::path to = PerformanceTrace::freshExportPath();
  EXPECT_EQ(to.filename(), "Quorl-performance.jsonl");
  // The folder has to exist as soon as the path is handed out, since nothing has been exported
  // yet. The mask keeps the permission bits and drops the file type.
  struct stat info {};
  ASSERT_EQ(::stat(to.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Exporting finishes later, so the result is waited for before the file is examined.
  ASSERT_TRUE(trace.exportTrace(to).get());
  ASSERT_EQ(::stat(to.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Names names;
  for (const auto& line : jsonLines(readFile(to))) names.push_back(textOf(line, "event"));
  // The file is read directly here, so the session header that records() leaves out comes first.
  EXPECT_EQ(names, (Names{"session", "recording.start", "app.active", "chat.open", "hang",
                          "recording.stop"}));
  // Has jq read the file as well, so the format isn't judged by the project's own parser alone.
  EXPECT_TRUE(jqReads(to));
  const auto hang = last("hang");
  EXPECT_EQ(hang->sourceVersion, "1.0 (7)");
  EXPECT_EQ(hang->stack, parseJSON(R"({"callStackTree":[]})"));
  // The export path comes from a static function that knows nothing of the fixture's temporary
  // folder, so the test removes it itself.
  fs::remove_all(to.parent_path());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
