#include "Quorl/App/Quitting.hpp"

#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

namespace quorl {

bool quitsAfterLastWindowClosed(const Workspace* current) {
  return !current || !current->store().prefs().get().menuBar;
}

void saveBeforeQuit(WorkspaceStore& store) {
  for (const auto& window : store.liveSessions()) {
    if (auto text = store.externalDrafts().readBack(window->editor().get())) {
      window->draftText().replaceDraftText(std::move(*text));
    }
  }
  store.saveSessions();
  // Chats deleted for good are gone before the program is: none comes back from the Trash.
  store.finishPurges();
  // Interrupting writes each running reply once more; a write failing there must reach the user
  // now, while quitting can still be called off, not at exit when nothing can hold it.
  store.runQueue().quit();
}

} // namespace quorl
