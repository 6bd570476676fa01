/*
 * Stores the recording choice, applies it to the trace and takes an export from request to saved
 * file. exportTrace() makes a folder owned by a Report, waits for the trace in the background and
 * posts the outcome to prepared(), which publishes either a report or an issue. finishSaving()
 * then moves the file out and drops the report. preparing_ guards the first half: it is set before
 * anything can fail and cleared only in prepared().
 */
#include "Quorl/Settings/PerformanceDiagnostics.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>

namespace quorl {

namespace {

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // An exception with an empty message falls through to the general sentence, so the issue line
    // is not left blank.
    if (*e.what()) return e.what();
  } catch (...) {
  }
  return "The performance trace couldn’t be exported.";
}

// Moves the file, copying it when the destination is on another file system.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (!error) return;
  // Only a rename across file systems is worth a copy; another error, such as a missing
  // permission, is reported as it is.
  if (error != std::errc::cross_device_link) {
    throw AppError("Couldn’t save the performance trace: " + error.message() + ".");
  }
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw AppError("Couldn’t save the performance trace: " + error.message() + ".");
  // The copy is already in place, so a failure to remove the source is not reported.
  std::filesystem::remove(from, error);
}

} // namespace

PerformanceDiagnostics::Report::~Report() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::filesystem::path PerformanceDiagnostics::Report::file() const {
  return directory_ / PerformanceTrace::exportName;
}

std::filesystem::path PerformanceDiagnostics::temporaryFolder() {
  return Paths::makeTemporaryFolder("Quorl-performance-",
                                    "Couldn’t create a folder for the exported trace");
}

void PerformanceDiagnostics::setRecording(bool on, PerformanceTrace& trace) {
  // The trace records the switch only when its state changes, and its watchdog follows the
  // switch, so asking twice for the same state starts nothing twice.
  trace.configure(on);
}

PerformanceDiagnostics::PerformanceDiagnostics(PerformanceTrace& trace,
                                               std::shared_ptr<UserDefaults> defaults,
                                               Scheduler& scheduler, MakeFolder makeFolder)
    : trace_(trace), defaults_(std::move(defaults)), scheduler_(scheduler),
      makeFolder_(std::move(makeFolder)) {}

bool PerformanceDiagnostics::recording() const {
  try {
    return defaults_ && defaults_->boolValue(PerformanceTrace::preference);
  } catch (const std::exception&) {
    return false;
  }
}

void PerformanceDiagnostics::setRecordingChoice(bool on) {
  try {
    if (defaults_) defaults_->set(PerformanceTrace::preference, JSONValue(on));
  } catch (const std::exception& e) {
    issue_.set(std::string(e.what()));
  }
  // Outside the try block, so the trace follows the choice even when storing it threw.
  setRecording(on, trace_);
}

void PerformanceDiagnostics::exportTrace() {
  if (preparing_.get()) return;
  preparing_.set(true);
  std::shared_ptr<Report> report;
  try {
    report = std::make_shared<Report>(makeFolder_());
  } catch (...) {
    // No folder means no report; going through prepared() also clears preparing_, without which
    // later exports would be ignored.
    prepared(nullptr, std::current_exception(), false);
    return;
  }
  // A shared future can be copied, and so can the lambda that captures it.
  std::shared_future<bool> done = trace_.exportTrace(report->file()).share();
  std::weak_ptr<PerformanceDiagnostics> weak = weak_from_this();
  Scheduler& scheduler = scheduler_;
  // The task captures the scheduler and a weak reference, not `this`, so waiting does not keep the
  // diagnostics alive. If they are gone by then, the report's last reference goes with the tasks
  // and its folder is deleted.
  scheduler.background([weak, report, done, &scheduler] {
    std::exception_ptr failure;
    bool written = false;
    try {
      written = done.get();
    } catch (...) {
      failure = std::current_exception();
    }
    scheduler.post([weak, report, failure, written] {
      if (const auto live = weak.lock()) live->prepared(report, failure, written);
    });
  });
}

void PerformanceDiagnostics::prepared(const std::shared_ptr<Report>& report,
                                      std::exception_ptr failure, bool written) {
  if (failure) {
    issue_.set(describe(failure));
  } else if (!written) {
    issue_.set(std::string(nothingRecorded));
  } else {
    issue_.set(std::nullopt);
    report_.set(report);
  }
  preparing_.set(false);
}

void PerformanceDiagnostics::finishSaving(const std::optional<std::filesystem::path>& destination) {
  const std::shared_ptr<Report> report = report_.get();
  if (!report) return;
  if (destination) {
    try {
      moveFile(report->file(), *destination);
    } catch (const std::exception& e) {
      issue_.set(std::string(e.what()));
    }
  }
  // The local reference still holds the report here, so the folder stays until this method
  // returns.
  report_.set(nullptr);
}

} // namespace quorl
