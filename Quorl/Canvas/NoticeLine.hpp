#pragma once

// The notice line's Undo: what it offers and what it runs. A branch deletion that can be undone
// wins over a move to the Trash; without either the capsule has no Undo. The undoing itself
// belongs to the workspace's branch and Trash operations, which the pane is handed.

#include <functional>
#include <string>

namespace quorl {

class Workspace;
struct PruneUndo;

struct NoticeLine {
  enum class Undo { none, restoreBranch, undoTrash };

  static constexpr const char* undoTitle = "Undo";
  static constexpr const char* undoHelp = "Undo (⌘Z)";

  // What the pane runs for each kind; either may be left empty.
  struct Actions {
    // Restores the recorded branch; throws a finished sentence when it can't.
    std::function<void(const PruneUndo&)> restoreBranch;
    std::function<void()> undoTrash;
  };

  static Undo choose(bool pruneUndo, bool trashUndo);
  static Undo offered(const Workspace& workspace);
  // Runs the offered Undo; a failed restore replaces the notice with its sentence.
  static void perform(Workspace& workspace, const Actions& actions);
};

} // namespace quorl
