// Chat, message and place rows: the conversation values in and out of their tables, with the
// replicated bookkeeping of each write (shared fields, turn versions, upload work) in the same
// transaction.

#include "QuorlCore/Store/ChatStore.hpp"

#include "QuorlCore/Model/MessageInfoText.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/KeyIndex.hpp"
#include "QuorlCore/Platform/Memory.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatRow.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>
#include <utility>

namespace quorl {
namespace {

// A turn's revision and the library's turn ordinals stop at the largest 64-bit value: SQLite
// would turn one more into an imprecise floating-point number, which no longer orders or compares
// exactly, and saturating would let two versions share a number. So the write is refused.
constexpr std::string_view revisionCeilingMessage =
    "This reply can’t be saved again: it has reached the highest revision number.";
constexpr std::string_view ordinalCeilingMessage =
    "This library can’t number any more turns: the highest turn number is in use.";

constexpr std::string_view parentElsewhereMessage =
    "That message can’t be added: its parent is in another chat.";
constexpr std::string_view ownParentMessage =
    "That message can’t be added: it names itself as its parent.";
constexpr std::string_view parentChatQuery = "SELECT chat FROM message WHERE id=?";

SQLValue pinText(const std::optional<std::int64_t>& pin) {
  if (!pin) return std::nullopt;
  return std::to_string(*pin);
}

const std::string& oneMessageQuery() {
  static const std::string sql = ChatStore::selectMessages({}) + " WHERE m.id=?";
  return sql;
}

// Where a turn sits in its chat, compared as SQLite orders the key: numbers before texts before
// blobs, numbers by value, texts and blobs by their bytes.
struct TurnKey {
  int rank = 0;
  long double number = 0; // exact for every 64-bit integer and every double
  std::string bytes;

  static TurnKey of(sqlite3_stmt* statement, int column) {
    TurnKey key;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      key.rank = 0;
      break;
    case SQLITE_INTEGER:
      key.rank = 1;
      key.number = static_cast<long double>(sqlite3_column_int64(statement, column));
      break;
    case SQLITE_FLOAT:
      key.rank = 1;
      key.number = static_cast<long double>(sqlite3_column_double(statement, column));
      break;
    default: {
      key.rank = sqlite3_column_type(statement, column) == SQLITE_TEXT ? 2 : 3;
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
      key.bytes.assign(data ? data : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    }
    return key;
  }

  friend std::weak_ordering operator<=>(const TurnKey& a, const TurnKey& b) {
    if (a.rank != b.rank) return a.rank <=> b.rank;
    if (a.rank == 1)
      return a.number < b.number   ? std::weak_ordering::less
             : b.number < a.number ? std::weak_ordering::greater
                                   : std::weak_ordering::equivalent;
    return a.bytes.compare(b.bytes) <=> 0;
  }
};

// Turn order: by key, ties by message id.
void sortIntoTurnOrder(std::vector<Message>& messages, const std::vector<TurnKey>& keys) {
  auto before = [&](std::size_t a, std::size_t b) {
    if (auto order = keys[a] <=> keys[b]; order != 0) return order < 0;
    return messages[a].id < messages[b].id;
  };
  std::vector<std::size_t> order(messages.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<Message> sorted;
  sorted.reserve(messages.size());
  for (std::size_t i : order) sorted.push_back(std::move(messages[i]));
  messages = std::move(sorted);
}

// One chat's summary: the first 400 characters of its latest unpruned prompt and the models of
// its unpruned replies as a JSON array, in the order of each model's first reply.
const std::string& chatSummaryQuery() {
  static const std::string sql = PrunedBranches::chatPrunedSet() + R"sql(SELECT
  (SELECT substr(body,1,400) FROM message WHERE chat=?1 AND role='user'
     AND id NOT IN pruned ORDER BY rowid DESC LIMIT 1),
  (SELECT json_group_array(model) FROM (SELECT model FROM message
     WHERE chat=?1 AND role='assistant' AND model<>'' AND id NOT IN pruned
     GROUP BY model ORDER BY min(rowid))))sql";
  return sql;
}

// A chat or the chat list read whole is decoded into values the caller keeps: their pages kept in
// the page cache as well would hold them twice, and each page newly cached is fresh memory the
// process faults in, which in a new process costs more than reading the page again from the
// system's cache. So outside a transaction such a read goes through a small cache whose pages are
// reused as it goes (a B-tree's path down stays in it), and the cache is then given back its size,
// which it fills only as later work needs. A transaction keeps the large cache, which holds its
// written pages unspilled.
class ReadThroughSmallCache {
 public:
  explicit ReadThroughSmallCache(Library& library) : library_(library) {
    if (!library_.autocommit()) return;
    kept_ = library_.query("PRAGMA cache_size").at(0).at(0);
    if (!kept_ || *kept_ == smallCache) {
      kept_.reset();
      return;
    }
    library_.query("PRAGMA cache_size=" + std::string(smallCache));
  }
  ReadThroughSmallCache(const ReadThroughSmallCache&) = delete;
  ReadThroughSmallCache& operator=(const ReadThroughSmallCache&) = delete;
  ~ReadThroughSmallCache() {
    if (!kept_) return;
    try {
      library_.query("PRAGMA cache_size=" + *kept_);
    } catch (const std::exception&) {
      // A cache left small costs later reads some speed, never a wrong result.
    }
  }

 private:
  // 512 KiB: 128 pages of 4 KiB, room for the paths down every B-tree such a read walks.
  static constexpr std::string_view smallCache = "-512";
  Library& library_;
  SQLValue kept_;
};

constexpr std::string_view staleSummaryChats = "SELECT chat FROM chat_summary WHERE stale=1";

// A chat without an unpruned prompt or reply has nothing the list shows.
bool emptySummary(const SQLRow& summary) {
  return !summary.at(0) && summary.at(1).value_or("[]") == "[]";
}

// Kept summaries hold the prompt as the list shows it: NULL when the chat has no unpruned prompt.
const std::string& storedSummariesQuery(bool filtered) {
  static const auto text = [](std::string_view filter) {
    return "SELECT chat,prompt,models,stale FROM chat_summary WHERE (prompt IS NOT NULL OR "
           "models<>'[]' OR stale=1)" +
           std::string(filter);
  };
  static const std::string all = text("");
  static const std::string some = text(" AND chat IN (SELECT value FROM json_each(?))");
  return filtered ? some : all;
}

} // namespace

Chat takeChat(SQLRow& row) {
  Chat chat;
  chat.id = std::move(row.at(0)).value_or("");
  chat.title = std::move(row.at(1)).value_or("");
  chat.pin = sqlInteger(row.at(2));
  return chat;
}

Chat chatFromRow(const SQLRow& row) {
  SQLRow copy = row;
  return takeChat(copy);
}

// ---- Chats --------------------------------------------------------------------------------------

std::size_t ChatStore::chatCount() {
  const auto count = sqlInteger(library_.query("SELECT count(*) FROM chat").at(0).at(0));
  return static_cast<std::size_t>(std::max<std::int64_t>(count.value_or(0), 0));
}

std::optional<Chat> ChatStore::chat(std::string_view id) {
  SQLRows rows = library_.query("SELECT id,title,pin FROM chat WHERE id=?", {std::string(id)});
  if (rows.empty()) return std::nullopt;
  return chatFromRow(rows.front());
}

ChatList::ChatList() {
  static const auto none = std::make_shared<const std::vector<Chat>>();
  chats_ = none;
}

std::vector<Chat> ChatStore::chats() {
  return *chatList();
}

ChatList ChatStore::chatList() {
  std::lock_guard lock(library_.connectionLock());
  // Every opening of a chat returns the whole list: it is read again only once something it comes
  // from may have changed. The stamp is taken first, so a commit made during the read moves it.
  const Library::WriteStamp stamp = library_.chatListStamp();
  if (const auto& kept = library_.keptChatList(); kept && kept->stamp == stamp) {
    return ChatList(kept->chats);
  }
  auto chats = std::make_shared<std::vector<Chat>>();
  readChatList(chatListQuery, *chats, [](const Chat&, const SQLRow&) {});
  library_.keepChatList(stamp, chats);
  return ChatList(std::move(chats));
}

ChatStore::ChatsWithModified ChatStore::chatsWithModified() {
  ChatsWithModified result;
  readChatList(chatListWithModifiedQuery, result.chats, [&](const Chat& chat, const SQLRow& row) {
    if (auto seconds = sqlNumber(row.at(3))) result.modified[chat.id] = Date::fromUnix(*seconds);
  });
  return result;
}

void ChatStore::readChatList(std::string_view sql, std::vector<Chat>& chats,
                             const std::function<void(const Chat&, const SQLRow&)>& each) {
  std::lock_guard lock(library_.connectionLock());
  const ReadThroughSmallCache cache(library_);
  // Room for every chat at once, its pages mapped in one call: growing a list of thousands moves
  // it into fresh memory each time, and the page faults of those moves cost more than the count.
  const std::size_t count = chatCount();
  chats.reserve(count);
  prefaultForWriting(chats.data() + chats.size(),
                     (count - std::min(count, chats.size())) * sizeof(Chat));
  library_.eachRow(sql, {}, [&](sqlite3_stmt*, SQLRow& row) {
    chats.push_back(takeChat(row));
    each(chats.back(), row);
  });
}

std::map<std::string, ChatSummary>
ChatStore::chatSummaries(const std::optional<std::vector<std::string>>& ids) {
  std::map<std::string, ChatSummary> summaries;
  if (ids && ids->empty()) return summaries;
  SQLArguments arguments;
  if (ids) arguments.emplace_back(library_.encode(*ids));

  std::lock_guard lock(library_.connectionLock());
  // The writer brings stale summaries up to date once; a reader works them out for this answer.
  // Most readings find none stale, and then write nothing: no transaction is opened for them.
  if (!library_.readOnly() && !library_.query(staleSummaryChats).empty()) {
    library_.joiningTransaction([&] {
      for (const SQLRow& row : library_.query(staleSummaryChats))
        refreshSummary(row.at(0).value_or(""));
    });
  }
  // Chats share a few model lists: each list's text is decoded once per reading.
  std::unordered_map<std::string, std::vector<std::string>> decodedModels;
  for (SQLRow& row : library_.query(storedSummariesQuery(ids.has_value()), arguments)) {
    SQLRow summary = row.at(3) == "1" ? summaryOf(*row.at(0)) : SQLRow{row.at(1), row.at(2)};
    if (emptySummary(summary)) continue;
    const std::string models = summary.at(1).value_or("[]");
    auto decoded = decodedModels.find(models);
    if (decoded == decodedModels.end()) {
      decoded =
          decodedModels.emplace(models, library_.decode<std::vector<std::string>>(models)).first;
    }
    summaries[*row.at(0)] =
        ChatSummary{.prompt = std::move(summary.at(0)).value_or(""), .models = decoded->second};
  }
  return summaries;
}

SQLRow ChatStore::summaryOf(const std::string& chat) {
  SQLRows rows = library_.query(chatSummaryQuery(), {chat});
  if (rows.empty() || rows.front().size() != 2) return SQLRow(2);
  SQLRow& summary = rows.front();
  if (summary[0]) summary[0] = firstWords(*summary[0], 90);
  return summary;
}

void ChatStore::refreshSummary(const std::string& chat) {
  const SQLRow fresh = summaryOf(chat);
  if (emptySummary(fresh)) {
    library_.query("DELETE FROM chat_summary WHERE chat=?", {chat});
  } else {
    library_.query("UPDATE chat_summary SET prompt=?,models=?,stale=0 WHERE chat=?",
                   {fresh.at(0), fresh.at(1).value_or("[]"), chat});
  }
}

void ChatStore::save(const Chat& chat, bool touched, TitleSource titleSource) {
  library_.joiningTransaction([&] {
    if (!library_.query("SELECT 1 FROM shared_field WHERE kind='purge' AND subject=?", {chat.id})
             .empty()) {
      throw AppError("This chat was permanently deleted");
    }
    std::optional<Chat> previous = this->chat(chat.id);
    storeChat(chat, touched);
    if (touched) touch(chat.id, Date::now());
    const std::string_view previousTitle = previous ? previous->title : Chat::untitled;
    if (chat.title != previousTitle) setTitle(chat.title, chat.id, titleSource);
    const bool pinChanged = previous ? previous->pin != chat.pin : chat.pin.has_value();
    if (pinChanged) FieldStore(library_).record(SharedValue::Pin{chat.pin}, chat.id);
  });
}

void ChatStore::save(const ChatEditor& editor, bool touched, TitleSource titleSource) {
  library_.joiningTransaction([&] {
    save(editor.chat, touched, titleSource);
    savePosition(editor);
  });
}

void ChatStore::storeChat(const Chat& chat, bool touched) {
  library_.query(
      "INSERT INTO chat(id,title,pin,modified,target) VALUES(?,?,?,?,'root') ON CONFLICT(id) "
      "DO UPDATE SET\ntitle=excluded.title,pin=excluded.pin,\n"
      "modified=CASE WHEN ?='1' THEN excluded.modified ELSE chat.modified END",
      {chat.id, chat.title, pinText(chat.pin), sqlText(Date::now().unixSeconds()),
       std::string(touched ? "1" : "0")});
}

// ---- Messages -----------------------------------------------------------------------------------

namespace {
// The message row's eight columns of the nine `decodeMessage` reads; the details come last.
constexpr std::string_view messageColumns =
    "m.id,m.parent,m.role,m.body,m.model,m.instruction,m.state,m.error";
} // namespace

std::string ChatStore::selectMessages(const std::vector<std::string>& after) {
  std::string sql = "SELECT ";
  for (const std::string& column : after) sql.append(column).append(",");
  sql.append(messageColumns)
      .append(",i.value FROM message m LEFT JOIN message_info i ON i.id=m.id");
  return sql;
}

// The turn order key first, unsorted: the rows are wide, and SQLite would sort them whole
// (spilling to a temporary file once they outgrow the page cache), while they nearly always
// arrive in order already. The ordinals are read from `chat_turn`, where the chat's lie together;
// through `turn_version` each is a seek among the library's randomly spread ids, whose cost grows
// with the library.
const std::string& ChatStore::chatMessagesQuery() {
  static const std::string sql =
      ChatStore::selectMessages({"coalesce(t.ordinal,m.rowid)"}) +
      " LEFT JOIN chat_turn t ON t.chat=m.chat AND t.id=m.id WHERE m.chat=?1";
  return sql;
}

namespace {

// How a chat's rows are read. A library older than `chat_turn`, read without migrating it, has a
// view in its place that works each ordinal out from `turn_version`: a pass over a chat's part of
// it would read every turn of the library, so such a library looks its ordinals and details up one
// message at a time. One without `chat_message_info` looks its details up so.
enum class ChatRows { joined, ordinalsApart, apart };
constexpr std::string_view chatRowsShape =
    "SELECT (SELECT count(*) FROM temp.sqlite_master WHERE name IN ('chat_turn','message_info')),"
    "(SELECT count(*) FROM main.sqlite_master WHERE name='chat_message_info')";
constexpr std::string_view chatOrdinalsQuery =
    "SELECT id,ordinal FROM chat_turn WHERE chat=?1 AND ordinal IS NOT NULL";
// The chat's details where `chat_message_info` says they lie, each checked against its id: the
// rows lie as they were written, mostly together, where a seek by id lands anywhere in the library.
constexpr std::string_view chatDetailsQuery =
    "SELECT p.id,i.value FROM chat_message_info p JOIN message_info i ON i.rowid=p.info "
    "WHERE p.chat=?1 AND i.id=p.id";
constexpr std::string_view detailsQuery =
    "SELECT i.value FROM message m JOIN message_info i ON i.id=m.id WHERE m.rowid=?";

// A chat's rows (bound as ?1), each with its rowid first, with or without their details.
const std::string& chatRowsQuery(ChatRows shape) {
  static const std::string withDetails =
      ChatStore::selectMessages({"m.rowid"}) + " WHERE m.chat=?1";
  static const std::string apart =
      "SELECT m.rowid," + std::string(messageColumns) + ",NULL FROM message m WHERE m.chat=?1";
  switch (shape) {
  case ChatRows::joined:
    return ChatStore::chatMessagesQuery();
  case ChatRows::ordinalsApart:
    return withDetails;
  case ChatRows::apart:
    break;
  }
  return apart;
}

// A message's stored details; where they don't decode and `unreadable` is given, none, noted
// there.
MessageInfo detailsOf(std::string_view text, const std::string& message,
                      ChatStore::UnreadableRows* unreadable) {
  if (!unreadable) return decodeMessageInfo(text);
  try {
    return decodeMessageInfo(text);
  } catch (const JSONError&) {
    unreadable->details.push_back(message);
    return MessageInfo{};
  }
}

// The chat's details where `chat_message_info` says they lie, matched by id through `byID`; a
// message whose place was not kept (a row moved behind the triggers' back, or none at all) has
// its details looked up alone.
void readDetailsApart(Library& library, const std::string& chat, std::vector<Message>& messages,
                      const std::vector<std::int64_t>& rowids, const KeyIndex& byID,
                      ChatStore::UnreadableRows* unreadable) {
  const auto idAt = [&](std::uint32_t at) -> std::string_view { return messages[at].id; };
  std::vector<bool> detailed(messages.size(), false);
  std::string repaired;
  library.eachStep(chatDetailsQuery, {chat}, [&](sqlite3_stmt* statement) {
    const std::string_view message = Library::columnView(statement, 0, repaired).value_or("");
    const auto found = byID.find(message, idAt);
    if (!found) return;
    if (auto info = Library::columnView(statement, 1, repaired)) {
      messages[*found].info = detailsOf(*info, messages[*found].id, unreadable);
    }
    detailed[*found] = true;
  });
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (detailed[i]) continue;
    library.eachStep(detailsQuery, {std::to_string(rowids[i])}, [&](sqlite3_stmt* statement) {
      if (auto info = Library::columnView(statement, 0, repaired)) {
        messages[i].info = detailsOf(*info, messages[i].id, unreadable);
      }
    });
  }
}

ChatRows chatRowsOf(Library& library) {
  const SQLRows rows = library.query(chatRowsShape);
  if (sqlInteger(rows.at(0).at(0)).value_or(0) > 0) return ChatRows::joined;
  if (sqlInteger(rows.at(0).at(1)).value_or(0) == 0) return ChatRows::ordinalsApart;
  return ChatRows::apart;
}

// The nine message columns of a row already read into texts, which are taken.
struct TakenColumns {
  std::span<SQLValue> row;
  SQLValue take(std::size_t column) { return std::move(row[column]); }
  std::optional<std::string_view> view(std::size_t column) {
    if (!row[column]) return std::nullopt;
    return std::string_view(*row[column]);
  }
};

// The nine message columns from `first` on, read where the statement holds them: only the texts a
// message keeps are copied, and each once.
struct SteppedColumns {
  sqlite3_stmt* statement;
  int first;
  std::string repaired;
  int at(std::size_t column) const { return first + static_cast<int>(column); }
  SQLValue take(std::size_t column) const { return Library::columnValue(statement, at(column)); }
  std::optional<std::string_view> view(std::size_t column) {
    return Library::columnView(statement, at(column), repaired);
  }
};

void stopIfCancelled(Library& library) {
  // A reader's statements stop through the progress handler; a long decoding loop stops here,
  // with the same error.
  if (library.readOnly() && CancellationScope::currentIsCancelled()) {
    throw AppError(sqlite3_errstr(SQLITE_INTERRUPT));
  }
}

// id, parent, role, body, model, instruction, state, error, details: as `selectMessages` reads
// them. A view is used before the next is asked for.
template <class Columns>
Message decodeRow(Library& library, Columns& columns, ChatStore::UnreadableRows* unreadable) {
  // The id given here, so no fresh one is drawn only to be replaced.
  Message message{.id = columns.take(0).value_or("")};
  message.parent = columns.take(1);
  if (auto instruction = columns.view(5)) {
    message.instruction = library.decode<Instruction>(*instruction);
  }
  auto stateText = columns.view(6);
  auto state = (stateText ? runStateNamed(*stateText) : std::nullopt);
  if (!state) throw AppError("Unknown message state");
  message.state = *state;
  auto roleText = columns.view(2);
  auto role = (roleText ? roleNamed(*roleText) : std::nullopt);
  if (!role) throw AppError("Unknown message role");
  message.role = *role;
  message.text = columns.take(3).value_or("");
  message.model = columns.take(4).value_or("");
  message.error = columns.take(7).value_or("");
  if (auto info = columns.view(8)) message.info = detailsOf(*info, message.id, unreadable);
  return message;
}

template <class Columns> Message decodeMessage(Library& library, Columns& columns) {
  stopIfCancelled(library);
  return decodeRow(library, columns, nullptr);
}

// The message, or none when its row can't be read, noted in `unreadable`.
template <class Columns>
std::optional<Message> readableMessage(Library& library, Columns& columns,
                                       ChatStore::UnreadableRows& unreadable) {
  stopIfCancelled(library);
  std::string id(columns.view(0).value_or(""));
  try {
    return decodeRow(library, columns, &unreadable);
  } catch (const AppError&) {
    // An unknown state or role, or an instruction that doesn't decode: nothing else throws here.
    unreadable.messages.push_back(std::move(id));
    return std::nullopt;
  }
}

// A row about to be decoded, handed to `emplace_back`: the vector converts it in its own storage,
// so the large message is built once, where it stays, instead of built and then moved there.
template <class Columns> struct DecodedRow {
  Library& library;
  Columns& columns;
  operator Message() const { return decodeMessage(library, columns); }
};

constexpr std::string_view wrongColumns = "A message row doesn’t have the columns of a message.";

} // namespace

std::optional<Message> ChatStore::message(std::string_view id) {
  SQLRows rows = library_.query(oneMessageQuery(), {std::string(id)});
  if (rows.empty()) return std::nullopt;
  return takeMessage(rows.front());
}

std::vector<Message> ChatStore::messages(std::string_view chat) {
  return messages(chat, false);
}

std::vector<Message> ChatStore::messages(std::string_view chat, bool includingPruned) {
  return messages(chat, includingPruned, nullptr);
}

std::vector<Message> ChatStore::messages(std::string_view chat, bool includingPruned,
                                         UnreadableRows* unreadable) {
  const std::string id(chat);
  std::lock_guard lock(library_.connectionLock());
  // The hidden messages are few, when there are any: they are worked out once and skipped here,
  // rather than looked up in SQL for every row of the chat, and are never decoded.
  std::set<std::string, std::less<>> hidden;
  if (!includingPruned) {
    for (auto pruned = PrunedBranches(library_).prunedMessages(id); !pruned.empty();)
      hidden.insert(std::move(pruned.extract(pruned.begin()).value()));
  }
  const ChatRows shape = chatRowsOf(library_);
  const ReadThroughSmallCache cache(library_);
  // Messages are large: room for them all up front (the count includes hidden ones) spares
  // moving every one of them again as the list grows, and its pages are mapped in one call.
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(
      sqlInteger(library_.query("SELECT count(*) FROM message WHERE chat=?", {id}).at(0).at(0))
          .value_or(0),
      0));
  std::vector<Message> result;
  std::vector<TurnKey> keys;
  std::vector<std::int64_t> rowids;
  result.reserve(count);
  prefaultForWriting(result.data(), count * sizeof(Message));
  keys.reserve(count);
  rowids.reserve(count);
  // Each row: its turn order key (the view's ordinal, or the rowid), then the message.
  library_.eachStep(chatRowsQuery(shape), {id}, [&](sqlite3_stmt* statement) {
    SteppedColumns columns{statement, 1, {}};
    if (sqlite3_column_count(statement) != 10) throw AppError(std::string(wrongColumns));
    if (!hidden.empty()) {
      const auto messageID = columns.view(0);
      if (messageID && hidden.contains(*messageID)) return;
    }
    keys.push_back(TurnKey::of(statement, 0));
    rowids.push_back(sqlite3_column_int64(statement, 0));
    if (!unreadable) {
      result.emplace_back(DecodedRow<SteppedColumns>{library_, columns});
    } else if (auto read = readableMessage(library_, columns, *unreadable)) {
      result.push_back(std::move(*read));
    } else {
      keys.pop_back();
      rowids.pop_back();
    }
  });
  if (shape != ChatRows::joined && !result.empty()) {
    // The chat's ordinals (and details) in one pass each over its part of `chat_turn` (and
    // `chat_message_info`), rather than seeks for each message, matched by id against the messages
    // read; a message without an ordinal keeps its place by rowid, as the join's coalesce gives it.
    // Indexed by the messages' own ids: no copy of an id, no node per message.
    const auto idAt = [&](std::uint32_t at) -> std::string_view { return result[at].id; };
    KeyIndex byID;
    byID.reserve(result.size(), idAt);
    for (std::size_t i = 0; i < result.size(); ++i)
      byID.insert(result[i].id, static_cast<std::uint32_t>(i), idAt);
    std::string repaired;
    library_.eachStep(chatOrdinalsQuery, {id}, [&](sqlite3_stmt* statement) {
      const std::string_view turn = Library::columnView(statement, 0, repaired).value_or("");
      if (const auto found = byID.find(turn, idAt)) keys[*found] = TurnKey::of(statement, 1);
    });
    if (shape == ChatRows::apart) readDetailsApart(library_, id, result, rowids, byID, unreadable);
  }
  sortIntoTurnOrder(result, keys);
  return result;
}

Message ChatStore::takeMessage(std::span<SQLValue> row) {
  if (row.size() != 9) throw AppError(std::string(wrongColumns));
  TakenColumns columns{row};
  return decodeMessage(library_, columns);
}

void ChatStore::insertMessage(const Message& message, std::string_view chat) {
  SQLValue instruction;
  if (message.instruction) instruction = library_.encode(*message.instruction);
  library_.query("INSERT INTO message(id,chat,parent,role,body,model,instruction,state,error) "
                 "VALUES(?,?,?,?,?,?,?,?,?)",
                 {message.id, std::string(chat), message.parent, std::string(name(message.role)),
                  message.text, message.model, std::move(instruction),
                  std::string(name(message.state)), message.error});
  saveInfo(message, true);
}

void ChatStore::saveInfo(const Message& message, bool inserting) {
  std::string info = library_.encode(message.info);
  std::lock_guard lock(library_.connectionLock());
  if (!inserting) {
    library_.query("UPDATE message_info SET value=? WHERE id=?", {info, message.id});
    if (library_.changes() > 0) return;
  }
  library_.query("INSERT INTO message_info(id,value) VALUES(?,?)", {message.id, std::move(info)});
}

void ChatStore::insert(const Message& message, std::string_view chat,
                       const std::optional<std::string>& owner) {
  library_.joiningTransaction([&] {
    if (!library_.query("SELECT 1 FROM turn_version WHERE ordinal>=9223372036854775807 LIMIT 1")
             .empty()) {
      throw AppError(std::string(ordinalCeilingMessage));
    }
    // A tree is one chat's: a parent elsewhere would make a chat no backup could restore.
    if (message.parent) {
      if (*message.parent == message.id) throw AppError(std::string(ownParentMessage));
      const SQLRows parent = library_.query(parentChatQuery, {*message.parent});
      if (!parent.empty() && parent.front().at(0) != chat)
        throw AppError(std::string(parentElsewhereMessage));
    }
    insertMessage(message, chat);
    const std::string& turnOwner = owner ? *owner : library_.replicaID();
    library_.query("INSERT INTO turn_version(id,owner,ordinal,revision,dirty)\n"
                   "SELECT ?,?,coalesce(max(ordinal),0)+1,1,1 FROM turn_version",
                   {message.id, turnOwner});
    if (turnOwner == library_.replicaID() &&
        (message.role == Role::user || message.state == RunState::queued)) {
      library_.transactionUploads().turn = true;
    }
  });
}

// A batch row's message columns, parent to info, in the order both batch tables list them.
void ChatStore::appendMessageColumns(SQLArguments& row, const Message& message) const {
  row.emplace_back(message.parent);
  row.emplace_back(std::string(name(message.role)));
  row.emplace_back(message.text);
  row.emplace_back(message.model);
  row.emplace_back(message.instruction ? SQLValue(library_.encode(*message.instruction))
                                       : std::nullopt);
  row.emplace_back(std::string(name(message.state)));
  row.emplace_back(message.error);
  row.emplace_back(library_.encode(message.info));
}

void ChatStore::insertHistorical(const Message& message, std::string_view chat,
                                 std::optional<std::int64_t> ordinal) {
  library_.joiningTransaction([&] {
    insertMessage(message, chat);
    library_.query(
        "INSERT INTO turn_version(id,owner,ordinal,revision,dirty)\n"
        "VALUES(?,'history',coalesce(?,(SELECT count(*) FROM message WHERE chat=?)),1,1)",
        {message.id, ordinal ? SQLValue(std::to_string(*ordinal)) : std::nullopt,
         std::string(chat)});
  });
}

namespace {

// A batch of restored turns on its way in, emptied after each batch; the connection keeps the
// empty table.
constexpr std::string_view historyBatch =
    "CREATE TEMP TABLE IF NOT EXISTS history_batch(ordinal INTEGER PRIMARY KEY,id,parent,role,"
    "body,model,instruction,state,error,info)";
constexpr std::string_view historyRow =
    "INSERT INTO temp.history_batch VALUES(?,?,?,?,?,?,?,?,?,?)";
// In batch order: a message's parent comes before it, and the triggers number turns as they go.
constexpr std::string_view historyMessages =
    "INSERT INTO message(id,chat,parent,role,body,model,instruction,state,error) "
    "SELECT id,?,parent,role,body,model,instruction,state,error FROM temp.history_batch "
    "ORDER BY ordinal";
constexpr std::string_view historyInfo =
    "INSERT INTO message_info(id,value) SELECT id,info FROM temp.history_batch ORDER BY ordinal";
constexpr std::string_view historyVersions =
    "INSERT INTO turn_version(id,owner,ordinal,revision,dirty) "
    "SELECT id,'history',ordinal,1,1 FROM temp.history_batch ORDER BY ordinal";
constexpr std::string_view emptyHistoryBatch = "DELETE FROM temp.history_batch";

// Received turns on their way in, kept as the restored ones are.
constexpr std::string_view receivedBatch =
    "CREATE TEMP TABLE IF NOT EXISTS received_batch(position INTEGER PRIMARY KEY,id,chat,parent,"
    "role,body,model,instruction,state,error,info,owner,ordinal,revision)";
constexpr std::string_view receivedRow =
    "INSERT INTO temp.received_batch VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr std::string_view receivedMessages =
    "INSERT INTO message(id,chat,parent,role,body,model,instruction,state,error) "
    "SELECT id,chat,parent,role,body,model,instruction,state,error FROM temp.received_batch "
    "ORDER BY position";
constexpr std::string_view receivedInfo =
    "INSERT INTO message_info(id,value) SELECT id,info FROM temp.received_batch ORDER BY position";
constexpr std::string_view receivedVersions =
    "INSERT INTO turn_version(id,owner,ordinal,revision,dirty) "
    "SELECT id,owner,ordinal,revision,0 FROM temp.received_batch ORDER BY position";
constexpr std::string_view emptyReceivedBatch = "DELETE FROM temp.received_batch";

} // namespace

void ChatStore::insertHistorical(std::span<const Message> messages, std::string_view chat,
                                 std::int64_t firstOrdinal) {
  if (messages.empty()) return;
  library_.joiningTransaction([&] {
    // A query, not a script: a script drops every cached statement, and the next batch's inserts
    // would compile their triggers again.
    library_.query(historyBatch);
    std::int64_t ordinal = firstOrdinal;
    SQLArguments row;
    for (const Message& message : messages) {
      row.clear();
      row.emplace_back(std::to_string(ordinal++));
      row.emplace_back(message.id);
      appendMessageColumns(row, message);
      library_.query(historyRow, row);
    }
    library_.query(historyMessages, {std::string(chat)});
    library_.query(historyInfo);
    library_.query(historyVersions);
    library_.query(emptyHistoryBatch);
  });
}

void ChatStore::insertReceived(std::span<const ReceivedTurn> turns) {
  if (turns.empty()) return;
  library_.joiningTransaction([&] {
    library_.query(receivedBatch);
    std::int64_t position = 0;
    SQLArguments row;
    for (const ReceivedTurn& turn : turns) {
      const Message& message = *turn.message;
      row.clear();
      row.emplace_back(std::to_string(position++));
      row.emplace_back(message.id);
      row.emplace_back(std::string(turn.chat));
      appendMessageColumns(row, message);
      row.emplace_back(std::string(turn.owner));
      row.emplace_back(std::to_string(turn.ordinal));
      row.emplace_back(std::to_string(turn.revision));
      library_.query(receivedRow, row);
    }
    library_.query(receivedMessages);
    library_.query(receivedInfo);
    library_.query(receivedVersions);
    library_.query(emptyReceivedBatch);
  });
}

void ChatStore::update(const Message& message) {
  library_.joiningTransaction([&] {
    // One read answers the owner, the stored state and whether the revision can still grow.
    SQLRows rows = library_.query("SELECT v.owner,m.state,v.revision>=9223372036854775807 FROM "
                                  "turn_version v JOIN message m ON m.id=v.id WHERE v.id=?",
                                  {message.id});
    if (rows.empty()) return;
    if (rows.front().at(0) != library_.replicaID())
      throw AppError("This reply belongs to another device");
    if (rows.front().at(2) == "1") throw AppError(std::string(revisionCeilingMessage));
    const auto stored = (rows.front().at(1) ? runStateNamed(*rows.front().at(1)) : std::nullopt);
    updateMessage(message);
    library_.query("UPDATE turn_version SET revision=revision+1,dirty=1 WHERE id=?", {message.id});
    // A reply that just ended goes up at once; a streaming reply's saves only mark it dirty.
    if (message.role == Role::assistant && !isActive(message.state) && stored &&
        isActive(*stored)) {
      library_.transactionUploads().turn = true;
    }
  });
}

void ChatStore::updateMessage(const Message& message) {
  // Built in place: a braced list would copy a long reply's text twice on every streaming write.
  SQLArguments arguments;
  arguments.reserve(4);
  arguments.emplace_back(message.text);
  arguments.emplace_back(std::string(name(message.state)));
  arguments.emplace_back(message.error);
  arguments.emplace_back(message.id);
  library_.query("UPDATE message SET body=?,state=?,error=? WHERE id=?", arguments);
  saveInfo(message, false);
}

// ---- Places -------------------------------------------------------------------------------------

std::map<std::string, Place> ChatStore::places() {
  std::map<std::string, Place> places;
  for (const SQLRow& row : library_.query("SELECT chat,value FROM place")) {
    // A place whose filing is unknown (NULL) must not pass for an active one.
    places[row.at(0).value_or("")] = library_.decode<Place>(row.at(1).value_or("null"));
  }
  return places;
}

void ChatStore::save(const Place& place, std::string_view chat) {
  library_.joiningTransaction([&] {
    const Place stored = storedPlace(chat);
    if (place.status != stored.status || place.trashedAt != stored.trashedAt) {
      FieldStore(library_).record(SharedValue::Filing{place.status, place.trashedAt}, chat);
    }
    if (place.origin != stored.origin)
      FieldStore(library_).record(SharedValue::Origin{place.origin}, chat);
    storePlace(place, chat);
  });
}

void ChatStore::storePlace(const Place& place, std::string_view chat) {
  library_.query("INSERT OR REPLACE INTO place(chat,value) VALUES(?,?)",
                 {std::string(chat), library_.encode(place)});
}

std::set<std::string> ChatStore::expiredTrash(Date at) {
  std::set<std::string> expired;
  for (const SQLRow& row :
       library_.query("SELECT chat,value FROM place WHERE value->>'status'='trash'")) {
    if (library_.decode<Place>(row.at(1).value_or("null")).expired(at)) {
      expired.insert(row.at(0).value_or(""));
    }
  }
  return expired;
}

void ChatStore::purgeTrash(const std::set<std::string>& chats, bool collectAssets) {
  if (chats.empty()) return;
  const std::string ids = library_.encode(std::vector<std::string>(chats.begin(), chats.end()));
  // Inside the caller's transaction when one is open: a window purges with what it writes first.
  library_.joiningTransaction([&] {
    SQLRows trashed =
        library_.query("SELECT chat FROM place WHERE value->>'status'='trash' AND chat IN "
                       "(SELECT value FROM json_each(?))",
                       {ids});
    for (const SQLRow& row : trashed) {
      const std::string chat = row.at(0).value_or("");
      FieldStore(library_).record(SharedValue::Purge{}, chat);
      removeConversation(chat, false);
    }
    // A collection skipped over a damaged row keeps the attachments for a later one; the purge
    // stands either way.
    if (collectAssets) AssetCollection(library_).collectAssets();
  });
}

std::map<std::string, std::int64_t> ChatStore::messageCounts(const std::set<std::string>& chats) {
  std::map<std::string, std::int64_t> counts;
  if (chats.empty()) return counts;
  const std::string ids = library_.encode(std::vector<std::string>(chats.begin(), chats.end()));
  for (const SQLRow& row : library_.query("SELECT chat,count(*) FROM message WHERE chat IN "
                                          "(SELECT value FROM json_each(?)) GROUP BY chat",
                                          {ids})) {
    if (row.at(0)) counts[*row.at(0)] = sqlInteger(row.at(1)).value_or(0);
  }
  return counts;
}

// ---- Search -------------------------------------------------------------------------------------

void ChatStore::touch(std::string_view chat, Date at) {
  library_.joiningTransaction([&] {
    FieldStore(library_).record(SharedValue::Activity{at.unixSeconds()}, chat);
    // Another device may have moved the activity further; the row follows the stored field.
    std::optional<SharedField> stored =
        FieldStore(library_).field(SharedValue::Activity::kind, chat);
    const auto* activity = stored ? stored->value.get<SharedValue::Activity>() : nullptr;
    if (!activity) return;
    library_.query("UPDATE chat SET modified=? WHERE id=?",
                   {sqlText(activity->time), std::string(chat)});
  });
}

void ChatStore::setTitle(std::string_view title, std::string_view chat, TitleSource source) {
  library_.joiningTransaction([&] {
    FieldStore(library_).record(SharedValue::Title{std::string(title), source}, chat);
    // A weaker source loses the merge; the row keeps the title that won.
    std::optional<SharedField> stored = FieldStore(library_).field(SharedValue::Title::kind, chat);
    const auto* kept = stored ? stored->value.get<SharedValue::Title>() : nullptr;
    if (!kept) return;
    library_.query("UPDATE chat SET title=? WHERE id=?", {kept->text, std::string(chat)});
  });
}

Place ChatStore::storedPlace(std::string_view chat) {
  SQLRows rows = library_.query("SELECT value FROM place WHERE chat=?", {std::string(chat)});
  if (rows.empty() || !rows.front().at(0)) return Place{};
  return library_.decode<Place>(*rows.front().at(0));
}

void ChatStore::savePosition(const ChatEditor& editor) {
  if (editor.draftScope) return;
  library_.query("UPDATE chat SET cursor=?,target=? WHERE id=?",
                 {editor.cursor, editor.target.stored(), editor.chat.id});
}

void ChatStore::removeConversation(std::string_view chat, bool recoveringDrafts) {
  std::lock_guard lock(library_.connectionLock());
  const std::string id(chat);
  if (recoveringDrafts) {
    // Every head is decoded before anything is written, so a damaged one changes nothing.
    std::vector<DraftRevision> heads = DraftStore(library_).readRevisions(
        "SELECT value FROM draft_head WHERE chat=? AND "
        "json_extract(value,'$.author')=? AND json_type(value,'$.content')='object'",
        {id, library_.replicaID()});
    std::set<std::string> tags;
    if (!heads.empty()) tags = TagStore(library_).tagIDs(id);
    for (const DraftRevision& head : heads) {
      if (!head.content) continue;
      const std::string recovered = newID();
      save(Chat{.id = recovered, .title = "Recovered draft"}, false, TitleSource::manual);
      for (const std::string& tag : tags) TagStore(library_).setTag(tag, {recovered}, true);
      // The new chat has no messages, so the draft aims at its root.
      DraftStore(library_).saveDraft(head.content->draft(), recovered, Draft::replyKey,
                                     DraftTarget::root());
    }
  }
  // The purge field stays: it keeps the chat from ever being stored again.
  static constexpr std::string_view deletions[] = {
      "DELETE FROM shared_field WHERE subject=? AND kind IN "
      "('title','pin','filing','origin','activity')",
      "DELETE FROM shared_field WHERE kind='branch' AND "
      "json_extract(value,'$.value.branch.chat')=?",
      "DELETE FROM shared_field WHERE kind='membership' AND "
      "json_extract(value,'$.value.membership.chat')=?",
      "DELETE FROM chat_tag WHERE chat=?",
      "DELETE FROM local_draft_choice WHERE chat=?",
      "DELETE FROM draft_head WHERE chat=?",
      "DELETE FROM incoming_turn WHERE json_extract(value,'$.chat')=?",
      "DELETE FROM draft WHERE chat=?",
      "DELETE FROM message WHERE chat=?",
      "DELETE FROM chat WHERE id=?",
  };
  for (std::string_view sql : deletions) library_.query(sql, {id});
}

bool ChatStore::ownsRun(std::string_view id) {
  return !library_
              .query("SELECT 1 FROM turn_version WHERE id=? AND owner=?",
                     {std::string(id), library_.replicaID()})
              .empty();
}

} // namespace quorl
