#pragma once

// What a tag row's menu does besides the drawer's keys: renaming a tag as the user saw it, and what
// the confirmation before deleting a tag says (its title names the tag, its message counts the
// chats that carry it and warns when hidden chats would come back into view).

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorl {

// Delete “work”?
std::string tagDeletionTitle(const ChatTag& tag);
// "No chats use this tag.", or "This removes the tag from N chats. All chats are kept." with the
// warning about hidden chats for a hidden tag.
std::string tagDeletionMessage(const ChatTag& tag, std::size_t members);

// Whether the row offers "Rename…": every tag but the default hidden one.
bool canRenameTag(const ChatTag& tag);
// Stores `original` under the typed name (trimmed, leading number signs dropped) in one
// transaction, refused with "This tag changed. Reopen it to rename it." when no stored tag still
// equals `original`; the library's own refusals (a taken or invalid name) pass through.
void renameTag(Library& library, const ChatTag& original, std::string_view typed);

} // namespace quorl
