// The library's schema: fifteen steps, each committed with the version it reaches, and the
// temporary views that let a reader work on a file older than this build.

#include "QuorlCore/Store/LibrarySchema.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/ChatListings.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

LibraryVersionError::LibraryVersionError(std::int64_t found, std::int64_t supported)
    : AppError("This library uses schema " + std::to_string(found) +
               ". This build supports up to " + std::to_string(supported) +
               ". Update Quorl to open it."),
      found_(found), supported_(supported) {}

namespace {

// Every statement creates with IF NOT EXISTS: a file at version 1 runs this step again.
constexpr std::string_view baseTables = R"sql(
CREATE TABLE IF NOT EXISTS chat(id TEXT PRIMARY KEY,title TEXT NOT NULL,cursor TEXT,
  target TEXT NOT NULL,pin INTEGER,modified REAL NOT NULL);
CREATE TABLE IF NOT EXISTS message(id TEXT UNIQUE NOT NULL,chat TEXT NOT NULL REFERENCES chat(id),
  parent TEXT REFERENCES message(id),role TEXT NOT NULL,body TEXT NOT NULL,model TEXT NOT NULL,
  instruction TEXT,state TEXT NOT NULL,error TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS chat_messages ON message(chat);
CREATE TABLE IF NOT EXISTS draft(chat TEXT REFERENCES chat(id),target TEXT,value TEXT NOT NULL,
  PRIMARY KEY(chat,target));
CREATE TABLE IF NOT EXISTS setting(key TEXT PRIMARY KEY,value TEXT NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS passages USING fts5(body);
CREATE TRIGGER IF NOT EXISTS add_passage AFTER INSERT ON message BEGIN
  INSERT INTO passages(rowid,body) VALUES(new.rowid,new.body);
END;
CREATE TRIGGER IF NOT EXISTS change_passage AFTER UPDATE OF body ON message
  WHEN new.body IS NOT old.body BEGIN
  UPDATE passages SET body=new.body WHERE rowid=new.rowid;
END;
CREATE TRIGGER IF NOT EXISTS remove_passage AFTER DELETE ON message BEGIN
  DELETE FROM passages WHERE rowid=old.rowid;
END;
CREATE TABLE IF NOT EXISTS message_info(id TEXT PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS asset(id TEXT PRIMARY KEY,png TEXT NOT NULL);
)sql";

// Drafts answer the reply under the cursor; a reply is indexed once it has stopped arriving; each
// chat's filing moves out of the one "places" setting into a row of its own. A places setting that
// is not a JSON object holds nothing to keep, and members naming no chat are dropped.
constexpr std::string_view targetsPassagesAndPlaces = R"sql(
UPDATE chat SET target=CASE WHEN (SELECT role FROM message WHERE id=chat.cursor)='assistant'
  THEN 'reply:'||cursor ELSE 'root' END
  WHERE target LIKE 'choose:%';
DROP TRIGGER IF EXISTS add_passage;
DROP TRIGGER IF EXISTS change_passage;
CREATE TRIGGER add_passage AFTER INSERT ON message BEGIN
  INSERT INTO passages(rowid,body)
    VALUES(new.rowid,CASE WHEN new.state IN ('queued','streaming') THEN '' ELSE new.body END);
END;
CREATE TRIGGER change_passage AFTER UPDATE OF body,state ON message
  WHEN new.state NOT IN ('queued','streaming')
    AND (new.body IS NOT old.body OR old.state IN ('queued','streaming')) BEGIN
  UPDATE passages SET body=new.body WHERE rowid=new.rowid;
END;
CREATE TABLE IF NOT EXISTS place(chat TEXT PRIMARY KEY REFERENCES chat(id) ON DELETE CASCADE,
  value TEXT NOT NULL);
INSERT OR IGNORE INTO place(chat,value)
  SELECT member.key,CASE member.type WHEN 'true' THEN 'true' WHEN 'false' THEN 'false'
    ELSE json_quote(member.value) END
  FROM json_each((SELECT value FROM setting WHERE key='places'
    AND CASE WHEN json_valid(value) THEN json_type(value)='object' ELSE 0 END)) member
  WHERE member.key IN (SELECT id FROM chat);
DELETE FROM setting WHERE key='places';
)sql";

// Places put in the Trash before it kept dates get one now, in the encoder's seconds since 2001.
constexpr std::string_view trashRepair = R"sql(
UPDATE place SET value=json_set(value,'$.trashedAt',unixepoch()-978307200)
  WHERE CASE WHEN json_valid(value) THEN value->>'status'='trash' AND value->>'trashedAt' IS NULL
    ELSE 0 END;
INSERT OR REPLACE INTO setting(key,value) SELECT 'trashMigrationNotice','true' WHERE changes()>0;
CREATE TRIGGER trash_readings AFTER INSERT ON place
  WHEN CASE WHEN json_valid(new.value) THEN new.value->>'status'='trash' ELSE 0 END BEGIN
  INSERT OR REPLACE INTO setting(key,value) VALUES('trashRevision',json_quote(hex(randomblob(16))));
END;
)sql";

// Work from before replicas existed becomes history, numbered per chat by rowid so that two copies
// of one archive derive the same turns. The rows go in in id order: sequential key inserts keep a
// large library's migration from jumping around the file.
constexpr std::string_view replicaTables = R"sql(
CREATE TABLE IF NOT EXISTS local_replica(replica TEXT PRIMARY KEY);
INSERT INTO local_replica(replica) SELECT lower(hex(randomblob(16)))
  WHERE NOT EXISTS(SELECT 1 FROM local_replica);
CREATE TABLE IF NOT EXISTS turn_version(id TEXT PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  owner TEXT NOT NULL,ordinal INTEGER NOT NULL,revision INTEGER NOT NULL,dirty INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS turn_order ON turn_version(ordinal,id);
UPDATE message SET state='interrupted' WHERE state IN ('streaming','queued','awaitingTool');
INSERT OR IGNORE INTO turn_version(id,owner,ordinal,revision,dirty)
  SELECT id,'history',ordinal,1,1
  FROM (SELECT id,row_number() OVER (PARTITION BY chat ORDER BY rowid) AS ordinal FROM message)
  ORDER BY id;
CREATE TABLE IF NOT EXISTS incoming_turn(id TEXT PRIMARY KEY,parent TEXT,value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS draft_head(id TEXT PRIMARY KEY,chat TEXT NOT NULL,slot TEXT NOT NULL,
  value TEXT NOT NULL,dirty INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS draft_heads ON draft_head(chat,slot);
CREATE TABLE IF NOT EXISTS local_draft_choice(chat TEXT NOT NULL,slot TEXT NOT NULL,
  revision TEXT NOT NULL,PRIMARY KEY(chat,slot));
CREATE TABLE IF NOT EXISTS sync_checkpoint(peer TEXT PRIMARY KEY,token TEXT NOT NULL);
)sql";

constexpr std::string_view prunedTurns = R"sql(
CREATE VIEW pruned_turn(id) AS WITH RECURSIVE pruned(id) AS (
  SELECT m.id FROM shared_field f JOIN message m ON m.id=f.subject
    WHERE f.kind='branch' AND CASE WHEN json_valid(f.value)
      THEN f.value->>'$.value.branch.pruned'=1 AND f.value->>'$.value.branch.chat'=m.chat
      ELSE 0 END
  UNION
  SELECT m.id FROM message m JOIN pruned p ON m.parent=p.id)
SELECT id FROM pruned;
)sql";

// Records stored with inline bodies go back to the server: the engine replays the zone once.
constexpr std::string_view resealTable = R"sql(
CREATE TABLE IF NOT EXISTS cloud_reseal(id TEXT PRIMARY KEY,value TEXT NOT NULL);
DELETE FROM cloud_local WHERE key='engine';
)sql";

constexpr std::string_view tagTables =
    "CREATE TABLE IF NOT EXISTS tag(id TEXT PRIMARY KEY,name TEXT NOT NULL,folded TEXT NOT "
    "NULL,hidden INTEGER NOT NULL,key TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS chat_tag(chat TEXT NOT NULL,tag TEXT NOT NULL,PRIMARY "
    "KEY(chat,tag));\n"
    "CREATE INDEX IF NOT EXISTS tagged_chats ON chat_tag(tag,chat);\n"
    "CREATE VIEW IF NOT EXISTS hidden_chat AS SELECT DISTINCT m.chat FROM chat_tag m LEFT JOIN tag "
    "t "
    "ON t.id=m.tag\n"
    "    WHERE t.hidden IS NOT 0;";

// A trigger that marks stale the summaries of the chats `rows` yields, adding rows for chats that
// had none.
std::string summaryTrigger(std::string_view name, std::string_view event, std::string_view rows) {
  return "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + " " + std::string(event) +
         " BEGIN\n  INSERT INTO chat_summary(chat,models,stale) " + std::string(rows) +
         "\n    ON CONFLICT(chat) DO UPDATE SET stale=1;\nEND;\n";
}

// A trigger that marks stale the listing rows of the chats `rows` yields, adding rows for chats
// that had none (ChatListings.hpp).
std::string listingTrigger(std::string_view name, std::string_view event, std::string_view rows) {
  return "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + " " + std::string(event) +
         " BEGIN\n  INSERT INTO chat_listing(chat,messages,image,models,stale) " +
         std::string(rows) + "\n    ON CONFLICT(chat) DO UPDATE SET stale=1;\nEND;\n";
}

// Exactly the rows the reference views read: valid JSON with a non-empty array.
constexpr std::string_view referenceIndexes = R"sql(
CREATE INDEX IF NOT EXISTS message_with_images ON message_info(id)
  WHERE json_valid(value) AND json_array_length(value,'$.images')>0;
CREATE INDEX IF NOT EXISTS message_with_files ON message_info(id)
  WHERE json_valid(value) AND json_array_length(value,'$.files')>0;
CREATE INDEX IF NOT EXISTS message_with_tools ON message_info(id)
  WHERE json_valid(value) AND json_array_length(value,'$.toolRounds')>0;
CREATE INDEX IF NOT EXISTS draft_with_images ON draft(chat)
  WHERE json_valid(value) AND json_array_length(value,'$.images')>0;
CREATE INDEX IF NOT EXISTS draft_with_files ON draft(chat)
  WHERE json_valid(value) AND json_array_length(value,'$.files')>0;
)sql";

// The objects this build keeps beside the numbered steps:
// - the chat list's summaries, kept per chat (every change that can alter one marks its chat
//   stale, and the next reading recomputes only the stale chats, see chatSummaries), and the
//   index they are worked out from;
// - an index of the message details nobody can read, which attachment collection asks about
//   (AssetCollection.cpp);
// - the indexes that keep starting and opening a chat from reading the whole library: the
//   messages still arriving, which the writer's open interrupts (Library.cpp), branch marks by the
//   chat they name, from which a chat's hidden messages are worked out (BranchPruning.cpp), and
//   the chat list in its order, which every opened window reads whole (ChatStore::chats);
// - each message's turn ordinal kept under its chat (`chat_turn`), so opening a chat looks its
//   turns up beside each other rather than one by one across the library's random ids
//   (ChatStore::messages);
// - where each message's details row lies, kept under its chat (`chat_message_info`), for the same
//   reason: the details are keyed by the message's random id;
// - whether a synced record's attachment references are indexed, a column of its system fields
//   (`indexedSystemFields`).
// Other programs open the file by its version, so these never move it: each writer open creates
// whichever are missing, and a program that knows nothing of them still reads and writes the file
// (its writes fire the triggers and keep the indexes, so all of them stay right). A definition
// here never changes once shipped; a new one takes a new name.
// Creating a missing index passes over its table once: a library of 300,000 messages (1.3 GB)
// written before these indexes takes one to one and a half seconds longer to open the first time.
constexpr std::array<std::string_view, 43> additionNames = {"unreadable_message_info",
                                                            "message_roles",
                                                            "chat_summary",
                                                            "stale_chat_summary",
                                                            "summary_after_insert",
                                                            "summary_after_delete",
                                                            "summary_after_update",
                                                            "summary_after_prompt_edit",
                                                            "summary_after_branch",
                                                            "summary_after_branch_change",
                                                            "summary_after_branch_removal",
                                                            "unfinished_messages",
                                                            "branch_marks",
                                                            "chat_list",
                                                            "chat_turn",
                                                            "chat_turn_message_insert",
                                                            "chat_turn_message_update",
                                                            "chat_turn_message_delete",
                                                            "chat_turn_version_insert",
                                                            "chat_turn_version_update",
                                                            "chat_turn_version_delete",
                                                            "chat_message_info",
                                                            "chat_message_info_message_insert",
                                                            "chat_message_info_message_update",
                                                            "chat_message_info_message_delete",
                                                            "chat_message_info_insert",
                                                            "chat_message_info_update",
                                                            "chat_message_info_delete",
                                                            "chat_listing",
                                                            "stale_chat_listing",
                                                            "listing_after_insert",
                                                            "listing_after_delete",
                                                            "listing_after_update",
                                                            "listing_after_prompt_edit",
                                                            "listing_after_details_insert",
                                                            "listing_after_details_update",
                                                            "listing_after_details_delete",
                                                            "listing_after_branch",
                                                            "listing_after_branch_change",
                                                            "listing_after_branch_removal",
                                                            "cloud_inbox_aside",
                                                            "pending_turn",
                                                            "pending_alias"};

// `chat_turn` holds, for every message with a turn version, exactly (message.chat, message.id,
// turn_version.ordinal): each trigger rewrites the keys of the rows it touches, deleting a key
// before writing it, so a row dropped by REPLACE without its delete triggers is rewritten by the
// insert that follows, and no outer conflict clause can keep an old ordinal. A key left behind
// under a chat its message has left is never read: ids are unique, so no message of that chat
// carries it.
constexpr std::string_view chatTurns = R"sql(
CREATE TABLE IF NOT EXISTS chat_turn(chat TEXT NOT NULL,id TEXT NOT NULL,ordinal,
  PRIMARY KEY(chat,id)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS chat_turn_message_insert AFTER INSERT ON message BEGIN
  DELETE FROM chat_turn WHERE chat=new.chat AND id=new.id;
  INSERT INTO chat_turn(chat,id,ordinal) SELECT new.chat,id,ordinal FROM turn_version
    WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_turn_message_update AFTER UPDATE OF id,chat ON message BEGIN
  DELETE FROM chat_turn WHERE chat=old.chat AND id=old.id;
  DELETE FROM chat_turn WHERE chat=new.chat AND id=new.id;
  INSERT INTO chat_turn(chat,id,ordinal) SELECT new.chat,id,ordinal FROM turn_version
    WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_turn_message_delete AFTER DELETE ON message BEGIN
  DELETE FROM chat_turn WHERE chat=old.chat AND id=old.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_turn_version_insert AFTER INSERT ON turn_version BEGIN
  DELETE FROM chat_turn WHERE id=new.id AND chat IN (SELECT chat FROM message WHERE id=new.id);
  INSERT INTO chat_turn(chat,id,ordinal) SELECT chat,id,new.ordinal FROM message WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_turn_version_update AFTER UPDATE OF id,ordinal ON turn_version
BEGIN
  DELETE FROM chat_turn WHERE id=old.id AND chat IN (SELECT chat FROM message WHERE id=old.id);
  DELETE FROM chat_turn WHERE id=new.id AND chat IN (SELECT chat FROM message WHERE id=new.id);
  INSERT INTO chat_turn(chat,id,ordinal) SELECT chat,id,new.ordinal FROM message WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_turn_version_delete AFTER DELETE ON turn_version BEGIN
  DELETE FROM chat_turn WHERE id=old.id AND chat IN (SELECT chat FROM message WHERE id=old.id);
END;
)sql";

// `chat_message_info` holds (message.chat, message.id, message_info.rowid) for every message with
// details, kept as `chat_turn` is. The rowid is where the row lay when written: a reader checks
// that the row there still carries the id and otherwise looks the details up by id, so a row moved
// behind the triggers' back (a changed rowid) costs time, never a wrong reading.
constexpr std::string_view chatMessageInfo = R"sql(
CREATE TABLE IF NOT EXISTS chat_message_info(chat TEXT NOT NULL,id TEXT NOT NULL,info INTEGER,
  PRIMARY KEY(chat,id)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS chat_message_info_message_insert AFTER INSERT ON message BEGIN
  DELETE FROM chat_message_info WHERE chat=new.chat AND id=new.id;
  INSERT INTO chat_message_info(chat,id,info) SELECT new.chat,id,rowid FROM message_info
    WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_message_info_message_update AFTER UPDATE OF id,chat ON message
BEGIN
  DELETE FROM chat_message_info WHERE chat=old.chat AND id=old.id;
  DELETE FROM chat_message_info WHERE chat=new.chat AND id=new.id;
  INSERT INTO chat_message_info(chat,id,info) SELECT new.chat,id,rowid FROM message_info
    WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_message_info_message_delete AFTER DELETE ON message BEGIN
  DELETE FROM chat_message_info WHERE chat=old.chat AND id=old.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_message_info_insert AFTER INSERT ON message_info BEGIN
  DELETE FROM chat_message_info WHERE id=new.id
    AND chat IN (SELECT chat FROM message WHERE id=new.id);
  INSERT INTO chat_message_info(chat,id,info) SELECT chat,id,new.rowid FROM message
    WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_message_info_update AFTER UPDATE OF id ON message_info BEGIN
  DELETE FROM chat_message_info WHERE id=old.id
    AND chat IN (SELECT chat FROM message WHERE id=old.id);
  DELETE FROM chat_message_info WHERE id=new.id
    AND chat IN (SELECT chat FROM message WHERE id=new.id);
  INSERT INTO chat_message_info(chat,id,info) SELECT chat,id,new.rowid FROM message
    WHERE id=new.id;
END;
CREATE TRIGGER IF NOT EXISTS chat_message_info_delete AFTER DELETE ON message_info BEGIN
  DELETE FROM chat_message_info WHERE id=old.id
    AND chat IN (SELECT chat FROM message WHERE id=old.id);
END;
)sql";

// What an agent's listing shows of each chat, one row a chat (ChatListings.hpp).
constexpr std::string_view chatListings = R"sql(
CREATE TABLE IF NOT EXISTS chat_listing(chat TEXT PRIMARY KEY,messages INTEGER NOT NULL,
  image INTEGER NOT NULL,opening TEXT,models TEXT NOT NULL,sender TEXT,stale INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS stale_chat_listing ON chat_listing(chat) WHERE stale=1;
)sql";

// Every chat's listing row is worked out again when the table or any of its triggers was
// missing: writes made meanwhile were not followed.
constexpr std::string_view staleEveryListing =
    "UPDATE chat_listing SET stale=1; INSERT OR IGNORE INTO chat_listing(chat,messages,image,"
    "models,stale) SELECT DISTINCT chat,0,0,'[]',1 FROM message";

// Written whole when the table or any of its triggers was missing: writes made meanwhile were not
// followed. Messages first, so their chats come from the small index `message_roles` rather than
// from every message row (300,000 of them fill in about two seconds).
constexpr std::string_view allChatTurns =
    "DELETE FROM chat_turn; INSERT INTO chat_turn(chat,id,ordinal) "
    "SELECT m.chat,m.id,v.ordinal FROM message m CROSS JOIN turn_version v ON v.id=m.id";
constexpr std::string_view allChatMessageInfo =
    "DELETE FROM chat_message_info; INSERT INTO chat_message_info(chat,id,info) "
    "SELECT m.chat,m.id,i.rowid FROM message m CROSS JOIN message_info i ON i.id=m.id";

// Which of them the file has.
const std::string& additionsPresent() {
  static const std::string text = [] {
    std::string sql = "SELECT name FROM sqlite_master WHERE name IN (";
    for (std::string_view name : additionNames) {
      sql += (sql.back() == '(' ? "'" : ",'") + std::string(name) + "'";
    }
    return sql + ")";
  }();
  return text;
}

const std::string& additions() {
  static const std::string text =
      "CREATE INDEX IF NOT EXISTS unreadable_message_info ON message_info(id) WHERE " +
      AssetCollection::unreadableDetailsCondition() + ";\n" +
      R"sql(
CREATE INDEX IF NOT EXISTS message_roles ON message(role,chat,model,id);
CREATE TABLE IF NOT EXISTS chat_summary(chat TEXT PRIMARY KEY,prompt TEXT,models TEXT NOT NULL,
  stale INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS stale_chat_summary ON chat_summary(chat) WHERE stale=1;
CREATE INDEX IF NOT EXISTS unfinished_messages ON message(state,id)
  WHERE state IN ('streaming','queued','awaitingTool');
CREATE INDEX IF NOT EXISTS branch_marks
  ON shared_field(CASE WHEN json_valid(value) THEN value->>'$.value.branch.chat' END)
  WHERE kind='branch';
CREATE INDEX IF NOT EXISTS chat_list ON chat(modified DESC,id,title,pin);
CREATE INDEX IF NOT EXISTS pending_turn ON turn_version(ordinal,id) WHERE dirty=1;
CREATE INDEX IF NOT EXISTS pending_alias ON legacy_alias(dirty) WHERE dirty=1;
CREATE TABLE IF NOT EXISTS cloud_inbox_aside(name TEXT NOT NULL,body BLOB,value TEXT,file BLOB,
  reason TEXT NOT NULL);
)sql" +
      std::string(chatTurns) + std::string(chatMessageInfo) +
      summaryTrigger("summary_after_insert", "AFTER INSERT ON message", "VALUES(new.chat,'[]',1)") +
      summaryTrigger("summary_after_delete", "AFTER DELETE ON message", "VALUES(old.chat,'[]',1)") +
      summaryTrigger("summary_after_update",
                     "AFTER UPDATE OF chat,parent,role,model ON message\n"
                     "  WHEN new.chat IS NOT old.chat OR new.parent IS NOT old.parent\n"
                     "    OR new.role IS NOT old.role OR new.model IS NOT old.model",
                     "VALUES(old.chat,'[]',1),(new.chat,'[]',1)") +
      summaryTrigger("summary_after_prompt_edit",
                     "AFTER UPDATE OF body ON message\n"
                     "  WHEN new.role='user' AND new.body IS NOT old.body",
                     "VALUES(new.chat,'[]',1)") +
      summaryTrigger("summary_after_branch", "AFTER INSERT ON shared_field WHEN new.kind='branch'",
                     "SELECT chat,'[]',1 FROM message WHERE id=new.subject") +
      summaryTrigger("summary_after_branch_change",
                     "AFTER UPDATE ON shared_field WHEN new.kind='branch' OR old.kind='branch'",
                     "SELECT chat,'[]',1 FROM message WHERE id IN (old.subject,new.subject)") +
      summaryTrigger("summary_after_branch_removal",
                     "AFTER DELETE ON shared_field WHEN old.kind='branch'",
                     "SELECT chat,'[]',1 FROM message WHERE id=old.subject") +
      std::string(chatListings) +
      listingTrigger("listing_after_insert", "AFTER INSERT ON message",
                     "VALUES(new.chat,0,0,'[]',1)") +
      listingTrigger("listing_after_delete", "AFTER DELETE ON message",
                     "VALUES(old.chat,0,0,'[]',1)") +
      listingTrigger("listing_after_update",
                     "AFTER UPDATE OF id,chat,parent,role,model ON message\n"
                     "  WHEN new.id IS NOT old.id OR new.chat IS NOT old.chat\n"
                     "    OR new.parent IS NOT old.parent OR new.role IS NOT old.role\n"
                     "    OR new.model IS NOT old.model",
                     "VALUES(old.chat,0,0,'[]',1),(new.chat,0,0,'[]',1)") +
      listingTrigger("listing_after_prompt_edit",
                     "AFTER UPDATE OF body ON message\n"
                     "  WHEN new.role='user' AND new.body IS NOT old.body",
                     "VALUES(new.chat,0,0,'[]',1)") +
      listingTrigger("listing_after_details_insert", "AFTER INSERT ON message_info",
                     "SELECT chat,0,0,'[]',1 FROM message WHERE id=new.id") +
      // A streaming reply rewrites its details every few hundred milliseconds; only a change of
      // what the listing reads from them marks its chat.
      listingTrigger("listing_after_details_update",
                     "AFTER UPDATE OF id,value ON message_info\n"
                     "  WHEN new.id IS NOT old.id OR CASE WHEN json_valid(old.value) AND "
                     "json_valid(new.value)\n"
                     "    THEN old.value->'$.images' IS NOT new.value->'$.images'\n"
                     "      OR old.value->'$.toolRounds' IS NOT new.value->'$.toolRounds'\n"
                     "      OR old.value->'$.agent' IS NOT new.value->'$.agent'\n"
                     "    ELSE new.value IS NOT old.value END",
                     "SELECT chat,0,0,'[]',1 FROM message WHERE id IN (old.id,new.id)") +
      listingTrigger("listing_after_details_delete", "AFTER DELETE ON message_info",
                     "SELECT chat,0,0,'[]',1 FROM message WHERE id=old.id") +
      listingTrigger("listing_after_branch", "AFTER INSERT ON shared_field WHEN new.kind='branch'",
                     "SELECT chat,0,0,'[]',1 FROM message WHERE id=new.subject") +
      listingTrigger("listing_after_branch_change",
                     "AFTER UPDATE ON shared_field WHEN new.kind='branch' OR old.kind='branch'",
                     "SELECT chat,0,0,'[]',1 FROM message WHERE id IN (old.subject,new.subject)") +
      listingTrigger("listing_after_branch_removal",
                     "AFTER DELETE ON shared_field WHEN old.kind='branch'",
                     "SELECT chat,0,0,'[]',1 FROM message WHERE id=old.subject");
  return text;
}

// A summary table made now knows nothing yet: every chat with messages starts stale. A table that
// survived from an earlier open kept itself right through its triggers, whoever wrote.
constexpr std::string_view staleEveryChat = "INSERT OR IGNORE INTO chat_summary(chat,models,stale) "
                                            "SELECT DISTINCT chat,'[]',1 FROM message";

// Which of the objects an older file may lack exist.
constexpr std::string_view substitutedObjects =
    "SELECT name FROM sqlite_master WHERE name IN "
    "('message_info','place','turn_version','pruned_turn','asset_encoding','hidden_chat','chat_"
    "tag','tag','shared_field','chat_summary','chat_turn','chat_listing')";

constexpr std::string_view emptySharedFields =
    "CREATE TEMP VIEW shared_field(kind,subject,value) AS SELECT NULL,NULL,NULL WHERE 0";
constexpr std::string_view emptyTags = R"sql(
CREATE TEMP VIEW hidden_chat(chat) AS SELECT NULL WHERE 0;
CREATE TEMP VIEW chat_tag(chat,tag) AS SELECT NULL,NULL WHERE 0;
CREATE TEMP VIEW tag(id,name,folded,hidden,key) AS SELECT NULL,NULL,NULL,NULL,NULL WHERE 0;
)sql";
constexpr std::string_view emptyEncodings =
    "CREATE TEMP VIEW asset_encoding(id,digest,dirty) AS SELECT NULL,NULL,NULL WHERE 0";
// Every chat counts as stale, so its summary is worked out from its messages.
constexpr std::string_view everySummaryStale =
    "CREATE TEMP VIEW chat_summary(chat,prompt,models,stale) AS "
    "SELECT DISTINCT chat,NULL,'[]',1 FROM main.message";
// No row is kept: every chat's listing is worked out from its messages.
constexpr std::string_view noChatListings =
    "CREATE TEMP VIEW chat_listing(chat,messages,image,opening,models,sender,stale) AS "
    "SELECT NULL,NULL,NULL,NULL,NULL,NULL,NULL WHERE 0";
constexpr std::string_view emptyPrunedTurns =
    "CREATE TEMP VIEW pruned_turn(id) AS SELECT NULL WHERE 0";
// Before turn versions, a chat's turns were in insertion order.
constexpr std::string_view rowidTurns =
    "CREATE TEMP VIEW turn_version(id,ordinal) AS SELECT id,rowid FROM main.message";
// One table, so SQLite folds it into the statement that reads it: a chat's turns are then looked
// up one by one, as before the table existed, rather than all worked out first.
constexpr std::string_view chatTurnsOfVersions =
    "CREATE TEMP VIEW chat_turn(chat,id,ordinal) AS "
    "SELECT (SELECT chat FROM main.message WHERE id=v.id),v.id,v.ordinal FROM turn_version v";
constexpr std::string_view emptyMessageInfo =
    "CREATE TEMP VIEW message_info(id,value) AS SELECT NULL,NULL WHERE 0";
// Places still live in the one "places" setting. A setting that is not a JSON object cannot say
// which chat is where, so every chat's filing is unknown (NULL) rather than quietly active.
constexpr std::string_view placesFromSetting = R"sql(
CREATE TEMP VIEW place(chat,value) AS
WITH places(value) AS (SELECT value FROM main.setting WHERE key='places'),
map(value) AS (SELECT value FROM places
  WHERE CASE WHEN json_valid(value) THEN json_type(value)='object' ELSE 0 END)
SELECT member.key,CASE member.type WHEN 'object' THEN member.value ELSE 'null' END
  FROM map,json_each(map.value) member
UNION ALL
SELECT id,NULL FROM main.chat WHERE EXISTS(SELECT 1 FROM places) AND NOT EXISTS(SELECT 1 FROM map)
)sql";

// Whether the table that the table_info pragma describes has the column.
bool hasColumn(Library& library, std::string_view pragma, std::string_view column) {
  for (const SQLRow& row : library.query(pragma)) {
    if (row.size() > 1 && row[1] == column) return true;
  }
  return false;
}

// Base64 text to blobs, one attachment at a time in id order, each checked against its id.
void migrateAssetBytes(Library& library) {
  if (!hasColumn(library, "PRAGMA table_info(asset)", "png")) return;
  library.script("ALTER TABLE asset RENAME COLUMN png TO bytes");
  std::string last;
  for (;;) {
    SQLRows rows =
        library.query("SELECT id,bytes FROM asset WHERE id>? ORDER BY id LIMIT 1", {last});
    if (rows.empty()) break;
    const SQLRow& row = rows.front();
    last = row[0].value_or("");
    std::optional<std::string> bytes = row[1] ? base64Decode(*row[1]) : std::nullopt;
    if (!bytes || Library::digest(*bytes) != last) {
      throw AppError("Damaged attachment in the existing library");
    }
    library.writeBlob(*bytes, last, "UPDATE asset SET bytes=? WHERE id=?");
  }
}

void prefixSearch(Library& library) {
  if (!library.query("SELECT 1 FROM sqlite_master WHERE name='picker_words'").empty()) return;
  library.script(RecallIndex::prefixSearchMigration());
}

void inboxFiles(Library& library) {
  if (hasColumn(library, "PRAGMA table_info(cloud_inbox)", "file")) return;
  library.script("ALTER TABLE cloud_inbox ADD COLUMN file BLOB");
}

struct Step {
  // The version the file has once the step is committed.
  std::string_view setVersion;
  std::function<void(Library&)> run;
};

Step sql(std::string_view setVersion, std::string_view text) {
  return {setVersion, [text](Library& library) { library.script(text); }};
}

Step sql(std::string_view setVersion, const std::string& (*text)()) {
  return {setVersion, [text](Library& library) { library.script(text()); }};
}

const std::string& assetReferencesWithTrashRepair() {
  static const std::string text = Library::assetReferenceView() + ";\n" + std::string(trashRepair);
  return text;
}

const std::string& referenceViews() {
  static const std::string text =
      "DROP VIEW replica_asset_reference;\nDROP VIEW asset_reference;\n" +
      Library::assetReferenceView() + ";\n" + Library::replicaAssetReferenceView();
  return text;
}

const std::string& indexedReferenceViews() {
  static const std::string text = std::string(referenceIndexes) + "DROP VIEW asset_reference;\n" +
                                  Library::assetReferenceView() +
                                  ";\nDROP VIEW pending_asset_work;\n" +
                                  Library::pendingAssetWorkView();
  return text;
}

const std::vector<Step>& migrations() {
  static const std::vector<Step> steps = {
      sql("PRAGMA user_version=1", baseTables),
      sql("PRAGMA user_version=2", targetsPassagesAndPlaces),
      sql("PRAGMA user_version=3", &RecallIndex::recallMigration),
      sql("PRAGMA user_version=4", &assetReferencesWithTrashRepair),
      sql("PRAGMA user_version=5", replicaTables),
      sql("PRAGMA user_version=6", &Library::sharedFieldMigration),
      {"PRAGMA user_version=7", migrateAssetBytes},
      {"PRAGMA user_version=8", prefixSearch},
      sql("PRAGMA user_version=9", prunedTurns),
      sql("PRAGMA user_version=10", resealTable),
      sql("PRAGMA user_version=11", &Library::storageMigration),
      sql("PRAGMA user_version=12", tagTables),
      {"PRAGMA user_version=13", inboxFiles},
      sql("PRAGMA user_version=14", &referenceViews),
      sql("PRAGMA user_version=15", &indexedReferenceViews),
  };
  return steps;
}

// `cloud_system.indexed`: 1 once the replica indexed the record's attachment references. Before
// it, an owner row in cloud_owner said so for every synced draft and turn, and its random name put
// each saved record's insert on an index page of its own; those rows still count, so what an older
// program writes keeps its meaning. An older program reading this file finds no owner row for the
// records saved here, which only makes it fetch such a record again when it changes.
constexpr std::string_view indexedSystemFields =
    "ALTER TABLE cloud_system ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0";

// The additions the file lacks, in one transaction.
void createAdditions(Library& library) {
  if (!hasColumn(library, "PRAGMA table_info(cloud_system)", "indexed")) {
    library.transaction([&] { library.script(indexedSystemFields); });
  }
  std::set<std::string> present;
  for (const SQLRow& row : library.query(additionsPresent())) {
    if (!row.empty() && row[0]) present.insert(*row[0]);
  }
  if (present.size() == additionNames.size()) return;
  library.transaction([&] {
    library.script(additions());
    if (!present.contains("chat_summary")) library.script(staleEveryChat);
    auto anyMissing = [&](std::string_view prefix) {
      return std::ranges::any_of(additionNames, [&](std::string_view name) {
        return name.starts_with(prefix) && !present.contains(std::string(name));
      });
    };
    if (anyMissing("chat_turn")) library.script(allChatTurns);
    if (anyMissing("chat_message_info")) library.script(allChatMessageInfo);
    if (anyMissing("chat_listing") || anyMissing("stale_chat_listing") ||
        anyMissing("listing_after")) {
      library.script(staleEveryListing);
      ChatListings(library).refreshStale();
    }
  });
}

// "+12", "-3" and "7" parse; anything else counts as a new file.
std::int64_t parseVersion(const SQLValue& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::int64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -magnitude : magnitude;
}

} // namespace

std::int64_t Library::schemaVersion() {
  SQLRows rows = query("PRAGMA user_version");
  std::int64_t version = rows.empty() || rows.front().empty() ? 0 : parseVersion(rows.front()[0]);
  if (version > supportedVersion) throw LibraryVersionError(version, supportedVersion);
  return version;
}

void Library::migrate() {
  static_assert(supportedVersion == 15);
  const std::vector<Step>& steps = migrations();
  const std::int64_t version = schemaVersion();
  // Step 1 is repeatable, and a file at version 1 predates the steps that record themselves.
  const std::size_t first = version < 2 ? 0 : static_cast<std::size_t>(version);
  for (std::size_t i = first; i < steps.size(); ++i) {
    transaction([&] {
      steps[i].run(*this);
      script(steps[i].setVersion);
    });
  }
  createAdditions(*this);
}

void Library::prepareReadOnlySchema() {
  std::set<std::string> present;
  for (const SQLRow& row : query(substitutedObjects)) {
    if (!row.empty() && row[0]) present.insert(*row[0]);
  }
  const std::int64_t version = schemaVersion();
  auto missing = [&](const char* name) { return !present.contains(name); };
  if (missing("shared_field")) script(emptySharedFields);
  if (missing("hidden_chat")) {
    // Hiding rules that exist only in part would show chats the user hid.
    if (version > 11 || !missing("chat_tag") || !missing("tag")) {
      throw AppError("Cannot read the chat visibility rules");
    }
    script(emptyTags);
  }
  if (missing("asset_encoding")) script(emptyEncodings);
  if (missing("pruned_turn")) script(emptyPrunedTurns);
  if (missing("chat_summary")) script(everySummaryStale);
  if (missing("chat_listing")) script(noChatListings);
  if (missing("turn_version")) script(rowidTurns);
  if (missing("chat_turn")) script(chatTurnsOfVersions);
  if (missing("message_info")) script(emptyMessageInfo);
  if (missing("place")) script(placesFromSetting);
}

std::string Library::toolImageRows(std::string_view json) {
  return "json_each(" + std::string(json) +
         ",'$.toolRounds') round,json_each(round.value,'$.calls') step,json_each(step.value,'$."
         "images') picture";
}

// Only valid JSON with a non-empty array is read (for messages: the rows their indexes hold).
// Elements that are not objects carry no file id or pictures; they are skipped rather than parsed.
const std::string& Library::assetReferenceView() {
  static const std::string text =
      "CREATE VIEW asset_reference(chat,asset) AS\n"
      "SELECT m.chat,image.value FROM message_info i JOIN message m ON m.id=i.id,"
      "json_each(i.value,'$.images') image\n"
      "  WHERE json_valid(i.value) AND json_array_length(i.value,'$.images')>0\n"
      "UNION ALL\n"
      "SELECT d.chat,image.value FROM draft d,json_each(d.value,'$.images') image\n"
      "  WHERE json_valid(d.value) AND json_array_length(d.value,'$.images')>0\n"
      "UNION ALL\n"
      "SELECT m.chat,file.value->>'id' FROM message_info i JOIN message m ON m.id=i.id,"
      "json_each(i.value,'$.files') file\n"
      "  WHERE json_valid(i.value) AND json_array_length(i.value,'$.files')>0"
      " AND file.type='object'\n"
      "UNION ALL\n"
      "SELECT d.chat,file.value->>'id' FROM draft d,json_each(d.value,'$.files') file\n"
      "  WHERE json_valid(d.value) AND json_array_length(d.value,'$.files')>0"
      " AND file.type='object'\n"
      "UNION ALL\n"
      "SELECT m.chat,picture.value FROM message_info i JOIN message m ON m.id=i.id," +
      toolImageRows("i.value") +
      "\n"
      "  WHERE json_valid(i.value) AND json_array_length(i.value,'$.toolRounds')>0"
      " AND round.type='object' AND step.type='object'";
  return text;
}

// Schema step 6: shared fields and the tables replication keeps beside them. Every statement is
// IF NOT EXISTS so the step also completes a library that already has some of them.
const std::string& Library::sharedFieldMigration() {
  static const std::string text =
      "CREATE TABLE IF NOT EXISTS shared_field(kind TEXT NOT NULL, subject TEXT NOT NULL, "
      "value TEXT NOT NULL, dirty INTEGER NOT NULL, PRIMARY KEY(kind,subject));\n"
      "CREATE INDEX IF NOT EXISTS pending_shared_field ON shared_field(dirty) WHERE dirty=1;\n"
      "CREATE TABLE IF NOT EXISTS local_dispatch(id TEXT PRIMARY KEY REFERENCES message(id) "
      "ON DELETE CASCADE);\n"
      "CREATE TABLE IF NOT EXISTS title_started(prompt TEXT PRIMARY KEY REFERENCES message(id) "
      "ON DELETE CASCADE);\n"
      "CREATE TABLE IF NOT EXISTS cloud_local(key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS cloud_system(id TEXT PRIMARY KEY, fields TEXT NOT NULL, "
      "chat TEXT);\n"
      "CREATE TABLE IF NOT EXISTS cloud_inbox(value TEXT NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS known_asset(id TEXT PRIMARY KEY);\n"
      "CREATE TABLE IF NOT EXISTS incoming_asset(id TEXT PRIMARY KEY REFERENCES asset(id) "
      "ON DELETE CASCADE);\n"
      "CREATE TABLE IF NOT EXISTS legacy_alias(handle TEXT NOT NULL, number TEXT NOT NULL, "
      "chat TEXT NOT NULL, turn TEXT NOT NULL, dirty INTEGER NOT NULL, "
      "PRIMARY KEY(handle,number,chat,turn));\n" +
      replicaAssetReferenceView();
  return text;
}

// Every attachment that local or received content refers to: the library's own rows, the heads
// of draft lanes and turns still waiting for their parent. Step 14 drops and recreates it.
const std::string& Library::replicaAssetReferenceView() {
  static const std::string text =
      "CREATE VIEW IF NOT EXISTS replica_asset_reference AS\n"
      "SELECT asset FROM asset_reference WHERE asset IS NOT NULL\n"
      "UNION SELECT j.value FROM draft_head h,json_each(h.value,'$.content.images') j\n"
      "UNION SELECT j.value->>'id' FROM draft_head h,json_each(h.value,'$.content.files') j\n"
      "UNION SELECT j.value FROM incoming_turn t,json_each(t.value,'$.message.info.images') j\n"
      "UNION SELECT j.value->>'id' FROM incoming_turn t,json_each(t.value,'$.message.info.files') "
      "j\n"
      "UNION SELECT picture.value FROM incoming_turn t," +
      toolImageRows("json_extract(t.value,'$.message.info')") + ";";
  return text;
}

// Schema step 11: what this device knows about attachments in the cloud. Forgetting the zone
// cursor makes the replica read the whole zone once, so every record passes the bookkeeping.
const std::string& Library::storageMigration() {
  static const std::string text =
      "CREATE TABLE IF NOT EXISTS asset_encoding(id TEXT PRIMARY KEY REFERENCES asset(id) "
      "ON DELETE CASCADE, digest TEXT NOT NULL,dirty INTEGER NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS cloud_owner(id TEXT PRIMARY KEY);\n"
      "CREATE TABLE IF NOT EXISTS cloud_attachment(owner TEXT REFERENCES cloud_owner(id) "
      "ON DELETE CASCADE, asset TEXT NOT NULL, PRIMARY KEY(owner,asset));\n"
      "CREATE INDEX IF NOT EXISTS attachment_owner ON cloud_attachment(asset);\n"
      "CREATE TABLE IF NOT EXISTS cloud_spare(id TEXT PRIMARY KEY REFERENCES asset(id) "
      "ON DELETE RESTRICT);\n"
      "CREATE TABLE IF NOT EXISTS cloud_retired(id TEXT PRIMARY KEY, requested INTEGER NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS cloud_gc(id TEXT PRIMARY KEY);\n"
      "CREATE TABLE IF NOT EXISTS cloud_repair_wait(id TEXT PRIMARY KEY);\n"
      "DELETE FROM cloud_local WHERE key='zoneCursor';\n" +
      pendingAssetWorkView();
  return text;
}

// The attachment jobs of the replica, at most one per attachment: send it again (restore), ask
// for it back (request), send its compacted form (encode), or retire its cloud copy (retire).
// The library's references are read once per query. Step 15 drops and recreates it.
const std::string& Library::pendingAssetWorkView() {
  static const std::string text =
      "CREATE VIEW IF NOT EXISTS pending_asset_work AS\n"
      "    WITH refs AS MATERIALIZED (SELECT asset FROM replica_asset_reference)\n"
      "    SELECT id,'restore' AS job FROM cloud_retired WHERE id IN (SELECT id FROM asset)\n"
      "        AND (requested OR id IN (SELECT asset FROM refs) OR id IN (SELECT asset FROM "
      "cloud_attachment))\n"
      "    UNION ALL SELECT id,'request' FROM cloud_retired WHERE requested=0 AND id NOT IN "
      "(SELECT id FROM asset)\n"
      "        AND id IN (SELECT asset FROM refs)\n"
      "    UNION ALL SELECT id,'encode' FROM asset_encoding WHERE dirty AND id NOT IN (SELECT id "
      "FROM cloud_retired)\n"
      "        AND id IN (SELECT asset FROM refs)\n"
      "    UNION ALL SELECT g.id,'retire' FROM cloud_gc g JOIN asset a ON a.id=g.id JOIN "
      "known_asset k ON k.id=g.id\n"
      "        WHERE g.id NOT IN (SELECT id FROM cloud_retired) AND NOT EXISTS(SELECT 1 FROM "
      "cloud_attachment WHERE asset=g.id)\n"
      "        AND NOT EXISTS(SELECT 1 FROM refs WHERE asset=g.id);";
  return text;
}

namespace {

// The insert triggers of the derived tables, which `HeldDerivedTables` holds back.
constexpr std::string_view heldDerivedTriggers =
    "SELECT sql FROM main.sqlite_master WHERE type='trigger' AND name IN "
    "('chat_turn_message_insert','chat_turn_version_insert','chat_message_info_message_insert',"
    "'chat_message_info_insert','summary_after_insert','listing_after_insert',"
    "'listing_after_details_insert') ORDER BY rowid";
constexpr std::size_t heldDerivedCount = 7;

// A chat noted once, however many of its rows go in.
constexpr std::string_view holdDerived = R"sql(
CREATE TEMP TABLE held_derived_chat(chat TEXT PRIMARY KEY) WITHOUT ROWID;
DROP TRIGGER main.chat_turn_message_insert;
DROP TRIGGER main.chat_turn_version_insert;
DROP TRIGGER main.chat_message_info_message_insert;
DROP TRIGGER main.chat_message_info_insert;
DROP TRIGGER main.summary_after_insert;
DROP TRIGGER main.listing_after_insert;
DROP TRIGGER main.listing_after_details_insert;
CREATE TEMP TRIGGER held_derived_message AFTER INSERT ON main.message BEGIN
  INSERT OR IGNORE INTO held_derived_chat(chat) VALUES(new.chat);
END;
CREATE TEMP TRIGGER held_derived_info AFTER INSERT ON main.message_info BEGIN
  INSERT OR IGNORE INTO held_derived_chat(chat) SELECT chat FROM main.message WHERE id=new.id;
END;
CREATE TEMP TRIGGER held_derived_version AFTER INSERT ON main.turn_version BEGIN
  INSERT OR IGNORE INTO held_derived_chat(chat) SELECT chat FROM main.message WHERE id=new.id;
END;
)sql";

constexpr std::string_view releaseDerived = R"sql(
DROP TRIGGER temp.held_derived_message;
DROP TRIGGER temp.held_derived_info;
DROP TRIGGER temp.held_derived_version;
)sql";

// What the triggers would have left: each noted chat's turn ordinals and details rows written
// whole (a row the triggers would have replaced is replaced), and its summary and listing marked
// stale, a row added where it had none.
constexpr std::string_view fillDerived = R"sql(
INSERT OR REPLACE INTO main.chat_turn(chat,id,ordinal)
  SELECT m.chat,m.id,v.ordinal FROM temp.held_derived_chat h
  JOIN main.message m ON m.chat=h.chat CROSS JOIN main.turn_version v ON v.id=m.id;
INSERT OR REPLACE INTO main.chat_message_info(chat,id,info)
  SELECT m.chat,m.id,i.rowid FROM temp.held_derived_chat h
  JOIN main.message m ON m.chat=h.chat CROSS JOIN main.message_info i ON i.id=m.id;
INSERT INTO main.chat_summary(chat,models,stale)
  SELECT chat,'[]',1 FROM temp.held_derived_chat WHERE true ON CONFLICT(chat) DO UPDATE SET stale=1;
INSERT INTO main.chat_listing(chat,messages,image,models,stale)
  SELECT chat,0,0,'[]',1 FROM temp.held_derived_chat WHERE true
  ON CONFLICT(chat) DO UPDATE SET stale=1;
DROP TABLE temp.held_derived_chat;
)sql";

} // namespace

HeldDerivedTables::HeldDerivedTables(Library& library) : library_(library) {
  for (const SQLRow& row : library_.query(heldDerivedTriggers))
    if (!row.empty() && row.front()) triggers_.push_back(*row.front());
  if (triggers_.size() != heldDerivedCount) {
    triggers_.clear();
    return;
  }
  library_.script(holdDerived);
}

void HeldDerivedTables::finish() {
  if (triggers_.empty()) return;
  library_.script(releaseDerived);
  for (const std::string& trigger : triggers_) library_.script(trigger);
  triggers_.clear();
  library_.script(fillDerived);
}

namespace {

// Every index named here is one the restore's statements and triggers never read; the unique
// indexes of ids, and the index of messages by chat that the derived tables' pass joins on, stay.
constexpr std::string_view deferredIndexes =
    "SELECT name,sql FROM main.sqlite_master WHERE type='index' AND sql IS NOT NULL AND name IN "
    "('message_parent','message_roles','unfinished_messages','turn_order','pending_turn',"
    "'message_with_images','message_with_files','message_with_tools','unreadable_message_info') "
    "ORDER BY rowid";

} // namespace

DeferredIndexes::DeferredIndexes(Library& library) : library_(library) {
  for (SQLRow& row : library_.query(deferredIndexes)) {
    library_.query("DROP INDEX main.\"" + row.at(0).value() + "\"");
    indexes_.push_back(std::move(row.at(1).value()));
  }
}

void DeferredIndexes::finish() {
  for (const std::string& index : indexes_) library_.query(index);
  indexes_.clear();
}

} // namespace quorl
