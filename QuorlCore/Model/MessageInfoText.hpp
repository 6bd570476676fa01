#pragma once

// The stored text of a message's details, read the quick way where it can be.

#include "QuorlCore/Model/MessageInfo.hpp"

#include <string_view>

namespace quorl {

// A stored details document, straight from its text when it holds only the fields most messages
// carry and through the tree otherwise: the same value as `decodeJSON`, or the same error, either
// way.
MessageInfo decodeMessageInfo(std::string_view text);

} // namespace quorl
