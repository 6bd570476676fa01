#pragma once

// The settings' switch and export of the performance trace. Recording is opt-in: the switch
// stores the user's choice in the application's defaults and applies it to the trace, whose hang
// watchdog follows it. The export copies the trace into a private temporary folder of its own
// (a `Report`), which lives only until the user has chosen where to keep the file, or cancelled.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class PerformanceTrace;
class UserDefaults;

class PerformanceDiagnostics : public std::enable_shared_from_this<PerformanceDiagnostics> {
 public:
  static constexpr std::string_view header = "Diagnostics";
  static constexpr std::string_view toggle = "Record performance";
  static constexpr std::string_view exportButton = "Export performance trace…";
  static constexpr std::string_view footer =
      "Keeps up to seven days of timings, layout "
      "measurements and chat and message IDs on this device.";
  static constexpr std::string_view nothingRecorded = "There are no recorded events yet.";

  // One temporary folder holding a prepared export; it goes, with everything in it, when the last
  // reference to the report does. A failure to remove it is ignored.
  class Report {
   public:
    explicit Report(std::filesystem::path directory) : directory_(std::move(directory)) {}
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path file() const;

   private:
    std::filesystem::path directory_;
  };

  // Makes a new private folder for a report; throws with the sentence shown when it can't.
  using MakeFolder = std::function<std::filesystem::path()>;
  static std::filesystem::path temporaryFolder();

  // Applies the wanted state to the trace; a state it already has changes nothing.
  static void setRecording(bool on, PerformanceTrace& trace);

  // Waits on the trace's export off the main queue and finishes on it.
  PerformanceDiagnostics(PerformanceTrace& trace, std::shared_ptr<UserDefaults> defaults,
                         Scheduler& scheduler, MakeFolder makeFolder = temporaryFolder);

  // The user's choice as stored; false when missing or unreadable.
  bool recording() const;
  // Stores the choice and applies it. A failure to store it becomes the issue; the trace follows
  // the choice all the same for this run.
  void setRecordingChoice(bool on);

  // True from the button until the export's outcome is known.
  const Observable<bool>& preparing() const { return preparing_; }
  // The prepared export waiting for a destination: the save panel shows while there is one.
  const Observable<std::shared_ptr<Report>>& report() const { return report_; }
  // The message line under the button.
  const Observable<std::optional<std::string>>& issue() const { return issue_; }

  // Exports the trace into a new report; ignored while one is being prepared.
  void exportTrace();
  // The save panel closed: moves the report's file to `destination`, or drops it when none (the
  // user cancelled). Either way the report and its folder go.
  void finishSaving(const std::optional<std::filesystem::path>& destination);

 private:
  void prepared(const std::shared_ptr<Report>& report, std::exception_ptr failure, bool written);

  PerformanceTrace& trace_;
  std::shared_ptr<UserDefaults> defaults_;
  Scheduler& scheduler_;
  MakeFolder makeFolder_;
  Observable<bool> preparing_{false};
  Observable<std::shared_ptr<Report>> report_;
  Observable<std::optional<std::string>> issue_;
};

} // namespace quorl
