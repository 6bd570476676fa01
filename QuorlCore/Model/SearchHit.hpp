#pragma once

// One result of a search over the library: a chat, or one message of it, with the snippet shown.

#include "QuorlCore/Model/ChatLink.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

// Identified by `id()` rather than compared field by field.
struct SearchHit {
  std::string chat;
  std::string title;
  // Absent for a hit on the chat itself (its title).
  std::optional<std::string> message;
  std::string excerpt;
  std::optional<std::string> speaker;
  // The text of the prompt the matched turn belongs to.
  std::optional<std::string> prompt;
  std::optional<std::string> exchange;
  // The turn's short number within its chat.
  std::optional<std::string> number;
  // The hit matches only part of the query.
  bool partial = false;
  // The matched words, for highlighting.
  std::vector<std::string> matchedText;
  std::optional<PassageAnchor> passage;

  const std::string& id() const { return message ? *message : chat; }
};

} // namespace quorl
