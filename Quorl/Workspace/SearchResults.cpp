// Computing what a chat-listing drawer shows: find over the open chat in memory, the chat lists
// through the library's recall search cut down to the drawer's own list.

#include "Quorl/Workspace/SearchResults.hpp"

#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <set>

namespace quorl {
namespace search_detail {

void checkCancelled() {
  // Throwing unwinds out of whichever loop is running, so the rows gathered so far are dropped
  // with it.
  if (CancellationScope::currentIsCancelled()) throw SearchCancelled();
}

bool inTrash(const SearchInput& input, const std::string& chat) {
  // Without a map, or for a chat the map lacks, the chat counts as not trashed.
  if (!input.places) return false;
  const auto place = input.places->find(chat);
  return place != input.places->end() && place->second.status == ChatStatus::trash;
}

SearchRow messageRow(SearchHit hit) {
  return SearchRow{.first = std::move(hit)};
}

SearchResults find(const SearchInput& input, const SearchQuery& query) {
  SearchResults results{.query = input.query};
  // Stands in for a missing tree, so the code below needs no null case and simply finds nothing.
  static const Tree none;
  const Tree& tree = input.tree ? *input.tree : none;
  const auto hitOf = [&](const Message& message) {
    return query.hit(message, input.chat.id, input.chat.title);
  };
  // Covers the whole tree at once, so there is no "elsewhere" to count and offPathMatches stays 0.
  if (input.searchInTree) {
    for (const Message& message : tree) {
      checkCancelled();
      if (auto hit = hitOf(message)) results.rows.push_back(messageRow(std::move(*hit)));
    }
    return results;
  }
  const Tree::Path path = tree.path(input.cursor, input.remembered);
  for (const Message* message : path) {
    checkCancelled();
    if (auto hit = hitOf(*message)) results.rows.push_back(messageRow(std::move(*hit)));
  }
  // Runs only when the path gave no rows, so the walk can cover the whole tree without setting the
  // path's messages apart. A path of 10 messages in a tree of 10 has nothing beside it and is
  // skipped; 3 of 10 is walked.
  if (results.rows.empty() && !input.query.empty() && path.size() < tree.size()) {
    for (const Message& message : tree) {
      checkCancelled();
      if (query.accepts(message) && query.accepts(std::string_view(message.text))) {
        ++results.offPathMatches;
      }
    }
  }
  return results;
}

// A row for the chat itself, as the lists show chats without a text to match.
SearchRow chatRow(const Chat& chat) {
  return SearchRow{.first = SearchHit{.chat = chat.id, .title = chat.title}};
}

// The Trash's own filter, met inside the recall search so that its limit counts only chats of the
// drawer's list.
ChatCondition filing(bool trash) {
  // IS and IS NOT compare NULL like an ordinary value. A chat with no place row yields NULL and so
  // passes IS NOT 'trash', in step with inTrash; with <> the comparison would be NULL and the chat
  // would be lost.
  return ChatCondition{.sql =
                           trash ? "(SELECT value->>'status' FROM place WHERE chat=c.id) IS 'trash'"
                                 : "(SELECT value->>'status' FROM place WHERE chat=c.id) IS NOT "
                                   "'trash'"};
}

SearchResults chatDrawer(const SearchInput& input, const SearchQuery& query, Library& library) {
  const Drawer::Kind kind = input.drawer ? input.drawer->kind : Drawer::Kind::chats;
  const bool trash = kind == Drawer::Kind::trash;
  const bool listing = kind == Drawer::Kind::chats || kind == Drawer::Kind::favoriteChats || trash;

  std::vector<const Chat*> scope;
  scope.reserve(input.chats.size());
  for (const Chat& chat : input.chats) {
    // One comparison serves both sides: the Trash keeps chats that are in it, every other kind
    // keeps those that are not.
    if (inTrash(input, chat.id) == trash) scope.push_back(&chat);
  }
  if (kind == Drawer::Kind::favoriteChats) {
    std::erase_if(scope, [](const Chat* chat) { return !chat->pin; });
    // The erase above leaves only pinned chats, so reading *pin is valid. Lower pins come first
    // and equal pins go by id: (2, "b"), (1, "z"), (2, "a") become z, a, b.
    std::stable_sort(scope.begin(), scope.end(), [](const Chat* a, const Chat* b) {
      return std::pair(*a->pin, std::string_view(a->id)) <
             std::pair(*b->pin, std::string_view(b->id));
    });
  }

  SearchResults results{.query = input.query};
  // With no text to match, the rows are the chats themselves, in the order of the scope; a query
  // with text takes recall's order instead, even for favourites.
  const bool listsChats = input.query.empty() || query.tagsOnly();
  if (listsChats) {
    if (kind == Drawer::Kind::chats) {
      const std::set<std::string> scratch = ChatOpening(library).emptyScratchChats(std::nullopt);
      std::erase_if(scope, [&](const Chat* chat) { return scratch.contains(chat->id); });
    }
    // The Trash with an empty query skips this filter and lists every chat in its scope. Typing a
    // tag there narrows it like the other lists.
    if (!(trash && input.query.empty())) {
      const std::set<std::string> discoverable = TagStore(library).discoverableChats(query.tags);
      std::erase_if(scope, [&](const Chat* chat) { return !discoverable.contains(chat->id); });
    }
    if (trash) {
      const auto trashedAt = [&](const Chat* chat) {
        const auto place = input.places->find(chat->id);
        // The lookup needs no check: in the Trash, scope holds only chats that inTrash found in
        // the map, and without a map scope is empty. A chat with no date gets -1e300, which puts
        // it last in this newest-first order.
        return place->second.trashedAt ? place->second.trashedAt->sinceReferenceDate : -1e300;
      };
      std::stable_sort(scope.begin(), scope.end(),
                       [&](const Chat* a, const Chat* b) { return trashedAt(a) > trashedAt(b); });
    }
    results.rows.reserve(scope.size());
    for (const Chat* chat : scope) results.rows.push_back(chatRow(*chat));
    return results;
  }

  // The recall search applies the query's tag scope itself: the chats it returns are the
  // discoverable ones.
  RecallOptions options{.literalPrefixes = true, .tagFilters = true};
  if (listing) options.chatConditions.push_back(filing(trash));
  const std::vector<RecalledChat> recalled = RecallSearch(library).recall(input.query, options);
  checkCancelled();
  // The keys are views of the ids inside input.chats, which outlives this map.
  std::map<std::string_view, const Chat*> scoped;
  for (const Chat* chat : scope) scoped.emplace(chat->id, chat);
  std::vector<SearchRow> complete;
  std::vector<SearchRow> partial;
  for (const RecalledChat& found : recalled) {
    const auto chat = scoped.find(found.id);
    // Recall reads the library while scope comes from the snapshot, so a chat found there but
    // outside this drawer's scope is dropped.
    if (chat == scoped.end()) continue;
    // A scratch chat can be found only by its title; ask about those few alone.
    if (kind == Drawer::Kind::chats && chat->second->title == Chat::untitled &&
        !chat->second->pin && !ChatOpening(library).emptyScratchChats(found.id).empty()) {
      continue;
    }
    // The turns are preferred, the plain hits are the fallback, and a chat with neither gets no
    // row, so list.front() below always exists.
    std::vector<SearchHit> list = found.turns();
    if (list.empty()) list = found.hits;
    if (list.empty()) continue;
    // Braced initializers are evaluated in order, so `first` is copied out of the list before
    // `passages` takes the list over.
    SearchRow row{.first = list.front(), .passages = std::move(list), .partial = found.partial()};
    (row.partial ? partial : complete).push_back(std::move(row));
  }
  // Recalled as A partial, B complete, C partial, the rows end up as B, A, C.
  results.rows = std::move(complete);
  std::move(partial.begin(), partial.end(), std::back_inserter(results.rows));
  return results;
}

} // namespace search_detail

SearchResults SearchResults::search(const SearchInput& input, Library& library) {
  const bool finding = input.drawer && input.drawer->kind == Drawer::Kind::find;
  const SearchQuery query(input.query, !finding);
  if (finding) return search_detail::find(input, query);
  return search_detail::chatDrawer(input, query, library);
}

std::optional<std::pair<std::size_t, std::optional<std::size_t>>>
SearchResults::position(const SearchHit& hit) const {
  // The third passage of the first row gives (0, 2), and a row without passages gives its index
  // and none. Rows of find all share one chat, so a row that doesn't match moves on to the next
  // instead of ending the search.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SearchRow& row = rows[i];
    if (row.first.chat != hit.chat) continue;
    if (row.passages.empty()) {
      if (row.first.message == hit.message) return std::pair(i, std::optional<std::size_t>());
      continue;
    }
    for (std::size_t j = 0; j < row.passages.size(); ++j) {
      if (row.passages[j].message == hit.message) return std::pair(i, std::optional(j));
    }
  }
  return std::nullopt;
}

std::string SearchResults::elsewhereNote(int count) {
  return std::to_string(count) + (count == 1 ? " match" : " matches") + " elsewhere in this chat";
}

bool subsequenceMatch(std::string_view query, std::string_view text) {
  // Both lowered strings need names of their own: the graphemes are views into them and would
  // dangle if taken from temporaries.
  const std::string lowerQuery = lowercased(query);
  const std::string lowerText = lowercased(text);
  const std::vector<std::string_view> wanted = graphemes(lowerQuery);
  const std::vector<std::string_view> characters = graphemes(lowerText);
  std::size_t at = 0;
  // Takes the earliest match for each character, which leaves the most text for the rest. "gp4"
  // matches "GPT-4" at 0, 1 and 4; "g4p" fails, as nothing follows the 4.
  for (std::string_view character : wanted) {
    if (isWhiteSpaceCharacter(character)) continue;
    while (at < characters.size() && characters[at] != character) ++at;
    if (at == characters.size()) return false;
    // Steps past the matched character, so a doubled letter in the query needs two in the text.
    ++at;
  }
  return true;
}

} // namespace quorl
