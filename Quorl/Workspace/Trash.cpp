// Moving chats into and out of the Trash, undoing the last move, and deleting trashed chats for
// good, with what each does to the other windows.

#include "Quorl/Workspace/Trash.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quorl {

namespace trash_detail {

// Refiles chats between the list and the Trash in one library transaction, purges trashed chats,
// and brings the other live windows into line. Both moveChats and deleteForever pick their working
// sets from the store's in-memory places and update those places only after their own transaction
// has returned, so a throw inside it leaves memory as it was. A restore may begin with a deletion,
// of chats whose time ran out. Undo is a restore driven by the record that moveChats leaves
// behind, and the confirmation dialog ends in deleteForever too.
constexpr std::string_view chatGone = "That chat is no longer in the library";

} // namespace trash_detail

std::string Trash::chatCount(std::size_t count) {
  return count == 1 ? std::string("1 chat") : std::to_string(count) + " chats";
}

// Only the button's words depend on `all`; the count goes into the question either way, so
// emptying a Trash of three chats asks "Permanently delete 3 chats?".
DeletionQuestion Trash::deletionQuestion(std::size_t count, bool all) {
  return {.message = "Permanently delete " + chatCount(count) + "?",
          .informative = "This removes the messages and drafts from this library. Attachments "
                         "used by other chats are kept. This can’t be undone.",
          .confirm = all ? "Empty Trash" : "Delete Now"};
}

// The drawer's ticks never name a chat that left its list.
void Trash::dropTicked(const std::set<std::string>& chats) {
  PickerState& picker = frame_.picker();
  std::set<std::string> ticked = picker.searchSelections().get();
  std::erase_if(ticked, [&](const std::string& chat) { return chats.contains(chat); });
  picker.setSearchSelections(std::move(ticked));
}

// ---- Moving

void Trash::moveChats(const std::set<std::string>& chats, bool toTrash, Date at) {
  // Chats whose time ran out by `at` are deleted instead of restored. They leave the chat list in
  // deleteForever, so the scan below no longer finds them: restoring A and B with A expired
  // deletes A and restores B.
  if (!toTrash) {
    std::set<std::string> expired;
    const auto& places = store_.places().get();
    for (const std::string& chat : chats) {
      const auto place = places.find(chat);
      if (place != places.end() && place->second.expired(at)) expired.insert(chat);
    }
    // The ids are collected first because deleteForever changes the places that the lookups above
    // read.
    if (!expired.empty()) deleteForever(expired);
  }

  // The working set: listed chats whose filing differs from the target.
  std::set<std::string> working;
  // Walking the list rather than `chats` drops ids the list doesn't hold. The filing test drops
  // chats already where they should go, so trashing a chat twice does not file it again with a
  // newer date.
  for (const Chat& chat : *store_.chats().get()) {
    if (chats.contains(chat.id) && frame_.chatInTrash(chat.id) != toTrash) working.insert(chat.id);
  }
  // With nothing to move there is no notice here, and so no undo record is cleared by one.
  if (working.empty()) return;

  // The windows are gathered now, while their editors still name the chats being moved, and held
  // by shared pointers so they stay alive through the steps below.
  std::vector<std::shared_ptr<Workspace>> concerned;
  for (auto& window : store_.liveSessions()) {
    if (working.contains(window->editor().get().chat.id)) concerned.push_back(std::move(window));
  }
  // Copied, because presenting the next chat replaces the editor, and the undo record at the end
  // needs the chat shown before.
  const std::string before = frame_.editor_.get().chat.id;
  const bool ownMoved = working.contains(before);

  if (toTrash) {
    // Drafts and reading places are written before any chat is filed. A throw here ends the move
    // with every chat still in its old place.
    for (const auto& window : concerned) {
      window->draftSaving().saveDraft();
      window->draftSaving().savePlace();
    }
  }

  Library& library = store_.library();
  // Collects the filings made inside the transaction. They reach the store's places only after it
  // returns, so a failed move never shows in memory.
  std::map<std::string, Place> filed;
  std::optional<OpenedChat> next = library.transaction([&] {
    for (const std::string& chat : working) {
      std::optional<Place> reading;
      if (toTrash) {
        // The reading place comes from a window that shows the chat; with no such window, and on
        // every restore, the filing gets none.
        if (auto shown = store_.session(chat)) reading = shown->draftSaving().placeToSave();
      }
      filed[chat] = SharedSettings(library).file(
          chat, toTrash ? ChatStatus::trash : ChatStatus::active, at, reading);
    }
    // Preparing the next chat belongs to the transaction, so a failure to open it undoes the
    // filing as well.
    return openingAfterMove(working, toTrash);
  });

  // A place save still waiting for the moved chat must not run after the chat has been filed.
  if (ownMoved) frame_.draftSaving().cancelPlaceSave();
  // This comes before anything is presented or searched, because chatInTrash reads these places
  // and would otherwise answer with the old filing.
  store_.mergePlaces(filed);
  dropTicked(working);

  if (toTrash) {
    // Title tasks and runs are stopped only once the filing has gone through, so a failed move
    // leaves them going.
    store_.titleTasks().cancelIf([&](const std::string& chat) { return working.contains(chat); });
    store_.runQueue().stop(working);
  }

  // Empty unless this window's own chat moved; otherwise the window stays on its chat.
  if (next) frame_.opening().present(std::move(*next), {.keepDrawer = frame_.drawerListsChats()});

  if (!toTrash) {
    // On a restore, the other windows showing a restored chat open it again; this window was
    // already handled through `next`.
    for (const auto& window : concerned) {
      if (window.get() == &frame_) continue;
      const std::string& chat = window->editor().get().chat.id;
      if (!ChatStore(library).chat(chat)) continue;
      // A window with a draft scope keeps its own editor, since two windows on one chat never
      // share a draft slot; one without a scope takes the saved editor.
      const ChatEditor& shown = window->editor().get();
      const ChatEditor editor =
          shown.draftScope ? shown : LocalDrafts(library).savedEditor(shown.chat.id);
      // Each window is prepared in its own transaction, after the move has been committed, so a
      // throw from here on does not take the move back.
      OpenedChat reopened = library.transaction(
          [&] { return window->opening().prepare(editor, false, std::nullopt); });
      window->opening().present(std::move(reopened), {.keepDrawer = window->drawerListsChats()});
    }
  }
  // Every listing of chats follows the move at once.
  for (const auto& window : store_.liveSessions()) {
    if (window->drawerListsChats()) window->search().runSearch({.inBackground = false});
  }

  const std::size_t n = working.size();
  if (toTrash) {
    frame_.showNotice(n == 1 ? std::string("Moved to Trash for 30 days")
                             : "Moved " + std::to_string(n) + " chats to Trash for 30 days");
    std::optional<std::string> previous;
    if (ownMoved) previous = before;
    // `neighbor` is the chat shown now, after the move; undoTrash compares it with the editor to
    // tell whether the user has gone elsewhere. `previous` stays empty when only other chats
    // moved, and then undo reopens nothing.
    frame_.setTrashUndo(TrashUndo{
        .ids = working, .previous = std::move(previous), .neighbor = frame_.editor_.get().chat.id});
  } else {
    frame_.showNotice(n == 1 ? std::string("Restored chat")
                             : "Restored " + std::to_string(n) + " chats");
  }
  scheduleTrashSweep();
}

// Gives nothing when the window's chat is not moving. A restore prepares the same chat again,
// while a move to the Trash prepares the nearest eligible neighbour or, failing that, a new chat.
std::optional<OpenedChat> Trash::openingAfterMove(const std::set<std::string>& moved,
                                                  bool toTrash) {
  const ChatEditor& shown = frame_.editor_.get();
  if (!moved.contains(shown.chat.id)) return std::nullopt;
  const std::vector<Chat>& list = *store_.chats().get();
  const auto own =
      std::ranges::find_if(list, [&](const Chat& chat) { return chat.id == shown.chat.id; });
  if (own == list.end()) return std::nullopt;
  Library& library = store_.library();

  if (!toTrash) {
    // Throwing inside the filing transaction gives up the whole restore, including the other chats
    // in it.
    if (!ChatStore(library).chat(shown.chat.id))
      throw AppError(std::string(trash_detail::chatGone));
    const ChatEditor editor =
        shown.draftScope ? shown : LocalDrafts(library).savedEditor(shown.chat.id);
    return frame_.opening().prepare(editor, false, std::nullopt);
  }

  // Below first, nearest first; then above, nearest first.
  const ChatTagIndex& tags = store_.tagIndex().get();
  // `moved` is tested by itself because the store's places don't hold this move yet, so
  // chatInTrash still gives the old answer. Chats open in a window are passed over too.
  const auto passes = [&](const Chat& chat) {
    return !moved.contains(chat.id) && !tags.isHidden(chat.id) && !frame_.chatInTrash(chat.id) &&
           !store_.session(chat.id);
  };
  const Chat* neighbor = nullptr;
  // With the list A B C D E and C moving, the order tried is D, E, then B, A.
  for (auto below = own + 1; below != list.end() && !neighbor; ++below) {
    if (passes(*below)) neighbor = &*below;
  }
  // Steps back before testing, so it starts just above the moved chat and stops at the first entry
  // without going past it.
  for (auto above = own; above != list.begin() && !neighbor;) {
    --above;
    if (passes(*above)) neighbor = &*above;
  }

  ChatEditor editor;
  if (neighbor) {
    editor = LocalDrafts(library).savedEditor(neighbor->id);
  } else {
    // The new chat is saved in the same transaction as the filing, so a failed move leaves no
    // stray empty chat.
    editor.chat = Chat{.id = newID()};
    ChatStore(library).save(editor, false, TitleSource::manual);
  }
  return frame_.opening().prepare(editor, false, std::nullopt);
}

void Trash::undoTrash() {
  // A copy, because the notice at the end of the restore clears the record.
  const std::optional<TrashUndo> record = frame_.trashUndo_.get();
  if (!record) return;
  // Decided before the restore, whose own steps can change the editor. A drawer, another chat or
  // draft content means the user has moved on.
  const bool reopen = !frame_.drawer_.get() && frame_.editor_.get().chat.id == record->neighbor &&
                      !frame_.draft_.get().hasContent();
  try {
    // A failure becomes the notice and the code goes on; the filing check below then keeps a chat
    // that was not restored from being opened.
    moveChats(record->ids, false, store_.hooks().today());
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
  if (!reopen || !record->previous) return;
  const std::string& previous = *record->previous;
  const auto& places = store_.places().get();
  const auto place = places.find(previous);
  // The filing shows whether the restore really took: a chat still in the Trash, or one deleted
  // because its time ran out, is not reopened.
  if (place == places.end() || place->second.status != ChatStatus::active) return;
  try {
    const std::optional<Chat> chat = ChatStore(store_.library()).chat(previous);
    if (!chat) throw AppError(std::string(trash_detail::chatGone));
    if (frame_.editor_.get().chat.id == previous) {
      frame_.closeDrawer();
    } else {
      frame_.opening().showChat(*chat);
    }
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

// ---- Deleting for good

std::set<std::string> Trash::deleteForever(const std::set<std::string>& chats) {
  std::set<std::string> doomed;
  for (const std::string& chat : chats) {
    // Ids that the in-memory filing does not have in the Trash are dropped without a word.
    if (frame_.chatInTrash(chat)) doomed.insert(chat);
  }
  if (doomed.empty()) return {};

  for (const auto& window : store_.liveSessions()) {
    if (!doomed.contains(window->editor().get().chat.id)) continue;
    const Chat* replacement = nullptr;
    // The replacement is searched anew for each window, skipping chats that a window already
    // shows. With X and Y free and two windows to move, the first takes X and the second then
    // takes Y.
    for (const Chat& chat : *store_.chats().get()) {
      if (!frame_.chatInTrash(chat.id) && !store_.session(chat.id)) {
        replacement = &chat;
        break;
      }
    }
    window->setPanel(std::nullopt);
    window->setLightbox(std::nullopt);
    const ChatDestination destination = replacement
                                            ? ChatDestination{ChatDestination::Stored{*replacement}}
                                            : ChatDestination{ChatDestination::Blank{}};
    window->opening().openChat(window->opening().resolve(destination),
                               {.keepDrawer = window->drawerListsChats()});
  }
  // Everything still held is written before the purge; a throw here ends the deletion with the
  // chats still in the Trash.
  store_.saveSessions();
  store_.runQueue().retryWrites();

  Library& library = store_.library();
  std::set<std::string> purged;
  // Chats another process deleted or restored meanwhile: the first leave the lists, the second
  // take up their stored filing again.
  std::map<std::string, Place> restored;
  library.transaction([&] {
    // The stored filing is read again because another process may have changed it since `doomed`
    // was built. A missing chat goes into neither set.
    for (const std::string& chat : doomed) {
      if (!ChatStore(library).chat(chat)) continue;
      Place stored = ChatStore(library).storedPlace(chat);
      if (stored.status == ChatStatus::trash) {
        purged.insert(chat);
      } else {
        restored[chat] = std::move(stored);
      }
    }
  });
  // The first chats go now; a large Trash goes on in steps between the window's events.
  store_.purgeChats(purged);
  std::set<std::string> gone = doomed;
  // With A already deleted elsewhere, B restored elsewhere and C still trashed, `purged` is C,
  // `restored` is B, and `gone` is A and C.
  for (const auto& [chat, place] : restored) gone.erase(chat);

  store_.erasePlaces(gone);
  store_.mergePlaces(restored);
  std::vector<Chat> kept;
  kept.reserve(store_.chats().get().size());
  for (const Chat& chat : *store_.chats().get()) {
    if (!gone.contains(chat.id)) kept.push_back(chat);
  }
  store_.setChats(ChatList(std::move(kept)));
  dropTicked(gone);
  if (frame_.drawerListsChats()) frame_.search().runSearch({.inBackground = false});

  if (const auto& undo = frame_.trashUndo_.get();
      undo &&
      std::ranges::any_of(undo->ids, [&](const std::string& id) { return gone.contains(id); })) {
    frame_.setTrashUndo(std::nullopt);
  }
  if (!purged.empty()) scheduleCompaction();
  return purged;
}

std::set<std::string> Trash::deletionChats(bool all, const std::set<std::string>& selected) const {
  std::set<std::string> chats = frame_.trashedChatIDs();
  if (!all) std::erase_if(chats, [&](const std::string& chat) { return !selected.contains(chat); });
  return chats;
}

void Trash::confirmDeleteForever(bool all, const std::set<std::string>& selected,
                                 const std::function<bool(const DeletionQuestion&)>& ask) {
  // Fixed before asking, so the count in the question and the chats passed on agree; deleteForever
  // still drops those that left the Trash while the question was open.
  const std::set<std::string> chats = deletionChats(all, selected);
  if (chats.empty()) return;
  if (!ask(deletionQuestion(chats.size(), all))) return;
  try {
    const std::set<std::string> deleted = deleteForever(chats);
    if (deleted.empty()) {
      // Another process got there first: it deleted them, or restored some.
      const bool allGone = std::ranges::none_of(
          *store_.chats().get(), [&](const Chat& chat) { return chats.contains(chat.id); });
      const bool one = chats.size() == 1;
      if (allGone) {
        frame_.showNotice(one ? "That chat was already deleted"
                              : "Those chats were already deleted");
      } else {
        frame_.showNotice(one ? "That chat is no longer in the Trash"
                              : "Those chats are no longer in the Trash");
      }
    } else {
      // Counts what was deleted, not what was asked about: of three chats with one restored
      // elsewhere, it says 2 chats.
      frame_.showNotice("Permanently deleted " + chatCount(deleted.size()));
    }
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

// ---- The store's tasks

void Trash::scheduleTrashSweep() {
  store_.scheduleTrashSweep();
}

void Trash::scheduleCompaction() {
  store_.scheduleCompaction();
}

} // namespace quorl
