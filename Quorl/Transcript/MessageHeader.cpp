/*
 * Opens a forked chat from its id, either in this window after a fresh lookup in the library or
 * through the window hook, which gets the id unchecked.
 */
#include "Quorl/Transcript/MessageHeader.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <exception>

namespace quorl::MessageHeader {

void openFork(Workspace& window, const std::string& chat) {
  std::optional<Chat> found;
  try {
    found = ChatStore(window.store().library()).chat(chat);
  } catch (const std::exception& error) {
    window.showNotice(error.what());
    // Returns so that a failed lookup is not also reported as a missing chat.
    return;
  }
  if (!found) {
    window.showNotice("That chat is no longer in the library");
    return;
  }
  // Showing the open chat again is skipped; closing the drawer is enough to reveal it.
  if (found->id == window.editor().get().chat.id) {
    window.closeDrawer();
    return;
  }
  try {
    window.opening().showChat(*found);
  } catch (const std::exception& error) {
    window.showNotice(error.what());
  }
}

void openForkInNewWindow(Workspace& window, const std::string& chat) {
  if (window.hooks().showWindow) window.hooks().showWindow(chat, std::nullopt, {});
}

} // namespace quorl::MessageHeader
