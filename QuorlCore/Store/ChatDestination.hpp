#pragma once

// Where a window goes when it opens a chat: a stored chat, a new chat forked from a branch path
// of another, or a new blank chat.

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorl {

class Library;

struct ChatDestination {
  struct Stored {
    Chat chat;
    friend bool operator==(const Stored&, const Stored&) = default;
  };
  struct Fork {
    // The chat forked from.
    std::string source;
    std::string title;
    // Root first, ending with the chosen message.
    std::vector<Message> path;
    // The recipe of the new chat's first draft.
    Recipe recipe;
    friend bool operator==(const Fork&, const Fork&) = default;
  };
  struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
  };

  std::variant<Stored, Fork, Blank> value;

  struct Resolved {
    ChatEditor editor;
    // The place stored for a forked chat; none otherwise.
    std::optional<Place> place;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  // The editor to open, creating the chat first for a fork or a blank chat. Every write joins
  // the caller's transaction, so a fork is stored whole or not at all.
  [[nodiscard]] Resolved resolve(Library& library) const;

  friend bool operator==(const ChatDestination&, const ChatDestination&) = default;
};

} // namespace quorl
