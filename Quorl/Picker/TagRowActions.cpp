/*
 * Renames a tag on the condition that the stored one still equals what the user saw, and words the
 * prompt before a deletion. The texts need just the tag and a count, while renameTag reads and
 * writes the library.
 */
#include "Quorl/Picker/TagRowActions.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>

namespace quorl {

std::string tagDeletionTitle(const ChatTag& tag) {
  return "Delete “" + tag.name + "”?";
}

std::string tagDeletionMessage(const ChatTag& tag, std::size_t members) {
  if (members == 0) return "No chats use this tag.";
  // One member reads "1 chat", three read "3 chats"; zero has already returned.
  const std::string count = members == 1 ? "1 chat" : std::to_string(members) + " chats";
  std::string message = "This removes the tag from " + count + ". All chats are kept.";
  if (tag.hidden) message += " Chats without another hidden tag will appear in history and MCP.";
  return message;
}

bool canRenameTag(const ChatTag& tag) {
  return !tag.isDefaultHidden();
}

void renameTag(Library& library, const ChatTag& original, std::string_view typed) {
  library.transaction([&] {
    const std::vector<ChatTag> stored = TagStore(library).tags();
    // Checking inside the transaction keeps the comparison and the save together; the throw leaves
    // before saveTag is reached.
    if (std::find(stored.begin(), stored.end(), original) == stored.end()) {
      throw AppError("This tag changed. Reopen it to rename it.");
    }
    ChatTag renamed = original;
    renamed.name = ChatTag::inputName(typed);
    TagEditor(library).saveTag(renamed);
  });
}

} // namespace quorl
