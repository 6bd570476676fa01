#pragma once

// The chat pane's cost line: what the reply in view and the whole chat cost, with the replies
// whose cost can still be fetched, and the compact size of the next prompt.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct Spend {
  // "Last reply", "Chat total" or "Reported chat cost".
  std::string title;
  // In US dollars; absent when no cost was reported at all.
  std::optional<double> cost;
  // Replies whose cost is still missing and can be fetched later.
  std::int64_t unknown = 0;

  // "$1.23", "<$0.01", "2 unknown" or "$1.23 + 2 unknown"; empty with neither part.
  std::string amount() const;
  // The title and the amount in full: "Chat total · $0.004 + 1 unknown".
  std::string detail() const;

  // The reply's line when it has a reported cost, then the chat's line; none when the chat has
  // neither a reported cost nor a reply whose cost can still be fetched.
  static std::vector<Spend> spent(const Message* reply, std::span<const Message> chat);
  // "~" and the token count in the locale's compact notation, lowercased: "~12.3k".
  static std::string contextEstimate(std::int64_t tokens, std::string_view locale = userLocale());

  friend bool operator==(const Spend&, const Spend&) = default;
};

// The generation identifiers of a reply whose cost is missing: its tool rounds that were not
// reused, in order, then its last (or only) generation.
std::vector<std::string> missingCharges(const Message& reply);

// The replies, in order, whose cost can still be fetched: finished replies of a service's model
// (not a custom endpoint's) with a tool round or a final answer that the service gave a
// generation identifier but no cost.
std::vector<const Message*> uncosted(std::span<const Message> messages);

} // namespace quorl
