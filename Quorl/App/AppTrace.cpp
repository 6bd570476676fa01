/*
 * Turns the signals and events of Qt's loop into busy and idle reports for the trace and the hang
 * watchdog, and prints timing lines when the environment asks for them. The dispatcher closes a
 * busy span before it blocks; its awake signal or the first filtered event, whichever comes first,
 * opens the next one, and open_ keeps the two from reporting one span twice. The constructor
 * attaches the loop and builds the watchdog before it applies the saved recording choice, and the
 * destructor undoes this in reverse.
 */
#include "Quorl/App/AppTrace.hpp"

#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Trace/HangWatchdog.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quorl {

namespace {

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

AppTrace::AppTrace(PerformanceTrace& trace)
    : trace_(trace), reportTiming_(std::getenv(reportTiming) != nullptr),
      reportTimers_(std::getenv(reportTimers) != nullptr) {
  using Activity = EventLoopActivity::Activity;
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      open_ = false;
      loop_.report(Activity::aboutToBlock);
    });
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
      if (open_) return;
      open_ = true;
      loop_.report(Activity::awake);
    });
  }
  connect(
      qApp, &QGuiApplication::applicationStateChanged, this,
      [this](Qt::ApplicationState state) { trace_.foreground(state == Qt::ApplicationActive); });
  // The signal above tells only of later changes, so the state at this moment is passed on by
  // hand.
  trace_.foreground(QGuiApplication::applicationState() == Qt::ApplicationActive);
  trace_.attach(&loop_);
  watchdog_ = std::make_unique<HangWatchdog>(
      trace_, loop_,
      HangWatchdog::Options{.version = QCoreApplication::applicationVersion().toStdString()});
  // Connected before the saved choice is applied below, so that a switch caused by it already
  // reaches updateFilter.
  switched_ = trace_.switched().connect([this](bool) { updateFilter(); });
  try {
    trace_.configure(UserDefaults().boolValue(PerformanceTrace::preference));
  } catch (const std::exception&) {
    // Unreadable preferences leave recording off; the settings show the switch as it is.
  }
  updateFilter();
}

AppTrace::~AppTrace() {
  // Stops further filter updates first, then ends the watchdog while the loop it was built on is
  // still attached.
  switched_.disconnect();
  watchdog_.reset();
  trace_.attach(nullptr);
  if (filtering_) qApp->removeEventFilter(this);
}

void AppTrace::updateFilter() {
  const bool wanted = trace_.enabled() || reportTiming_ || reportTimers_;
  // Reached at launch and on each switch, so an unchanged answer must not install the filter
  // again.
  if (wanted == filtering_) return;
  filtering_ = wanted;
  if (wanted) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
    open_ = false;
  }
}

void AppTrace::moment(const char* what) {
  static const bool wanted = std::getenv(reportTiming) != nullptr;
  if (!wanted) return;
  std::fprintf(stderr, "quorl: %s %.6f\n", what, monotonicSeconds());
  std::fflush(stderr);
}

bool AppTrace::eventFilter(QObject* watched, QEvent* event) {
  if (!open_) {
    open_ = true;
    loop_.report(EventLoopActivity::Activity::aboutToHandle);
  }
  switch (event->type()) {
  case QEvent::Paint:
    // A chat window's: an alert about a library that did not open is no start.
    if (reportTiming_ && !painted_ && watched->inherits("quorl::ChatWindow")) {
      painted_ = true;
      // After this paint has reached the window's surface.
      QTimer::singleShot(0, this, [] { moment("first-paint"); });
    }
    break;
  case QEvent::KeyPress:
    if (reportTiming_ && watched->isWidgetType()) {
      // A key travels up through the parents of the focus widget; its first delivery counts.
      const auto stamp = static_cast<QKeyEvent*>(event)->timestamp();
      // The parents receive the same timestamp: a key stamped 1200 that reaches a text field and
      // then its window prints one line.
      if (lastKey_ != stamp) {
        lastKey_ = stamp;
        moment("key");
      }
    }
    break;
  case QEvent::Timer:
    if (reportTimers_) {
      std::fprintf(stderr, "quorl: timer %s %s\n", watched->metaObject()->className(),
                   watched->objectName().toUtf8().constData());
    }
    break;
  default:
    break;
  }
  return QObject::eventFilter(watched, event);
}

} // namespace quorl
