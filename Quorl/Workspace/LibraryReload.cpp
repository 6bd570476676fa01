// When the library changes underneath the windows: re-reading what a window shows, the replica's
// hooks, the sync refresh that re-publishes what another device may have changed and reloads every
// window, and resuming a recoverable draft.

#include "Quorl/Workspace/LibraryReload.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {
namespace {

// An input method is composing in the key window's composer.
bool composing(const WorkspaceStore& store) {
  // Both hooks are weak pointers, so a session whose window or composer has gone is passed over.
  // One key window with marked text is enough to answer true.
  for (const auto& session : store.liveSessions()) {
    const auto host = session->hooks().window.lock();
    const auto view = session->hooks().composer.lock();
    if (host && host->isKeyWindow() && view && view->hasMarkedText()) return true;
  }
  return false;
}

// Unlike beforeReceive, this has no input method check and leaves pending places unsaved; it
// writes drafts and nothing else.
void savePendingDrafts(const WorkspaceStore& store) {
  for (const auto& session : store.liveSessions()) {
    if (!session->isInTrash() && session->draftSaving().draftSavePending())
      session->draftSaving().saveDraft();
  }
}

// Flushes every window's pending saves before received records change what they were based on.
bool beforeReceive(const WorkspaceStore& store) {
  // Checked before anything is saved, so a refusal leaves the windows and their pending saves as
  // they were. A save in mid-composition would store text the input method has not settled.
  if (composing(store)) return false;
  for (const auto& session : store.liveSessions()) {
    // A window on a trashed chat keeps its pending saves unwritten, the same rule
    // savePendingDrafts follows.
    if (session->isInTrash()) continue;
    if (session->draftSaving().draftSavePending()) session->draftSaving().saveDraft();
    if (session->draftSaving().placeSavePending()) session->draftSaving().savePlace();
  }
  return true;
}

bool isChatListVisible(const WorkspaceStore& store) {
  return std::ranges::any_of(store.liveSessions(), [](const std::shared_ptr<Workspace>& session) {
    // The list counts as visible when one window has it open and that window shows on screen; a
    // hidden window with an open list does not count.
    const auto host = session->hooks().window.lock();
    const auto& drawer = session->drawer().get();
    return host && drawer && drawer->isChatList() && host->showsOnScreen();
  });
}

} // namespace

void LibraryReload::reload() {
  Library& library = store_.library();
  // A scoped window stays on its chat while it lies in the Trash; its draft is left alone.
  if (frame_.editor_.get().draftScope && frame_.isInTrash()) {
    // If the row has been deleted outright, this branch falls through to the general path below,
    // which looks for another chat to show.
    if (std::optional<Chat> row = ChatStore(library).chat(frame_.editor_.get().chat.id)) {
      // The whole editor is copied and just its chat row replaced, so the draft scope survives and
      // the next reload takes this branch again.
      ChatEditor next = frame_.editor_.get();
      next.chat = std::move(*row);
      frame_.setEditor(std::move(next));
      store_.setChats(ChatStore(library).chatList());
      Tree rebuilt(ChatStore(library).messages(frame_.editor_.get().chat.id));
      // The tree read from the library is overlaid with the live replies before it is published,
      // so the window never shows the bare stored messages in between.
      store_.runQueue().overlayLiveReplies(rebuilt, frame_.editor_.get().chat.id);
      frame_.tree_.set(std::move(rebuilt));
      return;
    }
  }
  const Recipe kept = frame_.draft_.get().recipe.kept();
  std::optional<OpenedChat> fresh =
      ChatOpening(library).refreshedEditor(frame_.editor_.get(), kept);
  if (!fresh) {
    // The replacement is the first chat in list order that is discoverable, not in the Trash and
    // without a session. With A open in another window, B in the Trash and C free, C is taken; if
    // none qualifies, the destination is a blank chat.
    const std::set<std::string> discoverable = TagStore(library).discoverableChats({});
    std::optional<Chat> replacement;
    for (const Chat& chat : ChatStore(library).chatList()) {
      if (discoverable.contains(chat.id) && !frame_.chatInTrash(chat.id) &&
          !store_.session(chat.id)) {
        replacement = chat;
        break;
      }
    }
    // Resolving the destination and preparing its editor share one transaction, so both work from
    // the same state of the library. Presenting waits until the transaction has returned.
    OpenedChat opened = library.transaction([&] {
      const ChatDestination destination =
          replacement ? ChatDestination{ChatDestination::Stored{*replacement}}
                      : ChatDestination{ChatDestination::Blank{}};
      return frame_.opening().prepare(destination.resolve(library).editor, false, std::nullopt);
    });
    frame_.opening().present(std::move(opened), {.keepDrawer = true});
    return;
  }
  frame_.setEditor(fresh->editor);
  store_.setChats(std::move(fresh->chats));
  // The tree is published only when the message count or one of the messages differs, so an
  // unrelated library change does not replace what the window is showing.
  const Tree& current = frame_.tree_.get();
  bool same = current.size() == fresh->messages.size();
  for (std::size_t i = 0; same && i < current.size(); ++i) same = current[i] == fresh->messages[i];
  if (!same) {
    Tree rebuilt(std::move(fresh->messages));
    store_.runQueue().overlayLiveReplies(rebuilt, frame_.editor_.get().chat.id);
    frame_.tree_.set(std::move(rebuilt));
  }
  // The window's draft is copied and given its edit base before the comparison, so an edit in
  // progress does not by itself count as a difference. Only a real difference resets the edit
  // base, the mode and the draft; a stored draft without an edit mode falls back to insert.
  Draft shown = frame_.draft_.get();
  if (frame_.editBase_) shown.recordEdit(*frame_.editBase_);
  if (shown != fresh->draft) {
    frame_.editBase_.reset();
    frame_.mode_.set(fresh->draft.editMode.value_or(Mode::insert));
    frame_.draft_.set(std::move(fresh->draft));
  }
  frame_.loadRecoverableDrafts();
}

void LibraryReload::reloadTags() {
  // The index is refreshed before the search runs, so an open chat list is rebuilt from the new
  // tags.
  store_.refreshTagIndex();
  if (frame_.drawerListsChats()) frame_.search().runSearch({.keepHighlight = true});
}

void LibraryReload::startCloud() {
  WorkspaceStore& store = store_;
  // The hook may return null. The store is still given that null, and no hooks are installed.
  std::shared_ptr<CloudReplica> replica = store.hooks().makeReplica(store);
  store.setCloud(replica);
  if (replica) wireCloud(store, *replica);
  try {
    frame_.loadRecoverableDrafts();
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

// The replica reaches the windows through the store it holds weakly, and starts on a later turn:
// the first window is fully built by then.
void LibraryReload::wireCloud(WorkspaceStore& store, CloudReplica& replica) {
  // The hooks hold the store weakly: the replica never keeps it alive.
  std::weak_ptr<WorkspaceStore> weak = store.weak_from_this();
  // With the store gone the answer is false, the same as while an input method is composing.
  replica.beforeReceive = [weak] {
    const auto live = weak.lock();
    return live && beforeReceive(*live);
  };
  replica.savePendingDrafts = [weak] {
    if (const auto live = weak.lock()) savePendingDrafts(*live);
  };
  replica.afterReceive = [weak] {
    const auto live = weak.lock();
    if (!live) return;
    // A refresh needs some window to run through: the front one, or else the first live session.
    // With no window open, nothing is refreshed.
    std::shared_ptr<Workspace> refreshing = live->front();
    if (!refreshing) {
      const auto sessions = live->liveSessions();
      if (sessions.empty()) return;
      refreshing = sessions.front();
    }
    refreshing->reloading().syncRefresh();
  };
  replica.isChatListVisible = [weak] {
    const auto live = weak.lock();
    return live && isChatListVisible(*live);
  };

  // The posted task holds the replica weakly too, so a replica released before that turn is
  // neither started nor kept alive by it.
  std::weak_ptr<CloudReplica> started = replica.shared_from_this();
  // Starting takes precedence over discovery, so at most one of the two tasks is posted.
  if (replica.shouldStartAtLaunch()) {
    store.scheduler().post([started] {
      if (const auto live = started.lock()) live->start(std::nullopt, false);
    });
  } else if (replica.showsSetup()) {
    store.scheduler().post([started] {
      if (const auto live = started.lock()) live->discover();
    });
  }
}

void LibraryReload::syncRefresh() {
  // Taken before any work, so the recorded time covers the whole pass.
  const std::optional<double> started = PerformanceTrace::shared().start();
  // The pass is recorded also when it ends early.
  struct Recorded {
    Workspace& refreshing;
    std::optional<double> since;
    ~Recorded() {
      PerformanceTrace::shared().event(
          "sync.refresh",
          {.place = [&] { return std::optional<PerformanceTrace::Place>(refreshing.surface()); },
           .since = since});
    }
  } recorded{frame_, started};

  WorkspaceStore& store = store_;
  Library& library = store.library();
  store.advanceAssetRevision();
  store.refreshTagIndex();
  // Has to come before the title check below, which reads the published places; with the old map,
  // a chat trashed on another device could keep its title task.
  store.setPlaces(ChatStore(library).places());
  store.runQueue().stopFiledConversations();
  // A title no longer wanted: its chat was filed in the Trash or deleted on another device.
  store.titleTasks().cancelIf([&](const std::string& chat) {
    // A chat missing from the places is not taken as trashed; the library lookup then decides
    // whether it still exists.
    const auto& places = store.places().get();
    const auto place = places.find(chat);
    const bool trashed = place != places.end() && place->second.status == ChatStatus::trash;
    return trashed || !ChatStore(library).chat(chat);
  });
  store.setFavorites(library.setting<std::vector<std::string>>("favorites", {}));
  store.setSavedInstructions(library.setting<std::vector<Instruction>>("instructions", {}));

  std::vector<ChatConnection> connections = ConnectionSettings(library).modelConnections();
  // The stored catalog is read again only when the connections differ.
  if (connections != store.connections().get()) {
    for (const ChatConnection& old : store.connections().get()) {
      // Connections are compared whole, not by id, so an edited one counts as gone. If the list
      // goes from A, B to A, changed B, discovery for B is cancelled and A's goes on. This must
      // run before setConnections, because it walks the list being replaced.
      if (std::ranges::find(connections, old) == connections.end()) {
        store.discovery().cancel(CatalogSource::connection(old.id));
      }
    }
    StoredCatalog catalog = StoredCatalog::read(library);
    store.setConnections(std::move(catalog.connections));
    store.setCatalog(std::move(catalog.models));
    store.setEndpointDates(std::move(catalog.endpointDates));
  }
  store.mcp().refreshRouteHints();

  // The shared look and sending settings are laid over a copy of the current preferences. If the
  // copy ends up equal, nothing is published, written or posted.
  Preferences next = store.prefs().get();
  next.adoptLook(ThemeStore(library).themeSettings());
  const SharedSettings::SendingPreferences sending =
      SharedSettings(library).sendingPreferences(next.autotitle, next.voiceModel);
  next.autotitle = sending.autoTitle;
  next.voiceModel = sending.voiceModel;
  if (next != store.prefs().get()) {
    store.setPrefs(next);
    next.write(library);
    store.postPreferences(frame_.preferences().zoomedPreferences());
  }

  // The windows reload last, once the shared state above has been published.
  for (const auto& session : store.liveSessions()) session->reloading().reload();
  // An open chat list follows what the other device changed, its highlight kept where it survives.
  for (const auto& session : store.liveSessions()) {
    if (!session->drawerListsChats()) continue;
    // The search runs in the background only for a list with a typed query; an unfiltered list is
    // refreshed directly.
    session->search().runSearch(
        {.inBackground = !session->picker().query().get().empty(), .keepHighlight = true});
  }
}

void LibraryReload::resumeDraft(const DraftRevision& revision) {
  // The list is read afresh and searched by id, so a draft that has since disappeared ends the
  // call before anything is saved or changed.
  frame_.loadRecoverableDrafts();
  const auto& listed = frame_.alternateDrafts_.get();
  const auto found = std::ranges::find_if(
      listed, [&](const DraftRevision& candidate) { return candidate.id == revision.id; });
  if (found == listed.end()) return;
  // Copied out because the iterator points into the window's own list, which the calls below could
  // replace.
  const DraftRevision chosen = *found;
  // The text now in the window is saved before its editor is replaced; otherwise unsaved typing
  // would be lost.
  frame_.draftSaving().saveDraft();
  frame_.setEditor(DraftRecovery(store_.library()).resumeDraft(chosen, frame_.editor_.get()));
  frame_.attachments().cancelPastes(true);
  // Only the editor has been replaced so far; reload reads the draft that belongs to it and puts
  // that and the messages in the window.
  reload();
}

} // namespace quorl
