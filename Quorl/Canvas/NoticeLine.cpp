/*
 * Decides which undo the notice offers and runs it. The choice is made afresh from the workspace's
 * two recorded offers each time, so perform acts on what is on offer at that moment, and an action
 * left empty does nothing.
 */
#include "Quorl/Canvas/NoticeLine.hpp"

#include "Quorl/Workspace/Workspace.hpp"

#include <exception>

namespace quorl {

NoticeLine::Undo NoticeLine::choose(bool pruneUndo, bool trashUndo) {
  if (pruneUndo) return Undo::restoreBranch;
  if (trashUndo) return Undo::undoTrash;
  return Undo::none;
}

NoticeLine::Undo NoticeLine::offered(const Workspace& workspace) {
  return choose(workspace.pruneUndo().get().has_value(), workspace.trashUndo().get().has_value());
}

void NoticeLine::perform(Workspace& workspace, const Actions& actions) {
  switch (offered(workspace)) {
  case Undo::none:
    return;
  case Undo::restoreBranch:
    if (!actions.restoreBranch) return;
    // This case is reached only when pruneUndo holds a value, so it can be dereferenced without
    // another test.
    try {
      // A copy: the restore withdraws the offer it was given.
      const PruneUndo branch = *workspace.pruneUndo().get();
      actions.restoreBranch(branch);
    } catch (const std::exception& error) {
      workspace.showNotice(error.what());
    }
    return;
  case Undo::undoTrash:
    if (actions.undoTrash) actions.undoTrash();
    return;
  }
}

} // namespace quorl
