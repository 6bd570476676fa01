/*
 * Drives the hang watchdog through loop activity reported by hand and reads the resulting
 * system.hang records back from the trace files. A hang takes two steps: an inspection has to find
 * the open span late, and the loop then has to report that it is about to block, which writes the
 * record. The fixture runs without the watchdog's thread and on manual clocks, so the tests call
 * inspect() themselves at chosen moments. The last test uses the real thread and real time
 * instead.
 */
#include "QuorlCore/Trace/HangWatchdog.hpp"

#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::jsonLines;
using testing::readFile;
using testing::TemporaryFolder;
using testing::textOf;
using testing::traceParts;
using Activity = EventLoopActivity::Activity;
using namespace std::chrono_literals;

Instant at(double seconds) {
  return std::chrono::duration_cast<Instant>(std::chrono::duration<double>(seconds));
}

class HangWatchdogTest : public ::testing::Test {
 protected:
  std::vector<TraceRecord> hangs() {
    // Syncing comes before reading, so that what was just recorded is in the files.
    trace.files().sync();
    std::vector<TraceRecord> result;
    for (const auto& part : traceParts(folder)) {
      for (const auto& line : jsonLines(readFile(part))) {
        if (textOf(line, "event") == "system.hang") {
          result.push_back(decodeJSON<TraceRecord>(encodeJSON(line)));
        }
      }
    }
    return result;
  }
  // Both clocks move together, which keeps a hang's wall-clock range in step with its measured
  // length.
  void pass(std::chrono::nanoseconds by) {
    clock->advance(by);
    wall->advance(by);
  }
  // A busy span of `length`, with the watchdog looking at the loop every `look`.
  void busySpan(std::chrono::nanoseconds length, std::chrono::nanoseconds look) {
    loop.report(Activity::awake);
    loop.report(Activity::aboutToHandle);
    // The last step is shortened so the span ends exactly on time. For 2 s looked at every 300 ms,
    // the looks fall at 0, 300 and so on to 1800 ms, and the final step is 200 ms.
    for (std::chrono::nanoseconds gone{}; gone < length; gone += look) {
      watchdog.inspect();
      pass(std::min(look, length - gone));
    }
    loop.report(Activity::aboutToBlock);
  }

  // The order of these members matters: each is built from those above it, and the watchdog, which
  // refers to the trace and the loop, is destroyed first.
  TemporaryFolder temporary;
  std::filesystem::path folder = temporary / "Performance";
  // The clocks start far apart, so a time taken from the wrong one shows up in the expected
  // values.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(at(50));
  std::shared_ptr<ManualClock> wall = std::make_shared<ManualClock>(at(1'700'000'000));
  PerformanceTrace trace{folder, {clock, wall, std::make_shared<ManualClock>()}};
  EventLoopActivity loop;
  HangWatchdog watchdog{
      trace, loop, {.clock = clock, .wall = wall, .version = "1.2 (7)", .thread = false}};
};

TEST_F(HangWatchdogTest, ABeatLaterThanTheThresholdIsRecordedWhenTheLoopComesBack) {
  trace.configure(true);
  loop.report(Activity::awake);
  // The span opened at 50 s and the default threshold is 250 ms, hence 50.25.
  EXPECT_EQ(watchdog.inspect(), at(50.25)) << "the watchdog wakes when the beat is due";
  pass(400ms);
  EXPECT_FALSE(watchdog.inspect()) << "late: nothing more to wait for until the next beat";
  EXPECT_TRUE(hangs().empty()) << "the main thread records, once it is back";
  pass(100ms);
  loop.report(Activity::aboutToBlock);

  const auto recorded = hangs();
  ASSERT_EQ(recorded.size(), 1u);
  const TraceRecord& hang = recorded[0];
  // The hang is measured from the opening of the span, not from the moment it became late: 400 ms
  // and 100 ms make 500. The range is in wall-clock seconds.
  EXPECT_EQ(hang.values, (PerformanceTrace::Values{{"rangeStart", 1'700'000'000},
                                                   {"rangeEnd", 1'700'000'000.5},
                                                   {"hangMs", 500},
                                                   {"stackBytes", 0}}));
  EXPECT_EQ(hang.sourceVersion, "1.2 (7)");
  EXPECT_FALSE(hang.stack);
  EXPECT_FALSE(hang.place);
  EXPECT_FALSE(hang.ms);
}

TEST_F(HangWatchdogTest, OnlySpansSeenLateAreHangs) {
  trace.configure(true);
  // One millisecond short of the threshold, with looks up to 200 ms, so nothing is marked.
  busySpan(249ms, 50ms);
  // The first look after 250 ms marks it.
  busySpan(2s, 300ms);
  // Over before the watchdog looked again.
  busySpan(260ms, 1s);
  loop.report(Activity::aboutToBlock);
  EXPECT_FALSE(watchdog.inspect()) << "a sleeping loop is never late";
  pass(1h);
  EXPECT_FALSE(watchdog.inspect());

  const auto recorded = hangs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].values.at("hangMs"), 2000);
  // A repeated opening edge does not restart the span.
  loop.report(Activity::awake);
  // 200 ms and 100 ms add up to 300 ms from the first edge, past the threshold. Had the second
  // edge restarted the span, it would be 100 ms old and no second hang would follow.
  pass(200ms);
  loop.report(Activity::aboutToHandle);
  pass(100ms);
  EXPECT_FALSE(watchdog.inspect());
  loop.report(Activity::aboutToBlock);
  EXPECT_EQ(hangs().size(), 2u);
}

TEST_F(HangWatchdogTest, ItWatchesOnlyWhileRecording) {
  EXPECT_EQ(loop.opening.slotCount(), 0u);
  busySpan(1s, 300ms);
  trace.configure(true);
  // Recording is what connects the watchdog to the loop, and switching it off disconnects it
  // again.
  EXPECT_EQ(loop.opening.slotCount(), 1u);
  loop.report(Activity::awake);
  pass(1s);
  watchdog.inspect();
  trace.configure(false);
  EXPECT_EQ(loop.opening.slotCount(), 0u);
  loop.report(Activity::aboutToBlock);
  // Recording resumes before another closing edge arrives, so a late mark kept from the earlier
  // recording would be written here.
  trace.configure(true);
  loop.report(Activity::aboutToBlock);
  EXPECT_TRUE(hangs().empty()) << "a hang that recording stopped during is dropped";
}

TEST(HangWatchdogThread, TheThreadNoticesAStalledLoop) {
  TemporaryFolder temporary;
  PerformanceTrace trace{temporary / "Performance"};
  EventLoopActivity loop;
  trace.configure(true);
  // The watchdog is made after recording began, so it has to pick up a switch that is already on.
  HangWatchdog watchdog(trace, loop, {.threshold = 20ms});
  // Idle spans and quick ones first, then one stall well past the threshold.
  for (int i = 0; i < 3; ++i) {
    loop.report(Activity::awake);
    loop.report(Activity::aboutToBlock);
  }
  loop.report(Activity::awake);
  // The stall is fifteen times the threshold, which leaves the thread ample time to wake and
  // notice it.
  std::this_thread::sleep_for(300ms);
  loop.report(Activity::aboutToBlock);
  trace.files().sync();
  int found = 0;
  for (const auto& part : traceParts(temporary / "Performance")) {
    for (const auto& line : jsonLines(readFile(part))) {
      if (textOf(line, "event") == "system.hang") ++found;
    }
  }
  EXPECT_EQ(found, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
