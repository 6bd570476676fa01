#pragma once

// Links to chats and messages: the link the library hands out, and resolving a link text, a chat
// id or a handle.
//
// Invariants kept here:
// - Every resolution for an agent (`readableAddress`) tests the chat against the readable chats
//   right after finding it, before any message lookup: a hidden chat or one in the Trash fails
//   with exactly the sentence of a chat that does not exist, so a guessed handle, number or id
//   tells nothing about what the library holds.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class ChatLinks {
 public:
  explicit ChatLinks(Library& library) : library_(library) {}

  // The library hands out long links once replication has begun.
  [[nodiscard]] bool usesReplicaLinks();
  // Whether the library has the reference tables that give handles and turn numbers.
  [[nodiscard]] bool hasReferences();
  // The link to show or hand out: short wherever this library's handles and numbers know the
  // chat and message and it is not replicated, long otherwise. Never with a passage.
  [[nodiscard]] ChatLink publicLink(const std::string& chat,
                                    const std::optional<std::string>& message = std::nullopt);
  // A link text, a chat id or a bare handle, resolved to a long link.
  [[nodiscard]] ChatLink address(std::string_view text);
  // As `address`, for an agent: only chats it may read resolve.
  [[nodiscard]] ChatLink readableAddress(std::string_view text);
  // The long form of a link; "Restore this branch to open it" for a message in a pruned branch.
  [[nodiscard]] ChatLink resolve(const ChatLink& link);

 private:
  ChatLink address(std::string_view text, bool readableOnly);
  ChatLink resolve(const ChatLink& link, bool readableOnly);
  ChatLink resolveAddress(const ChatLink& link, bool readableOnly);
  bool readable(const std::string& chat);
  Library& library_;
};

} // namespace quorl
