#pragma once

// What a drawer that lists chats shows: the rows found for the drawer's text, computed from a
// snapshot of the window (`SearchInput`) against a library connection, so that the computation
// can run off the main thread and needs nothing from the window while it runs.
//
// Invariants kept here:
// - The chat drawers list only chats of their own scope: the Trash lists trashed chats, every
//   other drawer lists none of them; the recent chats never list an untouched scratch chat.
// - Rows with a complete match come before every partial row; the order among each is recall's.
// - A search running under a cancelled `CancellationScope` stops with `SearchCancelled` at the next
//   message (find) or statement step (the chat drawers); it never returns a partial answer.

#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

class Library;

// Thrown by a search whose caller gave up.
struct SearchCancelled : std::runtime_error {
  SearchCancelled() : std::runtime_error("The search was cancelled") {}
};

// Everything a search reads, taken on the main thread when it starts. The lists are shared with
// the store and the window rather than copied for each keystroke.
struct SearchInput {
  std::string query;
  std::optional<Drawer> drawer;
  ChatList chats;
  std::shared_ptr<const std::map<std::string, Place>> places;
  Chat chat;
  std::optional<std::string> cursor;
  bool searchInTree = false;
  // Only the find drawer reads the open chat's messages.
  std::shared_ptr<const Tree> tree;
  RememberedChoices remembered;
};

struct SearchRow {
  SearchHit first;
  // The row's matches inside its chat, `first` included; empty for a row of a chat or message.
  std::vector<SearchHit> passages;
  bool partial = false;

  // What lists and selections know the row by.
  const std::string& id() const { return first.message ? *first.message : first.chat; }
};

struct SearchResults {
  std::string query;
  std::vector<SearchRow> rows;
  // Find over the reading path: when the path has no match, the matches elsewhere in the tree.
  int offPathMatches = 0;

  // Throws the library's errors, and `SearchCancelled` when the running operation is cancelled.
  static SearchResults search(const SearchInput& input, Library& library);
  // The row and passage holding the hit (the passage none for a row without passages).
  std::optional<std::pair<std::size_t, std::optional<std::size_t>>>
  position(const SearchHit& hit) const;
  // "3 matches elsewhere in this chat".
  static std::string elsewhereNote(int count);
};

// The query's characters, white space skipped, occur in the text in the same order, ignoring
// case. An empty query matches every text.
bool subsequenceMatch(std::string_view query, std::string_view text);

} // namespace quorl
