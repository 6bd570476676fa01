#pragma once

// Moving chats into and out of the Trash, undoing the last move, and deleting trashed chats for
// good: the window's side of it, with what a move does to every other window. The filing is the
// store's `places`, so every window sees a move at once; the sweep and compaction that follow run
// in the store.
//
// Invariants kept here:
// - A move files every chat of its working set in one library transaction with the choice of the
//   chat the window shows next: either all of them move or none does.
// - Only a move into the Trash sets the undo record, after its notice (a notice clears it).
// - Nothing is purged unless every window left the chats and every held write went out first;
//   only chats in the Trash are ever purged.

#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;

// What the window asks before deleting chats for good.
struct DeletionQuestion {
  std::string message;
  std::string informative;
  // The destructive button, after "Cancel".
  std::string confirm;
  friend bool operator==(const DeletionQuestion&, const DeletionQuestion&) = default;
};

class Trash {
 public:
  Trash(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // "1 chat", "2 chats".
  static std::string chatCount(std::size_t count);
  static DeletionQuestion deletionQuestion(std::size_t count, bool all);

  // Files the chats in the Trash (`toTrash`) or restores them, dated `at`; chats already where
  // they are asked to go, and chats not in the list, are left out. Restoring first deletes the
  // chats whose thirty days ran out. Throws the library's sentence; a failed filing moves none.
  void moveChats(const std::set<std::string>& chats, bool toTrash, Date at);
  // Restores the chats of the last move to the Trash, and reopens the chat shown before it when
  // the window still shows the neighbour it moved to, no drawer is open and the draft is empty.
  void undoTrash();

  // Deletes the chats that are in the Trash for good: every window showing one moves away first,
  // drafts, places and held replies are written, then the chats leave every list and are purged
  // (a large Trash in steps, through the store) and compaction is asked for. Returns the chats
  // deleted: one that another process deleted or restored meanwhile is not among them. Shows no
  // notice; throws the first failure.
  std::set<std::string> deleteForever(const std::set<std::string>& chats);
  // The chats the confirmation is about: every chat in the Trash, or the trashed ones among
  // `selected`.
  std::set<std::string> deletionChats(bool all, const std::set<std::string>& selected) const;
  // Asks (`ask` answers whether to go on) and deletes, then says what happened in the notice line.
  void confirmDeleteForever(bool all, const std::set<std::string>& selected,
                            const std::function<bool(const DeletionQuestion&)>& ask);

  // The store's tasks, armed from this window.
  void scheduleTrashSweep();
  void scheduleCompaction();

 private:
  // The chat this window shows after the move, when its own chat moved; inside the filing
  // transaction.
  std::optional<OpenedChat> openingAfterMove(const std::set<std::string>& moved, bool toTrash);
  void dropTicked(const std::set<std::string>& chats);

  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
