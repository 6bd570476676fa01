#include "mcp-server/SearchChats.hpp"

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <chrono>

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

// A chat `c` has a picture when a message `m` whose details `i` pass `shown` (outside pruned
// branches) has one of its own or from a tool. Each test repeats the condition of a partial index
// of details
// (`message_with_images`, `message_with_tools`), so the chat's messages are looked up in those
// small indexes instead of reading and parsing every message's details.
std::string pictureTest(std::string_view shown) {
  const auto each = [](std::string_view index) {
    return "SELECT 1 FROM message m JOIN message_info i INDEXED BY " + std::string(index) +
           " ON i.id=m.id WHERE m.chat=c.id AND json_valid(i.value) AND ";
  };
  return "(EXISTS(" + each("message_with_images") + "json_array_length(i.value,'$.images')>0 AND " +
         std::string(shown) + ")\n OR EXISTS(" + each("message_with_tools") +
         "json_array_length(i.value,'$.toolRounds')>0 AND " + std::string(shown) +
         " AND EXISTS(SELECT 1 FROM " + Library::toolImageRows("i.value") + ")))";
}

// Outside the found chats' pruned branches, worked out once for the statement by `foundQuery`.
constexpr std::string_view foundShown = "m.id NOT IN (SELECT id FROM pruned)";
// The same for a picture test, on the details' id: SQLite tests a condition in the innermost loop
// it names, so it runs only for the messages that have pictures, not for every message.
constexpr std::string_view foundPictureShown = "i.id NOT IN (SELECT id FROM pruned)";

// Every chat the filters select when browsing, each with what its block shows, in passes over
// the whole selection rather than a subquery per chat and column:
// - the selected chats' deleted branches, from their own marks through `branch_marks`;
// - the messages with pictures, from the small partial indexes of details that hold them;
// - the messages' count, opener and models in one pass over the small index of roles, models and
//   ids;
// - agents' prompts from one pass over the details, where only texts that can hold the key
//   "agent" (written out or escaped) are parsed; looking each prompt's details up by id costs
//   more than reading them all in order.
// The models are listed by name, and an agent's prompt is the first in the index's order.
std::string browseQuery(bool handles, const std::string& where) {
  return "WITH RECURSIVE picked AS MATERIALIZED (SELECT c.id,c.title,c.modified,c.insertionOrder "
         "FROM (" +
         std::string(TagStore::readableChats) + ") c " + where +
         "),\n"
         "pruned(chat,id) AS (\n"
         "  SELECT m.chat,m.id FROM picked p CROSS JOIN shared_field f ON f.kind='branch' AND " +
         std::string(PrunedBranches::markedChat) +
         "=+p.id\n"
         "    JOIN message m ON m.id=f.subject WHERE m.chat=+p.id AND " +
         std::string(PrunedBranches::prunedMark) +
         "\n  UNION\n"
         "  SELECT m.chat,m.id FROM pruned p JOIN message m ON m.parent=p.id WHERE "
         "m.chat=p.chat),\n"
         "hidden AS MATERIALIZED (SELECT id FROM pruned),\n"
         "pictured AS MATERIALIZED (\n"
         "  SELECT i.id FROM message_info i INDEXED BY message_with_images\n"
         "    WHERE json_valid(i.value) AND json_array_length(i.value,'$.images')>0\n"
         "  UNION\n"
         "  SELECT i.id FROM message_info i INDEXED BY message_with_tools\n"
         "    WHERE json_valid(i.value) AND json_array_length(i.value,'$.toolRounds')>0 AND "
         "EXISTS(SELECT 1 FROM " +
         Library::toolImageRows("i.value") +
         ")),\n"
         "summary AS MATERIALIZED (SELECT m.chat,count(*) AS messages,\n"
         "  max(m.id IN pictured) AS image,\n"
         "  min(CASE WHEN m.role='user' THEN m.rowid END) AS opener,\n"
         "  json_group_array(DISTINCT m.model) FILTER (WHERE m.role='assistant' AND m.model!='') "
         "AS models\n"
         "  FROM message m INDEXED BY message_roles\n"
         "  WHERE m.chat IN (SELECT id FROM picked) AND m.id NOT IN hidden GROUP BY m.chat),\n"
         "sent AS MATERIALIZED (SELECT chat,agent FROM (SELECT m.chat,json_extract(i.value,"
         "'$.agent') AS agent,\n"
         "    row_number() OVER (PARTITION BY m.chat ORDER BY m.model,m.id) AS n\n"
         "  FROM message_info i CROSS JOIN message m ON m.id=i.id\n"
         "  WHERE (instr(i.value,'agent')>0 OR instr(i.value,'\\u')>0) AND json_valid(i.value) AND "
         "json_type(i.value,'$.agent')='object'\n"
         "    AND m.role='user' AND m.chat IN (SELECT id FROM picked) AND m.id NOT IN hidden)\n"
         "  WHERE n=1)\n"
         "SELECT c.id,c.title,date(c.modified,'unixepoch'),\n  " +
         std::string(handles ? "(SELECT handle FROM chat_ref WHERE chat=c.id)" : "c.id") +
         ",\n  coalesce(s.messages,0),coalesce(s.image,0),\n"
         "  (SELECT substr(body,1,160) FROM message WHERE rowid=s.opener),\n  " +
         "(SELECT json_group_array(value) FROM (SELECT value FROM "
         "json_each(coalesce(s.models,'[]')) ORDER BY value))" +
         ",\n  a.agent,\n  (SELECT json_group_array(name) FROM (SELECT t.name FROM chat_tag m "
         "JOIN tag t ON t.id=m.tag WHERE m.chat=c.id ORDER BY t.folded,t.id))\n"
         "FROM picked c LEFT JOIN summary s ON s.chat=c.id LEFT JOIN sent a ON a.chat=c.id\n"
         "ORDER BY c.modified DESC,c.insertionOrder DESC";
}

} // namespace

std::string SearchChats::pictureFilter() {
  return pictureTest(PrunedBranches::outsidePrunedBranches("c.id", "i.id"));
}

std::string SearchChats::foundQuery(bool handles, std::string_view where) {
  return "WITH RECURSIVE " + PrunedBranches::prunedSetOfChats() +
         "SELECT c.id,c.title,date(c.modified,'unixepoch'),\n  " +
         std::string(handles ? "(SELECT handle FROM chat_ref WHERE chat=c.id)" : "c.id") +
         ",\n  (SELECT count(*) FROM message m WHERE m.chat=c.id AND " + std::string(foundShown) +
         "), " + pictureTest(foundPictureShown) +
         ",\n  (SELECT substr(m.body,1,160) FROM message m WHERE m.chat=c.id AND " +
         std::string(foundShown) + " AND role='user' ORDER BY m.rowid LIMIT 1),\n  " + "NULL" +
         ",\n  (SELECT json_extract(i.value,'$.agent') FROM message m JOIN message_info i ON "
         "i.id=m.id\n   WHERE m.chat=c.id AND " +
         std::string(foundShown) +
         " AND m.role='user' AND "
         "json_type(i.value,'$.agent')='object' LIMIT 1),\n  (SELECT json_group_array(name) FROM "
         "(SELECT "
         "t.name FROM chat_tag m JOIN tag t ON t.id=m.tag WHERE m.chat=c.id ORDER BY "
         "t.folded,t.id))\n"
         "FROM (" +
         std::string(TagStore::readableChats) + ") c " + std::string(where) +
         "\nORDER BY c.modified DESC,c.insertionOrder DESC";
}

namespace {

ChatListing listingOf(const SQLRow& row, bool handles) {
  for (std::size_t column = 0; column < 5; ++column) {
    if (!row.at(column)) throw AppError("Incomplete chat listing");
  }
  ChatListing listing;
  listing.id = *row[0];
  listing.title = *row[1];
  listing.day = *row[2];
  listing.link = ChatLink{*row[3], std::nullopt, handles, std::nullopt};
  listing.messageCount = *row[4];
  listing.hasImage = row.at(5) == "1";
  listing.opening = row.at(6);
  if (row.at(7)) readJSON(parseJSON(*row[7]), listing.models);
  if (row.at(8)) {
    try {
      listing.sender = decodeJSON<AgentSource>(*row[8]).label();
    } catch (const AppError&) {
      // An agent record this build cannot read only loses the sender part.
    }
  }
  listing.tags = row.at(9);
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

  Selection where = selection(filters, searching ? &ids : nullptr);
  if (searching) {
    // The found chats once more, first, for the statement's own set of their pruned turns.
    JSONArray found(ids.begin(), ids.end());
    where.arguments.insert(where.arguments.begin(), encodeJSON(JSONValue(std::move(found))));
  }
  std::vector<ChatListing> listings;
  for (const SQLRow& row :
       library_.query(searching ? foundQuery(handles, where.sql) : browseQuery(handles, where.sql),
                      where.arguments)) {
    listings.push_back(listingOf(row, handles));
  }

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
