/*
 * Maps each button of the action bar to its symbol, its tooltip and its effect on the workspace.
 * `perform` is the entry for a press; `retry` stands apart so that menus can call it too. Copy and
 * edit run inside `reporting`, which turns their exceptions into notices.
 */
#include "Quorl/Transcript/MessageActions.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Store/DraftMove.hpp"

#include <exception>

namespace quorl::MessageActions {

using Action = MessageRow::Action;

std::string_view symbol(Action action) {
  switch (action) {
  case Action::copy:
    return "doc.on.doc";
  case Action::edit:
    return "pencil";
  case Action::retry:
    return "arrow.clockwise";
  case Action::stop:
    return "stop.fill";
  case Action::more:
    return "ellipsis";
  }
  // Reached just for a value outside the enumeration. Leaving out a `default` lets compilers warn
  // when a new action has no case.
  return "";
}

std::string tooltip(Action action, const Message& node) {
  switch (action) {
  case Action::copy:
    return "Copy message";
  case Action::edit:
    return Command(Command::editPrompt).tooltip();
  case Action::retry:
    // The title follows the node's state, so the tooltip names the kind of repeat that applies.
    return Command(Command::retry).tooltip(repeatTitle(node.state));
  case Action::stop:
    return "Stop Reply";
  case Action::more:
    return "More for this message";
  }
  return "";
}

namespace {

// Catches what derives from `std::exception`; anything else thrown passes through to the caller.
template <class Body> void reporting(Workspace& window, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    window.showNotice(error.what());
  }
}

} // namespace

void retry(Workspace& window, const Message& node) {
  if (window.isInTrash()) return;
  // The workspace's retry resolves the recipe, opens the models drawer without models, and leaves
  // a reply its own model still answers alone; its errors become notices.
  window.sending().retry(node);
}

void perform(Workspace& window, const Message& node, Action action) {
  switch (action) {
  case Action::copy:
    reporting(window, [&] { window.forks().copyMessage(node); });
    break;
  case Action::edit:
    // Checked here because editing moves the draft; copying has no such check and works in the
    // Trash too.
    if (window.isInTrash()) return;
    reporting(window, [&] { window.draftTargets().moveDraft(DraftMove::Edit{}, node, node.id); });
    break;
  case Action::retry:
    retry(window, node);
    break;
  case Action::stop:
    window.sending().stopReply(node);
    break;
  case Action::more:
    break;
  }
}

// Works on a copy of the set and hands it back whole, so the change goes through the window's
// setter. Expanding an expanded prompt or collapsing a collapsed one leaves the set as it was.
void setExpanded(Workspace& window, const std::string& messageID, bool expanded) {
  std::set<std::string> prompts = window.expandedPrompts().get();
  if (expanded) {
    prompts.insert(messageID);
  } else {
    prompts.erase(messageID);
  }
  window.setExpandedPrompts(std::move(prompts));
}

} // namespace quorl::MessageActions
