// When the library changes underneath the windows: the replica's hooks, the sync refresh that
// re-publishes what another device may have changed and reloads every window, and resuming a
// recoverable draft.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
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
  for (const auto& session : store.liveSessions()) {
    const auto host = session->window.lock();
    const auto view = session->composer.lock();
    if (host && host->isKeyWindow() && view && view->hasMarkedText()) return true;
  }
  return false;
}

void savePendingDrafts(const WorkspaceStore& store) {
  for (const auto& session : store.liveSessions()) {
    if (!session->isInTrash() && session->draftSavePending()) session->saveDraft();
  }
}

// Flushes every window's pending saves before received records change what they were based on.
bool beforeReceive(const WorkspaceStore& store) {
  if (composing(store)) return false;
  for (const auto& session : store.liveSessions()) {
    if (session->isInTrash()) continue;
    if (session->draftSavePending()) session->saveDraft();
    if (session->placeSavePending()) session->savePlace();
  }
  return true;
}

bool isChatListVisible(const WorkspaceStore& store) {
  return std::ranges::any_of(store.liveSessions(), [](const std::shared_ptr<Workspace>& session) {
    const auto host = session->window.lock();
    const auto& drawer = session->drawer.get();
    return host && drawer && drawer->isChatList() && host->showsOnScreen();
  });
}

} // namespace

void Workspace::startCloud() {
  WorkspaceStore& store = *store_;
  std::shared_ptr<CloudReplica> replica = store.makeReplica(store.library());
  store.cloud.set(replica);
  // The hooks hold the store weakly: the replica never keeps it alive.
  std::weak_ptr<WorkspaceStore> weak = store.weak_from_this();
  replica->beforeReceive = [weak] {
    const auto live = weak.lock();
    return live && beforeReceive(*live);
  };
  replica->savePendingDrafts = [weak] {
    if (const auto live = weak.lock()) savePendingDrafts(*live);
  };
  replica->afterReceive = [weak] {
    const auto live = weak.lock();
    if (!live) return;
    std::shared_ptr<Workspace> refreshing = live->front.lock();
    if (!refreshing) {
      const auto sessions = live->liveSessions();
      if (sessions.empty()) return;
      refreshing = sessions.front();
    }
    refreshing->syncRefresh();
  };
  replica->isChatListVisible = [weak] {
    const auto live = weak.lock();
    return live && isChatListVisible(*live);
  };

  std::weak_ptr<CloudReplica> started = replica;
  if (replica->shouldStartAtLaunch()) {
    store.scheduler().post([started] {
      if (const auto live = started.lock()) live->start(false);
    });
  } else if (replica->showsSetup()) {
    store.scheduler().post([started] {
      if (const auto live = started.lock()) live->discover();
    });
  }
  try {
    loadRecoverableDrafts();
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

void Workspace::syncRefresh() {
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
  } recorded{*this, started};

  WorkspaceStore& store = *store_;
  Library& library = store.library();
  store.assetRevision.set(store.assetRevision.get() + 1);
  store.tagIndex.set(TagStore(library).tagIndex());
  store.places.set(ChatStore(library).places());
  store.runQueue().stopFiledConversations();
  // A title no longer wanted: its chat was filed in the Trash or deleted on another device.
  for (auto task = store.titleTasks.begin(); task != store.titleTasks.end();) {
    const auto place = store.places.get().find(task->first);
    const bool trashed =
        place != store.places.get().end() && place->second.status == ChatStatus::trash;
    if (trashed || !ChatStore(library).chat(task->first)) {
      task->second->cancel.cancel();
      task = store.titleTasks.erase(task);
    } else {
      ++task;
    }
  }
  store.favorites.set(library.setting<std::vector<std::string>>("favorites", {}));
  store.savedInstructions.set(library.setting<std::vector<Instruction>>("instructions", {}));

  std::vector<ChatConnection> connections = ConnectionSettings(library).modelConnections();
  if (connections != store.connections.get()) {
    for (const ChatConnection& old : store.connections.get()) {
      if (std::ranges::find(connections, old) == connections.end()) {
        store.discovery().cancel(CatalogSource::connection(old.id));
      }
    }
    StoredCatalog catalog = StoredCatalog::read(library);
    store.connections.set(std::move(catalog.connections));
    store.setCatalog(std::move(catalog.models));
    store.endpointDates.set(std::move(catalog.endpointDates));
  }
  store.mcp().refreshRouteHints();

  Preferences next = store.prefs.get();
  next.adoptLook(ThemeStore(library).themeSettings());
  const SharedSettings::SendingPreferences sending =
      SharedSettings(library).sendingPreferences(next.autotitle, next.voiceModel);
  next.autotitle = sending.autoTitle;
  next.voiceModel = sending.voiceModel;
  if (next != store.prefs.get()) {
    store.prefs.set(next);
    next.write(library);
    store.applyLook(zoomedPreferences());
    store.preferencesPosted.emit();
  }

  for (const auto& session : store.liveSessions()) session->reload();
}

void Workspace::resumeDraft(const DraftRevision& revision) {
  loadRecoverableDrafts();
  const auto& listed = alternateDrafts.get();
  const auto found = std::ranges::find_if(
      listed, [&](const DraftRevision& candidate) { return candidate.id == revision.id; });
  if (found == listed.end()) return;
  const DraftRevision chosen = *found;
  saveDraft();
  setEditor(DraftRecovery(store_->library()).resumeDraft(chosen, editor.get()));
  // Only a paste still loading has anything to be told.
  if (pasting.get()) cancelPastes(true);
  reload();
}

} // namespace quorl
