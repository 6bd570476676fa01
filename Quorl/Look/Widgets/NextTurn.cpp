/*
 * Folds repeated requests into one queued call in the owner's event loop, with a flag marking
 * whether the action is still wanted.
 */
#include "Quorl/Look/Widgets/NextTurn.hpp"

#include <utility>

namespace quorl {

NextTurn::NextTurn(QObject* owner, std::function<void()> action)
    : owner_(owner), action_(std::move(action)) {}

void NextTurn::request() {
  if (requested_) return;
  requested_ = true;
  QMetaObject::invokeMethod(
      owner_,
      [this] {
        // Cancelling leaves the queued call in place; it then finds the flag cleared and does
        // nothing.
        if (!requested_) return;
        // Cleared before the action runs, so the action can itself request another turn.
        requested_ = false;
        action_();
      },
      Qt::QueuedConnection);
}

} // namespace quorl
