#pragma once

// An action run once on the event loop's next turn, however often it is asked for before then: a
// view that several changes touch in one turn rebuilds once, after the last of them.

#include <QObject>

#include <functional>

namespace quorl {

class NextTurn {
 public:
  // `owner` holds this as a member: a turn that comes after the owner is gone runs nothing.
  NextTurn(QObject* owner, std::function<void()> action);
  NextTurn(const NextTurn&) = delete;
  NextTurn& operator=(const NextTurn&) = delete;

  void request();
  // Forgets a request not yet run: for a caller that has just done the work itself.
  void cancel() { requested_ = false; }
  bool requested() const { return requested_; }

 private:
  QObject* owner_;
  std::function<void()> action_;
  bool requested_ = false;
};

} // namespace quorl
