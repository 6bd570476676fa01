/*
 * Adds up a chat's reported costs and finds the generations that still lack one. A test on a
 * single generation feeds missingCharges, which gathers the identifiers for one reply; uncosted
 * keeps the replies where that list is not empty. Spend::spent combines their number with the
 * total into lines, which amount and detail turn into text.
 */
#include "QuorlCore/Model/Spend.hpp"

namespace quorl {
namespace {

// A reported cost of zero counts as known. Without an identifier there is nothing to ask about, so
// that generation is not missing.
bool lacksCost(const std::optional<std::string>& remoteID, const std::optional<Usage>& usage) {
  return remoteID && !remoteID->empty() && !(usage && usage->cost);
}

std::string joinedParts(std::optional<std::string> amount, std::int64_t unknown) {
  std::string result = amount.value_or("");
  if (unknown > 0) {
    if (!result.empty()) result.append(" + ");
    result.append(std::to_string(unknown)).append(" unknown");
  }
  return result;
}

} // namespace

std::vector<std::string> missingCharges(const Message& reply) {
  const MessageInfo& info = reply.info;
  std::vector<std::string> missing;
  if (info.toolRounds) {
    for (const ToolRound& round : *info.toolRounds) {
      // A reused round was charged to the reply it was copied from.
      if (!round.reused.value_or(false) && lacksCost(round.remoteID, round.usage)) {
        missing.push_back(*round.remoteID);
      }
    }
  }
  // With tool rounds, even none yet, `usage` is their total and the last generation's own usage
  // is `roundUsage`.
  if (lacksCost(info.remoteID, info.toolRounds ? info.roundUsage : info.usage)) {
    missing.push_back(*info.remoteID);
  }
  return missing;
}

// The pointers refer to the caller's messages and are valid only as long as those stay in place. A
// reply with three missing charges appears once, so the count is of replies, not generations.
std::vector<const Message*> uncosted(std::span<const Message> messages) {
  std::vector<const Message*> result;
  for (const Message& message : messages) {
    if (message.role == Role::assistant && !isActive(message.state) &&
        !ModelID::custom(message.model) && !missingCharges(message).empty()) {
      result.push_back(&message);
    }
  }
  return result;
}

std::string Spend::amount() const {
  std::optional<std::string> part;
  // Anything under half a cent would round to "$0.00" and look free, so 0.004 reads "<$0.01"; a
  // true zero still reads "$0.00".
  if (cost) part = *cost > 0 && *cost < 0.005 ? "<$0.01" : "$" + fixedDecimal(*cost, 2);
  return joinedParts(part, unknown);
}

std::string Spend::detail() const {
  std::optional<std::string> part;
  // The fixed locale keeps the dollar amount in one form whatever the user's own locale.
  if (cost) part = formatCurrency(*cost, "USD", 2, 10, "en_US");
  const std::string parts = joinedParts(part, unknown);
  return parts.empty() ? title : title + " · " + parts;
}

std::vector<Spend> Spend::spent(const Message* reply, std::span<const Message> chat) {
  // Stays absent until a first cost is found, which keeps a chat that cost nothing apart from one
  // with no reported cost.
  std::optional<double> total;
  bool unreportedCustom = false;
  for (const Message& message : chat) {
    if (const auto& usage = message.info.usage; usage && usage->cost) {
      total = total.value_or(0) + *usage->cost;
    } else if (ModelID::custom(message.model)) {
      unreportedCustom = true;
    }
  }
  const auto missing = static_cast<std::int64_t>(uncosted(chat).size());
  if (!total && missing == 0) return {};

  std::vector<Spend> lines;
  if (reply && reply->info.usage && reply->info.usage->cost) {
    lines.push_back({"Last reply", reply->info.usage->cost, 0});
  }
  // Custom models without a cost are not in the unknown count, because uncosted skips them; the
  // changed title is the only sign that the total leaves them out.
  lines.push_back({unreportedCustom ? "Reported chat cost" : "Chat total", total, missing});
  return lines;
}

std::string Spend::contextEstimate(std::int64_t tokens, std::string_view locale) {
  return "~" + lowercased(formatCompact(static_cast<double>(tokens), locale));
}

} // namespace quorl
