#include "Quorl/Commands/MessageCommands.hpp"

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"

#include <exception>
#include <string>
#include <vector>

namespace quorl {

namespace {

bool listsChats(const Workspace& window) {
  const auto& drawer = window.drawer().get();
  return drawer && (drawer->isChatList() || drawer->kind == Drawer::Kind::find);
}

std::vector<std::string> chosenChats(const Workspace& window) {
  if (listsChats(window)) return {};
  return {window.editor().get().chat.id};
}

} // namespace

void tagChats(Workspace& window, bool hiding) {
  const std::vector<std::string> chats = chosenChats(window);
  if (chats.empty()) {
    window.showNotice("Select a chat");
    return;
  }
  if (!hiding) {
    window.setDrawer(Drawer{.kind = Drawer::Kind::tags, .chats = chats});
    return;
  }
  if (!listsChats(window)) window.closeDrawer();
  try {
    TagEditor(window.store().library()).hideChats(chats);
    reloadTags(window);
    window.showNotice("Chat hidden");
  } catch (const std::exception& e) {
    window.showNotice(e.what());
  }
}

void reloadTags(Workspace& window) { window.store().refreshTagIndex(); }

} // namespace quorl
