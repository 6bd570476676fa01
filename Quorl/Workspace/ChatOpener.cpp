// Switching the chat a workspace shows: saving what it leaves, resolving and preparing the chat
// inside one library transaction, installing it, and recording the visit it leaves behind.

#include "Quorl/Workspace/ChatOpener.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/LibraryOpening.hpp"
#include "Quorl/Workspace/Visits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

// Everything read from the window before `present` describes the chat being left, and everything
// after it the chat opened, so the order of these reads matters. A step through history and a
// plain opening share this path; `historyIndex` decides whether the position is saved, where the
// transcript lands and how the visit is recorded.
void ChatOpener::openChat(const Resolver& resolver, OpenChatOptions options) {
  const std::optional<std::size_t> historyIndex = options.historyIndex;
  const std::optional<double> started = PerformanceTrace::shared().start();
  // Held as a copy, because `present` replaces `editor_` and the old value is still needed for the
  // visit and the trace.
  const ChatEditor previous = frame_.editor_.get();
  // Both saves have to run while the window still holds the chat being left.
  frame_.draftSaving().saveDraft();
  frame_.draftSaving().savePlace();
  const bool wasBlank = frame_.isBlankChat();

  Library& library = store_.library();
  std::optional<Place> created;
  OpenedChat opening = library.transaction([&] {
    ChatDestination::Resolved resolved = resolver();
    created = resolved.place;
    std::optional<std::string> discarding;
    // A blank chat is handed over for discarding only when the resolver found a different one.
    // Opening the blank chat itself must not name it as the chat to discard.
    if (wasBlank && previous.chat.id != resolved.editor.chat.id) discarding = previous.chat.id;
    const bool inTrash = frame_.chatInTrash(resolved.editor.chat.id);
    OpenedChat opened = prepare(resolved.editor, inTrash, discarding);
    // Only a step through history stores the opened position here, and never for a chat in the
    // trash.
    if (historyIndex && !inTrash) ChatStore(library).savePosition(opened.editor);
    return opened;
  });

  // The opening has committed, and the chat left may be gone with it: whatever follows, the
  // window shows the chat it opened.
  std::optional<std::string> failure;
  // The place the resolver reported reaches the store only now, after the transaction. If
  // refreshing the tag index fails, its sentence is kept until the end, so the chat is still
  // presented and the visit still recorded.
  if (created) {
    store_.setPlace(opening.editor.chat.id, *created);
    try {
      store_.refreshTagIndex();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }

  // Read before `present`, since afterwards the window answers for the chat opened.
  const bool previousInTrash = frame_.isInTrash();
  std::optional<TranscriptRequest::Destination> destination;
  // The index must lie within the entries. An entry without a visit leaves `destination` unset,
  // and `present` then falls back to the window's return position.
  if (historyIndex && frame_.visits().entries().get()[*historyIndex]) {
    destination = frame_.visits().entries().get()[*historyIndex]->position;
  }
  // The id is copied because the next line moves the opening away.
  const std::string opened = opening.editor.chat.id;
  present(std::move(opening), {.keepDrawer = options.keepDrawer, .destination = destination});

  if (opened != previous.chat.id) {
    // A blank chat yields no visit to return to, but `recordLeaving` is still called and told so
    // through `wasBlank`.
    std::optional<Visit> leaving;
    if (!wasBlank) {
      leaving = Visit{.editor = previous,
                      .position = frame_.returnPosition(previous.chat.id),
                      .inTrash = previousInTrash};
    }
    frame_.visits().recordLeaving(std::move(leaving), historyIndex, wasBlank);
  }

  PerformanceTrace::shared().event(
      "chat.open",
      {.place = [&] { return std::optional<PerformanceTrace::Place>(frame_.surface()); },
       .since = started,
       .related = previous.chat.id});
  if (failure) frame_.showNotice(*failure);
}

ChatOpener::Resolver ChatOpener::resolve(const ChatDestination& destination) {
  // The destination is captured by value, so the caller's may go away before the resolver runs;
  // `this` is a plain pointer, so the opener may not.
  return [this, destination] { return destination.resolve(store_.library()); };
}

std::shared_ptr<Workspace> ChatOpener::showChat(const Chat& chat, ShowChatOptions options) {
  // When another session has the chat, this window keeps its own and the caller gets that other
  // workspace. If its window can no longer be locked, nothing is brought forward but the workspace
  // is still returned.
  if (auto other = store_.session(chat.id); other && other.get() != &frame_) {
    frame_.closeDrawer();
    if (auto host = other->hooks().window.lock()) host->bringToFront();
    return other;
  }
  // Only an editor with a draft scope counts as already open here; without one, the same chat goes
  // through a full opening again.
  if (frame_.editor_.get().draftScope && frame_.editor_.get().chat.id == chat.id) {
    frame_.closeDrawer();
    return frame_.shared_from_this();
  }
  openChat(resolve(ChatDestination{ChatDestination::Stored{chat}}),
           {.keepDrawer = options.keepDrawer});
  return frame_.shared_from_this();
}

void ChatOpener::openCitation(const ChatLink& link) {
  Library& library = store_.library();
  const ChatLink resolved = ChatLinks(library).resolve(link);
  const std::optional<Chat> chat = ChatStore(library).chat(resolved.chat);
  if (!chat) {
    frame_.showNotice("That chat is no longer in the library");
    return;
  }
  // What follows happens in the window that shows the chat now, which may be another one.
  std::shared_ptr<Workspace> shown;
  // A chat already in this window is left as it stands, without the draft scope test that
  // `showChat` makes.
  if (frame_.editor_.get().chat.id == chat->id) {
    frame_.closeDrawer();
    shown = frame_.shared_from_this();
  } else {
    shown = showChat(*chat);
  }
  if (!resolved.message) return;
  const Message* message = shown->tree().get().find(*resolved.message);
  if (!message) {
    shown->showNotice("That message is no longer in this chat");
    return;
  }
  // Stays empty both when the link cites no passage and when the passage can't be located. The
  // turn is revealed either way, and the two cases are told apart at the end for the notice.
  std::optional<RenderedPassage> passage;
  if (resolved.passage)
    passage = RenderedPassage::make(*resolved.passage, transcriptAnswer(*message));
  std::vector<std::string> terms;
  if (passage) terms.push_back(passage->term);
  // A copy: revealing the message may replace the tree the pointer lies in.
  const Message target = *message;
  shown->navigation().reveal(target, terms, passage);
  if (resolved.passage && !passage) {
    shown->showNotice(
        "Opened the turn. The cited text could not be located in its displayed Markdown.");
  }
}

std::shared_ptr<Workspace> ChatOpener::open(const std::string& chat, const std::string& message) {
  frame_.closeDrawer();
  const std::optional<Chat> stored = ChatStore(store_.library()).chat(chat);
  if (!stored) return nullptr;
  const std::shared_ptr<Workspace> shown =
      frame_.editor_.get().chat.id == chat ? frame_.shared_from_this() : showChat(*stored);
  if (const Message* found = shown->tree().get().find(message)) {
    // A copy: showing the branch may replace the tree the pointer lies in.
    const Message reply = *found;
    shown->navigation().showBranch(reply, true);
  }
  return shown;
}

// Moves by `step` through the store's chat order, with filtered chats left out. With five chats
// listed and the third open, -1 gives index 1 and +1 gives index 3; from the first, -1 gives index
// -1 and nothing happens.
void ChatOpener::openRecentChat(int step) {
  // Pending drafts of chats without messages are stored first, because the search for empty
  // scratch chats works on the library and would miss text held only in a window.
  for (const auto& session : store_.liveSessions()) {
    if (session->tree().get().empty() && session->draftSaving().draftSavePending()) {
      session->draftSaving().saveDraft();
    }
  }
  Library& library = store_.library();
  const std::set<std::string> scratch = ChatOpening(library).emptyScratchChats(std::nullopt);
  const std::set<std::string> discoverable = TagStore(library).discoverableChats({});
  std::vector<Chat> list;
  for (const Chat& chat : store_.chats().get()) {
    if (discoverable.contains(chat.id) && !frame_.chatInTrash(chat.id) &&
        !scratch.contains(chat.id)) {
      list.push_back(chat);
    }
  }
  if (list.empty()) return;
  const auto open = std::find_if(list.begin(), list.end(), [&](const Chat& chat) {
    return chat.id == frame_.editor_.get().chat.id;
  });
  const Chat* target = &list.front();
  // When the open chat isn't in the list, the first one is shown whatever `step` is.
  if (open != list.end()) {
    // The sum stays signed so that a step before the start is seen as negative; converted to
    // `std::size_t` first, it would wrap to a huge index.
    const auto index = (open - list.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size())) return;
    target = &list[static_cast<std::size_t>(index)];
  }
  showChat(*target);
}

void ChatOpener::openInNewTab(const std::string& message) {
  // Without the hook the request is dropped silently; a hook that throws is reported in this
  // window.
  if (!frame_.hooks_.openTab) return;
  try {
    frame_.hooks_.openTab(frame_.editor_.get().chat.id, message, {}, true);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

OpenedChat ChatOpener::prepare(const ChatEditor& opening, bool inTrash,
                               const std::optional<std::string>& discarding) {
  // This window is left out because its editor is about to be replaced; the others' editors are
  // copied.
  std::vector<ChatEditor> others;
  for (const auto& session : store_.liveSessions()) {
    if (session.get() != &frame_) others.push_back(session->editor().get());
  }
  return prepareShownChat(store_.library(), opening, inTrash, discarding, others,
                          store_.savedInstructions().get());
}

// Installs an opening in the window: state of the old chat is captured or dropped first, then
// editor, tree and draft are replaced, and the mode and transcript request are worked out from the
// new values.
void ChatOpener::present(OpenedChat opening, PresentOptions options) {
  Workspace& w = frame_;
  const std::string left = w.editor_.get().chat.id;
  const std::string chat = opening.editor.chat.id;
  Tree built(std::move(opening.messages));
  // Replies still running are laid over the tree before it is set, so observers of `tree_` don't
  // first get a version without them.
  store_.runQueue().overlayLiveReplies(built, chat);
  // These are cleared even when the same chat is presented again.
  w.editBase_.reset();
  w.navigation().dropPickedTurn();
  w.sentPrompt_.set(std::nullopt);
  if (chat != left) {
    // The bookmark is captured while the transcript still belongs to the chat being left. If none
    // can be captured, the older one is erased so that it can't be taken for the latest position.
    std::optional<TranscriptBookmark> anchor =
        w.hooks_.captureBookmark ? w.hooks_.captureBookmark() : std::nullopt;
    if (anchor) {
      w.bookmarks_[left] = *anchor;
    } else {
      w.bookmarks_.erase(left);
    }
  }
  w.setEditor(std::move(opening.editor));
  w.tree_.set(std::move(built));
  w.draft_.set(std::move(opening.draft));
  store_.setChats(std::move(opening.chats));

  // The chat left and the chat opened each lost or gained a window's slot.
  store_.changes().draftsChanged.emit(chat);
  if (left != chat) store_.changes().draftsChanged.emit(left);

  const Place place = w.placeOrDefault(chat);
  w.branches_.set(place.branches());
  w.rememberBranch(w.editor_.get().cursor);
  if (!options.keepDrawer) w.closeDrawer();
  // The draft's own edit mode wins, then the mode kept with the place, then insert. `draft_` must
  // therefore be set before this line.
  w.mode_.set(w.draft_.get().editMode.value_or(place.mode.value_or(Mode::insert)));

  w.newTranscriptRequest(options.destination ? *options.destination : w.returnPosition(chat));
  w.bumpFocus();
  w.cautions().showWarnings(false);
  w.cautions().recoverCharges();
}

void ChatOpener::apply(const LibraryOpening& opening) {
  WorkspaceStore& s = store_;
  // Stopped before the catalogue is replaced, so a refresh under way doesn't compete with the
  // values installed below.
  frame_.catalog().cancelCatalogRefresh();
  s.setPlaces(opening.places);
  s.setFavorites(opening.favorites);
  s.setSavedInstructions(opening.instructions);
  s.setConnections(opening.catalog.connections);
  s.setCatalog(opening.catalog.models);
  s.setEndpointDates(opening.catalog.endpointDates);
  s.setCatalogDate(opening.catalogDate);
  s.setTranscribers(opening.transcribers);
  frame_.inspector_.set(opening.inspector);
  s.setPrefs(opening.preferences);
  // Comes last, because presenting asks for the chat's place and so needs the store's places to be
  // installed.
  present(opening.selected, {.keepDrawer = true});
}

// Gives a window its own draft scope on a chat that others may show too. The lowest free number is
// taken: with "m7/1" and "m7/3" in use for cursor "m7", the result is "m7/2"; without a cursor the
// first is "root/1".
ChatEditor ChatOpener::scopedEditor(const ChatEditor& base,
                                    const std::optional<std::string>& cursor) {
  std::set<std::string> taken;
  for (const auto& session : store_.liveSessions()) {
    const ChatEditor& other = session->editor().get();
    // Scopes count only within the same chat, so two chats can both use "root/1".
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
  // A scope number may be reused, so a draft can already be stored under its key. Its aim then
  // replaces the target derived from the cursor, unless the stored aim can't be read back.
  const std::optional<DraftRevision> selected =
      DraftStore(store_.library()).selectedDraftRevision(scoped.chat.id, scoped.draftKey());
  if (selected && selected->content) {
    if (auto aim = DraftTarget::fromStored(selected->content->aim)) scoped.target = *aim;
  }
  return scoped;
}

Recipe ChatOpener::defaultRecipe(const ChatEditor& opening) const {
  std::shared_ptr<Workspace> other = store_.session(opening.chat.id);
  // The store may answer with this very window, which has nothing to lend to itself; the first
  // other window on the chat is used instead.
  if (other.get() == &frame_) {
    const auto others = frame_.othersShowing(opening.chat.id);
    other = others.empty() ? nullptr : others.front();
  }
  if (!other) {
    return SharedSettings(store_.library()).defaultRecipe(store_.savedInstructions().get());
  }
  if (const std::optional<std::string> aimed = opening.target.message()) {
    if (const Message* message = other->tree().get().find(*aimed)) {
      return other->recipeForTarget(*message);
    }
  }
  return other->draft().get().recipe.kept();
}

} // namespace quorl
