/*
 * Requires the streaming state and a first token together, so tokens alone never make an ended run
 * count.
 */
#include "Quorl/Workspace/Writing.hpp"

#include "QuorlCore/Model/Message.hpp"

namespace quorl {

bool isWriting(const Message& message) {
  return message.state == RunState::streaming &&
         (message.info.firstThought.has_value() || message.info.firstOutput.has_value());
}

} // namespace quorl
