/*
 * Turns named events, slow spans, draw waits and busy stretches of the main loop into records and
 * hands them to TraceFiles. Recording calls test the enabled flag, read the trace clock and pass
 * through makeRecord() and record(). Draw waits are kept per message between awaitDraw() and
 * drew(), and are dropped when recording or the application's active state changes or no view
 * shows the message any longer. Those same two switches decide, through updateObserver(), whether
 * the loop is watched.
 */
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorl {

namespace {

// In seconds, like the trace clock; the records carry milliseconds, hence the factors of 1000
// below.
constexpr double slowSpan = 0.008;
constexpr double busySpan = 0.05;
constexpr double drawWaitLimit = 10;
constexpr std::string_view textDraw = "reply.textDraw";

Instant traceOrigin() {
  // A function-local static is initialised once even when threads race, so every TraceClock counts
  // from the same origin.
  static const Instant origin = SteadyClock().now();
  return origin;
}

// The steady clock counted from the process's first reading of it.
class TraceClock final : public Clock {
 public:
  Instant now() const override {
    // The origin is read first, in its own statement. Within one expression the order would be
    // unspecified, and the very first reading could come out negative.
    const Instant origin = traceOrigin();
    return SteadyClock().now() - origin;
  }
};

} // namespace

PerformanceTrace::Clocks PerformanceTrace::systemClocks() {
  return {std::make_shared<TraceClock>(), std::make_shared<WallClock>(),
          std::make_shared<ThreadCPUClock>()};
}

std::filesystem::path PerformanceTrace::folder() {
  return Paths::dataHome() / "Quorl" / "Performance";
}

PerformanceTrace& PerformanceTrace::shared() {
  static PerformanceTrace recorder(folder());
  return recorder;
}

double PerformanceTrace::now() {
  return seconds(TraceClock().now());
}

std::filesystem::path PerformanceTrace::freshExportPath() {
  return Paths::makeTemporaryFolder("Quorl-performance-",
                                    "Couldn’t create a folder for the exported trace") /
         exportName;
}

// clocks_ is declared before files_ and so is already built when its wall clock is passed on.
PerformanceTrace::PerformanceTrace(std::filesystem::path folder, Clocks clocks)
    : clocks_(std::move(clocks)),
      files_(std::make_unique<TraceFiles>(std::move(folder), clocks_.wall)) {}

double PerformanceTrace::traceSeconds() const {
  return seconds(clocks_.trace->now());
}

double PerformanceTrace::wallSeconds() const {
  return seconds(clocks_.wall->now());
}

// ---- Recording -------------------------------------------------------------------------------

TraceRecord PerformanceTrace::makeRecord(std::string_view name, double uptime) const {
  TraceRecord record;
  record.session = files_->session();
  record.time = wallSeconds();
  record.uptime = uptime;
  record.event = name;
  return record;
}

void PerformanceTrace::record(TraceRecord record) {
  files_->append(std::move(record));
}

void PerformanceTrace::recordEvent(std::string_view name, const Event& details) {
  // One reading serves as both the event's uptime and the span's end, taken before the callbacks
  // run so that their cost is not counted in ms.
  const double t = traceSeconds();
  TraceRecord record = makeRecord(name, t);
  if (details.place) record.place = details.place();
  if (details.since) record.ms = (t - *details.since) * 1000;
  if (details.values) record.values = details.values();
  if (details.related) record.related = std::string(*details.related);
  if (details.phase) record.phase = std::string(*details.phase);
  this->record(std::move(record));
}

void PerformanceTrace::recordSlow(std::string_view name, std::optional<double> since,
                                  PlaceFunction at, ValuesFunction values) {
  // The callbacks run only after this test, so a fast span costs no more than a clock reading.
  // Started at 2.000, a span ending at 2.005 is dropped, while one ending at 2.012 is recorded
  // with about 12 ms.
  if (!since || traceSeconds() - *since < slowSpan || !enabled_) return;
  const double t = traceSeconds();
  TraceRecord record = makeRecord(name, t);
  if (at) record.place = at();
  if (!record.place) record.place = foregroundPlace();
  record.ms = (t - *since) * 1000;
  if (values) record.values = values();
  this->record(std::move(record));
}

void PerformanceTrace::firstText(std::string_view chat, std::string_view reply,
                                 std::optional<std::string_view> prompt) {
  if (!enabled_) return;
  // A draw wait makes sense only if the application is active and some view has this reply as its
  // leaf; otherwise the event is recorded with displayedBranch 0 and no wait begins.
  const bool displayed =
      active_ && std::any_of(leaves_.begin(), leaves_.end(),
                             [&](const auto& entry) { return entry.second == reply; });
  const Place place{.chat = std::string(chat), .message = std::string(reply)};
  event("reply.firstText", {.place = [&] { return std::optional(place); },
                            .values =
                                [&] {
                                  return Values{{"displayedBranch", displayed ? 1.0 : 0.0}};
                                },
                            .related = prompt});
  if (displayed) awaitDraw(textDraw, [&] { return place; });
}

void PerformanceTrace::system(std::string_view name, Values values, std::string version,
                              std::optional<JSONValue> stack) {
  if (!enabled_) return;
  TraceRecord record = makeRecord(name, traceSeconds());
  record.values = std::move(values);
  record.sourceVersion = std::move(version);
  record.stack = std::move(stack);
  this->record(std::move(record));
}

// ---- Draw waits ------------------------------------------------------------------------------

void PerformanceTrace::awaitDraw(std::string_view name, FunctionRef<Place()> at) {
  if (!enabled_ || !active_) return;
  Place place = at();
  // Waits are filed under the message, so a place without one could not be matched by drew().
  if (!place.message) return;
  const double x = traceSeconds();
  // Sweeps out expired waits for every message, including those that were never drawn. Emptied
  // lists go too, because awaitsDraw() tests only whether the key exists.
  for (auto it = paints_.begin(); it != paints_.end();) {
    std::erase_if(it->second, [&](const Paint& paint) { return x - paint.start >= drawWaitLimit; });
    it = it->second.empty() ? paints_.erase(it) : std::next(it);
  }
  std::vector<Paint>& list = paints_[*place.message];
  // Repeating an action restarts its wait instead of adding a second one.
  std::erase_if(list, [&](const Paint& paint) { return paint.name == name; });
  list.push_back(Paint{std::string(name), x, std::move(place)});
}

bool PerformanceTrace::awaitsDraw(std::string_view message) const {
  return enabled_ && paints_.find(message) != paints_.end();
}

void PerformanceTrace::drew(std::string_view message, bool answer) {
  auto found = paints_.find(message);
  if (found == paints_.end()) return;
  // The list is moved out and its entry erased before the loop, since the loop may file a wait
  // under the same message again. Such a wait keeps its original start: begun at 3.0, passed over
  // at 3.1 and drawn with answer text at 3.4, it records about 400 ms.
  std::vector<Paint> list = std::move(found->second);
  paints_.erase(found);
  for (Paint& paint : list) {
    if (traceSeconds() - paint.start >= drawWaitLimit) continue;
    if (paint.name == textDraw && !answer) {
      // The reply's text has not been drawn yet; the wait goes on.
      paints_[std::string(message)].push_back(std::move(paint));
    } else if (enabled_) {
      const double t = traceSeconds();
      TraceRecord record = makeRecord(paint.name, t);
      record.place = std::move(paint.place);
      record.ms = (t - paint.start) * 1000;
      this->record(std::move(record));
    }
  }
}

void PerformanceTrace::showLeaf(std::optional<std::string> leaf, const void* view) {
  std::optional<std::string> old;
  if (auto entry = leaves_.find(view); entry != leaves_.end()) {
    old = std::move(entry->second);
    leaves_.erase(entry);
  }
  if (leaf) leaves_[view] = *leaf;
  if (!old || (leaf && *leaf == *old)) return;
  // Counted after this view's entry has been updated, so only views that still show the old
  // message keep its waits alive.
  const bool stillShown = std::any_of(leaves_.begin(), leaves_.end(),
                                      [&](const auto& entry) { return entry.second == *old; });
  // Waits for a message no view shows any more are abandoned.
  if (!stillShown) paints_.erase(*old);
}

// ---- Switching and the main loop -------------------------------------------------------------

void PerformanceTrace::attach(EventLoopActivity* loop) {
  // Passing null disconnects the observers through updateObserver().
  loop_ = loop;
  updateObserver();
}

void PerformanceTrace::configure(bool on) {
  files_->prune();
  if (on == enabled_) return;
  // Order matters around the flag: event() drops everything while it is off, so the stop must be
  // recorded before the change and the start after it. When switching off, the later start call
  // therefore records nothing. Listeners are told last and already see the new state.
  if (enabled_) event("recording.stop");
  enabled_ = on;
  paints_.clear();
  updateObserver();
  event("recording.start");
  switched_.emit(on);
}

void PerformanceTrace::foreground(bool isActive) {
  if (isActive == active_) return;
  active_ = isActive;
  // Without this, a wait could span the change and count time spent in the background as drawing
  // time.
  paints_.clear();
  updateObserver();
  event(isActive ? "app.active" : "app.inactive");
}

void PerformanceTrace::updateObserver() {
  // Old connections go first, so repeated calls never observe the loop twice. A half-measured span
  // is discarded with them.
  observers_.clear();
  busy_.reset();
  if (!enabled_ || !active_ || !loop_) return;
  auto handler = [this](EventLoopActivity::Activity activity) { observe(activity); };
  observers_.emplace_back(loop_->opening.connect(handler));
  observers_.emplace_back(loop_->closing.connect(handler));
}

void PerformanceTrace::observe(EventLoopActivity::Activity activity) {
  using Activity = EventLoopActivity::Activity;
  if (activity == Activity::aboutToHandle || activity == Activity::awake) {
    // An open span is not restarted.
    if (!busy_) busy_ = Busy{traceSeconds(), seconds(clocks_.cpu->now())};
    return;
  }
  // A closing beat can arrive with no span open, for instance just after connecting in the middle
  // of one.
  if (!busy_) return;
  const Busy span = *busy_;
  busy_.reset();
  if (traceSeconds() - span.start < busySpan) return;
  const double cpuNow = seconds(clocks_.cpu->now());
  if (!enabled_) return;
  const double t = traceSeconds();
  TraceRecord record = makeRecord("main.busy", t);
  record.place = foregroundPlace();
  record.ms = (t - span.start) * 1000;
  // Compared with ms, this tells computing from waiting: 120 ms busy with 15 ms of processor time
  // means the thread mostly waited. The clock is per thread, so both readings must come from the
  // loop's own thread.
  record.values = {{"mainCPUms", (cpuNow - span.cpuStart) * 1000}};
  this->record(std::move(record));
}

std::future<bool> PerformanceTrace::exportTrace(std::filesystem::path to) {
  return files_->exportTo(std::move(to));
}

} // namespace quorl
