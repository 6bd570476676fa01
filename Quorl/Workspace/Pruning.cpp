// Branch deletion with its confirmation and undo, restoring deleted branches, and the windows
// brought up to date after either.

#include "Quorl/Workspace/Pruning.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"

#include <exception>
#include <optional>

namespace quorl {

namespace pruning_detail {

// The first `count` code points of the text.
std::string firstScalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Each decodeCodePoint call moves pos past one whole code point, so the cut cannot split a
  // multi-byte character: for "né!" and a count of 2, pos goes 0, 1, 3 and the result is "né". A
  // text that runs out first comes back whole.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    decodeCodePoint(text, pos);
  }
  return std::string(text.substr(0, pos));
}

// The message a panel shows, for the panels that show one.
std::optional<std::string> panelMessage(const std::string& panel) {
  static constexpr std::string_view collect = "collect-";
  // "collect-m1" gives "m1". Any other panel gives none, which refreshWindows takes as nothing to
  // check, so that panel stays open.
  if (!panel.starts_with(collect)) return std::nullopt;
  return panel.substr(collect.size());
}

} // namespace pruning_detail

void Pruning::deleteBranch(const Message& root) {
  if (frame_.isInTrash()) return;
  // The deletion is worked out before the question, so the confirmation text, the commit, the
  // stopped replies and the notice all speak of the same set of messages.
  const std::optional<BranchDeletion> deletion =
      BranchDeletion::make(frame_.editor_.get().chat.id, root.id, frame_.tree_.get());
  if (!deletion) return;
  const std::shared_ptr<Alerts>& alerts = frame_.hooks_.alerts;
  if (!alerts) return;
  const Alerts::Answer answer = alerts->ask(
      Alert{.message = "Delete this branch?",
            .informative = deletion->confirmation(),
            .buttons = {{.title = "Cancel"}, {.title = "Delete branch", .destructive = true}},
            .returnButton = 0});
  // Buttons count from 0, so 1 is "Delete branch". Cancel is 0 and also the return button:
  // pressing Return deletes nothing.
  if (answer.button != 1) return;
  try {
    // Shares the try with the commit: when the sessions can't be saved, the commit is not reached
    // and the branch stays.
    store_.saveSessions();
    deletion->commit(store_.library());
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    return;
  }
  // Replies are stopped after the commit has gone through, so a refused deletion leaves them
  // running.
  store_.runQueue().stopReplies(deletion->messages);
  frame_.showNotice(deletion->notice());
  frame_.pruneUndo_.set(PruneUndo{.chat = deletion->chat, .root = deletion->root});
  // The deletion is already stored here, so a failed refresh is reported by itself and does not
  // undo it.
  try {
    refreshWindows(deletion->chat);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Pruning::restoreBranch(const PruneUndo& branch) {
  store_.saveSessions();
  PrunedBranches(store_.library()).setPruned(false, branch.root, branch.chat);
  refreshWindows(branch.chat);
  // The cursor moves after refreshWindows, because the root is back in this window's tree only
  // once that has been reloaded.
  if (frame_.editor_.get().chat.id == branch.chat) {
    frame_.navigation().moveCursor(branch.root, true);
  }
  frame_.showNotice("Restored branch");
}

void Pruning::restoreDeletedBranch() {
  // A copy of the id, so the list offered and the branch restored belong to the same chat even if
  // the editor changes during the question.
  const std::string chat = frame_.editor_.get().chat.id;
  const std::vector<Message> roots = PrunedBranches(store_.library()).prunedRoots(chat);
  if (roots.empty()) {
    frame_.showNotice("No deleted branches in this chat");
    return;
  }
  const std::shared_ptr<Alerts>& alerts = frame_.hooks_.alerts;
  if (!alerts) return;
  Alert alert{.message = "Restore deleted branch",
              .buttons = {{.title = "Restore"}, {.title = "Cancel"}},
              .returnButton = 0};
  for (std::size_t i = 0; i < roots.size(); ++i)
    alert.choices.push_back(restoreTitle(i + 1, roots[i]));
  const Alerts::Answer answer = alerts->ask(alert);
  // The entries are numbered from 1 but the answer counts from 0: picking the entry titled "2"
  // gives choice 1 and so roots[1]. The range check keeps an answer without a valid choice from
  // indexing past the list.
  if (answer.button != 0 || answer.choice >= roots.size()) return;
  restoreBranch(PruneUndo{.chat = chat, .root = roots[answer.choice].id});
}

std::string Pruning::restoreTitle(std::size_t position, const Message& root) {
  // A root whose answer yields no words falls back to its branch label; the cut to 60 code points
  // at the end caps whichever of the two was used.
  std::string excerpt = firstWords(transcriptAnswer(root), 44);
  if (excerpt.empty()) excerpt = branchLabel(root, 24);
  return std::to_string(position) + "  " + transcriptLabel(root) + " \u00b7 " +
         pruning_detail::firstScalars(excerpt, 60);
}

void Pruning::refreshWindows(const std::string& chat) {
  for (const auto& window : store_.liveSessions()) {
    if (window->editor_.get().chat.id != chat) continue;
    window->reloading().reload();
    // Taken after the reload, so the two checks below look for their messages in the tree as it is
    // now.
    const Tree& tree = window->tree_.get();
    if (const auto& info = window->infoFor_.get(); info && !tree.find(*info)) {
      window->infoFor_.set(std::nullopt);
    }
    if (const auto& panel = window->panel_.get()) {
      const std::optional<std::string> message = pruning_detail::panelMessage(*panel);
      if (message && !tree.find(*message)) window->panel_.set(std::nullopt);
    }
    // The hidden or returned messages leave or join the listing at once.
    if (window->drawerListsChats()) window->search().runSearch({.inBackground = false});
  }
}

} // namespace quorl
