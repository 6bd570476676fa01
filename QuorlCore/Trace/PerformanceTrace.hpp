#pragma once

// The process-wide recorder of timed events. Off until the user turns it on; while off, every
// recording call is one flag test: its place and values functions are not called and nothing is
// allocated. While on, each event becomes one line handed to the writer's own queue.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/EventLoop.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Trace/TraceFiles.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class PerformanceTrace {
 public:
  using Place = TracePlace;
  using Values = TraceValues;
  using PlaceFunction = FunctionRef<std::optional<Place>()>;
  using ValuesFunction = FunctionRef<Values()>;

  // What one event carries besides its name; every part is optional.
  struct Event {
    PlaceFunction place;
    // The span's start on the trace clock (`start`); the event then records its length.
    std::optional<double> since;
    ValuesFunction values;
    std::optional<std::string_view> related;
    std::optional<std::string_view> phase;
  };

  // The clocks the recorder reads; tests pass manual ones.
  struct Clocks {
    // Trace seconds: monotonic, stopping while the machine sleeps.
    std::shared_ptr<const Clock> trace;
    // Seconds since 1970, for the records' "time" and the parts' names and ages.
    std::shared_ptr<const Clock> wall;
    // The calling thread's processor time.
    std::shared_ptr<const Clock> cpu;
  };
  static Clocks systemClocks();

  // The user-defaults key the application reads at launch and the diagnostics toggle writes.
  static constexpr std::string_view preference = "QuorlRecordPerformance";
  // The name the diagnostics give an exported trace, in a folder of its own.
  static constexpr std::string_view exportName = "Quorl-performance.jsonl";

  // Performance/ under the application's data folder.
  static std::filesystem::path folder();
  // The shared recorder, made on first use for `folder()`; touches no file.
  static PerformanceTrace& shared();
  // Trace seconds since the first reading in the process. Any thread.
  static double now();
  // A new private folder (0700) for an export, and the export file's path inside it.
  static std::filesystem::path freshExportPath();

  explicit PerformanceTrace(std::filesystem::path folder, Clocks clocks = systemClocks());
  PerformanceTrace(const PerformanceTrace&) = delete;
  PerformanceTrace& operator=(const PerformanceTrace&) = delete;

  bool enabled() const { return enabled_; }
  bool active() const { return active_; }
  // Trace seconds now on this recorder's clock (`now()` for the shared one).
  double uptime() const { return traceSeconds(); }
  // Recording was switched on or off (the new state); recorders of their own follow it.
  const Signal<bool>& switched() const { return switched_; }
  TraceFiles& files() { return *files_; }

  // The start stamp of a span: trace seconds now while recording, else none, so a span started
  // while off is never recorded.
  std::optional<double> start() const {
    if (!enabled_) return std::nullopt;
    return traceSeconds();
  }

  // The place shown in front; the application installs one for its current window.
  std::function<std::optional<Place>()> foregroundPlace = [] { return std::optional<Place>(); };

  // The main loop whose busy spans are measured while recording and active. The application
  // passes its own; the loop must outlive the recorder or be detached with none.
  void attach(EventLoopActivity* loop);

  // Switches recording; always ages out old trace files first.
  void configure(bool on);
  // Whether the application is the active one.
  void foreground(bool isActive);

  void event(std::string_view name, const Event& details = {}) {
    if (!enabled_) return;
    recordEvent(name, details);
  }
  // Records a span only when it lasted 8 ms or more; without a place, the foreground one.
  void recordSlow(std::string_view name, std::optional<double> since, PlaceFunction at = {},
                  ValuesFunction values = {});
  // The first text of a streaming reply arrived.
  void firstText(std::string_view chat, std::string_view reply,
                 std::optional<std::string_view> prompt);

  // Draw waits: from an action to the moment a view draws the message.
  void awaitDraw(std::string_view name, FunctionRef<Place()> at);
  bool awaitsDraw(std::string_view message) const;
  // `answer`: what was drawn includes the reply's answer text.
  void drew(std::string_view message, bool answer);
  // That view (by identity) now shows that leaf message, or none.
  void showLeaf(std::optional<std::string> leaf, const void* view);

  // A diagnostics report of the operating system.
  void system(std::string_view name, Values values, std::string version,
              std::optional<JSONValue> stack);

  // Copies the whole trace into `to`; true when something was written. Wait on the result off
  // the main thread.
  std::future<bool> exportTrace(std::filesystem::path to);

 private:
  struct Paint {
    std::string name;
    double start = 0;
    Place place;
  };

  double traceSeconds() const;
  double wallSeconds() const;
  void recordEvent(std::string_view name, const Event& details);
  void record(TraceRecord record);
  TraceRecord makeRecord(std::string_view name, double uptime) const;
  void updateObserver();
  void observe(EventLoopActivity::Activity activity);

  Clocks clocks_;
  std::unique_ptr<TraceFiles> files_;
  bool enabled_ = false;
  bool active_ = false;
  EventLoopActivity* loop_ = nullptr;
  std::vector<ScopedConnection> observers_;
  struct Busy {
    double start;
    double cpuStart;
  };
  std::optional<Busy> busy_;
  std::map<std::string, std::vector<Paint>, std::less<>> paints_;
  std::map<const void*, std::string> leaves_;
  Signal<bool> switched_;
};

} // namespace quorl
