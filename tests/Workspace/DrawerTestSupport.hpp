#pragma once

#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SearchWorker.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <string>

namespace quorl::testing {

// A chat "id" of one exchange: the prompt "id-p" and the reply "id-r" with the given texts.
inline void addTalk(Library& library, const std::string& id, const std::string& title,
                    const std::string& prompt, const std::string& reply) {
  ChatStore(library).save(Chat{.id = id, .title = title}, true, TitleSource::manual);
  ChatStore(library).insert(
      messageNamed(id + "-p", std::nullopt, Role::user, RunState::complete, prompt), id);
  ChatStore(library).insert(
      messageNamed(id + "-r", id + "-p", Role::assistant, RunState::complete, reply), id);
}

// Files the chat in the Trash at the given time, in the library and in the store.
inline void trashAt(Workspace& workspace, const std::string& chat, double at) {
  Place place = workspace.placeOrDefault(chat);
  place.status = ChatStatus::trash;
  place.trashedAt = Date{at};
  ChatStore(workspace.store().library()).save(place, chat);
  workspace.store().setPlace(chat, place);
}

// Types the text into the open drawer's field as the picker does: a background search each time.
inline void typeQuery(Workspace& workspace, const std::string& text) {
  workspace.picker().setQuery(text);
  workspace.search().runSearch({.inBackground = true});
}

// Lets the background searches end and their results arrive on the main queue.
inline void finishSearches(Workspace& workspace, ManualScheduler& scheduler) {
  if (SearchWorker* worker = workspace.store().searchWorker()) worker->sync();
  scheduler.runUntilIdle();
}

inline std::vector<std::string> listedChats(const Workspace& workspace) {
  std::vector<std::string> chats;
  for (const SearchRow& row : workspace.picker().search().get().rows)
    chats.push_back(row.first.chat);
  return chats;
}

} // namespace quorl::testing
