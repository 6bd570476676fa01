// Switching the chat a workspace shows: saving what it leaves, resolving and preparing the chat
// inside one library transaction, installing it, and recording the visit it leaves behind.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <utility>

namespace quorl {
namespace {

// A chat without a recorded place counts as outside the Trash.
bool trashed(const std::map<std::string, Place>& places, const std::string& chat) {
  const auto place = places.find(chat);
  return place != places.end() && place->second.status == ChatStatus::trash;
}

} // namespace

// ---- Opening

void Workspace::openChat(bool keepDrawer, std::optional<std::size_t> historyIndex,
                         const Resolver& resolver) {
  // Timing starts ahead of the saves, so the traced duration includes what it costs to leave the
  // old chat.
  const std::optional<double> started = PerformanceTrace::shared().start();
  const ChatEditor previous = editor.get();
  saveDraft();
  savePlace();
  // Must be asked before `present` replaces the editor, tree and draft it reads. The answer
  // decides both whether the chat left is discarded and whether it earns a history entry.
  const bool wasBlank = isBlankChat();

  Library& library = store_->library();
  std::optional<Place> created;
  // Resolving, preparing and saving the position form one transaction. If any of it throws, the
  // exception reaches the caller before `present` has run, so the window still shows the previous
  // chat and the history is unchanged.
  OpenedChat opening = library.transaction([&] {
    ChatDestination::Resolved resolved = resolver();
    // Carried out of the transaction because the shared `places` may learn of a new chat only once
    // the chat is committed.
    created = resolved.place;
    std::optional<std::string> discarding;
    // Reopening the same blank chat must not discard it, hence the comparison of ids.
    if (wasBlank && previous.chat.id != resolved.editor.chat.id) discarding = previous.chat.id;
    const bool inTrash = trashed(store_->places.get(), resolved.editor.chat.id);
    OpenedChat opened = prepare(resolved.editor, inTrash, discarding);
    if (historyIndex && !inTrash) ChatStore(library).savePosition(opened.editor);
    return opened;
  });

  // The opening has committed, and the chat left may be gone with it: whatever follows, the
  // window shows the chat it opened.
  std::optional<std::string> failure;
  // The place goes in before `present`, which reads the branches and mode from it. A tag index
  // that can't be read doesn't stop the opening; its message waits until the chat is on screen.
  if (created) {
    store_->places.mutate([&](auto& places) { places[opening.editor.chat.id] = *created; });
    try {
      store_->tagIndex.set(TagStore(library).tagIndex());
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }

  // Read while the old chat is still the one shown; `nextVisit` later uses it to let a visit
  // return to a chat that was already in the Trash when left.
  const bool previousInTrash = isInTrash();
  // A history step returns to the position stored with its visit. An empty entry leaves this
  // unset, and `present` falls back to `returnPosition`.
  std::optional<TranscriptRequest::Destination> destination;
  if (historyIndex && visits.get()[*historyIndex]) {
    destination = visits.get()[*historyIndex]->position;
  }
  // Copied now, since `opening` is moved from on the next line.
  const std::string opened = opening.editor.chat.id;
  present(std::move(opening), keepDrawer, destination);

  if (opened != previous.chat.id) {
    // Built after `present`, which has just refreshed the bookmark that `returnPosition` reads for
    // the chat left. A blank chat leaves an empty entry instead of a visit.
    std::optional<Visit> leaving;
    if (!wasBlank) {
      leaving = Visit{.editor = previous,
                      .position = returnPosition(previous.chat.id),
                      .inTrash = previousInTrash};
    }
    // The entry at `visitIndex` stands for the chat on screen and is filled in only on leaving.
    // With three entries and index 1, opening a new chat fills entry 1, cuts the list to two,
    // appends an empty slot and moves to index 2. Leaving a blank chat adds no slot: the new chat
    // takes over index 1. A history step cuts nothing and only moves the index.
    const std::size_t at = visitIndex.get();
    visits.mutate([&](auto& list) {
      list[at] = leaving;
      if (!historyIndex) {
        list.resize(at + 1);
        if (!wasBlank) list.push_back(std::nullopt);
      }
    });
    if (historyIndex) {
      visitIndex.set(*historyIndex);
    } else if (!wasBlank) {
      visitIndex.set(at + 1);
    }
  }

  PerformanceTrace::shared().event(
      "chat.open", {.place = [&] { return std::optional<PerformanceTrace::Place>(surface()); },
                    .since = started,
                    .related = previous.chat.id});
  if (failure) showNotice(*failure);
}

// The destination is copied into the closure and resolved only when `openChat` calls it, so its
// library work falls inside that transaction. The closure holds a bare `this` and must not outlive
// the workspace.
Workspace::Resolver Workspace::resolve(const ChatDestination& destination) {
  return [this, destination] { return destination.resolve(store_->library()); };
}

// Returns the workspace that ends up showing the chat, which may be another window's. That window
// is returned even if its host is gone and can't be brought forward.
std::shared_ptr<Workspace> Workspace::showChat(const Chat& chat, bool keepDrawer) {
  if (auto other = store_->session(chat.id); other && other.get() != this) {
    closeDrawer();
    if (auto host = other->window.lock()) host->bringToFront();
    return other;
  }
  // A window with a draft scope of its own already shows this chat; opening the stored chat over
  // it would replace its cursor and draft.
  if (editor.get().draftScope && editor.get().chat.id == chat.id) {
    closeDrawer();
    return shared_from_this();
  }
  openChat(keepDrawer, std::nullopt, resolve(ChatDestination{ChatDestination::Stored{chat}}));
  return shared_from_this();
}

// Steps through the store's chat list without wrapping. With A, B, C listed and B open, step 1
// opens C and step -1 opens A; from C, step 1 does nothing. If the open chat isn't listed, the
// first one opens whatever the step.
void Workspace::openRecentChat(int step) {
  // Chats without messages may hold unsaved draft text. It is written first so that the scratch
  // query below, which reads the library, sees it.
  for (const auto& session : store_->liveSessions()) {
    if (session->tree.get().empty() && session->draftSavePending()) session->saveDraft();
  }
  Library& library = store_->library();
  const std::set<std::string> scratch = ChatOpening(library).emptyScratchChats(std::nullopt);
  const std::set<std::string> discoverable = TagStore(library).discoverableChats({});
  std::vector<Chat> list;
  for (const Chat& chat : store_->chats.get()) {
    if (discoverable.contains(chat.id) && !trashed(store_->places.get(), chat.id) &&
        !scratch.contains(chat.id)) {
      list.push_back(chat);
    }
  }
  if (list.empty()) return;
  const auto open = std::find_if(list.begin(), list.end(),
                                 [&](const Chat& chat) { return chat.id == editor.get().chat.id; });
  const Chat* target = &list.front();
  if (open != list.end()) {
    const auto index = (open - list.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size())) return;
    target = &list[static_cast<std::size_t>(index)];
  }
  showChat(*target, false);
}

// Does nothing until the window has installed `openTab`; a failure to open the tab becomes a
// notice in this one.
void Workspace::openInNewTab(const std::string& message) {
  if (!openTab) return;
  try {
    openTab(editor.get().chat.id, message, {}, true);
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

// Passes along the editors of the other live windows, so the chat is prepared with knowledge of
// what they show. Both callers run it inside a library transaction.
OpenedChat Workspace::prepare(const ChatEditor& opening, bool inTrash,
                              const std::optional<std::string>& discarding) {
  std::vector<ChatEditor> others;
  for (const auto& session : store_->liveSessions()) {
    if (session.get() != this) others.push_back(session->editor.get());
  }
  return prepareShownChat(store_->library(), opening, inTrash, discarding, others,
                          store_->savedInstructions.get());
}

// Installs a prepared chat. The order matters: the bookmark is taken while the old transcript is
// still up, the editor is set before the tree and draft, and the branch memory is updated only
// once the new tree is in place.
void Workspace::present(OpenedChat opening, bool keepDrawer,
                        std::optional<TranscriptRequest::Destination> destination) {
  const std::string left = editor.get().chat.id;
  const std::string chat = opening.editor.chat.id;
  Tree built(std::move(opening.messages));
  store_->runQueue().overlayLiveReplies(built, chat);
  editBase.reset();
  pickedTurn.set(std::nullopt);
  sentPrompt.set(std::nullopt);
  if (chat != left) {
    // Without a fresh anchor the old bookmark is dropped, so a later return uses the scroll offset
    // alone and not an outdated anchor.
    std::optional<TranscriptBookmark> anchor = captureBookmark ? captureBookmark() : std::nullopt;
    if (anchor) {
      bookmarks[left] = *anchor;
    } else {
      bookmarks.erase(left);
    }
  }
  setEditor(std::move(opening.editor));
  tree.set(std::move(built));
  draft.set(std::move(opening.draft));
  store_->setChats(std::move(opening.chats));

  // The chat left and the chat opened each lost or gained a window's slot.
  store_->changes().draftsChanged.emit(chat);
  if (left != chat) store_->changes().draftsChanged.emit(left);

  const Place place = placeOrDefault(chat);
  branches.set(place.branches());
  rememberBranch(editor.get().cursor);
  if (!keepDrawer) closeDrawer();
  // The draft's own mode wins, then the one kept with the chat's place, then insert.
  mode.set(draft.get().editMode.value_or(place.mode.value_or(Mode::insert)));

  newTranscriptRequest(destination ? *destination : returnPosition(chat));
  focusTicket.set(focusTicket.get() + 1);
  warningsShown.set(false);
  recoverCharges();
}

// The scroll offset is required: a bookmark without one still yields the end.
TranscriptRequest::Destination Workspace::returnPosition(const std::string& chat) const {
  const auto scroll = scrolls.find(chat);
  if (scroll == scrolls.end()) return TranscriptRequest::End{};
  TranscriptPosition position{.scroll = scroll->second};
  if (const auto mark = bookmarks.find(chat); mark != bookmarks.end()) {
    position.bookmark = mark->second;
  }
  return position;
}

void Workspace::newTranscriptRequest(TranscriptRequest::Destination destination) {
  // The rising id makes two requests for the same destination distinct.
  transcriptRequest.set(TranscriptRequest{.id = nextRequest_++, .destination = destination});
}

void Workspace::setEditor(ChatEditor next) {
  // A copy, because the reference from `get()` would show the new editor after the set.
  const ChatEditor previous = editor.get();
  editor.set(std::move(next));
  editorChanged(previous);
}

void Workspace::editorChanged(const ChatEditor& previous) {
  const ChatEditor& now = editor.get();
  // Moving the cursor within a chat clears the picked turn and the comparison, while expanded
  // prompts survive until the chat itself changes.
  if (now.chat.id != previous.chat.id || now.cursor != previous.cursor) {
    setPickedTurn(std::nullopt);
    if (comparison.get()) comparison.set(std::nullopt);
  }
  if (now.chat.id != previous.chat.id) expandedPrompts.set({});
  // A paste under way belongs to one draft and target, so changing either cancels it even within
  // the same chat.
  if (pasting.get() && (now.chat.id != previous.chat.id || now.draftKey() != previous.draftKey() ||
                        now.target != previous.target)) {
    cancelPastes(true);
  }
}

// `openChat` hands a blank chat over for discarding, so every doubt answers false: a paste still
// running or a draft being edited externally counts as content.
bool Workspace::isBlankChat() const {
  const ChatEditor& shown = editor.get();
  if (isInTrash() || shown.chat.title != Chat::untitled || shown.chat.pin) return false;
  if (!tree.get().empty() || draft.get().hasDraftWork() || pasting.get()) return false;
  if (store_->externalDrafts().isEditing(shown.chat.id)) return false;
  const auto& memberships = store_->tagIndex.get().memberships;
  if (const auto tags = memberships.find(shown.chat.id);
      tags != memberships.end() && !tags->second.empty()) {
    return false;
  }
  for (const auto& session : store_->liveSessions()) {
    if (session.get() != this && session->editor.get().chat.id == shown.chat.id) return false;
  }
  return true;
}

Place Workspace::placeOrDefault(const std::string& chat) const {
  const auto& places = store_->places.get();
  const auto place = places.find(chat);
  return place == places.end() ? Place{} : place->second;
}

// Reads the tree now installed, so call it after the tree has been replaced.
void Workspace::rememberBranch(const std::optional<std::string>& message) {
  branches.mutate([&](BranchMemory& memory) { memory.visit(message, tree.get()); });
}

// Picks the lowest number no live window uses for this chat. At cursor `m7` with `m7/1` taken, the
// scope becomes `m7/2`; without a cursor the first is `root/1`.
ChatEditor Workspace::scopedEditor(const ChatEditor& base,
                                   const std::optional<std::string>& cursor) {
  std::set<std::string> taken;
  for (const auto& session : store_->liveSessions()) {
    const ChatEditor& other = session->editor.get();
    if (other.chat.id == base.chat.id && other.draftScope) taken.insert(*other.draftScope);
  }
  const std::string stem = cursor.value_or("root");
  std::string scope;
  for (int n = 1;; ++n) {
    scope = stem + "/" + std::to_string(n);
    if (!taken.contains(scope)) break;
  }
  ChatEditor scoped{.chat = base.chat,
                    .cursor = cursor,
                    .target = cursor ? DraftTarget::reply(*cursor) : DraftTarget::root(),
                    .draftScope = scope};
  // A number freed by a closed window can be used again, so a draft may already be stored under
  // this key. Its aim then replaces the target derived from the cursor, unless it can't be parsed.
  const std::optional<DraftRevision> selected =
      DraftStore(store_->library()).selectedDraftRevision(scoped.chat.id, scoped.draftKey());
  if (selected && selected->content) {
    if (auto aim = DraftTarget::fromStored(selected->content->aim)) scoped.target = *aim;
  }
  return scoped;
}

Recipe Workspace::recipeForTarget(const Message& message) const {
  if (message.role != Role::user) return tree.get().recipeForReply(message);
  return tree.get().recipeForPrompt(message).value_or(Recipe{});
}

void Workspace::loadRecoverableDrafts() {
  const ChatEditor& shown = editor.get();
  std::vector<ChatEditor> others;
  for (const auto& session : store_->liveSessions()) {
    if (session.get() != this && session->editor.get().chat.id == shown.chat.id) {
      others.push_back(session->editor.get());
    }
  }
  std::vector<DraftRevision> kept =
      DraftRecovery(store_->library()).recoverableDrafts(shown.chat.id, shown.draftKey());
  // A slot owned by another window on this chat is in use there, so it isn't offered for recovery
  // here.
  std::erase_if(kept, [&](const DraftRevision& revision) {
    return std::any_of(others.begin(), others.end(),
                       [&](const ChatEditor& other) { return other.ownsDraftSlot(revision.slot); });
  });
  alternateDrafts.set(std::move(kept));
}

void Workspace::reload() {
  Library& library = store_->library();
  // A scoped window stays on its chat while it lies in the Trash; its draft is left alone.
  if (editor.get().draftScope && isInTrash()) {
    // If the row is gone from the library, control falls through to the ordinary path below.
    if (std::optional<Chat> row = ChatStore(library).chat(editor.get().chat.id)) {
      ChatEditor next = editor.get();
      next.chat = std::move(*row);
      setEditor(std::move(next));
      store_->setChats(ChatStore(library).chatList());
      Tree rebuilt(ChatStore(library).messages(editor.get().chat.id));
      store_->runQueue().overlayLiveReplies(rebuilt, editor.get().chat.id);
      tree.set(std::move(rebuilt));
      return;
    }
  }
  const Recipe kept = draft.get().recipe.kept();
  std::optional<OpenedChat> fresh = ChatOpening(library).refreshedEditor(editor.get(), kept);
  // The chat can't be refreshed, so the window moves to the first listed chat that is
  // discoverable, outside the Trash and shown by no window, or to a new blank one.
  if (!fresh) {
    const std::set<std::string> discoverable = TagStore(library).discoverableChats({});
    std::optional<Chat> replacement;
    for (const Chat& chat : ChatStore(library).chatList()) {
      if (discoverable.contains(chat.id) && !trashed(store_->places.get(), chat.id) &&
          !store_->session(chat.id)) {
        replacement = chat;
        break;
      }
    }
    OpenedChat opened = library.transaction([&] {
      const ChatDestination destination =
          replacement ? ChatDestination{ChatDestination::Stored{*replacement}}
                      : ChatDestination{ChatDestination::Blank{}};
      return prepare(destination.resolve(library).editor, false, std::nullopt);
    });
    // The drawer stays open, since the user didn't ask for this switch.
    present(std::move(opened), true, std::nullopt);
    return;
  }
  setEditor(fresh->editor);
  store_->setChats(std::move(fresh->chats));
  const Tree& current = tree.get();
  // The tree is replaced only when a message differs, and the comparison must precede the move of
  // `fresh->messages`.
  bool same = current.size() == fresh->messages.size();
  for (std::size_t i = 0; same && i < current.size(); ++i) same = current[i] == fresh->messages[i];
  if (!same) {
    Tree rebuilt(std::move(fresh->messages));
    store_->runQueue().overlayLiveReplies(rebuilt, editor.get().chat.id);
    tree.set(std::move(rebuilt));
  }
  // The open typing run is recorded on a copy, just for the comparison. If the result equals the
  // stored draft, the window keeps its draft and the run stays open; otherwise the stored draft
  // replaces both.
  Draft shown = draft.get();
  if (editBase) shown.recordEdit(*editBase);
  if (shown != fresh->draft) {
    editBase.reset();
    mode.set(fresh->draft.editMode.value_or(Mode::insert));
    draft.set(std::move(fresh->draft));
  }
  loadRecoverableDrafts();
}

// ---- Back and forward

std::optional<std::size_t> Workspace::nextVisit(int step) const {
  const auto& list = visits.get();
  const auto& places = store_->places.get();
  const auto& chats = store_->chats.get();
  // Signed arithmetic lets index 0 with step -1 become -1 and end the loop. `step` must not be
  // zero, or a skipped entry would repeat forever. With entries A, B, C at index 2 and B trashed
  // since its visit, step -1 returns 0.
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(visitIndex.get()) + step;
       i >= 0 && i < static_cast<std::ptrdiff_t>(list.size()); i += step) {
    const auto& entry = list[static_cast<std::size_t>(i)];
    // An empty entry is a valid stop: `openingForVisit` turns it into a new blank chat.
    if (!entry) return static_cast<std::size_t>(i);
    const std::string& chat = entry->editor.chat.id;
    if (chat == editor.get().chat.id) continue;
    if (trashed(places, chat) && !entry->inTrash) continue;
    if (store_->tagIndex.get().isHidden(chat)) continue;
    if (std::none_of(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == chat; })) {
      continue;
    }
    return static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

// Combines the visit's cursor with the chat as stored now, so a changed title is picked up. The
// place is left empty because no chat is created, except for an empty entry.
ChatDestination::Resolved Workspace::openingForVisit(std::size_t index) {
  Library& library = store_->library();
  const std::optional<Visit>& entry = visits.get().at(index);
  if (!entry) return ChatDestination{ChatDestination::Blank{}}.resolve(library);
  const ChatEditor saved = LocalDrafts(library).savedEditor(entry->editor.chat.id);
  for (const auto& session : store_->liveSessions()) {
    if (session.get() == this) continue;
    const ChatEditor& other = session->editor.get();
    // Two windows without a scope also match here. The revisit then gets a fresh scope, so both
    // don't edit one draft.
    if (other.chat.id == saved.chat.id && other.draftScope == entry->editor.draftScope) {
      return {scopedEditor(saved, entry->editor.cursor), std::nullopt};
    }
  }
  ChatEditor revisited = entry->editor;
  revisited.chat = saved.chat;
  // The unscoped draft may have been retargeted since the visit, so its saved target wins; a
  // scoped one keeps the visit's.
  if (!revisited.draftScope) revisited.target = saved.target;
  return {std::move(revisited), std::nullopt};
}

// The index is copied into the resolver, which `openChat` runs before it touches the history. If
// the opening fails, the index stays put and the error becomes a notice.
void Workspace::stepVisit(int step) {
  const std::optional<std::size_t> index = nextVisit(step);
  if (!index) return;
  try {
    openChat(false, index, [this, at = *index] { return openingForVisit(at); });
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

} // namespace quorl
