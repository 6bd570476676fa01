#pragma once

// The core's main queue on the Qt event loop: posted work runs in order between the loop's
// events, delayed work on a single-shot timer, background work on a pool of worker threads. Every
// member may be called from any thread.

#include "QuorlCore/Platform/Scheduler.hpp"

#include <QObject>

#include <memory>

class QThreadPool;

namespace quorl {

class QtScheduler final : public QObject, public Scheduler {
  Q_OBJECT

 public:
  // Must be created on the thread that runs the event loop.
  QtScheduler();
  ~QtScheduler() override;

  void post(std::function<void()> work) override;
  Cancellable after(Duration delay, std::function<void()> work) override;
  void background(std::function<void()> work) override;
  Instant now() const override;

  // Blocks until every background task has ended; for the end of the process.
  void waitForBackground();

 private:
  // Runs on the main thread: starts the timer of one delayed piece of work.
  void startTimer(Duration delay, Cancellable work);

  std::unique_ptr<QThreadPool> pool_;
};

} // namespace quorl
