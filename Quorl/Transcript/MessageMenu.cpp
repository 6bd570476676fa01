/*
 * Builds the list of commands offered for one message and carries out the one chosen. What is
 * offered depends on the message's role, on whether its state is active and on whether the window
 * shows the Trash; contextItems puts its own lead entry in front of the list from items. The
 * chosen Item goes to perform, which hands it to the workspace, the caller's callback or the
 * window hook and shows a thrown standard exception as a notice.
 */
#include "Quorl/Transcript/MessageMenu.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Transcript/MessageActions.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Pruning.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Store/DraftMove.hpp"

#include <exception>

namespace quorl::MessageMenu {

std::vector<Entry> items(const Message& node, const MessageRowWindow& window, bool canCollapse) {
  std::vector<Entry> menu{{Item::copy, "Copy message"}};
  const bool reply = node.role == Role::assistant;
  const bool active = isActive(node.state);
  if (!window.inTrash) {
    if (reply) {
      menu.push_back({Item::replyHere, "Reply here"});
      // An active reply cannot be repeated; it gets a stop instead, and only while hasRun says the
      // run queue holds its run. A prompt is offered its repeat whatever its state.
      if (!active) menu.push_back({Item::retry, std::string(repeatTitle(node.state))});
      if (active && window.hasRun) menu.push_back({Item::stopReply, "Stop Reply"});
    } else {
      menu.push_back({Item::editPrompt, "Edit prompt"});
      menu.push_back({Item::retry, std::string(repeatTitle(node.state))});
    }
  }
  if (!reply && canCollapse) menu.push_back({Item::collapse, "Collapse"});
  if (reply && !active) menu.push_back({Item::info, "Info"});
  menu.push_back({Item::openInNewWindow, "Open in New Window"});
  menu.push_back({Item::copyLink, Command(Command::copyLink).menuTitle()});
  if (!window.inTrash) {
    menu.push_back({Item::fork, "Fork chat"});
    menu.push_back({Item::deleteBranch, "Delete branch…"});
  }
  return menu;
}

std::vector<Entry> contextItems(const Message& node, const MessageRowWindow& window,
                                bool canCollapse, bool preview) {
  if (preview) return {};
  std::vector<Entry> menu;
  if (node.role == Role::assistant && !window.inTrash) {
    menu.push_back({Item::addModels, Command(Command::another).menuTitle() + "…"});
  }
  // The vector returned by items lives until the loop ends, so its entries can be moved out
  // instead of copied.
  for (Entry& entry : items(node, window, canCollapse)) menu.push_back(std::move(entry));
  return menu;
}

void perform(Workspace& window, const Message& node, Item item,
             const std::function<void()>& collapse) {
  try {
    switch (item) {
    case Item::copy:
      window.forks().copyMessage(node);
      break;
    case Item::replyHere:
      // The window may have switched to the Trash since the menu was built, so the test made in
      // items is repeated at the moment of the choice.
      if (!window.isInTrash()) window.draftTargets().reply(node);
      break;
    case Item::retry:
      MessageActions::retry(window, node);
      break;
    case Item::stopReply:
      window.sending().stopReply(node);
      break;
    case Item::editPrompt:
      if (!window.isInTrash()) window.draftTargets().moveDraft(DraftMove::Edit{}, node, node.id);
      break;
    case Item::collapse:
      // The callback is empty by default; calling it then would throw std::bad_function_call,
      // which the handler below would show as a notice.
      if (collapse) collapse();
      break;
    case Item::info:
      window.setInfoFor(node.id);
      break;
    case Item::openInNewWindow:
      if (window.hooks().showWindow) {
        window.hooks().showWindow(window.editor().get().chat.id, node.id, {});
      }
      break;
    case Item::copyLink:
      window.forks().copyPublicLink(node.id);
      break;
    case Item::fork:
      window.forks().fork(node.id);
      break;
    case Item::deleteBranch:
      window.pruning().deleteBranch(node);
      break;
    case Item::addModels:
      if (!window.isInTrash()) window.sending().addModels(node);
      break;
    }
  } catch (const std::exception& error) {
    window.showNotice(error.what());
  }
}

} // namespace quorl::MessageMenu
