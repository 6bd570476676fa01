/*
 * Checks how opening a library file brings its schema to version 15, and how a read-only open
 * copes with older files without changing them. Most tests first build a file, either from fixture
 * SQL or by stopping the real migration at a chosen version. They then alter it over a plain
 * SQLite connection, open it through the library and compare rows, object names or query plans.
 * The order matters: the plain connection or earlier library is normally closed before the next
 * open, so that each open meets a finished file. Objects kept beside the numbered steps are tested
 * by dropping them from a version-15 file.
 */
#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using testing::messageOf;
using testing::TemporaryFolder;
using ::testing::UnorderedElementsAre;
using Names = std::vector<std::string>;

// The texts and ids below must match the fixture files. Tests look attachments up by these ids and
// compare the error text exactly, so a change in the wording of the library's message fails here.
const std::string damagedMessage = "Damaged attachment in the existing library";
const std::string picture = "f635e7132962296389f4c30751a5907338f71e0261f4e88bc8f4765d56d9f64f";
const std::string notes = "932c318801be11f45835c185e1129238deca99c4aef5707b36913fd62f822795";
const std::string toolPicture = "35f44f1fff2bcc14f3da0df244137a8d45cb9cc776912d9ea0ac696a36bcbba1";

// Reads the file in binary mode, so line endings and bytes inside the SQL reach SQLite unchanged.
// A missing fixture throws instead of returning an empty text, which SQLite would run without
// error and so leave an empty database.
std::string fixture(const std::string& name) {
  std::ifstream file(fs::path(QUORL_FIXTURES) / name, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A plain connection to a library file, for building old files and looking at them without any
// of the library's own steps. It has the library's SQL functions, which recall triggers call.
class Connection {
 public:
  explicit Connection(const fs::path& path) {
    // SQLite creates the file if it does not exist, which lets `fromFixtures` start from nothing.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open");
    RecallIndex::registerRecallFunctions(db_, false);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errmsg(db_);
      // SQLite allocated the error text, so it is copied into `message` first and then released
      // here. Freeing a null pointer does nothing, which covers the case where the text came from
      // `sqlite3_errmsg`.
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  // The first column of every row, NULL as "<null>".
  Names column(const std::string& sql, const std::vector<std::string>& arguments = {}) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // SQLite numbers parameters from 1, so argument 0 binds to the first `?`. SQLITE_TRANSIENT
    // makes SQLite take its own copy of each text.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), arguments[i].c_str(), -1,
                        SQLITE_TRANSIENT);
    }
    Names values;
    // A statement without result rows, such as an UPDATE, does its whole work in the first step
    // and gives an empty list. Tests use this to run writes with bound values, which `exec` cannot
    // take.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite converts numbers to text here, so counts and versions are compared as strings such
      // as "2".
      auto text = sqlite3_column_text(statement, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(statement);
    return values;
  }
  std::string one(const std::string& sql, const std::vector<std::string>& arguments = {}) {
    Names values = column(sql, arguments);
    return values.empty() ? "<none>" : values.front();
  }
  int version() { return std::stoi(one("PRAGMA user_version")); }

 private:
  // Owned by this object and closed in the destructor. Copying is deleted because two owners would
  // close the same handle twice.
  sqlite3* db_ = nullptr;
};

// Refuses the version write of the step after `version` on every connection opened while it
// lives: a writer open then migrates exactly to `version`, rolls the next step back and fails.
class StopAfter {
 public:
  // The refused version is stored before the hook is registered, so a connection opened afterwards
  // meets the right value. For `version` 7 the text is "8": the write of 8 is denied and the file
  // stays at 7. The text is shared by the whole process, so two of these must not live at the same
  // time.
  explicit StopAfter(int version) {
    refused() = std::to_string(version + 1);
    // Registers `install` to run on connections the process opens from now on. SQLite declares the
    // parameter as a function without arguments but calls it with three, hence the cast.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  // Stops the hook for later connections. One that was opened earlier keeps the authorizer it was
  // given.
  ~StopAfter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
  StopAfter(const StopAfter&) = delete;
  StopAfter& operator=(const StopAfter&) = delete;

 private:
  // A function-local static, because `authorize` is a plain callback that is registered with a
  // null context pointer and has no object to read from.
  static std::string& refused() {
    static std::string version;
    return version;
  }
  static int authorize(void*, int action, const char* pragma, const char* value, const char*,
                       const char*) {
    const bool versionWrite =
        action == SQLITE_PRAGMA && pragma && value && std::string_view(pragma) == "user_version";
    // The comparison is by text, so the value must be written as a plain decimal number.
    // SQLITE_DENY makes preparing the statement fail with SQLite's "not authorized", the message
    // that `atVersion` expects.
    return versionWrite && refused() == value ? SQLITE_DENY : SQLITE_OK;
  }
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_set_authorizer(db, &authorize, nullptr);
    return SQLITE_OK;
  }
};

// Gives the same form as `Connection::column`, with "<null>" for NULL, but reads through the
// library's own connection. A result can then be compared with one read from the raw file.
Names column(Library& library, const std::string& sql, const SQLArguments& arguments = {}) {
  Names values;
  for (const SQLRow& row : library.query(sql, arguments)) {
    values.push_back(row.empty() || !row[0] ? "<null>" : *row[0]);
  }
  return values;
}

std::string one(Library& library, const std::string& sql, const SQLArguments& arguments = {}) {
  Names values = column(library, sql, arguments);
  return values.empty() ? "<none>" : values.front();
}

// Dates in places count seconds from the start of 2001 in UTC, which is 978307200 seconds after
// the Unix epoch.
double secondsSince2001() {
  return static_cast<double>(std::time(nullptr)) - 978307200;
}

// GoogleTest builds a new object of this class for each test, so the tests share no files. Inside
// one test, files are told apart by the `file` argument; two calls with the default name would
// meet the same file.
class LibrarySchemaTest : public ::testing::Test {
 protected:
  // A file made from fixture SQL texts, run in order.
  fs::path fromFixtures(const std::vector<std::string>& names, const std::string& file = "old") {
    // `exec` throws on bad SQL, so a broken fixture ends the test here instead of giving a
    // half-built file. The connection closes on return, before the caller opens the library.
    fs::path path = folder_ / (file + ".sqlite3");
    Connection connection(path);
    for (const std::string& name : names) connection.exec(fixture(name));
    return path;
  }
  // A new file that the real steps brought exactly to `version`.
  fs::path atVersion(int version, const std::string& file = "old") {
    fs::path path = folder_ / (file + ".sqlite3");
    // Must exist before the open, because the hook reaches only connections made after it. It goes
    // away on return, so the caller's next open of the same path can migrate the rest of the way.
    StopAfter stop(version);
    // The open has to fail for the file to stop at `version`. If it succeeded, the file would
    // already be past the state the caller asked for.
    EXPECT_EQ(messageOf([&] { Library::open(path); }), "not authorized");
    EXPECT_EQ(Connection(path).version(), version);
    return path;
  }

  TemporaryFolder folder_;
};

// ---- Versions ----------------------------------------------------------------------------------

TEST_F(LibrarySchemaTest, NewFileGetsEveryObjectAndOneReplica) {
  // Starts from the version-0 fixture. The library opened without a path further down covers the
  // case with no file at all.
  fs::path path = fromFixtures({"library-v0.sql"});
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  // A superset check: objects outside this list, such as `chat_summary` and its triggers, do not
  // fail it. An object added to the schema is therefore not covered until it is named here.
  EXPECT_THAT(
      column(*library, "SELECT type||' '||name FROM sqlite_master"),
      IsSupersetOf<Names>(
          {// base tables, places, turns and drafts, tags
           "table chat", "table message", "index chat_messages", "table draft", "table setting",
           "table message_info", "table asset", "table place", "table local_replica",
           "table turn_version", "index turn_order", "table incoming_turn", "table draft_head",
           "index draft_heads", "table local_draft_choice", "table sync_checkpoint",
           "table cloud_reseal", "table tag", "table chat_tag", "index tagged_chats",
           "view hidden_chat", "view asset_reference", "view pruned_turn", "trigger trash_readings",
           "index message_with_images", "index message_with_files", "index message_with_tools",
           "index draft_with_images", "index draft_with_files",
           // recall search
           "table chat_ref", "table turn_ref", "view recall_source", "index message_parent",
           "table recall_docs",
           // shared fields and the replica
           "table shared_field", "table local_dispatch", "table title_started", "table cloud_local",
           "table cloud_system", "table cloud_inbox", "table known_asset", "table incoming_asset",
           "table legacy_alias", "view replica_asset_reference",
           // attachment storage
           "table asset_encoding", "table cloud_owner", "table cloud_attachment",
           "index attachment_owner", "table cloud_spare", "table cloud_retired", "table cloud_gc",
           "table cloud_repair_wait", "view pending_asset_work"}));
  // The first passage search exists at version 2, as the passages test shows, and a later step has
  // to take away its table and triggers.
  EXPECT_THAT(column(*library, "SELECT name FROM sqlite_master WHERE name IN "
                               "('passages','add_passage','change_passage','remove_passage')"),
              ::testing::IsEmpty());
  // Version 6 still has the columns `id` and `png`. The Base64 text column must be gone, not
  // merely joined by `bytes`.
  EXPECT_THAT(column(*library, "SELECT name FROM pragma_table_info('asset')"),
              ElementsAre("id", "bytes"));
  EXPECT_THAT(column(*library, "SELECT name FROM pragma_table_info('cloud_inbox')"),
              ElementsAre("value", "file"));

  // The list must hold exactly one row before `replicas[0]` is read, hence the ASSERT. The id is
  // 32 lowercase hexadecimal digits, and `replicaID` must return the stored one.
  Names replicas = column(*library, "SELECT replica FROM local_replica");
  ASSERT_EQ(replicas.size(), 1u);
  EXPECT_EQ(replicas[0].size(), 32u);
  EXPECT_EQ(replicas[0].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(library->replicaID(), replicas[0]);
  // The notice is set when undated trash was given a date. This library had none, so the setting
  // must be absent rather than false.
  EXPECT_EQ(library->settingText("trashMigrationNotice"), std::nullopt);

  auto memory = Library::open(std::nullopt);
  EXPECT_EQ(memory->schemaVersion(), 15);
  EXPECT_EQ(one(*memory, "SELECT count(*) FROM local_replica"), "1");
}

// The old forms written by hand are what the steps themselves left.
TEST_F(LibrarySchemaTest, HandWrittenFixturesMatchTheSteps) {
  // Turns each schema object into one line that can be compared. Runs of whitespace become a
  // single space, so a fixture may break and indent its SQL differently, but a space present on
  // one side and absent on the other still counts as a difference.
  auto schema = [](const fs::path& path) {
    Names objects;
    // The names are returned by value, so the loop can use them after the temporary connection has
    // closed. `coalesce` is needed because automatic indexes have a NULL `sql`, and joining NULL
    // would make the whole line NULL.
    for (std::string sql : Connection(path).column(
             "SELECT type||' '||name||' '||tbl_name||': '||coalesce(sql,'') FROM sqlite_master")) {
      std::string squeezed;
      for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c))) {
          if (!squeezed.empty() && squeezed.back() != ' ') squeezed += ' ';
        } else {
          squeezed += c;
        }
      }
      objects.push_back(squeezed);
    }
    // Objects are listed in the order they were created, which may differ between a fixture and
    // the steps, so the lines are sorted.
    std::sort(objects.begin(), objects.end());
    return objects;
  };
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    const std::string name = "v" + std::to_string(version);
    // The two file names differ, for example "v1-fixture" and "v1-steps", so that neither build
    // starts from the other's file.
    EXPECT_EQ(schema(fromFixtures({"library-" + name + ".sql"}, name + "-fixture")),
              schema(atVersion(version, name + "-steps")));
  }
}

// Runs the whole chain over real rows, so each block below checks what one kind of step did to the
// data. C3 is a chat but ends without a place, while C9, which the old setting names, has no chat
// and is dropped.
TEST_F(LibrarySchemaTest, VersionOneRunsEveryStep) {
  fs::path path = fromFixtures({"library-v1.sql"});
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);

  // Targets: a choice under an assistant cursor answers that reply; any other choice the root.
  EXPECT_THAT(column(*library, "SELECT id||' '||target FROM chat ORDER BY id"),
              ElementsAre("C1 reply:A1", "C2 root", "C3 root", "C4 reply:A4"));

  // Places: one row per existing chat, the setting gone; the undated trash got a date.
  EXPECT_THAT(column(*library, "SELECT chat FROM place ORDER BY chat"),
              ElementsAre("C1", "C2", "C4"));
  EXPECT_EQ(library->settingText("places"), std::nullopt);
  // Settings are kept as JSON text, so a string value comes back with its quotes.
  EXPECT_EQ(library->settingText("last"), "\"C1\"");
  double dated = std::stod(one(*library, "SELECT value->>'trashedAt' FROM place WHERE chat='C1'"));
  // The step stamps the current time during the open, so the test allows 60 seconds of difference
  // rather than an exact match.
  EXPECT_NEAR(dated, secondsSince2001(), 60);
  // Trash that already had a date keeps it, and the active chat C2 below gets none.
  EXPECT_EQ(one(*library, "SELECT value->>'trashedAt' FROM place WHERE chat='C4'"), "721000000");
  EXPECT_EQ(one(*library, "SELECT value->>'trashedAt' FROM place WHERE chat='C2'"), "<null>");
  EXPECT_EQ(library->settingText("trashMigrationNotice"), "true");

  // Unfinished replies were interrupted; every message is a historical turn numbered per chat.
  EXPECT_THAT(column(*library, "SELECT id||' '||state FROM message WHERE role='assistant' "
                               "ORDER BY rowid"),
              ElementsAre("A1 complete", "A2 interrupted", "A1b interrupted", "A4 complete",
                          "A4b interrupted"));
  // Numbering restarts in each chat: U1, U2 and U4 all have ordinal 1, their first replies have 2,
  // and A1b and A4b have 3.
  EXPECT_THAT(column(*library, "SELECT id||' '||owner||' '||ordinal||' '||revision||' '||dirty "
                               "FROM turn_version ORDER BY id"),
              ElementsAre("A1 history 2 1 1", "A1b history 3 1 1", "A2 history 2 1 1",
                          "A4 history 2 1 1", "A4b history 3 1 1", "U1 history 1 1 1",
                          "U2 history 1 1 1", "U4 history 1 1 1"));

  // Attachments are blobs of the decoded bytes, and both references are seen.
  EXPECT_EQ(library->readBlob("SELECT bytes FROM asset WHERE id=?", picture),
            base64Decode("iVBORw0KGgpmaXh0dXJlIHBpY3R1cmUgb25l"));
  // `typeof` tells converted bytes from text that was merely left in the renamed column.
  EXPECT_EQ(one(*library, "SELECT typeof(bytes) FROM asset WHERE id=?", {notes}), "blob");
  // C1 refers to `picture` twice and the view gives a row for each reference. The matcher counts
  // duplicates, so folding them into one row would fail.
  EXPECT_THAT(column(*library, "SELECT chat||' '||asset FROM asset_reference"),
              UnorderedElementsAre("C1 " + picture, "C1 " + picture, "C2 " + notes));
}

TEST_F(LibrarySchemaTest, VersionTwoRunsFromStepThree) {
  fs::path path = fromFixtures({"library-v2.sql"});
  // A choice target is left alone by every step after the second: proof that it did not run again.
  Connection(path).exec("INSERT INTO chat VALUES('C5','Left','A1','choose:A1',NULL,1700000400)");
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  EXPECT_EQ(one(*library, "SELECT target FROM chat WHERE id='C5'"), "choose:A1");
  EXPECT_EQ(library->settingText("trashMigrationNotice"), "true");
  // Ordered by `rowid`, the messages of the two chats are mixed, so numbering per chat shows as 1,
  // 1, 2, 2, 3. One counter for the whole library would give 1 to 5.
  EXPECT_THAT(column(*library, "SELECT id||' '||state||' '||ordinal FROM message "
                               "JOIN turn_version USING(id) ORDER BY message.rowid"),
              ElementsAre("U1 complete 1", "U2 complete 1", "A1 complete 2", "A2 interrupted 2",
                          "A1b interrupted 3"));
  EXPECT_EQ(one(*library, "SELECT count(*) FROM asset WHERE typeof(bytes)='blob'"), "2");
}

// Two devices restored from one archive number the turns alike; only their replicas differ.
TEST_F(LibrarySchemaTest, CopiesOfOneFileDeriveTheSameTurns) {
  fs::path first = fromFixtures({"library-v1.sql"}, "first");
  fs::path second = fromFixtures({"library-v1.sql"}, "second");
  const std::string turns =
      "SELECT id||' '||owner||' '||ordinal FROM turn_version ORDER BY ordinal,id";
  auto a = Library::open(first);
  auto b = Library::open(second);
  EXPECT_EQ(column(*a, turns), column(*b, turns));
  // Two empty lists would also be equal, so the number of turns is checked as well.
  EXPECT_EQ(column(*a, turns).size(), 8u);
  EXPECT_NE(a->replicaID(), b->replicaID());
}

TEST_F(LibrarySchemaTest, OlderVersionsSevenAndTwelveMigrate) {
  {
    fs::path path = atVersion(7, "v7");
    // The schema comes from the real steps and the rows are added on top, so the fixture needs to
    // match only the version-7 tables. The temporary connection closes before the library opens
    // the file.
    Connection(path).exec(fixture("library-v7-data.sql"));
    auto library = Library::open(path);
    EXPECT_EQ(library->schemaVersion(), 15);
    // Steps 10 and 11 forget the engine state and the zone cursor; other local values stay.
    EXPECT_THAT(column(*library, "SELECT key FROM cloud_local WHERE key!='installation'"),
                ElementsAre("paused"));
    // Version 7 has no `pruned_turn` view, so these rows show that branch marks stored earlier
    // take effect once the view is created.
    EXPECT_THAT(column(*library, "SELECT id FROM pruned_turn ORDER BY id"),
                ElementsAre("A1b", "A1c", "U1c"));
    EXPECT_THAT(column(*library, "SELECT chat||' '||asset FROM asset_reference"),
                UnorderedElementsAre("C1 " + picture, "C1 " + toolPicture));
    EXPECT_EQ(library->readBlob("SELECT bytes FROM asset WHERE id=?", toolPicture),
              "GIF89a tool picture");
    // The row waiting in the inbox survives the upgrade, and its added `file` column holds NULL.
    EXPECT_THAT(column(*library, "SELECT value||' '||typeof(file) FROM cloud_inbox"),
                ElementsAre("{\"recordName\":\"turn-1\"} null"));
  }
  {
    fs::path path = atVersion(12, "v12");
    Connection(path).exec(fixture("library-v12-data.sql"));
    auto library = Library::open(path);
    EXPECT_EQ(library->schemaVersion(), 15);
    EXPECT_THAT(column(*library, "SELECT chat FROM hidden_chat"), ElementsAre("C2"));
    EXPECT_THAT(column(*library, "SELECT chat||' '||asset FROM asset_reference"),
                ElementsAre("C1 " + notes));
    EXPECT_THAT(column(*library, "SELECT name FROM pragma_table_info('cloud_inbox')"),
                ElementsAre("value", "file"));
    // An underscore matches any single character in LIKE, so it is escaped to mean itself. The
    // doubled backslashes are for C++; SQLite sees one.
    EXPECT_THAT(column(*library, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE "
                                 "'%\\_with\\_%' ESCAPE '\\' ORDER BY name"),
                ElementsAre("draft_with_files", "draft_with_images", "message_with_files",
                            "message_with_images", "message_with_tools"));
  }
}

TEST_F(LibrarySchemaTest, CurrentFileRunsNoStep) {
  fs::path path = folder_ / "library.sqlite3";
  // The returned library is dropped at once, which closes it before the plain connection changes
  // the file.
  Library::open(path);
  // Step 15 would create the index again and step 10 would delete the engine state.
  Connection(path).exec("DROP INDEX message_with_files;"
                        "INSERT INTO cloud_local VALUES('engine','kept');");
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  // The index stays missing because the numbered steps do not run again at version 15. The objects
  // kept beside the steps behave differently: the tests below drop them and expect the next writer
  // open to bring them back.
  EXPECT_EQ(one(*library, "SELECT count(*) FROM sqlite_master WHERE name='message_with_files'"),
            "0");
  EXPECT_EQ(library->localValue("engine"), "kept");
}

// The file stays at the version other programs know; this build's own objects come and go beside
// the steps. A version-15 file written without them (by an older build or another program) gets
// them at the next writer open, with every chat's summary worked out afresh.
TEST_F(LibrarySchemaTest, VersionFifteenFileGetsTheSummaryObjects) {
  fs::path path = folder_ / "library.sqlite3";
  Library::open(path);
  // The same query is run before the damage and after the reopen. Its fixed order by name lets the
  // two lists be compared directly.
  const std::string objects =
      "SELECT type||' '||name FROM sqlite_master WHERE name IN ('message_roles',"
      "'unreadable_message_info') OR name LIKE '%summary%' ORDER BY name";
  const Names kept = Connection(path).column(objects);
  EXPECT_THAT(kept, IsSupersetOf<Names>({"table chat_summary", "index stale_chat_summary",
                                         "index message_roles", "index unreadable_message_info",
                                         "trigger summary_after_insert",
                                         "trigger summary_after_branch_removal"}));
  {
    Connection db(path);
    EXPECT_EQ(db.version(), 15);
    // Each entry is a type, a space and a name, such as "table chat_summary". Dropping a table
    // also drops its indexes and triggers, so an entry later in the list may already be gone,
    // which is why the statement says IF EXISTS.
    for (const std::string& object : kept) {
      const std::string type = object.substr(0, object.find(' '));
      const std::string name = object.substr(object.find(' ') + 1);
      if (type == "table" || type == "index" || type == "trigger") {
        db.exec("DROP " + type + " IF EXISTS " + name);
      }
    }
    // These rows arrive while the summary triggers are gone, so nothing marks chat C as stale. The
    // next open has to work its summary out by itself for the checks below to pass.
    db.exec("INSERT INTO chat VALUES('C','Chat',NULL,'root',NULL,0);"
            "INSERT INTO message(id,chat,role,body,model,state,error) VALUES"
            "('U','C','user','What is new?','','complete',''),"
            "('A','C','assistant','Nothing.','m1','complete','');"
            "INSERT INTO turn_version VALUES('U','history',1,1,1),('A','history',2,1,1);");
  }
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  EXPECT_EQ(column(*library, objects), kept);
  const auto summaries = ChatStore(*library).chatSummaries(std::nullopt);
  // An ASSERT, because `at("C")` below would throw if the chat had no summary.
  ASSERT_TRUE(summaries.contains("C"));
  EXPECT_EQ(summaries.at("C").prompt, "What is new?");
  EXPECT_THAT(summaries.at("C").models, ElementsAre("m1"));
  // The triggers are back: a later reply marks the chat stale and the list follows it.
  library->script("INSERT INTO message(id,chat,parent,role,body,model,state,error) VALUES"
                  "('B','C','U','assistant','Still nothing.','m2','complete','')");
  EXPECT_THAT(ChatStore(*library).chatSummaries(std::nullopt).at("C").models,
              ElementsAre("m1", "m2"));
}

// What the writer's open and every opened window read goes through an index of the additions: a
// statement edited so that SQLite no longer uses its index (a partial index serves only a query
// that repeats its condition) fails here instead of quietly reading the whole library.
TEST_F(LibrarySchemaTest, OpeningStatementsReadThroughTheirIndexes) {
  // Looks at query plans instead of results, because a lost index changes how much is read and not
  // what is returned. SQLite makes the plan without running the statement, so an empty library is
  // enough.
  auto library = Library::open(std::nullopt);
  struct Case {
    std::string_view sql;
    std::string index;
  };
  // Each statement is paired with the index it has to use. The first two look for unfinished
  // messages during a writer open, so both must go through `unfinished_messages`.
  for (const Case& c : {Case{Library::interruptedTurnsUpdate, "unfinished_messages"},
                        Case{Library::interruptedMessagesUpdate, "unfinished_messages"},
                        Case{PrunedBranches::chatMarks(), "branch_marks"},
                        Case{ChatStore::chatListQuery, "chat_list"},
                        Case{ChatStore::chatListWithModifiedQuery, "chat_list"}}) {
    SCOPED_TRACE(c.sql);
    std::string plan;
    for (const SQLRow& row : library->query("EXPLAIN QUERY PLAN " + std::string(c.sql))) {
      // The last column of EXPLAIN QUERY PLAN is the readable description of the step, such as a
      // SCAN or a SEARCH with the index it uses.
      const std::string step = row.back().value_or("");
      plan += step + "\n";
      // A table is read whole only as the index itself, in its order.
      if (step.starts_with("SCAN")) {
        EXPECT_NE(step.find("INDEX " + c.index), std::string::npos);
      }
    }
    EXPECT_NE(plan.find("INDEX " + c.index), std::string::npos) << plan;
    // A TEMP B-TREE step means that SQLite sorts or groups rows itself, so the index no longer
    // supplies the order the statement asks for.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
  // A chat's messages come through the index of their chat, their ordinals from the chat's own
  // part of `chat_turn`.
  std::string plan;
  // The bound value only fills the parameter; no chat of that name has to exist.
  for (const SQLRow& row :
       library->query("EXPLAIN QUERY PLAN " + ChatStore::chatMessagesQuery(), {"chat"})) {
    plan += row.back().value_or("") + "\n";
  }
  // These are SQLite's own plan texts and contain the aliases `m` and `t`, so renaming an alias in
  // the query fails the test even when the plan is as good as before.
  EXPECT_NE(plan.find("SEARCH m USING INDEX chat_messages (chat=?)"), std::string::npos) << plan;
  EXPECT_NE(plan.find("SEARCH t USING PRIMARY KEY (chat=? AND id=?)"), std::string::npos) << plan;
  // The ordinals must come from `chat_turn`, whose key begins with the chat. Reading
  // `turn_version` as well would bring back the lookup that the kept table replaces.
  EXPECT_EQ(plan.find("turn_version"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// The turn order kept per chat: a file without it (or with a trigger of it missing while turns
// changed) reads its chats in turn order, and the next writer open writes it whole.
TEST_F(LibrarySchemaTest, AFileWithoutTheKeptTurnOrderOpensAndGainsIt) {
  Message first{.role = Role::user, .text = "First."};
  Message second{.parent = first.id, .role = Role::assistant, .text = "Second.", .model = "m"};
  Message third{.parent = second.id, .role = Role::user, .text = "Third."};
  // These triggers write to `chat_turn` when rows of other tables change, so dropping the table
  // alone would leave them behind, and later writes would fail on the missing table.
  const std::string triggers =
      "DROP TRIGGER chat_turn_message_insert; DROP TRIGGER chat_turn_message_update; "
      "DROP TRIGGER chat_turn_message_delete; DROP TRIGGER chat_turn_version_insert; "
      "DROP TRIGGER chat_turn_version_update; DROP TRIGGER chat_turn_version_delete; ";
  struct Case {
    std::string name;
    std::string damage;
    Names order;
  };
  // The ordinals stored below are first 3, second 2 and third 1, so the file without the table
  // must read third, second, first. In the stale case third moves from 1 to 4, which gives second
  // 2, first 3, third 4. The trigger is dropped before that update so that `chat_turn` keeps the
  // old order.
  const Case cases[] = {
      {"without", triggers + "DROP TABLE chat_turn", {third.id, second.id, first.id}},
      {"stale",
       "DROP TRIGGER chat_turn_version_update; UPDATE turn_version SET ordinal=4 WHERE id='" +
           third.id + "'",
       {second.id, first.id, third.id}},
  };
  auto ids = [](const std::vector<Message>& messages) {
    Names result;
    for (const Message& m : messages) result.push_back(m.id);
    return result;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_ / (c.name + ".sqlite3");
    {
      auto library = Library::open(path);
      ChatStore(*library).save(Chat{.id = "A", .title = "Turns"}, false, TitleSource::manual);
      // Numbered against the order stored: only the ordinals give the order.
      ChatStore(*library).insertHistorical(first, "A", 3);
      ChatStore(*library).insertHistorical(second, "A", 2);
      ChatStore(*library).insertHistorical(third, "A", 1);
    }
    // The block above has closed the library, so the damage is done to a file that nobody else
    // holds open.
    Connection(path).exec(c.damage);
    // Only the file without the table is also read before a writer repairs it. The stale file is
    // checked after the writer open alone.
    if (c.name == "without") {
      auto reader = Library::openReadOnly(path);
      EXPECT_EQ(ids(ChatStore(*reader).messages("A")), c.order);
    }
    auto library = Library::open(path);
    EXPECT_EQ(library->schemaVersion(), 15);
    // Checks the stored table itself, since the next check could also pass if the messages were
    // ordered some other way.
    EXPECT_EQ(column(*library, "SELECT id FROM chat_turn WHERE chat='A' ORDER BY ordinal"),
              c.order);
    EXPECT_EQ(ids(ChatStore(*library).messages("A")), c.order);
    // The triggers are back: a later turn takes its place.
    Message fourth{.parent = third.id, .role = Role::user, .text = "Fourth."};
    // Ordinal 0 is below the lowest stored one, which is 1 in the first case and 2 in the second,
    // so the new turn must come first in both.
    ChatStore(*library).insertHistorical(fourth, "A", 0);
    EXPECT_EQ(ids(ChatStore(*library).messages("A")).front(), fourth.id);
  }
}

// Where each message's details lie: a file without it is read with every message's details, and
// the next writer open writes it whole and keeps it from then on.
TEST_F(LibrarySchemaTest, AFileWithoutTheKeptDetailPlacesOpensAndGainsThem) {
  // The messages carry different kinds of details, images, usage and later files, so details
  // attached to the wrong message show up in the comparison.
  const fs::path path = folder_ / "library.sqlite3";
  Message first{.role = Role::user, .text = "First."};
  first.info.images = std::vector<std::string>{"picture-digest"};
  Message second{.parent = first.id, .role = Role::assistant, .text = "Second.", .model = "m"};
  second.info.usage = Usage{.prompt_tokens = 3, .completion_tokens = 4, .cost = 0.5};
  {
    auto library = Library::open(path);
    ChatStore(*library).save(Chat{.id = "A", .title = "Details"}, false, TitleSource::manual);
    ChatStore(*library).insert(first, "A");
    ChatStore(*library).insert(second, "A");
  }
  // SQLite removes a table's own triggers together with the table, and these drops have no IF
  // EXISTS. They succeed because the triggers sit on other tables, and they must go too or later
  // writes would fail.
  Connection(path).exec("DROP TABLE chat_message_info; "
                        "DROP TRIGGER chat_message_info_message_insert; "
                        "DROP TRIGGER chat_message_info_message_update; "
                        "DROP TRIGGER chat_message_info_message_delete; "
                        "DROP TRIGGER chat_message_info_insert; "
                        "DROP TRIGGER chat_message_info_update; "
                        "DROP TRIGGER chat_message_info_delete");
  auto details = [](const std::vector<Message>& messages) {
    std::vector<MessageInfo> result;
    for (const Message& m : messages) result.push_back(m.info);
    return result;
  };
  const std::vector<MessageInfo> expected{first.info, second.info};
  {
    auto reader = Library::openReadOnly(path);
    EXPECT_EQ(details(ChatStore(*reader).messages("A")), expected);
  }
  auto library = Library::open(path);
  // `info` holds the `rowid` of the details in `message_info`. The join asks for the same message
  // id on both sides, so a place that points at another message's details drops out of the result.
  EXPECT_EQ(column(*library, "SELECT p.id FROM chat_message_info p JOIN message_info i ON "
                             "i.rowid=p.info AND i.id=p.id WHERE p.chat='A' ORDER BY i.rowid"),
            (Names{first.id, second.id}));
  EXPECT_EQ(details(ChatStore(*library).messages("A")), expected);
  Message third{.parent = second.id, .role = Role::user, .text = "Third."};
  third.info.files = std::vector<Attachment>{Attachment{.id = "file-digest", .name = "a.txt"}};
  ChatStore(*library).insert(third, "A");
  // This message was added after the rebuild, so its row shows that the places are kept up to date
  // and not merely written once at the open.
  EXPECT_EQ(column(*library,
                   "SELECT id FROM chat_message_info WHERE chat='A' AND info="
                   "(SELECT rowid FROM message_info WHERE id=?)",
                   {third.id}),
            (Names{third.id}));
}

// A version-15 file written before these indexes existed (or by a program that knows nothing of
// them) is read as it is, and the next writer open adds them without moving the version.
TEST_F(LibrarySchemaTest, AFileWithoutTheOpeningIndexesOpensAndGainsThem) {
  // The three messages cover what the dropped indexes serve: a reply still streaming, a marked
  // branch and the order of the chat list.
  const fs::path path = folder_ / "library.sqlite3";
  const std::string indexes = "SELECT name FROM sqlite_master WHERE name IN "
                              "('unfinished_messages','branch_marks','chat_list') ORDER BY name";
  Message prompt{.role = Role::user, .text = "Name a star."};
  Message reply{
      .parent = prompt.id, .role = Role::assistant, .model = "m", .state = RunState::streaming};
  Message hidden{.parent = prompt.id, .role = Role::user, .text = "Never mind."};
  {
    auto library = Library::open(path);
    ChatStore(*library).save(Chat{.id = "A", .title = "Older"}, false, TitleSource::manual);
    ChatStore(*library).save(Chat{.id = "B", .title = "Newer"}, true, TitleSource::manual);
    for (const Message& message : {prompt, reply, hidden}) {
      ChatStore(*library).insert(message, "A");
    }
    // The marked message must stay out of `messages("A")` both with and without the `branch_marks`
    // index; losing an index may cost time but must not show the branch again.
    PrunedBranches(*library).setPruned(true, hidden.id, "A");
  }
  Connection(path).exec(
      "DROP INDEX unfinished_messages; DROP INDEX branch_marks; DROP INDEX chat_list");
  auto ids = [](const std::vector<Message>& messages) {
    Names result;
    for (const Message& m : messages) result.push_back(m.id);
    return result;
  };
  auto titles = [](const std::vector<Chat>& chats) {
    Names result;
    for (const Chat& chat : chats) result.push_back(chat.title);
    return result;
  };
  {
    // The reader has to give the same messages and the same chat order without the indexes, and
    // the last check in this block shows that it did not create them.
    auto reader = Library::openReadOnly(path);
    EXPECT_THAT(ids(ChatStore(*reader).messages("A")), ElementsAre(prompt.id, reply.id));
    EXPECT_THAT(titles(ChatStore(*reader).chats()), ElementsAre("Newer", "Older"));
    EXPECT_THAT(column(*reader, indexes), ::testing::IsEmpty());
  }
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  EXPECT_THAT(column(*library, indexes),
              ElementsAre("branch_marks", "chat_list", "unfinished_messages"));
  // The writer open also ends replies that an earlier run left unfinished, so the streaming reply
  // is now interrupted.
  EXPECT_EQ(ChatStore(*library).message(reply.id)->state, RunState::interrupted);
  EXPECT_THAT(ids(ChatStore(*library).messages("A")), ElementsAre(prompt.id, reply.id));
  EXPECT_THAT(titles(ChatStore(*library).chats()), ElementsAre("Newer", "Older"));
}

TEST_F(LibrarySchemaTest, AFileWithoutTheIndexedSystemFieldsOpensAndGainsThemKeepingItsOwners) {
  const fs::path path = folder_ / "library.sqlite3";
  Library::open(path);
  // As a build before the column left a synced turn, a field and an attachment's owner.
  Connection(path).exec(
      "ALTER TABLE cloud_system DROP COLUMN indexed;"
      "INSERT INTO cloud_system(id,fields,chat) VALUES('turn-1','f1','C'),('field-1','f2',NULL);"
      "INSERT INTO cloud_owner VALUES('turn-1');"
      "INSERT INTO cloud_attachment VALUES('turn-1','A');");
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  // `coalesce` is needed because joining NULL gives NULL in SQL and the row of `field-1` has no
  // chat. Rows from before the column get 0 in `indexed`.
  EXPECT_THAT(column(*library, "SELECT id||' '||fields||' '||coalesce(chat,'-')||' '||indexed "
                               "FROM cloud_system ORDER BY id"),
              ElementsAre("field-1 f2 - 0", "turn-1 f1 C 0"));
  EXPECT_THAT(column(*library, "SELECT owner||' '||asset FROM cloud_attachment"),
              ElementsAre("turn-1 A"));
  // Opening again finds the column and changes nothing.
  library.reset();
  library = Library::open(path);
  EXPECT_THAT(column(*library, "SELECT count(*) FROM pragma_table_info('cloud_system') "
                               "WHERE name='indexed'"),
              ElementsAre("1"));
}

TEST_F(LibrarySchemaTest, NewerFileIsRefusedByWriterAndReader) {
  fs::path path = folder_ / "library.sqlite3";
  Library::open(path);
  // One above the supported version, the smallest number that must be refused.
  Connection(path).exec("PRAGMA user_version=16");
  const std::string expected =
      "This library uses schema 16. This build supports up to 15. Update Quorl to open it.";
  // Caught by hand because the numbers inside the error and its full text are checked too.
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    Library::open(path);
    ADD_FAILURE() << "a newer file opened";
  } catch (const LibraryVersionError& e) {
    EXPECT_EQ(e.found(), 16);
    EXPECT_EQ(e.supported(), 15);
    EXPECT_EQ(e.message(), expected);
  }
  EXPECT_THROW(Library::openReadOnly(path), LibraryVersionError);
  // Neither refused open may write to the file, so the version is still 16.
  EXPECT_EQ(Connection(path).version(), 16);
}

TEST_F(LibrarySchemaTest, NegativeVersionRunsEveryStep) {
  fs::path path = fromFixtures({"library-v1.sql"});
  // SQLite stores the version as a signed number, so a file can hold a negative one. It is handled
  // like an old file instead of being refused.
  Connection(path).exec("PRAGMA user_version=-1");
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  // The rewritten target and the three places are the same results as in the version-one test, so
  // the steps did run on this file.
  EXPECT_EQ(one(*library, "SELECT target FROM chat WHERE id='C1'"), "reply:A1");
  EXPECT_EQ(one(*library, "SELECT count(*) FROM place"), "3");
}

// A step that fails is rolled back alone: the steps before it stay, and the next open resumes.
TEST_F(LibrarySchemaTest, FailingStepKeepsTheStepsBeforeIt) {
  fs::path path = fromFixtures({"library-v1.sql"});
  // A later step creates a view of this name, so a table in its place makes that step fail at a
  // known point.
  Connection(path).exec("CREATE TABLE pruned_turn(id TEXT)");
  EXPECT_EQ(messageOf([&] { Library::open(path); }), "table pruned_turn already exists");
  {
    Connection connection(path);
    // The step to version 9 is the one that failed. The blobs and the eight turns checked next
    // come from earlier steps, each already committed with its own version.
    EXPECT_EQ(connection.version(), 8);
    EXPECT_EQ(connection.one("SELECT typeof(bytes) FROM asset WHERE id=?", {picture}), "blob");
    EXPECT_EQ(connection.one("SELECT count(*) FROM turn_version"), "8");
    EXPECT_EQ(connection.one("SELECT type FROM sqlite_master WHERE name='pruned_turn'"), "table");
    // `cloud_reseal` must not be there, which shows that no objects of the failed or later steps
    // were left behind.
    EXPECT_EQ(connection.one("SELECT count(*) FROM sqlite_master WHERE name='cloud_reseal'"), "0");
    // With the obstacle gone, the next open continues from version 8 and does not repeat the
    // earlier steps.
    connection.exec("DROP TABLE pruned_turn");
  }
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  EXPECT_EQ(one(*library, "SELECT type FROM sqlite_master WHERE name='pruned_turn'"), "view");
}

// ---- Single steps ------------------------------------------------------------------------------

TEST_F(LibrarySchemaTest, PassagesIndexRepliesOnceTheyStopArriving) {
  // Works on the raw version-2 file, so what is tested here is the triggers in the schema, with no
  // library code running between the statements.
  Connection db(atVersion(2));
  db.exec("INSERT INTO chat VALUES('C','Chat',NULL,'root',NULL,0);"
          "INSERT INTO message VALUES('U','C',NULL,'user','Question','',NULL,'complete','');"
          "INSERT INTO message VALUES('A','C','U','assistant','Par','m',NULL,'streaming','');");
  // A passage has the same `rowid` as its message, which is how the triggers find the row to
  // change.
  const std::string passage =
      "SELECT body FROM passages WHERE rowid=(SELECT rowid FROM message WHERE id=?)";
  EXPECT_EQ(db.one(passage, {"U"}), "Question");
  EXPECT_EQ(db.one(passage, {"A"}), "");

  db.exec("UPDATE message SET body='Partial answer' WHERE id='A'");
  EXPECT_EQ(db.one(passage, {"A"}), "");
  db.exec("UPDATE message SET state='complete' WHERE id='A'");
  EXPECT_EQ(db.one(passage, {"A"}), "Partial answer");
  db.exec("UPDATE message SET body='Edited answer' WHERE id='A'");
  EXPECT_EQ(db.one(passage, {"A"}), "Edited answer");

  // An update that keeps the body of a finished reply leaves the passage alone.
  db.exec("UPDATE passages SET body='untouched' WHERE rowid=(SELECT rowid FROM message "
          "WHERE id='A');"
          "UPDATE message SET body='Edited answer',state='stopped' WHERE id='A'");
  // The marker text was written straight into the passage, so any rewrite by the trigger would
  // have replaced it with "Edited answer".
  EXPECT_EQ(db.one(passage, {"A"}), "untouched");
  db.exec("DELETE FROM message WHERE id='A'");
  EXPECT_EQ(db.one("SELECT count(*) FROM passages"), "1");
}

TEST_F(LibrarySchemaTest, TrashRepairDatesOnlyUndatedTrash) {
  struct Case {
    std::string place;
    bool dated;
  };
  // A date is added when the place is trash and `trashedAt` is absent or null. A stored date, an
  // active chat and text that is not JSON are left as they are, and the last must not fail the
  // open.
  const std::vector<Case> cases = {
      {R"({"marks":[],"remembered":{},"status":"trash"})", true},
      {R"({"status":"trash","trashedAt":null})", true},
      {R"({"status":"trash","trashedAt":700000000.5})", false},
      {R"({"status":"active"})", false},
      {R"(not json)", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    fs::path path = fromFixtures({"library-v2.sql"}, "case" + std::to_string(n++));
    // C1 would have its own say in the notice, so its place is removed and the place of C2 alone
    // decides the outcome.
    Connection(path).exec("DELETE FROM place WHERE chat='C1'");
    Connection(path).column("UPDATE place SET value=? WHERE chat='C2'", {c.place});
    auto library = Library::open(path);
    std::string value = one(*library, "SELECT value FROM place WHERE chat='C2'");
    if (c.dated) {
      EXPECT_NEAR(std::stod(one(*library, "SELECT ?->>'trashedAt'", {value})), secondsSince2001(),
                  60);
      EXPECT_EQ(library->settingText("trashMigrationNotice"), "true");
    } else {
      // The stored text must be unchanged character for character, so a place that needs no repair
      // must not even be rewritten as equal JSON.
      EXPECT_EQ(value, c.place);
      EXPECT_EQ(library->settingText("trashMigrationNotice"), std::nullopt);
    }
  }
}

TEST_F(LibrarySchemaTest, TrashedPlacesRenewTheTrashRevision) {
  auto library = Library::open(std::nullopt);
  library->script("INSERT INTO chat VALUES('C','Chat',NULL,'root',NULL,0)");
  // Replacing the row stores a place again even when the value is the same, which the checks below
  // rely on.
  const std::string store = "INSERT OR REPLACE INTO place(chat,value) VALUES('C',?)";

  library->query(store, {R"({"status":"active"})"});
  EXPECT_EQ(library->settingText("trashRevision"), std::nullopt);
  library->query(store, {R"({"status":"trash","trashedAt":1})"});
  std::optional<std::string> first = library->settingText("trashRevision");
  ASSERT_TRUE(first);
  // The setting is a JSON string: 32 uppercase hexadecimal digits and two quotes make 34
  // characters. The next check skips the opening quote by starting at position 1.
  EXPECT_EQ(first->size(), 34u);
  EXPECT_EQ(first->substr(1, 32).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Storing the same trashed place again still gives a new revision, so the revision follows the
  // write and not a change of value.
  library->query(store, {R"({"status":"trash","trashedAt":1})"});
  std::optional<std::string> second = library->settingText("trashRevision");
  EXPECT_NE(second, first);
  library->query(store, {R"({"status":"active"})"});
  library->query(store, {"not json"});
  // Neither the active place nor the text that is not JSON renews the revision, and the latter
  // must not make the insert fail.
  EXPECT_EQ(library->settingText("trashRevision"), second);
}

TEST_F(LibrarySchemaTest, DamagedAttachmentFailsTheOpenAndKeepsTheText) {
  // Bytes of another picture under the id; Base64 with a line break; Base64 with a stray space.
  std::vector<std::string> damages = {
      "",
      "INSERT INTO asset VALUES('" + picture + "0','iVBORw0KGgpmaXh0\ndXJlIHBpY3R1cmUgb25l')",
      "UPDATE asset SET png=' '||png WHERE id='" + notes + "'",
  };
  int n = 0;
  for (const std::string& damage : damages) {
    SCOPED_TRACE(damage);
    // A case without SQL of its own loads a second fixture over the first. The other cases use the
    // plain version-1 file and run their statement on it.
    fs::path path = damage.empty()
                        ? fromFixtures({"library-v1.sql", "library-v1-damaged-asset.sql"},
                                       "case" + std::to_string(n++))
                        : fromFixtures({"library-v1.sql"}, "case" + std::to_string(n++));
    if (!damage.empty()) Connection(path).exec(damage);
    EXPECT_EQ(messageOf([&] { Library::open(path); }), damagedMessage);
    Connection db(path);
    // Converting attachments is the step to version 7, so a failure leaves the file at 6 with the
    // `png` column and the original Base64 still in place.
    EXPECT_EQ(db.version(), 6);
    EXPECT_THAT(db.column("SELECT name FROM pragma_table_info('asset')"), ElementsAre("id", "png"));
    EXPECT_EQ(db.one("SELECT png FROM asset WHERE id=?", {picture}),
              "iVBORw0KGgpmaXh0dXJlIHBpY3R1cmUgb25l");
    // The file can still be read although the writer refuses it. `legacyAssets` tells the reader
    // that attachments are still Base64 text.
    EXPECT_EQ(Library::openReadOnly(path)->legacyAssets(), true);
  }
}

TEST_F(LibrarySchemaTest, AttachmentsWithoutBase64ColumnAreLeftAlone) {
  fs::path path = atVersion(6);
  // The column already has its new name, so the conversion has nothing to do. An id that is not a
  // digest shows that the bytes were not checked or converted either.
  Connection(path).exec("ALTER TABLE asset RENAME COLUMN png TO bytes;"
                        "INSERT INTO asset VALUES('not-a-digest',X'00FF');");
  auto library = Library::open(path);
  // The length is given because the first byte is zero; without it the string would end before its
  // first character.
  EXPECT_EQ(library->readBlob("SELECT bytes FROM asset WHERE id=?", "not-a-digest"),
            std::string("\x00\xFF", 2));
}

TEST_F(LibrarySchemaTest, PrefixSearchStepIsSkippedWhenPresent) {
  fs::path path = atVersion(7);
  // The mere presence of `picker_words` makes the step count as done, so `recall_docs` is never
  // created, while the version still moves on to 15.
  Connection(path).exec("CREATE TABLE picker_words(word TEXT)");
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  EXPECT_EQ(one(*library, "SELECT count(*) FROM sqlite_master WHERE name='recall_docs'"), "0");
}

TEST_F(LibrarySchemaTest, InboxFileColumnIsAddedOnce) {
  fs::path path = atVersion(12);
  // SQLite refuses to add a column that exists, so the step has to look for `file` first or this
  // open would fail.
  Connection(path).exec("ALTER TABLE cloud_inbox ADD COLUMN file BLOB");
  auto library = Library::open(path);
  EXPECT_EQ(library->schemaVersion(), 15);
  EXPECT_THAT(column(*library, "SELECT name FROM pragma_table_info('cloud_inbox')"),
              ElementsAre("value", "file"));
}

// ---- Views -------------------------------------------------------------------------------------

TEST_F(LibrarySchemaTest, HiddenChatsHaveAHiddenOrUnknownTag) {
  auto library = Library::open(std::nullopt);
  // Tag H is hidden, V is not, and X has no row in `tag`. A chat with an unknown tag counts as
  // hidden, so a missing tag row cannot reveal it. The chat "both" has V and H, and the hidden one
  // decides.
  library->script("INSERT INTO tag VALUES('H','Private','private',1,''),('V','Work','work',0,'');"
                  "INSERT INTO chat_tag VALUES('hidden','H'),('unknown','X'),('visible','V'),"
                  "('both','V'),('both','H');");
  EXPECT_THAT(column(*library, "SELECT chat FROM hidden_chat"),
              UnorderedElementsAre("hidden", "unknown", "both"));
}

TEST_F(LibrarySchemaTest, PrunedTurnsFollowMarkedBranchesOfTheirOwnChat) {
  // In chat C, R has the replies A and B, and B leads on to B1 and B2. The mark on B covers B, B1
  // and B2. A is marked false, D1 belongs to another chat than its mark names, the mark on R is of
  // another kind, and the damaged value on R is skipped. B1 also has a mark of its own but is
  // listed once.
  auto library = Library::open(std::nullopt);
  library->script(
      "INSERT INTO chat VALUES('C','Chat',NULL,'root',NULL,0),('D','Other',NULL,'root',NULL,0);"
      "INSERT INTO message(id,chat,parent,role,body,model,state,error) VALUES"
      " ('R','C',NULL,'user','','','complete',''),('A','C','R','assistant','','m','complete',''),"
      " ('B','C','R','assistant','','m','complete',''),('B1','C','B','user','','','complete',''),"
      " ('B2','C','B1','assistant','','m','complete',''),('D1','D',NULL,'user','','','complete','')"
      ";"
      "INSERT INTO shared_field(kind,subject,value,dirty) VALUES"
      " ('branch','B','{\"value\":{\"branch\":{\"chat\":\"C\",\"pruned\":true}}}',0),"
      " ('branch','B1','{\"value\":{\"branch\":{\"chat\":\"C\",\"pruned\":1}}}',0),"
      " ('branch','A','{\"value\":{\"branch\":{\"chat\":\"C\",\"pruned\":false}}}',0),"
      " ('branch','D1','{\"value\":{\"branch\":{\"chat\":\"C\",\"pruned\":true}}}',0),"
      " ('title','R','{\"value\":{\"branch\":{\"chat\":\"C\",\"pruned\":true}}}',0),"
      " ('branch','R','damaged',0);");
  EXPECT_THAT(column(*library, "SELECT id FROM pruned_turn"),
              UnorderedElementsAre("B", "B1", "B2"));
}

TEST_F(LibrarySchemaTest, AssetReferencesReadValidNonEmptyArrays) {
  auto library = Library::open(std::nullopt);
  library->script(R"sql(
    INSERT INTO chat VALUES('C','Chat',NULL,'root',NULL,0),('D','Other',NULL,'root',NULL,0);
    INSERT INTO message(id,chat,role,body,model,state,error) VALUES
      ('M1','C','user','','','complete',''),('M2','C','assistant','','m','complete',''),
      ('M3','D','user','','','complete',''),('M4','D','user','','','complete','');
    INSERT INTO message_info VALUES
      ('M1','{"images":["p1","p1"],"files":[{"id":"f1","name":"a.txt"},"stray"]}'),
      ('M2','{"toolRounds":[{"calls":[{"images":["t1","t2"]},{"name":"none"},"stray"]},"stray"]}'),
      ('M3','not json'),
      ('M4','{"images":[],"files":{"id":"f9"},"toolRounds":[]}');
    INSERT INTO draft VALUES
      ('C','composer','{"images":["p2"]}'),
      ('D','composer','{"files":[{"id":"f2"}]}'),
      ('D','edit:M3','not json');
  )sql");
  // M1 gives p1 twice and f1, M2 gives t1 and t2, and the two drafts give p2 and f2. Texts that
  // are not JSON, the "stray" entries, empty arrays and the `files` object of M4 give nothing, so
  // f9 is absent.
  EXPECT_THAT(column(*library, "SELECT chat||' '||asset FROM asset_reference"),
              UnorderedElementsAre("C p1", "C p1", "C f1", "C t1", "C t2", "C p2", "D f2"));

  // The partial indexes hold exactly the rows the view reads, so it reads them instead of tables.
  std::string plan;
  for (const SQLRow& row : library->query("EXPLAIN QUERY PLAN SELECT * FROM asset_reference")) {
    plan += row.back().value_or("") + "\n";
  }
  for (const char* index : {"message_with_images", "message_with_files", "message_with_tools"}) {
    EXPECT_NE(plan.find(index), std::string::npos) << index << " unused in\n" << plan;
  }
}

TEST(LibraryToolImageRowsTest, YieldsEveryPictureOfEveryCall) {
  auto library = Library::open(std::nullopt);
  const std::string info =
      R"({"toolRounds":[{"calls":[{"images":["a","b"]},{"images":["c"]}]},{"calls":[{"images":["d"]}]}]})";
  // `toolImageRows` takes the SQL expression that holds the details, here a bound parameter, and
  // supplies the source named `picture`. Pictures come out in order through rounds, calls and
  // lists.
  EXPECT_THAT(column(*library, "SELECT picture.value FROM " + Library::toolImageRows("?"), {info}),
              ElementsAre("a", "b", "c", "d"));
}

// ---- Readers of older files --------------------------------------------------------------------

TEST_F(LibrarySchemaTest, ReaderSubstitutesWhatAnOlderFileLacks) {
  fs::path path = fromFixtures({"library-v1.sql"});
  // The removed table and the place that is a number give the reader two more gaps to bridge than
  // the version-1 file already has.
  Connection(path).exec("DROP TABLE message_info;"
                        "UPDATE setting SET value=json_set(value,'$.C3',5) WHERE key='places';");
  const std::string everything = "SELECT type||name||coalesce(sql,'') FROM sqlite_master";
  const Names before = Connection(path).column(everything);

  auto reader = Library::openReadOnly(path);
  // The table was dropped above, so this query works only because the reader puts an empty one in
  // its place.
  EXPECT_EQ(one(*reader, "SELECT count(*) FROM message_info"), "0");
  // The reader uses the message's `rowid` as its ordinal. The numbers differ from those of an
  // upgrade, which restart in each chat, but still put a chat's messages in stored order.
  EXPECT_EQ(column(*reader, "SELECT id||' '||ordinal FROM turn_version ORDER BY ordinal"),
            column(*reader, "SELECT id||' '||rowid FROM message ORDER BY rowid"));
  EXPECT_THAT(column(*reader, "SELECT chat||' '||(value->>'status')||' '||json_type(value) "
                              "FROM place WHERE chat!='C3'"),
              UnorderedElementsAre("C1 trash object", "C2 active object", "C4 trash object",
                                   "C9 trash object"));
  // The place of C3 was the number 5. It reads as the JSON text null and not as SQL NULL, which
  // the helper would show as "<null>".
  EXPECT_EQ(one(*reader, "SELECT value FROM place WHERE chat='C3'"), "null");
  for (const char* empty :
       {"shared_field", "hidden_chat", "chat_tag", "tag", "asset_encoding", "pruned_turn"}) {
    EXPECT_EQ(one(*reader, std::string("SELECT count(*) FROM ") + empty), "0") << empty;
  }
  EXPECT_TRUE(reader->legacyAssets());
  // Without kept summaries every chat's is worked out: the same as after the upgrade.
  const auto summaries = ChatStore(*reader).chatSummaries(std::nullopt);
  EXPECT_FALSE(summaries.empty());
  // The comparison uses a second file, because a writer open on `path` would upgrade it and spoil
  // the check that the reader left it alone.
  EXPECT_EQ(summaries, ChatStore(*Library::open(fromFixtures({"library-v1.sql"}, "upgraded")))
                           .chatSummaries(std::nullopt));
  reader.reset();

  Connection db(path);
  // The substitutes exist for the reader's connection alone: the objects in the file and its
  // version are as they were before.
  EXPECT_EQ(db.column(everything), before);
  EXPECT_EQ(db.version(), 1);
}

// The agent server and export read a current library through the same views as the writer.
TEST_F(LibrarySchemaTest, ReaderReadsTheViewsOfACurrentLibrary) {
  fs::path path = fromFixtures({"library-v1.sql"});
  // Upgrades the file and closes it, so the reader meets a current library with the real views and
  // needs no substitutes.
  Library::open(path);
  auto reader = Library::openReadOnly(path);
  EXPECT_FALSE(reader->legacyAssets());
  EXPECT_THAT(column(*reader, "SELECT chat||' '||asset FROM asset_reference"),
              UnorderedElementsAre("C1 " + picture, "C1 " + picture, "C2 " + notes));
  EXPECT_EQ(one(*reader, "SELECT count(*) FROM pruned_turn"), "0");
  EXPECT_EQ(one(*reader, "SELECT count(*) FROM hidden_chat"), "0");
}

TEST_F(LibrarySchemaTest, ReaderCannotTrustAPlacesSettingThatIsNotAnObject) {
  struct Case {
    std::string setting; // empty: no setting
    Names places;
  };
  // A setting that cannot be understood gives each chat a row with NULL, which keeps "unknown"
  // apart from "no place stored". Without a setting there are no rows at all.
  const std::vector<Case> cases = {
      {"[1,2]", {"C1 <null>", "C2 <null>", "C3 <null>", "C4 <null>"}},
      {"not json", {"C1 <null>", "C2 <null>", "C3 <null>", "C4 <null>"}},
      {"", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    fs::path path = fromFixtures({"library-v1.sql"}, "case" + std::to_string(n++));
    Connection db(path);
    db.exec("DELETE FROM setting WHERE key='places'");
    if (!c.setting.empty()) {
      // Uses `column` for its bound argument, so the broken text needs no quoting.
      db.column("INSERT INTO setting VALUES('places',?)", {c.setting});
    }
    auto reader = Library::openReadOnly(path);
    EXPECT_EQ(
        column(*reader, "SELECT chat||' '||coalesce(value,'<null>') FROM place ORDER BY chat"),
        c.places);
  }
}

TEST_F(LibrarySchemaTest, ReaderRefusesIncompleteVisibilityRules) {
  fs::path twelve = atVersion(12, "twelve");
  // A version-12 file has tags, so a missing view is not simply an older form. Taking it as
  // "nothing hidden" could show chats that their owner had hidden, so the open is refused.
  Connection(twelve).exec("DROP VIEW hidden_chat");
  EXPECT_EQ(messageOf([&] { Library::openReadOnly(twelve); }),
            "Cannot read the chat visibility rules");

  fs::path eleven = atVersion(11, "eleven");
  {
    // Before version 12 there are no tags, so an empty `hidden_chat` is the right answer and the
    // reader opens.
    auto reader = Library::openReadOnly(eleven);
    EXPECT_EQ(one(*reader, "SELECT count(*) FROM hidden_chat"), "0");
  }
  // With `chat_tag` present but the rest of the rules absent, the same file no longer looks like a
  // plain version 11, and the reader refuses it too.
  Connection(eleven).exec("CREATE TABLE chat_tag(chat TEXT NOT NULL,tag TEXT NOT NULL)");
  EXPECT_EQ(messageOf([&] { Library::openReadOnly(eleven); }),
            "Cannot read the chat visibility rules");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
