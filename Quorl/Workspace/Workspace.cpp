// A workspace's life: building the first window's workspace with the store, the notice line,
// termination, and where the user is for the performance trace.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

Workspace::Workspace(Private, std::shared_ptr<WorkspaceStore> store) : store_(std::move(store)) {
  visits.set({std::nullopt});
  transcriptRequest.set(TranscriptRequest{.id = nextRequest_++});
}

Workspace::~Workspace() {
  // The recovery writes through the store's library, which may not outlive this window.
  if (costTask_) costTask_->cancel();
}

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
  workspace->join();
  workspace->apply(opening);

  if (library.setting<bool>("trashMigrationNotice", false)) {
    workspace->showNotice("Chats already in Trash will be kept for 30 more days. Restore them "
                          "from Recent chats → Trash.");
    library.query("DELETE FROM setting WHERE key='trashMigrationNotice'");
  }
  return workspace;
}

void Workspace::join() {
  store_->addSession(shared_from_this(),
                     {.editor = [this]() -> const ChatEditor& { return editor.get(); },
                      .save =
                          [this] {
                            if (isInTrash()) return;
                            saveDraft();
                            savePlace();
                          }});
  ChangeHub& changes = store_->changes();
  const auto showing = [this](const std::string& chat) { return editor.get().chat.id == chat; };
  watches_.emplace_back(changes.messageChanged.connect(
      [this, showing](const Message& message, const std::string& chat) {
        if (showing(chat)) tree.mutate([&](Tree& shown) { shown.update(message); });
      }));
  watches_.emplace_back(changes.messagesAdded.connect(
      [this, showing](const std::vector<Message>& messages, const std::string& chat) {
        if (showing(chat)) tree.mutate([&](Tree& shown) { shown.append(messages); });
      }));
  // Only the window in front (else the first) tells the user about the runs.
  watches_.emplace_back(changes.runReport.connect([this](const std::string& text) {
    if (store_->frontOrFirst().get() == this) showNotice(text);
  }));
  watches_.emplace_back(
      changes.runsSettled.connect([this, showing](const std::vector<EndedRun>& ended) {
        if (std::ranges::any_of(ended, [&](const EndedRun& run) { return showing(run.chat); })) {
          recoverCharges();
        }
      }));
  // A renamed chat shows its new title.
  watches_.emplace_back(changes.chatsListed.connect([this](const ChatList& chats) {
    const ChatEditor& shown = editor.get();
    const auto found =
        std::ranges::find_if(chats, [&](const Chat& chat) { return chat.id == shown.chat.id; });
    if (found == chats.end() || *found == shown.chat) return;
    ChatEditor renamed = shown;
    renamed.chat = *found;
    setEditor(std::move(renamed));
  }));
  watches_.emplace_back(changes.draftsChanged.connect([this, showing](const std::string& chat) {
    if (!showing(chat)) return;
    try {
      loadRecoverableDrafts();
    } catch (const std::exception& e) {
      showNotice(e.what());
    }
  }));
}

std::shared_ptr<Workspace> Workspace::further(const Workspace& source,
                                              std::optional<std::string> chat,
                                              std::optional<std::string> message,
                                              std::vector<std::string> matches) {
  auto workspace = std::make_shared<Workspace>(Private{}, source.store_);
  WorkspaceStore& store = *source.store_;
  workspace->inspector.set(source.inspector.get());
  Library& library = store.library();
  const std::shared_ptr<Workspace> other = chat ? store.session(*chat) : nullptr;
  OpenedChat opened = library.transaction([&] {
    ChatEditor opening;
    if (chat) {
      opening = LocalDrafts(library).savedEditor(*chat);
    } else {
      opening.chat = Chat{.id = newID()};
      ChatStore(library).save(opening.chat, false, TitleSource::manual);
    }
    if (other) {
      // Two windows on one chat never share a draft slot. A message the chat does not hold is no
      // place for a cursor.
      std::optional<std::string> cursor;
      if (message && other->tree.get().find(*message)) {
        cursor = message;
      } else if (source.editor.get().chat.id == opening.chat.id) {
        cursor = source.editor.get().cursor;
      } else {
        cursor = other->editor.get().cursor;
      }
      opening = workspace->scopedEditor(opening, cursor);
    }
    const auto place = store.places.get().find(opening.chat.id);
    const bool inTrash =
        place != store.places.get().end() && place->second.status == ChatStatus::trash;
    std::vector<ChatEditor> others;
    for (const auto& session : store.liveSessions()) others.push_back(session->editor.get());
    return prepareShownChat(library, opening, inTrash, std::nullopt, others,
                            [&] { return workspace->defaultRecipe(opening); });
  });
  workspace->editor.set(opened.editor);
  workspace->join();
  workspace->present(std::move(opened), false, std::nullopt);

  const Message* shown = message ? workspace->tree.get().find(*message) : nullptr;
  if (!shown) return workspace;
  const Message target = *shown;
  if (!workspace->editor.get().draftScope) {
    workspace->reveal(target, matches, std::nullopt);
    return workspace;
  }
  // The scoped editor already stands at the message.
  workspace->pickedTurn.set(target.id);
  if (target.role == Role::user && !matches.empty()) {
    auto expanded = workspace->expandedPrompts.get();
    expanded.insert(target.id);
    workspace->expandedPrompts.set(std::move(expanded));
  }
  workspace->transcriptRequest.set(TranscriptRequest{.id = workspace->nextRequest_++,
                                                     .destination = TranscriptRequest::Cursor{},
                                                     .matchedText = std::move(matches)});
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
