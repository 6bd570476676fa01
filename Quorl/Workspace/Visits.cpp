// The back and forward history of a tab: which entry a step lands on, and how the chat of an
// entry is opened again.

#include "Quorl/Workspace/Visits.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

// Keeps the chats a tab has left in a list, with an index to the open chat's slot, starting as one
// empty entry at 0. nextVisit only looks for a landing place; stepVisit passes it to the opener
// with openingForVisit, and the index itself moves only in recordLeaving.
Visits::Visits(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {
  entries_.set({std::nullopt});
}

void Visits::recordLeaving(std::optional<Visit> leaving, std::optional<std::size_t> historyIndex,
                           bool wasBlank) {
  const std::size_t at = index_.get();
  entries_.mutate([&](auto& list) {
    list[at] = std::move(leaving);
    // A fresh opening cuts off the forward entries: with five entries and index 2, three stay, an
    // empty fourth is added and the index becomes 3. After a blank chat nothing is added, and its
    // slot is used again.
    if (!historyIndex) {
      list.resize(at + 1);
      if (!wasBlank) list.push_back(std::nullopt);
    }
  });
  if (historyIndex) {
    index_.set(*historyIndex);
  } else if (!wasBlank) {
    index_.set(at + 1);
  }
}

std::optional<std::size_t> Visits::nextVisit(int step) const {
  const auto& list = entries_.get();
  const auto& chats = store_.chats().get();
  // Signed, so that stepping back from entry 0 gives −1 and ends the loop.
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(index_.get()) + step;
       i >= 0 && i < static_cast<std::ptrdiff_t>(list.size()); i += step) {
    const auto& entry = list[static_cast<std::size_t>(i)];
    if (!entry) return static_cast<std::size_t>(i);
    const std::string& chat = entry->editor.chat.id;
    if (chat == frame_.editor().get().chat.id) continue;
    // A chat trashed after it was left is skipped; one left while already in the Trash can still
    // be reached.
    if (frame_.chatInTrash(chat) && !entry->inTrash) continue;
    if (store_.tagIndex().get().isHidden(chat)) continue;
    if (std::none_of(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == chat; })) {
      continue;
    }
    return static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

ChatDestination::Resolved Visits::openingForVisit(std::size_t index) {
  Library& library = store_.library();
  const std::optional<Visit>& entry = entries_.get().at(index);
  if (!entry) return ChatDestination{ChatDestination::Blank{}}.resolve(library);
  const ChatEditor saved = LocalDrafts(library).savedEditor(entry->editor.chat.id);
  // When another window holds the same draft scope, this one gets a scoped editor instead of
  // sharing it.
  for (const auto& session : frame_.othersShowing(saved.chat.id)) {
    if (session->editor().get().draftScope == entry->editor.draftScope) {
      return {frame_.opening().scopedEditor(saved, entry->editor.cursor), std::nullopt};
    }
  }
  ChatEditor revisited = entry->editor;
  // The entry may be old, so the chat comes from the library, and so does the target unless the
  // draft is scoped.
  revisited.chat = saved.chat;
  if (!revisited.draftScope) revisited.target = saved.target;
  return {std::move(revisited), std::nullopt};
}

void Visits::stepVisit(int step) {
  const std::optional<std::size_t> index = nextVisit(step);
  if (!index) return;
  try {
    frame_.opening().openChat([this, at = *index] { return openingForVisit(at); },
                              {.historyIndex = index});
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

} // namespace quorl
