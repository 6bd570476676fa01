#pragma once

// The performance trace's Qt side: it applies the user's recording choice at launch, reports the
// event loop's edges to the trace (its busy spans and the hang watchdog), tells it when the
// application is in front, and, when the environment asks for it, prints the moments a benchmark
// driving the program measures.
//
// Qt's glib dispatcher emits no "awake" before handling a timer or a window event, so the start of
// a busy span is taken from an application-wide event filter: the first event delivered after the
// loop last went to sleep. The filter is installed only while recording or reporting.

#include "QuorlCore/Platform/EventLoop.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QObject>

#include <memory>
#include <optional>

namespace quorl {

class HangWatchdog;
class PerformanceTrace;

class AppTrace : public QObject {
  Q_OBJECT

 public:
  // Environment variable: when set, lines "quorl: first-paint S", "quorl: key S" and "quorl:
  // command S" (S: seconds on the monotonic clock, CLOCK_MONOTONIC) go to standard error.
  static constexpr const char* reportTiming = "QUORL_REPORT_TIMING";
  // Environment variable: when set, every timer event is named on standard error ("quorl: timer
  // CLASS NAME"), to find what wakes an idle application.
  static constexpr const char* reportTimers = "QUORL_REPORT_TIMERS";

  // On the main thread, after the application object exists and before the library opens; the
  // program passes the shared recorder.
  explicit AppTrace(PerformanceTrace& trace);
  ~AppTrace() override;

  // Prints "quorl: <what> S" when the environment asks for timing reports; anywhere on the main
  // thread, with or without a trace.
  static void moment(const char* what);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateFilter();

  PerformanceTrace& trace_;
  EventLoopActivity loop_;
  std::unique_ptr<HangWatchdog> watchdog_;
  ScopedConnection switched_;
  bool filtering_ = false;
  // A busy span is open: the loop handled an event since it last went to sleep.
  bool open_ = false;
  bool reportTiming_ = false;
  bool reportTimers_ = false;
  bool painted_ = false;
  std::optional<unsigned long> lastKey_;
};

} // namespace quorl
