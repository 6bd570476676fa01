// A workspace's life: building the first window's workspace with the store, the notice line,
// termination, where the user is for the performance trace, and what the open chat is.

#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/AgentSending.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/EditorDocuments.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/FilePreviews.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/LibraryOpening.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/LibraryTransfer.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Pruning.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/TitleTasks.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Visits.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

// Builds a window's state with its helper objects and ties it to the store its windows share.
// `first` creates the store and reads the library, while `further` takes the store of an existing
// window; both set the editor, then join, then apply or present what was opened. From then on the
// signals connected in `join` keep the tree, the title and the notices current, each handler
// checking that the change concerns the chat shown or the window in front. setEditor and
// showNotice also clear the state that depends on what they replace.
Workspace::Workspace(Private, std::shared_ptr<WorkspaceStore> store)
    : store_(std::move(store)), opening_(std::make_unique<ChatOpener>(*this, *store_)),
      visits_(std::make_unique<Visits>(*this, *store_)),
      draftSaving_(std::make_unique<DraftSaving>(*this, *store_)),
      navigation_(std::make_unique<BranchNavigation>(*this, *store_)),
      draftTargets_(std::make_unique<DraftTargets>(*this, *store_)),
      draftText_(std::make_unique<DraftTextEdits>(*this)),
      attachments_(std::make_unique<DraftAttachments>(*this, *store_)),
      sending_(std::make_unique<Sending>(*this, *store_)),
      cautions_(std::make_unique<Cautions>(*this, *store_)),
      transfer_(std::make_unique<LibraryTransfer>(*this, *store_)),
      titles_(std::make_unique<TitleTasks>(*this, *store_)),
      catalog_(std::make_unique<CatalogLookup>(*this, *store_)),
      reloading_(std::make_unique<LibraryReload>(*this, *store_)),
      preferences_(std::make_unique<WindowPreferences>(*this, *store_)),
      picker_(std::make_unique<PickerState>()), drawers_(std::make_unique<Drawers>(*this, *store_)),
      search_(std::make_unique<DrawerSearch>(*this, *store_)),
      trash_(std::make_unique<Trash>(*this, *store_)),
      forks_(std::make_unique<Forks>(*this, *store_)),
      pruning_(std::make_unique<Pruning>(*this, *store_)),
      instructions_(std::make_unique<SavedInstructions>(*this, *store_)),
      dictation_(std::make_unique<Dictation>(*this, *store_)),
      filePreviews_(std::make_unique<FilePreviews>(*this, *store_)),
      agentSending_(std::make_unique<AgentSending>(*this, *store_)),
      exports_(std::make_unique<ChatExports>(*this, *store_)) {
  transcriptRequest_.set(TranscriptRequest{.id = nextRequest_++});
}

Workspace::~Workspace() = default;

WorkspaceStore& Workspace::store() const {
  return *store_;
}

// Chats whose time in the Trash ran out are purged before the opening is read, so the window
// cannot start on one of them.
std::shared_ptr<Workspace> Workspace::first(WorkspaceServices services) {
  auto store = WorkspaceStore::create(std::move(services));
  auto workspace = std::make_shared<Workspace>(Private{}, store);
  Library& library = store->library();

  // One moment serves for every chat, so all are judged against the same time.
  const Date start = Date::now();
  std::map<std::string, Place> places = ChatStore(library).places();
  std::set<std::string> expired;
  for (const auto& [id, place] : places) {
    // The ids are collected first, since erasing from the map inside this loop would invalidate
    // its iterator.
    if (place.expired(start)) expired.insert(id);
  }
  if (!expired.empty()) {
    library.transaction([&] { ChatStore(library).purgeTrash(expired); });
    // The map was read before the purge and goes on to the opening, so the purged chats are taken
    // out of it by hand.
    for (const std::string& id : expired) places.erase(id);
  }

  LibraryOpening opening =
      library.transaction([&] { return LibraryOpening::read(library, std::move(places)); });
  // The editor is set before joining, because the session registered there hands out this editor
  // and the change handlers compare its chat with theirs.
  workspace->editor_.set(opening.selected.editor);
  workspace->join();
  workspace->opening().apply(opening);

  // The setting is deleted right after its notice, so the text is shown for one start only.
  if (library.setting<bool>("trashMigrationNotice", false)) {
    workspace->showNotice("Chats already in Trash will be kept for 30 more days. Restore them "
                          "from Recent chats → Trash.");
    library.query("DELETE FROM setting WHERE key='trashMigrationNotice'");
  }
  return workspace;
}

// With no `chat` it opens a new blank one. With a chat that another window already shows, the new
// window gets an editor with its own draft scope.
std::shared_ptr<Workspace> Workspace::further(const Workspace& source,
                                              std::optional<std::string> chat,
                                              FurtherOptions options) {
  auto workspace = std::make_shared<Workspace>(Private{}, source.store_);
  WorkspaceStore& store = *source.store_;
  const std::optional<std::string>& message = options.message;
  workspace->inspector_.set(source.inspector_.get());
  Library& library = store.library();
  // Looked up before the new window joins, so it can only find another window, never this one.
  const std::shared_ptr<Workspace> other = chat ? store.session(*chat) : nullptr;
  OpenedChat opened = library.transaction([&] {
    ChatEditor opening;
    if (chat) {
      opening = LocalDrafts(library).savedEditor(*chat);
    } else {
      opening.chat = Chat{.id = newID()};
      // A new chat is stored in the same transaction that prepares it, so a failed opening leaves
      // none behind.
      ChatStore(library).save(opening.chat, false, TitleSource::manual);
    }
    if (other) {
      // Two windows on one chat never share a draft slot. A message the chat does not hold is no
      // place for a cursor.
      std::optional<std::string> cursor;
      // The cursor is the message asked for if the other window's tree holds it, else the source's
      // cursor if the source shows this chat, else the other window's cursor.
      if (message && other->tree_.get().find(*message)) {
        cursor = message;
      } else if (source.editor_.get().chat.id == opening.chat.id) {
        cursor = source.editor_.get().cursor;
      } else {
        cursor = other->editor_.get().cursor;
      }
      opening = workspace->opening().scopedEditor(opening, cursor);
    }
    const auto place = store.places().get().find(opening.chat.id);
    const bool inTrash =
        place != store.places().get().end() && place->second.status == ChatStatus::trash;
    std::vector<ChatEditor> others;
    // The new window has not joined yet, so these are the editors of the other windows only.
    for (const auto& session : store.liveSessions()) others.push_back(session->editor_.get());
    return prepareShownChat(library, opening, inTrash, std::nullopt, others,
                            [&] { return workspace->opening().defaultRecipe(opening); });
  });
  // The same order as in `first`: editor, then join, then present.
  workspace->editor_.set(opened.editor);
  workspace->join();
  workspace->opening().present(std::move(opened));

  // Searched in the tree the new window now shows; a message it does not hold leaves the window at
  // its usual opening.
  const Message* shown = message ? workspace->tree_.get().find(*message) : nullptr;
  if (!shown) return workspace;
  // A copy, because `shown` points into the tree, which could change while the window navigates.
  const Message target = *shown;
  if (!workspace->editor_.get().draftScope) {
    workspace->navigation().reveal(target, options.matches, std::nullopt);
    return workspace;
  }
  // The scoped editor already stands at the message.
  workspace->navigation().pickRevealed(target, std::move(options.matches), std::nullopt);
  return workspace;
}

// Clears both undo records before showing the text, so code that offers an undo must set its
// record after calling this. moveChats in the Trash does so.
void Workspace::showNotice(const std::string& text) {
  trashUndo_.set(std::nullopt);
  pruneUndo_.set(std::nullopt);
  notice_.set(text);
  // A weak pointer, so a waiting notice does not keep a closed window alive; the task does nothing
  // once the window is gone.
  std::weak_ptr<Workspace> weak = weak_from_this();
  noticeTask_ = store_->scheduler().after(noticeLife, [weak] {
    auto workspace = weak.lock();
    if (!workspace) return;
    workspace->notice_.set("");
    // The undo offers end together with the notice they came with.
    workspace->trashUndo_.set(std::nullopt);
    workspace->pruneUndo_.set(std::nullopt);
  });
}

void Workspace::prepareForTermination() {
  store_->setAgentSendGrant(std::nullopt);
  catalog().cancelCatalogRefresh();
  // Drafts and the reading place are saved in separate attempts, so a failure in the first does
  // not cost the second. Neither failure stops the termination; its text becomes the notice.
  try {
    draftSaving().saveDraft();
    store_->runQueue().retryWrites();
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
  try {
    draftSaving().savePlace();
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
  // The runs are interrupted only after held writes had their retry and both saves were tried.
  store_->runQueue().interrupt();
  store_->mcp().close();
}

bool Workspace::isInTrash() const {
  return chatInTrash(editor_.get().chat.id);
}

bool Workspace::chatInTrash(const std::string& chat) const {
  const auto& places = store_->places().get();
  const auto place = places.find(chat);
  // A chat with no place counts as not in the Trash.
  return place != places.end() && place->second.status == ChatStatus::trash;
}

std::set<std::string> Workspace::trashedChatIDs() const {
  std::set<std::string> ids;
  for (const auto& [id, place] : store_->places().get()) {
    if (place.status == ChatStatus::trash) ids.insert(id);
  }
  return ids;
}

PerformanceTrace::Place Workspace::surface(const std::optional<std::string>& message) const {
  std::string name = "transcript";
  const auto host = hooks_.window.lock();
  // The first match wins: a lightbox in a window behind reports "image", and a find drawer beside
  // an open panel reports "find".
  if (lightbox_.get()) {
    name = "image";
  } else if (!host || !host->isKeyWindow()) {
    // A host window that is gone counts as another window, like one that is not key.
    name = "otherWindow";
  } else if (drawer_.get() && drawer_.get()->isChatList()) {
    name = "library";
  } else if (drawer_.get() && drawer_.get()->kind == Drawer::Kind::find) {
    name = "find";
  } else if (panel_.get() || drawer_.get()) {
    name = "panel";
  }
  const std::string& chat = editor_.get().chat.id;
  return PerformanceTrace::Place{
      .chat = chat,
      .message = message ? message : editor_.get().cursor,
      .surface = std::move(name),
      .rows = static_cast<std::int64_t>(tree_.get().size()),
      .activeReplies = static_cast<std::int64_t>(store_->runQueue().replyCount(chat))};
}

void Workspace::closeDrawer() {
  drawers().closeDrawer();
}

void Workspace::setDrawer(std::optional<Drawer> next) {
  // The three chat lists are one drawer to the picker: moving among them keeps its field.
  const auto kindOf = [](std::optional<Drawer> drawer) {
    // The parameter is a copy, so the kind is changed for the comparison only and the drawer
    // stored below keeps its own.
    if (drawer && drawer->isChatList()) drawer->kind = Drawer::Kind::chats;
    return drawer;
  };
  const bool sameKind = kindOf(drawer_.get()) == kindOf(next);
  // The opening moves on before the drawer is announced, so the views built for the new drawer
  // belong to the new opening.
  if (!sameKind) {
    picker_->setOpening(picker_->opening().get() + 1);
    // A drawer other than the commands starts with an empty list of held keys, ready to collect
    // them. Commands, or closing the drawer, set no list at all.
    if (next && next->kind != Drawer::Kind::commands) {
      picker_->setKeysAwaitingField(std::vector<HeldKey>{});
    } else {
      picker_->setKeysAwaitingField(std::nullopt);
    }
  }
  // Set even when the kind is the same, so going from one chat list to another still changes the
  // drawer.
  drawer_.set(std::move(next));
}

// True for the chat lists and for find. Trash moves and deletions use it to decide whether a
// drawer stays open when the chat changes and whether its search runs again.
bool Workspace::drawerListsChats() const {
  const std::optional<Drawer>& open = drawer_.get();
  return open && (open->isChatList() || open->kind == Drawer::Kind::find);
}

void Workspace::typeDraft(Draft next) {
  // Keeps the text from before the first edit; later typing leaves it alone. Going from "a" to
  // "ab" to "abc" leaves the base at "a" until it is cleared.
  if (!editBase_) editBase_ = draft_.get().text;
  draft_.set(std::move(next));
}

void Workspace::setEditor(ChatEditor next) {
  // Copied before the set, because editorChanged has to compare the old editor with the new one.
  const ChatEditor previous = editor_.get();
  editor_.set(std::move(next));
  editorChanged(previous);
}

void Workspace::editorChanged(const ChatEditor& previous) {
  const ChatEditor& now = editor_.get();
  // A moved cursor is enough to drop the picked turn and the comparison; the expanded prompts
  // below go only when the chat changes.
  if (now.chat.id != previous.chat.id || now.cursor != previous.cursor) {
    navigation().setPickedTurn(std::nullopt);
    if (comparison_.get()) comparison_.set(std::nullopt);
  }
  if (now.chat.id != previous.chat.id) expandedPrompts_.set({});
  // A paste still loading belongs to the draft it started in.
  if (now.chat.id != previous.chat.id || now.draftKey() != previous.draftKey() ||
      now.target != previous.target) {
    attachments().cancelPastes(true);
  }
}

// Without a remembered scroll the answer is the end of the transcript, even if a bookmark exists;
// a bookmark only refines a known offset.
TranscriptRequest::Destination Workspace::returnPosition(const std::string& chat) const {
  const auto scroll = scrolls_.find(chat);
  if (scroll == scrolls_.end()) return TranscriptRequest::End{};
  TranscriptPosition position{.offset = scroll->second};
  if (const auto mark = bookmarks_.find(chat); mark != bookmarks_.end()) {
    position.bookmark = mark->second;
  }
  return position;
}

void Workspace::newTranscriptRequest(TranscriptRequest::Destination destination) {
  // Each request takes a fresh id, so asking twice for the same destination still gives two
  // different requests.
  transcriptRequest_.set(TranscriptRequest{.id = nextRequest_++, .destination = destination});
}

// A chat is blank only if nothing marks it as used: it has the default title, no pin, messages,
// draft work or tags, is not in the Trash, and is open in no other window.
bool Workspace::isBlankChat() const {
  const ChatEditor& shown = editor_.get();
  if (isInTrash() || shown.chat.title != Chat::untitled || shown.chat.pin) return false;
  // A paste still loading counts as work, although its content is not in the draft yet.
  if (!tree_.get().empty() || draft_.get().hasDraftWork() || attachments().pasteTask().get()) {
    return false;
  }
  // A draft being edited in an external program is in use, even while the one here is empty.
  if (store_->externalDrafts().isEditing(shown.chat.id)) return false;
  const auto& memberships = store_->tagIndex().get().memberships;
  // An entry with an empty set of tags counts the same as no entry.
  if (const auto tags = memberships.find(shown.chat.id);
      tags != memberships.end() && !tags->second.empty()) {
    return false;
  }
  return othersShowing(shown.chat.id).empty();
}

std::vector<std::shared_ptr<Workspace>> Workspace::othersShowing(const std::string& chat) const {
  std::vector<std::shared_ptr<Workspace>> others = store_->liveSessions();
  std::erase_if(others, [&](const std::shared_ptr<Workspace>& session) {
    // Windows are told apart by address, so this one is left out even though it shows the same
    // chat.
    return session.get() == this || session->editor_.get().chat.id != chat;
  });
  return others;
}

Place Workspace::placeOrDefault(const std::string& chat) const {
  const auto& places = store_->places().get();
  const auto place = places.find(chat);
  // A chat never filed gets a default Place, so callers need not handle a missing one.
  return place == places.end() ? Place{} : place->second;
}

void Workspace::rememberBranch(const std::optional<std::string>& message) {
  branches_.mutate([&](BranchMemory& memory) { memory.visit(message, tree_.get()); });
}

// A reply's recipe comes from the tree; for a prompt the tree may have none, and then a default
// Recipe is returned.
Recipe Workspace::recipeForTarget(const Message& message) const {
  if (message.role != Role::user) return tree_.get().recipeForReply(message);
  return tree_.get().recipeForPrompt(message).value_or(Recipe{});
}

// Offers the kept revisions of this chat's drafts, less those in a slot that another window on the
// chat owns: such a draft is in use there, not left behind.
void Workspace::loadRecoverableDrafts() {
  const ChatEditor& shown = editor_.get();
  std::vector<ChatEditor> others;
  for (const auto& session : othersShowing(shown.chat.id)) others.push_back(session->editor_.get());
  std::vector<DraftRevision> kept =
      DraftRecovery(store_->library()).recoverableDrafts(shown.chat.id, shown.draftKey());
  std::erase_if(kept, [&](const DraftRevision& revision) {
    return std::any_of(others.begin(), others.end(),
                       [&](const ChatEditor& other) { return other.ownsDraftSlot(revision.slot); });
  });
  alternateDrafts_.set(std::move(kept));
}

// Needs the workspace to be owned by a shared pointer already, since shared_from_this throws
// otherwise; that is why the constructor leaves joining to `first` and `further`.
void Workspace::join() {
  store_->addSession(
      shared_from_this(),
      {.editor = [this]() -> const ChatEditor& { return editor_.get(); },
       .save =
           [this] {
             // A window on a trashed chat writes neither draft nor place here; moveChats saved
             // both before it filed the chat.
             if (isInTrash()) return;
             draftSaving().saveDraft();
             draftSaving().savePlace();
           },
       .deleteForever =
           [this](const std::set<std::string>& chats) { trash().deleteForever(chats); },
       .showNotice = [this](const std::string& text) { showNotice(text); }});
  ChangeHub& changes = store_->changes();
  const auto showing = [this](const std::string& chat) { return editor_.get().chat.id == chat; };
  watches_.emplace_back(changes.messageChanged.connect(
      [this, showing](const Message& message, const std::string& chat) {
        if (showing(chat)) tree_.mutate([&](Tree& shown) { shown.update(message); });
      }));
  watches_.emplace_back(changes.messagesAdded.connect(
      [this, showing](const std::vector<Message>& messages, const std::string& chat) {
        if (showing(chat)) tree_.mutate([&](Tree& shown) { shown.append(messages); });
      }));
  // Only the window in front (else the first) tells the user about the runs.
  watches_.emplace_back(changes.runReport.connect([this](const std::string& text) {
    if (store_->frontOrFirst().get() == this) showNotice(text);
  }));
  watches_.emplace_back(
      changes.runsSettled.connect([this, showing](const std::vector<EndedRun>& ended) {
        // Recovers the charges once per report, however many of the ended runs belong to this
        // chat.
        if (std::ranges::any_of(ended, [&](const EndedRun& run) { return showing(run.chat); })) {
          cautions().recoverCharges();
        }
      }));
  // A renamed chat shows its new title.
  watches_.emplace_back(changes.chatsListed.connect([this](const ChatList& chats) {
    const ChatEditor& shown = editor_.get();
    const Chat* found = chats.find(shown.chat.id);
    // A chat missing from the list, or listed unchanged, leaves the editor alone, so a new list
    // does not set off needless editor changes.
    if (!found || *found == shown.chat) return;
    ChatEditor renamed = shown;
    renamed.chat = *found;
    // The chat id and cursor stay as they were, so editorChanged keeps the picked turn, the
    // comparison and the expanded prompts through a rename.
    setEditor(std::move(renamed));
  }));
  watches_.emplace_back(changes.draftsChanged.connect([this, showing](const std::string& chat) {
    if (!showing(chat)) return;
    // Caught here, so a failed read becomes this window's notice instead of passing out through
    // the signal to whoever sent it.
    try {
      loadRecoverableDrafts();
    } catch (const std::exception& e) {
      showNotice(e.what());
    }
  }));
}

} // namespace quorl
