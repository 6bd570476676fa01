#include "Quorl/App/Quitting.hpp"

#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

namespace quorl {

bool quitsAfterLastWindowClosed(const Workspace* current) {
  return !current || !current->store().prefs().get().menuBar;
}

void saveBeforeQuit(WorkspaceStore& store) {
  store.externalDrafts().readBackAll(store);
  store.saveSessions();
  // Chats deleted for good are gone before the program is: none comes back from the Trash.
  store.finishPurges();
  // Interrupting writes each running reply once more; a write failing there must reach the user
  // now, while quitting can still be called off, not at exit when nothing can hold it.
  store.runQueue().quit();
}

} // namespace quorl
