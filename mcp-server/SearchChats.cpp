#include "mcp-server/SearchChats.hpp"

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatListings.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace quorl {

namespace {

const JSONValue* argument(const JSONObject& arguments, std::string_view key) {
  const JSONValue* value = arguments.find(key);
  return value && !value->isNull() ? value : nullptr;
}

// One condition on the listed chats, named by the argument it comes from.
struct Filter {
  std::string key;
  std::string clause;
  std::optional<std::string> value;
};

struct Selection {
  std::string sql;
  SQLArguments arguments;
};

// The filters' WHERE clause without the one named `dropping`, limited to `ids` when given.
Selection selection(const std::vector<Filter>& filters, const std::vector<std::string>* ids,
                    std::string_view dropping = {}) {
  std::vector<std::string> clauses;
  Selection result;
  for (const Filter& filter : filters) {
    if (filter.key == dropping) continue;
    clauses.push_back(filter.clause);
    if (filter.value) result.arguments.push_back(filter.value);
  }
  if (ids) {
    clauses.emplace_back("c.id IN (SELECT value FROM json_each(?))");
    JSONArray array(ids->begin(), ids->end());
    result.arguments.push_back(encodeJSON(JSONValue(std::move(array))));
  }
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    result.sql += (i ? " AND " : "WHERE ") + clauses[i];
  }
  return result;
}

// The filters as conditions a recall search meets itself.
std::vector<ChatCondition> conditions(const std::vector<Filter>& filters) {
  std::vector<ChatCondition> result;
  for (const Filter& filter : filters) {
    ChatCondition& condition = result.emplace_back(ChatCondition{filter.clause, {}});
    if (filter.value) condition.arguments.push_back(filter.value);
  }
  return result;
}

} // namespace

// The chat's kept listing row answers when it is up to date; only the other chats' messages are
// looked at. A search tests the filter on every document it reaches, thousands of them for a
// common word, so a lookup by key there saves reading each chat's pictures again and again.
std::string SearchChats::pictureFilter() {
  return "coalesce((SELECT kept.image FROM chat_listing kept WHERE kept.chat=c.id AND "
         "kept.stale=0),\n  " +
         ChatListings::pictureTest(PrunedBranches::outsidePrunedBranches("c.id", "i.id")) + ")";
}

// Each chat's kept listing row when it is up to date; the others are worked out afterwards
// (`entries`), so listing the whole library reads one row a chat rather than its messages.
std::string SearchChats::listingQuery(bool handles, bool browsing, std::string_view where) {
  return "SELECT c.id,c.title,date(c.modified,'unixepoch'),\n  " +
         std::string(handles ? "(SELECT handle FROM chat_ref WHERE chat=c.id)" : "c.id") +
         ",\n  s.messages,s.image,s.opening," + std::string(browsing ? "s.models" : "NULL") +
         ",s.sender,\n  (SELECT json_group_array(name) FROM (SELECT t.name FROM chat_tag m "
         "JOIN tag t ON t.id=m.tag WHERE m.chat=c.id ORDER BY t.folded,t.id))\n"
         "FROM (" +
         std::string(TagStore::readableChats) +
         ") c LEFT JOIN chat_listing s ON s.chat=c.id AND s.stale=0 " + std::string(where) +
         "\nORDER BY c.modified DESC,c.insertionOrder DESC";
}

namespace {

// Browsing up to this many chats looks each one's rows up; more read the side tables whole.
constexpr std::size_t browseLookups = 64;

// The rows of `listingQuery` for browsing. Looking thousands of chats up one by one in the kept
// listing rows, the handles and the tags costs several times the listing itself, so a long
// listing reads each of those tables once, in stored order, and matches their rows by id here.
SQLRows browsedRows(Library& library, bool handles, const Selection& where) {
  // Each row made with room for every column the listing query gives.
  SQLRows listed;
  std::string repaired;
  library.eachStep("SELECT c.id,c.title,date(c.modified,'unixepoch') FROM (" +
                       std::string(TagStore::readableChats) + ") c " + where.sql +
                       "\nORDER BY c.modified DESC,c.insertionOrder DESC",
                   where.arguments, [&](sqlite3_stmt* statement) {
                     SQLRow& row = listed.emplace_back(10);
                     for (int column = 0; column < 3; ++column) {
                       if (const auto value = Library::columnView(statement, column, repaired)) {
                         row[static_cast<std::size_t>(column)].emplace(*value);
                       }
                     }
                     if (!handles) row[3] = row[0];
                     row[9] = "[]"; // what the tags' json_group_array gives a chat without tags
                   });
  if (listed.size() <= browseLookups) {
    return library.query(SearchChats::listingQuery(handles, true, where.sql), where.arguments);
  }
  std::unordered_map<std::string_view, SQLRow*> byID;
  byID.reserve(listed.size());
  for (SQLRow& row : listed) {
    if (row[0]) byID.emplace(*row[0], &row);
  }
  // Each row of `sql` fills the columns from `first` on of the chat its first column names; the
  // rows of other chats are skipped before any of their columns is copied.
  auto fill = [&](const char* sql, std::size_t first) {
    library.eachStep(sql, {}, [&](sqlite3_stmt* statement) {
      const auto id = Library::columnView(statement, 0, repaired);
      const auto found = id ? byID.find(*id) : byID.end();
      if (found == byID.end()) return;
      SQLRow& row = *found->second;
      for (int column = 1, count = sqlite3_column_count(statement); column < count; ++column) {
        const auto value = Library::columnView(statement, column, repaired);
        SQLValue& cell = row[first + static_cast<std::size_t>(column) - 1];
        if (value) {
          cell.emplace(*value);
        } else {
          cell.reset();
        }
      }
    });
  };
  if (handles) fill("SELECT chat,handle FROM chat_ref", 3);
  fill("SELECT chat,messages,image,opening,models,sender FROM chat_listing WHERE stale=0", 4);
  // The same expression as the listing query's, for the chats that have tags.
  fill("SELECT DISTINCT c.chat,(SELECT json_group_array(name) FROM (SELECT t.name FROM chat_tag "
       "m JOIN tag t ON t.id=m.tag WHERE m.chat=c.chat ORDER BY t.folded,t.id)) FROM chat_tag c",
       9);
  return listed;
}

// The listing of a row, whose texts it takes. `models` keeps each models text read so far: most
// chats share one of a few.
ChatListing listingOf(SQLRow& row, bool handles,
                      std::unordered_map<std::string, std::vector<std::string>>& models) {
  for (std::size_t column = 0; column < 5; ++column) {
    if (!row.at(column)) throw AppError("Incomplete chat listing");
  }
  ChatListing listing;
  listing.id = *row[0];
  listing.title = std::move(*row[1]);
  listing.day = std::move(*row[2]);
  listing.link = ChatLink{std::move(*row[3]), std::nullopt, handles, std::nullopt};
  listing.messageCount = std::move(*row[4]);
  listing.hasImage = row.at(5) == "1";
  listing.opening = std::move(row.at(6));
  if (row.at(7)) {
    auto [found, fresh] = models.try_emplace(*row[7]);
    if (fresh) readJSON(parseJSON(found->first), found->second);
    listing.models = found->second;
  }
  if (row.at(8)) {
    try {
      listing.sender = decodeJSON<AgentSource>(*row[8]).label();
    } catch (const AppError&) {
      // An agent record this build cannot read only loses the sender part.
    }
  }
  listing.tags = std::move(row.at(9));
  return listing;
}

} // namespace

std::int64_t SearchChats::dayStart(std::string_view day, std::string_view key) {
  const AppError invalid(std::string(key) + " needs YYYY-MM-DD (UTC)");
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') throw invalid;
  auto number = [&](std::size_t from, std::size_t length) {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (day[i] < '0' || day[i] > '9') throw invalid;
      value = value * 10 + (day[i] - '0');
    }
    return value;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  if (!date.ok()) throw invalid;
  return std::chrono::sys_days(date).time_since_epoch().count() * std::int64_t{86400};
}

std::vector<SearchEntry> SearchChats::entries(const JSONObject& arguments,
                                              const std::optional<std::string>& originChat) {
  const std::string query(trimmedSpace(stringMember(arguments, "query").value_or("")));

  std::optional<std::string> chatFilter;
  if (const auto chat = stringMember(arguments, "chat")) {
    chatFilter = *chat == "current" && originChat ? *originChat
                                                  : ChatLinks(library_).readableAddress(*chat).chat;
  }

  const std::optional<std::string> model = stringMember(arguments, "model");
  const std::optional<std::string> role = stringMember(arguments, "role");
  const bool searching = !query.empty() || model || role;
  std::size_t limit = searching ? 5 : 20;
  if (const JSONValue* value = argument(arguments, "limit"); value && value->number()) {
    if (auto count = value->number()->int64(); count && *count > 0) {
      limit = static_cast<std::size_t>(*count);
    }
  }

  std::optional<std::int64_t> after;
  std::optional<std::int64_t> before;
  if (const auto day = stringMember(arguments, "after")) after = dayStart(*day, "after");
  if (const auto day = stringMember(arguments, "before")) before = dayStart(*day, "before");
  if (after && before && *after >= *before) throw AppError("before must be later than after");

  std::vector<Filter> filters;
  if (after) filters.push_back({"after", "c.modified>=?", std::to_string(*after) + ".0"});
  if (before) filters.push_back({"before", "c.modified<?", std::to_string(*before) + ".0"});
  if (const auto tag = stringMember(arguments, "tag")) {
    filters.push_back({"tag",
                       "EXISTS(SELECT 1 FROM chat_tag m JOIN tag t ON t.id=m.tag WHERE "
                       "m.chat=c.id AND t.folded=?)",
                       ChatTag::fold(*tag)});
  }
  if (chatFilter) {
    filters.push_back({"chat", "c.id=?", chatFilter});
  } else if (originChat) {
    filters.push_back({"chat", "c.id!=?", originChat});
  }
  if (const JSONValue* value = argument(arguments, "has_image"); value && value->boolean()) {
    filters.push_back({"has_image", (*value->boolean() ? "" : "NOT ") + pictureFilter(), {}});
  }

  ChatLinks links(library_);
  const bool handles = links.hasReferences() && !links.usesReplicaLinks();

  auto recallOptions = [&](std::optional<std::string> byModel, std::optional<std::string> byRole) {
    RecallOptions options;
    options.chat = chatFilter;
    options.model = std::move(byModel);
    options.role = std::move(byRole);
    options.readableOnly = true;
    return options;
  };
  RecallTable table;
  std::vector<std::string> ids;
  if (searching) {
    // The filters hold inside the search, so that its best hits are the best of the chats listed.
    RecallOptions options = recallOptions(model, role);
    options.citePassages = true;
    options.chatConditions = conditions(filters);
    std::vector<RecalledChat> recalled = RecallSearch(library_).recall(query, options);
    for (std::size_t i = 0; i < recalled.size(); ++i) {
      ids.push_back(recalled[i].id);
      table.try_emplace(ids.back(), i, std::move(recalled[i]));
    }
  }

  const Selection where = selection(filters, searching ? &ids : nullptr);
  SQLRows listed = searching
                       ? library_.query(listingQuery(handles, false, where.sql), where.arguments)
                       : browsedRows(library_, handles, where);
  // Chats whose kept row is stale or missing: worked out from their messages, in one statement.
  JSONArray late;
  for (const SQLRow& row : listed) {
    if (!row.at(4) && row.at(0)) late.emplace_back(*row.at(0));
  }
  if (!late.empty()) {
    std::unordered_map<std::string, SQLRow> fresh;
    for (SQLRow& row :
         library_.query(ChatListings::freshRows(), {encodeJSON(JSONValue(std::move(late)))})) {
      if (row.at(0)) fresh.emplace(*row.at(0), std::move(row));
    }
    for (SQLRow& row : listed) {
      if (row.at(4) || !row.at(0)) continue;
      const auto found = fresh.find(*row.at(0));
      if (found == fresh.end()) continue;
      for (std::size_t column = 1; column < 6; ++column) {
        if (column == 4 && searching) continue; // a search's blocks name no models
        row.at(column + 3) = found->second.at(column);
      }
    }
  }
  std::vector<ChatListing> listings;
  listings.reserve(listed.size());
  std::unordered_map<std::string, std::vector<std::string>> models;
  for (SQLRow& row : listed) listings.push_back(listingOf(row, handles, models));

  // Advice on the filter to drop, for each filter set that hides whole-word matches.
  auto advices = [&]() -> std::optional<std::string> {
    if (query.empty()) return std::nullopt;
    std::string joined;
    // Every chat matching the whole query, past any limit and before the chat filters, which
    // the count applies but the one dropped.
    auto wholeMatches = [&](std::optional<std::string> byModel, std::optional<std::string> byRole) {
      return RecallSearch(library_).wholeMatches(query, recallOptions(byModel, byRole));
    };
    std::optional<std::vector<std::string>> unfiltered;
    for (const char* key : {"tag", "after", "before", "has_image", "model", "role"}) {
      if (!arguments.contains(key)) continue;
      const std::string_view name = key;
      std::vector<std::string> whole;
      if (name == "model") {
        whole = wholeMatches(std::nullopt, role);
      } else if (name == "role") {
        whole = wholeMatches(model, std::nullopt);
      } else {
        if (!unfiltered) unfiltered = wholeMatches(model, role);
        whole = *unfiltered;
      }
      if (whole.empty()) continue;
      const Selection count = selection(filters, &whole, name);
      const SQLRows rows = library_.query(
          "SELECT count(*) FROM (" + std::string(TagStore::readableChats) + ") c " + count.sql,
          count.arguments);
      const SQLValue found = rows.empty() ? SQLValue() : rows[0].at(0);
      if (!found || *found == "0") continue;
      if (!joined.empty()) joined.push_back(' ');
      joined += "Drop " + std::string(name) + " to see " + *found + " matching chat" +
                (*found == "1" ? "" : "s") + ".";
    }
    return joined.empty() ? std::nullopt : std::optional<std::string>(joined);
  };

  if (listings.empty()) {
    const auto advice = advices();
    return {SearchEntry{
        "No matching chats. " +
            advice.value_or("Try a distinctive word from either speaker, change the wording, or "
                            "browse by date."),
        std::nullopt, false}};
  }

  SearchLayout layout;
  layout.limit = limit;
  layout.chatFilter = chatFilter.has_value();
  if (searching) {
    auto partial = [&](const ChatListing& listing) {
      const auto found = table.find(listing.id);
      return found == table.end() || found->second.second.partial();
    };
    if (stringMember(arguments, "sort") != "recent") {
      std::stable_sort(listings.begin(), listings.end(),
                       [&](const ChatListing& a, const ChatListing& b) {
                         return table.at(a.id).first < table.at(b.id).first;
                       });
      for (std::size_t i = listings.size(); i-- > 0;) {
        if (!partial(listings[i])) {
          if (i + 1 < listings.size()) layout.partialBreak = i + 1;
          break;
        }
      }
    }
    if (std::all_of(listings.begin(), listings.end(), partial)) layout.advice = advices();
  }
  return searchEntries(listings, table, layout);
}

} // namespace quorl
