#pragma once

// Deleting a branch (a message and everything beneath it) after asking, the short offer to undo
// it, restoring a deleted branch from a list, and bringing every window on the chat up to date
// afterwards. The branch is only marked hidden in the library (`BranchDeletion`,
// `PrunedBranches`); nothing is erased.
//
// Invariants kept here:
// - A deletion commits only the messages the user confirmed: a branch that changed in between is
//   refused and nothing is hidden or stopped (`deleteBranch`).
// - The undo offer (`Workspace::pruneUndo`) is set after the deletion's notice, so any later
//   notice withdraws it.

#include "QuorlCore/Model/Message.hpp"

#include <string>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;
struct PruneUndo;

class Pruning {
 public:
  Pruning(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // Asks, then hides the branch that starts at the message, stops its replies and offers undo;
  // nothing in the Trash or for a message the window's tree lacks. Failures become notices.
  void deleteBranch(const Message& root);
  // Brings the deleted branch back, moves this window's cursor to its root when it shows the
  // chat, and says "Restored branch"; throws the library's refusal.
  void restoreBranch(const PruneUndo& branch);
  // Offers the open chat's deleted branches in a list and restores the one chosen; throws.
  void restoreDeletedBranch();
  // Re-reads every window on the chat and closes what pointed into a vanished branch; throws.
  void refreshWindows(const std::string& chat);

  // The list entry of a deleted branch's root: its position from 1, two blanks, its label, " · "
  // and the first words of its text.
  static std::string restoreTitle(std::size_t position, const Message& root);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
