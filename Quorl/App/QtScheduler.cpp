#include "Quorl/App/QtScheduler.hpp"

#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <utility>

namespace quorl {

QtScheduler::QtScheduler() : pool_(std::make_unique<QThreadPool>()) {
  // Background work is short reads and encodes; a few threads keep the machine responsive.
  pool_->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

QtScheduler::~QtScheduler() {
  waitForBackground();
}

void QtScheduler::post(std::function<void()> work) {
  // A queued call is delivered in posting order on this object's (the main) thread.
  QMetaObject::invokeMethod(
      this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

Cancellable QtScheduler::after(Duration delay, std::function<void()> work) {
  Cancellable handle(std::move(work));
  if (QThread::currentThread() == thread()) {
    startTimer(delay, handle);
  } else {
    QMetaObject::invokeMethod(
        this, [this, delay, handle] { startTimer(delay, handle); }, Qt::QueuedConnection);
  }
  return handle;
}

void QtScheduler::startTimer(Duration delay, Cancellable work) {
  // Rounded up, so that work never runs before its delay has passed.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
  QTimer::singleShot(std::chrono::milliseconds(std::max<std::int64_t>(0, milliseconds.count())),
                     Qt::PreciseTimer, this, [work]() mutable { work.run(); });
}

void QtScheduler::background(std::function<void()> work) {
  pool_->start(std::move(work));
}

Instant QtScheduler::now() const {
  return SteadyClock().now();
}

void QtScheduler::waitForBackground() {
  pool_->waitForDone();
}

} // namespace quorl
