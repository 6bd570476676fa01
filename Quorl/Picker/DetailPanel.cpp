/*
 * Resolves a panel identifier against the tree into a value that holds copies of the messages, so
 * it does not point into the tree.
 */
#include "Quorl/Picker/DetailPanel.hpp"

#include "Quorl/Workspace/Panel.hpp"
#include "QuorlCore/Model/Tree.hpp"

#include <string_view>

namespace quorl {

namespace DetailPanel {

Content content(const std::string& panel, const Tree& tree) {
  static constexpr std::string_view collect = "collect-";
  if (panel == Panel{Panel::InstructionLibrary{}}.id()) return Library{};
  if (!panel.starts_with(collect)) return Nothing{};
  // The rest after the prefix is the message id: "collect-m1" looks up "m1".
  const Message* found = tree.find(std::string_view(panel).substr(collect.size()));
  if (!found) return Nothing{};
  // Stays empty for a message without a parent.
  std::optional<std::string_view> parent;
  if (found->parent) parent = *found->parent;
  std::vector<Message> replies;
  for (const Message& sibling : tree.children(parent)) {
    if (sibling.role == Role::assistant) replies.push_back(sibling);
  }
  return Checklist{Tree::runs(replies), *found};
}

} // namespace DetailPanel

} // namespace quorl
