#pragma once

// What a recall search finds: the chats that match, best first, each with its hits.

#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct RecalledChat {
  std::string id;
  // In the order found: the full pass first, then the partial one.
  std::vector<SearchHit> hits;
  // The best scores of the chat's title hits and of its turn hits; 0 when none.
  double bestTitle = 0;
  double bestExchange = 0;

  // The hits that name a message, in order.
  std::vector<SearchHit> turns() const {
    std::vector<SearchHit> result;
    for (const SearchHit& hit : hits) {
      if (hit.message) result.push_back(hit);
    }
    return result;
  }
  // Every hit matches only part of the query (also when there are none).
  bool partial() const {
    return std::all_of(hits.begin(), hits.end(), [](const SearchHit& hit) { return hit.partial; });
  }
};

// A condition a found chat must meet: SQL over the chat's row, named `c`, with its arguments in
// order. It may read other tables through subqueries of its own.
struct ChatCondition {
  std::string sql;
  SQLArguments arguments;
};

// What a recall search looks at and returns besides the chats it finds.
struct RecallOptions {
  // Restricts the search to one chat, one model's replies, one role's turns.
  std::optional<std::string> chat;
  std::optional<std::string> model;
  std::optional<std::string> role;
  bool literalPrefixes = false;
  bool tagFilters = false;
  bool inOpenChat = false;
  bool citePassages = false;
  // Leaves out chats in the Trash as well as hidden ones, as every reading by an agent must.
  bool readableOnly = false;
  // The caller's own conditions on the chats (a day range, a tag, pictures, not the caller's
  // chat): met inside the search, so that `limit` counts only hits that pass them.
  std::vector<ChatCondition> chatConditions;
  // The most hits returned, best first: only they are cut into snippets. A list shows about
  // this many before anyone scrolls.
  std::size_t limit = 50;
};

class RecallSearch {
 public:
  explicit RecallSearch(Library& library) : library_(library) {}

  // The chats whose recall documents match the text, best first: the best `limit` hits of all
  // terms and, when they are fewer, of any term. Terms reach the index only as quoted tokens
  // (SearchQuery::recallPasses), so no search operator can be injected.
  [[nodiscard]] std::vector<RecalledChat> recall(std::string_view text,
                                                 const RecallOptions& options);
  // Every chat with a hit that matches the whole text, not only some of its words: the chats
  // `recall` finds that are not partial, with no limit (`options.limit` is not read) and no
  // snippets, in no particular order. What a filter hides is counted from these.
  [[nodiscard]] std::vector<std::string> wholeMatches(std::string_view text,
                                                      const RecallOptions& options);
  // The hits of every chat the recall search finds for the text, chat after chat.
  [[nodiscard]] std::vector<SearchHit> search(std::string_view text);
  // The statement `recall` runs for the first pass of the text, to read its plan: ranked in the
  // index, or with `cut`, under a cut of the scores.
  [[nodiscard]] static std::string
  firstPassStatement(std::string_view text, const RecallOptions& options, bool cut = false);

 private:
  Library& library_;
};

} // namespace quorl
