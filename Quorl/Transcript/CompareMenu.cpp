/*
 * Builds the compare menu by walking the sibling replies group by group, and decides whether its
 * control appears. Both skip the row's own reply by id, so a control that shows has another reply
 * to offer.
 */
#include "Quorl/Transcript/CompareMenu.hpp"

#include "Quorl/Transcript/ReplyChecklist.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>

namespace quorl {

std::vector<CompareMenuItem> compareMenuItems(const Message& node,
                                              const std::vector<Message>& siblings,
                                              const std::map<std::string, std::string>& labels) {
  std::vector<CompareMenuItem> items;
  for (const auto& group : ReplyChecklist::groupsOf(siblings)) {
    for (const Message& reply : group) {
      // Skipped here and not before grouping, so the node still counts in its group: with the node
      // and one other reply the size is 2, and that other reply gets its excerpt.
      if (reply.id == node.id) continue;
      const auto label = labels.find(reply.model);
      std::string title = replyLabel(
          reply, group,
          label == labels.end() ? std::nullopt : std::optional<std::string>(label->second));
      if (group.size() >= 2) {
        const std::string excerpt = replyExcerpt(reply);
        // Cut by graphemes, so an accented letter or emoji is not split.
        if (!excerpt.empty()) title += " — " + graphemePrefix(excerpt, 48);
      }
      items.push_back({std::move(title), reply});
    }
  }
  return items;
}

bool compareControlShows(const Message& node, const std::vector<Message>& siblings, bool preview) {
  if (preview || node.role != Role::assistant) return false;
  return std::any_of(siblings.begin(), siblings.end(), [&](const Message& m) {
    return m.role == Role::assistant && m.id != node.id;
  });
}

} // namespace quorl
