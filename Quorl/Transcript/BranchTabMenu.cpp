/*
 * Builds the entries of a branch tab's context menu and carries out the chosen one. `items`
 * describes the entries from the stored message and runs plus the workspace's present state; the
 * view hands an entry's action and message id to `perform`, which looks the message up anew unless
 * it only opens a tab or window. Copying a link is the one action that returns a message.
 */
#include "Quorl/Transcript/BranchTabMenu.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Transcript/BranchTabs.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"

namespace quorl {

std::vector<BranchTabMenu::Item> BranchTabMenu::items() const {
  std::vector<Item> items;
  if (item_.role == Role::assistant) {
    // A single run leaves nothing to choose, so neither run entries nor the separator appear.
    if (runs_.size() > 1) {
      for (std::size_t i = 0; i < runs_.size(); ++i) {
        items.push_back({.action = Action::chooseRun,
                         .title = branchRunTitle(i, runs_[i]),
                         .message = runs_[i].id,
                         .checked = current_ == runs_[i].id});
      }
      items.push_back({});
    }
    const bool active = isActive(item_.state);
    // An active reply for which the queue has no replies cannot be stopped here; it falls to the
    // other branch, where the repeat entry is shown disabled.
    if (active &&
        workspace_->store().runQueue().hasReplies(workspace_->editor().get().chat.id, item_.id)) {
      items.push_back({.action = Action::stopReply, .title = "Stop Reply", .message = item_.id});
    } else {
      items.push_back({.action = Action::runAgain,
                       .title = std::string(repeatTitle(item_.state)),
                       .message = item_.id,
                       .enabled = !active && !workspace_->isInTrash()});
    }
  }
  items.push_back({.action = Action::openTab, .title = "Open in New Tab", .message = item_.id});
  items.push_back(
      {.action = Action::openWindow, .title = "Open in New Window", .message = item_.id});
  items.push_back({.action = Action::copyLink,
                   .title = Command(Command::copyLink).menuTitle(),
                   .message = item_.id});
  return items;
}

std::optional<Message> BranchTabMenu::perform(Action action, const std::string& id) const {
  // Separators carry an empty id and end here.
  if (id.empty()) return std::nullopt;
  // Opening needs just the id, so both cases are settled before the tree lookup.
  if (action == Action::openTab) {
    workspace_->opening().openInNewTab(id);
    return std::nullopt;
  }
  if (action == Action::openWindow) {
    // The hook may be unset, in which case nothing opens.
    if (const auto& show = workspace_->hooks().showWindow)
      show(workspace_->editor().get().chat.id, id, {});
    return std::nullopt;
  }
  const Message* found = workspace_->tree().get().find(id);
  if (!found) return std::nullopt;
  // The tree may change under what follows; act on a copy.
  const Message message = *found;
  switch (action) {
  case Action::chooseRun:
    if (selectRun_) selectRun_(message);
    break;
  case Action::stopReply:
    workspace_->sending().stopReply(message);
    break;
  case Action::runAgain:
    // The state is tested again on the message from the tree, as the reply may have become active
    // since `items` enabled the entry.
    if (!isActive(message.state)) workspace_->sending().retry(message);
    break;
  case Action::copyLink:
    return message;
  // Already handled above; listed so that the switch names each action.
  case Action::openTab:
  case Action::openWindow:
    break;
  }
  return std::nullopt;
}

} // namespace quorl
