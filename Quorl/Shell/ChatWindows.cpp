/*
 * Settles what is saved, deleted and ended as workspaces come to the front, close or detach. Both
 * closing functions save first, then pass their workspaces to one helper that deletes blank chats
 * and hands the store a fresh chat list. Errors there reach the caller, while becomeCurrent and
 * detach catch those of their library writes and draft reloads and show them as notices.
 */
#include "Quorl/Shell/ChatWindows.hpp"

#include "Quorl/Shell/WindowFrames.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Providers/VoiceInput.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <exception>
#include <string>

namespace quorl {
namespace {

// Deletes the blank chats among `tabs` and reads the chat list in one transaction, so the list
// the windows show never names a deleted chat.
void discardBlankChats(const std::vector<Workspace*>& tabs, const Workspace* survivor) {
  std::vector<std::string> blank;
  for (Workspace* w : tabs) {
    if (w != survivor && w->isBlankChat()) blank.push_back(w->editor().get().chat.id);
  }
  // Also covers an empty `tabs`, so front() below has an element to return.
  if (blank.empty()) return;
  // The first tab's store serves for all, so the tabs passed in must share one store.
  WorkspaceStore& store = tabs.front()->store();
  Library& library = store.library();
  ChatList chats = library.transaction([&] {
    for (const std::string& chat : blank) ChatOpening(library).discardEmpty(chat);
    return ChatStore(library).chatList();
  });
  // Reached only once the transaction has returned; if it throws, the store keeps the list it had.
  store.setChats(std::move(chats));
}

void saveDraftAndPlace(Workspace& w) {
  w.draftSaving().saveDraft();
  w.draftSaving().savePlace();
}

} // namespace

void ChatWindows::becomeCurrent(Workspace& w) {
  w.store().setFront(w.shared_from_this());
  PerformanceTrace::shared().event("window.select", {.place = [&] {
                                     return std::optional<PerformanceTrace::Place>(w.surface());
                                   }});
  if (w.isInTrash()) return;
  try {
    w.store().library().set("last", w.editor().get().chat.id);
    w.draftSaving().rememberMacPlace();
  } catch (const std::exception& e) {
    w.showNotice(e.what());
  }
}

void ChatWindows::closingTab(Workspace& w) {
  saveDraftAndPlace(w);
  // With no survivor named, the tab's blank chat goes even when it is the only tab.
  discardBlankChats({&w}, nullptr);
}

void ChatWindows::closingWindow(const std::vector<Workspace*>& tabs, const Workspace* survivor) {
  if (tabs.empty()) return;
  // All tabs are saved before any chat is tested for being blank, so a save that throws ends the
  // close with no chat deleted.
  for (Workspace* w : tabs) saveDraftAndPlace(*w);
  discardBlankChats(tabs, survivor);
}

void ChatWindows::detach(Workspace& w, bool keep) {
  w.closeDrawer();
  w.setPanel(std::nullopt);
  w.setLightbox(std::nullopt);
  // A kept workspace stops here: its pastes, voice input and place in the registry stay as they
  // are.
  if (keep) return;
  w.attachments().cancelPastes(false);
  VoiceInput& voice = w.dictation().voiceInput();
  if (voice.state.get().kind != VoiceState::Kind::idle) voice.cancel();
  WorkspaceStore& store = w.store();
  store.removeSession(w);
  const std::string chat = w.editor().get().chat.id;
  for (const auto& other : w.othersShowing(chat)) {
    // Caught per window, so one failed reload neither skips the remaining windows nor prevents the
    // charge recovery's handover below.
    try {
      other->loadRecoverableDrafts();
    } catch (const std::exception& e) {
      other->showNotice(e.what());
    }
  }
  w.cautions().handOverChargeRecovery();
}

double ChatWindows::readingWindowWidth(const Workspace& w, double column,
                                       std::optional<double> screenWidth) {
  const Preferences shown = w.preferences().zoomedPreferences();
  return WindowFrames::readingWindowWidth(column, w.inspector().get() && !w.isInTrash(),
                                          shown.inspectorWidth, screenWidth);
}

} // namespace quorl
