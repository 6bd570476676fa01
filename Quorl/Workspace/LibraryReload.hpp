#pragma once

// When the library changes underneath the windows: re-reading what a window shows, the replica's
// hooks, the sync refresh that re-publishes what another device may have changed and reloads
// every window, and resuming a recoverable draft.

namespace quorl {

class CloudReplica;
class Workspace;
class WorkspaceStore;
struct DraftRevision;

class LibraryReload {
 public:
  LibraryReload(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // Re-reads what the window shows after the library changed underneath it; a window whose chat
  // is gone or in the Trash moves to the newest chat no window shows, else to a new blank chat.
  void reload();
  void reloadTags();
  // Builds the library's replica (none when the store's hook makes none), installs its hooks,
  // starts it when linked or looks for an offer when the setup is due, and lists this window's
  // recoverable drafts; failures become the notice.
  void startCloud();
  // Re-reads what another device may have changed, publishes it in the store and reloads every
  // window; the first failure ends the pass.
  void syncRefresh();
  // Shows a listed recoverable draft in this window; one no longer listed does nothing.
  void resumeDraft(const DraftRevision& revision);

 private:
  static void wireCloud(WorkspaceStore& store, CloudReplica& replica);

  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
