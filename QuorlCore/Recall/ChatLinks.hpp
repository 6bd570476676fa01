#pragma once

// Links to chats and messages: resolving a link text, a chat id or a handle.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class ChatLinks {
 public:
  explicit ChatLinks(Library& library) : library_(library) {}

  // The library hands out long links once replication has begun.
  [[nodiscard]] bool usesReplicaLinks();
  // A link text, a chat id or a bare handle, resolved to a long link.
  [[nodiscard]] ChatLink address(std::string_view text);
  // The long form of a link; "Restore this branch to open it" for a message in a pruned branch.
  [[nodiscard]] ChatLink resolve(const ChatLink& link);

 private:
  ChatLink resolveAddress(const ChatLink& link);
  Library& library_;
};

} // namespace quorl
