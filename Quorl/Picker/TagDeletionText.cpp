/*
 * Words the title and message of the prompt before a tag is deleted.
 */
#include "Quorl/Picker/TagDeletionText.hpp"

namespace quorl {

std::string tagDeletionTitle(const ChatTag& tag) {
  return "Delete “" + tag.name + "”?";
}

std::string tagDeletionMessage(const ChatTag& tag, std::size_t members) {
  // An unused tag returns here, so even a hidden one gets no warning.
  if (members == 0) return "No chats use this tag.";
  const std::string count = members == 1 ? "1 chat" : std::to_string(members) + " chats";
  std::string message = "This removes the tag from " + count + ". All chats are kept.";
  if (tag.hidden) message += " Chats without another hidden tag will appear in history and MCP.";
  return message;
}

} // namespace quorl
