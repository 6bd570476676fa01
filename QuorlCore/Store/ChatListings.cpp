#include "QuorlCore/Store/ChatListings.hpp"

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

namespace {

// Outside the listed chats' deleted branches, worked out once for the statement.
constexpr std::string_view messageShown = "m.id NOT IN (SELECT id FROM pruned)";
// The same for a picture test, on the details' id: SQLite tests a condition in the innermost loop
// it names, so it runs only for the messages that have pictures, not for every message.
constexpr std::string_view pictureShown = "i.id NOT IN (SELECT id FROM pruned)";

// The SELECT of `freshRows`, its chats `c`, with `more` after its columns. Details that are not
// valid JSON name no agent rather than failing the statement, which a writer runs before every
// commit.
std::string selectColumns(std::string_view more) {
  return "SELECT c.id,\n  (SELECT count(*) FROM message m WHERE m.chat=c.id AND " +
         std::string(messageShown) + "),\n  " + ChatListings::pictureTest(pictureShown) +
         ",\n  (SELECT substr(m.body,1,160) FROM message m WHERE m.chat=c.id AND " +
         std::string(messageShown) +
         " AND m.role='user' ORDER BY m.rowid LIMIT 1),\n"
         "  (SELECT json_group_array(model) FROM (SELECT DISTINCT m.model FROM message m WHERE "
         "m.chat=c.id AND m.role='assistant' AND m.model!='' AND " +
         std::string(messageShown) +
         " ORDER BY m.model)),\n"
         "  (SELECT json_extract(i.value,'$.agent') FROM message m JOIN message_info i ON "
         "i.id=m.id\n"
         "   WHERE m.chat=c.id AND m.role='user' AND CASE WHEN json_valid(i.value) THEN "
         "json_type(i.value,'$.agent')='object' ELSE 0 END AND " +
         std::string(messageShown) + " ORDER BY m.model,m.id LIMIT 1)" + std::string(more) +
         "\nFROM (SELECT value AS id FROM json_each(?1)) c";
}

constexpr std::string_view staleChats = "SELECT chat FROM chat_listing WHERE stale=1";
// A stale row of a chat that is gone is dropped rather than worked out.
constexpr std::string_view goneChats =
    "DELETE FROM chat_listing WHERE stale=1 AND chat NOT IN (SELECT id FROM chat)";

} // namespace

const std::string& ChatListings::freshRows() {
  static const std::string sql =
      "WITH RECURSIVE " + PrunedBranches::prunedSetOfChats() + selectColumns("");
  return sql;
}

// The pictures of a message's tool calls, as `Library::toolImageRows` reads them, except that a
// round or call that is not an object holds none instead of failing the statement: the writer
// works out listings before every commit, and received details may be malformed.
constexpr std::string_view toolPictures =
    "json_each(i.value,'$.toolRounds') round,\n"
    "  json_each(CASE WHEN round.type='object' THEN round.value END,'$.calls') step,\n"
    "  json_each(CASE WHEN step.type='object' THEN step.value END,'$.images') picture";

std::string ChatListings::pictureTest(std::string_view shownDetails) {
  const auto each = [](std::string_view index) {
    return "SELECT 1 FROM message m JOIN message_info i INDEXED BY " + std::string(index) +
           " ON i.id=m.id WHERE m.chat=c.id AND json_valid(i.value) AND ";
  };
  return "(EXISTS(" + each("message_with_images") + "json_array_length(i.value,'$.images')>0 AND " +
         std::string(shownDetails) + ")\n OR EXISTS(" + each("message_with_tools") +
         "json_array_length(i.value,'$.toolRounds')>0 AND " + std::string(shownDetails) +
         " AND EXISTS(SELECT 1 FROM " + std::string(toolPictures) + ")))";
}

void ChatListings::refreshStale() {
  static const std::string rewrite =
      "WITH RECURSIVE " + PrunedBranches::prunedSetOfChats() +
      "INSERT OR REPLACE INTO chat_listing(chat,messages,image,opening,models,sender,stale)\n" +
      selectColumns(",0");
  if (library_.query(staleChats).empty()) return;
  library_.query(goneChats);
  JSONArray ids;
  for (const SQLRow& row : library_.query(staleChats)) {
    if (row.at(0)) ids.emplace_back(*row.at(0));
  }
  if (!ids.empty()) library_.query(rewrite, {encodeJSON(JSONValue(std::move(ids)))});
}

} // namespace quorl
