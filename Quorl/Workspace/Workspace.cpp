// A workspace's life: building the first window's workspace with the store, the notice line,
// termination, and where the user is for the performance trace.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <utility>

namespace quorl {

Workspace::Workspace(Private, std::shared_ptr<WorkspaceStore> store) : store_(std::move(store)) {
  visits.set({std::nullopt});
  transcriptRequest.set(TranscriptRequest{.id = nextRequest_++});
}

Workspace::~Workspace() = default;

std::shared_ptr<Workspace> Workspace::first(WorkspaceStore::Services services) {
  auto store = WorkspaceStore::create(std::move(services));
  auto workspace = std::make_shared<Workspace>(Private{}, store);
  Library& library = store->library();

  const Date start = Date::now();
  std::map<std::string, Place> places = ChatStore(library).places();
  std::set<std::string> expired;
  for (const auto& [id, place] : places) {
    if (place.expired(start)) expired.insert(id);
  }
  if (!expired.empty()) {
    library.transaction([&] { ChatStore(library).purgeTrash(expired); });
    for (const std::string& id : expired) places.erase(id);
  }

  LibraryOpening opening =
      library.transaction([&] { return LibraryOpening::read(library, std::move(places)); });
  workspace->editor.set(opening.selected.editor);
  store->addSession(workspace);
  workspace->apply(opening);

  if (library.setting<bool>("trashMigrationNotice", false)) {
    workspace->showNotice("Chats already in Trash will be kept for 30 more days. Restore them "
                          "from Recent chats → Trash.");
    library.query("DELETE FROM setting WHERE key='trashMigrationNotice'");
  }
  return workspace;
}

std::shared_ptr<Workspace> Workspace::further(const Workspace& source, const std::string& chat) {
  auto workspace = std::make_shared<Workspace>(Private{}, source.store_);
  WorkspaceStore& store = *source.store_;
  Library& library = store.library();
  OpenedChat opened = library.transaction([&] {
    ChatEditor saved = LocalDrafts(library).savedEditor(chat);
    // Two windows on one chat never share a draft slot.
    if (store.session(chat)) saved = workspace->scopedEditor(saved, saved.cursor);
    const auto place = store.places.get().find(chat);
    const bool inTrash =
        place != store.places.get().end() && place->second.status == ChatStatus::trash;
    return workspace->prepare(saved, inTrash, std::nullopt);
  });
  workspace->editor.set(opened.editor);
  store.addSession(workspace);
  workspace->present(std::move(opened), false, std::nullopt);
  return workspace;
}

void Workspace::apply(const LibraryOpening& opening) {
  WorkspaceStore& s = *store_;
  cancelCatalogRefresh();
  s.places.set(opening.places);
  s.favorites.set(opening.favorites);
  s.savedInstructions.set(opening.instructions);
  s.connections.set(opening.catalog.connections);
  s.setCatalog(opening.catalog.models);
  s.endpointDates.set(opening.catalog.endpointDates);
  s.catalogDate.set(opening.catalogDate);
  s.transcribers.set(opening.transcribers);
  inspector.set(opening.inspector);
  s.prefs.set(opening.preferences);
  present(opening.selected, true, std::nullopt);
}

void Workspace::showNotice(const std::string& text) {
  trashUndo.set(std::nullopt);
  pruneUndo.set(std::nullopt);
  notice.set(text);
  std::weak_ptr<Workspace> weak = weak_from_this();
  noticeTask_ = store_->scheduler().after(noticeLife, [weak] {
    auto workspace = weak.lock();
    if (!workspace) return;
    workspace->notice.set("");
    workspace->trashUndo.set(std::nullopt);
    workspace->pruneUndo.set(std::nullopt);
  });
}

void Workspace::prepareForTermination() {
  store_->agentSendGrant.set(std::nullopt);
  cancelCatalogRefresh();
  try {
    saveDraft();
    store_->runQueue().retryWrites();
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
  try {
    savePlace();
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
  store_->runQueue().interrupt();
  store_->mcp().close();
}

bool Workspace::isInTrash() const {
  const auto& places = store_->places.get();
  const auto place = places.find(editor.get().chat.id);
  return place != places.end() && place->second.status == ChatStatus::trash;
}

std::set<std::string> Workspace::trashedChatIDs() const {
  std::set<std::string> ids;
  for (const auto& [id, place] : store_->places.get()) {
    if (place.status == ChatStatus::trash) ids.insert(id);
  }
  return ids;
}

PerformanceTrace::Place Workspace::surface(const std::optional<std::string>& message) const {
  std::string name = "transcript";
  const auto host = window.lock();
  if (lightbox.get()) {
    name = "image";
  } else if (!host || !host->isKeyWindow()) {
    name = "otherWindow";
  } else if (drawer.get() && drawer.get()->isChatList()) {
    name = "library";
  } else if (drawer.get() && drawer.get()->kind == Drawer::Kind::find) {
    name = "find";
  } else if (panel.get() || drawer.get()) {
    name = "panel";
  }
  const std::string& chat = editor.get().chat.id;
  return PerformanceTrace::Place{
      .chat = chat,
      .message = message ? message : editor.get().cursor,
      .surface = std::move(name),
      .rows = static_cast<std::int64_t>(tree.get().size()),
      .activeReplies = static_cast<std::int64_t>(store_->runQueue().replyCount(chat))};
}

void Workspace::closeDrawer() {
  drawer.set(std::nullopt);
}

void Workspace::cancelPastes(bool notify) {
  pasting.set(false);
  if (notify) {
    showNotice("Draft changed while loading attachments. Paste again in the intended draft.");
  }
}

} // namespace quorl
