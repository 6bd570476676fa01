/*
 * Appends each received message to the list, in arrival order.
 */
#include "tests/Look/Widgets/SignalCatcher.hpp"

namespace quorl::testing {

void SignalCatcher::take(const QDBusMessage& message) {
  caught.append(message);
}

} // namespace quorl::testing
