/*
 * Drives the recording switch and the trace export against a real trace and real defaults in a
 * temporary folder, with a scheduler that moves only when told to. An export starts in
 * exportTrace(), does its file work through the trace's files, and publishes its outcome once the
 * scheduler runs. The outcome is read from three observed values: preparing, report and issue. A
 * report that was published is ended by finishSaving(), and the tests then count the folders left
 * behind.
 */
#include "Quorl/Settings/PerformanceDiagnostics.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;

class PerformanceDiagnosticsTest : public ::testing::Test {
 protected:
  // leftovers() iterates "temporary" and makeFolder() creates a single level below it, and both
  // fail if it is absent.
  PerformanceDiagnosticsTest() { fs::create_directories(folder / "temporary"); }

  // The folders the exports made and left behind.
  std::size_t leftovers() const {
    // A default directory_iterator is the end, so the distance is the number of direct entries.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder / "temporary"), fs::directory_iterator()));
  }
  fs::path makeFolder() {
    // The counter gives each call its own name, "report-1" first, and also tells a test how many
    // folders were asked for.
    const fs::path made = folder / "temporary" / ("report-" + std::to_string(++made_));
    fs::create_directory(made);
    return made;
  }
  // Runs an export to its outcome.
  void exportNow() {
    diagnostics->exportTrace();
    // The order matters: syncing lets the file work finish, so that the outcome is waiting when
    // the scheduler is drained.
    trace.files().sync();
    scheduler.runUntilIdle();
  }

  // Declared first because the members below are built from its path, and so destroyed last, after
  // their users.
  testing::TemporaryFolder folder;
  PerformanceTrace trace{folder / "trace"};
  std::shared_ptr<UserDefaults> defaults =
      std::make_shared<UserDefaults>("Quorl", folder / "config");
  ManualScheduler scheduler;
  int made_ = 0;
  std::shared_ptr<PerformanceDiagnostics> diagnostics = std::make_shared<PerformanceDiagnostics>(
      trace, defaults, scheduler, [this] { return makeFolder(); });
};

TEST_F(PerformanceDiagnosticsTest, TheSwitchStoresTheChoiceAndRecordsEachChangeOnce) {
  EXPECT_FALSE(diagnostics->recording());
  diagnostics->setRecordingChoice(true);
  EXPECT_TRUE(defaults->boolValue(PerformanceTrace::preference));
  EXPECT_TRUE(diagnostics->recording());
  EXPECT_TRUE(trace.enabled());
  // Launch and the switch asking for the same state start nothing twice.
  PerformanceDiagnostics::setRecording(true, trace);
  diagnostics->setRecordingChoice(false);
  EXPECT_FALSE(trace.enabled());
  EXPECT_FALSE(defaults->boolValue(PerformanceTrace::preference));
  // The records are read back from disk, so pending writes have to be through first.
  trace.files().sync();
  EXPECT_EQ(testing::eventNames(testing::traceRecords(folder / "trace")),
            (std::vector<std::string>{"recording.start", "recording.stop"}));
}

TEST_F(PerformanceDiagnosticsTest, NothingRecordedSaysSoAndLeavesNoFolder) {
  std::vector<bool> preparing;
  // Declared after the vector its slot writes to, so it disconnects before the vector goes.
  ScopedConnection watch =
      diagnostics->preparing().changed.connect([&](bool on) { preparing.push_back(on); });
  diagnostics->exportTrace();
  EXPECT_TRUE(diagnostics->preparing().get());
  diagnostics->exportTrace(); // ignored while preparing
  trace.files().sync();
  scheduler.runUntilIdle();
  EXPECT_EQ(preparing, (std::vector<bool>{true, false}));
  EXPECT_EQ(diagnostics->issue().get(), "There are no recorded events yet.");
  EXPECT_EQ(diagnostics->report().get(), nullptr);
  // The folder is made before the export finds nothing to write, then removed: one made, none
  // left. A second one would mean the repeated call was not ignored.
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PerformanceDiagnosticsTest, AnExportIsMovedWhereChosenOrDroppedAndClearsAnEarlierIssue) {
  // Nothing is recorded yet, so this export fails on purpose and leaves an issue for the next one
  // to clear.
  exportNow();
  ASSERT_EQ(diagnostics->issue().get(), "There are no recorded events yet.");
  diagnostics->setRecordingChoice(true);
  trace.event("probe");

  exportNow();
  auto report = diagnostics->report().get();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->file().filename(), "Quorl-performance.jsonl");
  EXPECT_EQ(diagnostics->issue().get(), std::nullopt);
  const fs::path kept = folder / "kept.jsonl";
  diagnostics->finishSaving(kept);
  EXPECT_EQ(diagnostics->report().get(), nullptr);
  EXPECT_NE(testing::readFile(kept).find("\"probe\""), std::string::npos);
  // The report still held here keeps its folder; it goes with the last reference.
  const fs::path directory = report->directory();
  EXPECT_TRUE(fs::exists(directory));
  report.reset();
  EXPECT_FALSE(fs::exists(directory));

  exportNow();
  // No path stands for a cancelled save. No reference is held here this time, so the folder goes
  // at once.
  diagnostics->finishSaving(std::nullopt);
  EXPECT_EQ(diagnostics->issue().get(), std::nullopt) << "cancelling shows nothing";
  EXPECT_EQ(leftovers(), 0u);

  exportNow();
  // The parent folder "missing" does not exist, so the move fails. The report's folder is removed
  // all the same.
  diagnostics->finishSaving(folder / "missing" / "kept.jsonl");
  EXPECT_NE(diagnostics->issue().get(), std::nullopt) << "a failed move is shown";
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PerformanceDiagnosticsTest, AFolderThatCantBeMadeIsShownAndTheButtonComesBack) {
  diagnostics =
      std::make_shared<PerformanceDiagnostics>(trace, defaults, scheduler, []() -> fs::path {
        throw AppError("Couldn’t create a folder for the exported trace: No space left on device.");
      });
  diagnostics->exportTrace();
  // Neither the files nor the scheduler are run here: the exception is turned into an issue inside
  // exportTrace() itself.
  EXPECT_FALSE(diagnostics->preparing().get());
  EXPECT_EQ(diagnostics->issue().get(),
            "Couldn’t create a folder for the exported trace: No space left on device.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
