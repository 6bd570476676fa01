/*
 * Reduces the window's state to a plain Input, then decides the send button from that alone, so
 * the decision needs no window. The button's state is settled first, because visibility, badge,
 * labels and tooltip all depend on whether it is stop. The other-drafts menu is built separately,
 * from the saved revisions.
 */
#include "Quorl/Composer/ComposerControls.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <algorithm>

namespace quorl {

// The order of the tests is the rule. A running target offers stop even when the draft could be
// sent, but replies running elsewhere in the chat give way to a sendable draft.
SendState SendButton::stateFor(const Input& input) {
  if (input.targetRunning) return SendState::stop;
  if (input.sendable) return SendState::send;
  if (input.chatRunning && input.runningReplies > 0) return SendState::stop;
  return SendState::disabled;
}

SendButton SendButton::decide(const Input& input) {
  SendButton button;
  button.state = stateFor(input);
  const bool stop = button.state == SendState::stop;
  button.shown = !input.pasteLoading || stop;
  if (input.combinations >= 2 && !stop) {
    button.badge = "×" + std::to_string(input.combinations);
    button.accessibilityValue = std::to_string(input.combinations) + " requests";
  }
  if (stop) {
    // The count can be 0 here, because a running target alone is enough for stop; it then reads as
    // a single reply.
    button.accessibilityLabel =
        input.runningReplies < 2 ? std::string("Stop reply")
                                 : "Stop all " + std::to_string(input.runningReplies) + " replies";
    button.tooltip = Command(Command::stop).tooltip(button.accessibilityLabel);
  } else {
    button.accessibilityLabel = sendLabel;
    // In Vim's normal mode a plain Return sends whatever the preference says, matching
    // ComposerKeys::decide.
    const bool returnSends = input.returnToSend || (input.vim && input.mode == Mode::normal);
    button.tooltip = returnSends ? "Send (↩ or ⌘↩)" : "Send (⌘↩)";
  }
  return button;
}

SendButton::Input SendButton::input(const Workspace& window) {
  Input input;
  const Draft& draft = window.draft().get();
  const std::string& chat = window.editor().get().chat.id;
  const RunQueue& queue = window.store().runQueue();
  if (const Message* target = window.navigation().targetMessage()) {
    input.targetRunning = isActive(target->state) && queue.hasReplies(chat, target->id);
  }
  input.sendable = draft.hasSendableContent();
  input.chatRunning = queue.hasReplies(chat);
  if (input.chatRunning) {
    for (const Message& reply : window.sending().activeReplies()) {
      if (queue.hasReplies(chat, reply.id)) ++input.runningReplies;
    }
  }
  // A recipe with no combinations still counts as one request.
  input.combinations = std::max<std::size_t>(1, draft.recipe.combinations().size());
  input.pasteLoading = window.attachments().pasteTask().get();
  const Preferences& prefs = window.store().prefs().get();
  input.returnToSend = prefs.returnToSend;
  input.vim = prefs.vim;
  input.mode = window.mode().get();
  return input;
}

std::string OtherDrafts::label(std::size_t count) {
  return "Other drafts (" + std::to_string(count) + ")";
}

std::vector<OtherDrafts::Entry> OtherDrafts::entries(const std::vector<DraftRevision>& revisions) {
  std::vector<Entry> entries;
  for (std::size_t index = 0; index < revisions.size(); ++index) {
    const std::optional<DraftContent>& content = revisions[index].content;
    if (!content) continue;
    std::string title;
    // Text names the draft even when it also has attachments.
    if (!content->text.empty()) {
      title = graphemePrefix(content->text, 80);
    } else if ((content->images && !content->images->empty()) ||
               (content->files && !content->files->empty())) {
      title = "Attachment draft";
    } else {
      title = "Saved model settings";
    }
    // The index points into the revisions, not the menu: if the second of three has no content,
    // the entries carry 0 and 2.
    entries.push_back({.title = std::move(title), .revision = index});
  }
  return entries;
}

} // namespace quorl
