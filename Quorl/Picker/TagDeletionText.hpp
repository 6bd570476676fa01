#pragma once

// What the confirmation before deleting a tag says: its title names the tag, its message counts
// the chats that carry it and warns when hidden chats would come back into view.

#include "QuorlCore/Model/ChatTag.hpp"

#include <cstddef>
#include <string>

namespace quorl {

// Delete “work”?
std::string tagDeletionTitle(const ChatTag& tag);
// "No chats use this tag.", or "This removes the tag from N chats. All chats are kept." with the
// warning about hidden chats for a hidden tag.
std::string tagDeletionMessage(const ChatTag& tag, std::size_t members);

} // namespace quorl
