/*
 * Runs the SQL text of the storage step against a small hand-built SQLite database and checks its
 * tables, foreign keys and the view that derives pending attachment work. The fixture prepares the
 * schema in order, and tests then insert rows and read the view back as short strings. The largest
 * test is a table of facts about one attachment, each turned into rows inside a savepoint and
 * undone afterwards. A last test opens a full library instead, so the view there works on
 * references taken from stored message JSON.
 */
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/RawDatabaseTest.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Names = std::vector<std::string>;

// A bare connection with stand-ins for the tables of earlier schema steps, then the shared-field
// step and the storage step. `asset_reference` is a table here so each reference is set directly.
class StorageSchema : public testing::RawDatabaseTest {
 protected:
  // The order matters: cloud_local exists only after the shared-field step, and its rows must be
  // there before the storage step runs. One of the two keys should be deleted by that step and the
  // other kept, which shows that the delete is selective.
  StorageSchema() {
    exec("PRAGMA foreign_keys=ON;"
         "CREATE TABLE message(id TEXT UNIQUE NOT NULL);"
         "CREATE TABLE asset(id TEXT PRIMARY KEY, bytes TEXT NOT NULL);"
         "CREATE TABLE asset_reference(chat TEXT, asset TEXT);"
         "CREATE TABLE draft_head(id TEXT PRIMARY KEY, chat TEXT NOT NULL, slot TEXT NOT NULL,"
         " value TEXT NOT NULL, dirty INTEGER NOT NULL);"
         "CREATE TABLE incoming_turn(id TEXT PRIMARY KEY, parent TEXT, value TEXT NOT NULL);");
    exec(Library::sharedFieldMigration());
    exec("INSERT INTO cloud_local VALUES('zoneCursor','token'),('paused','1');");
    exec(Library::storageMigration());
  }

  // Joins each row into one string such as "A restore". Sorting by id and then job makes the
  // result comparable with a plain list.
  Names jobs() { return column("SELECT id||' '||job FROM pending_asset_work ORDER BY id,job"); }
};

TEST_F(StorageSchema, CreatesItsObjectsOnceAndForgetsTheZoneCursor) {
  EXPECT_EQ(column("SELECT type||' '||name FROM sqlite_master WHERE name IN ('asset_encoding',"
                   "'cloud_owner','cloud_attachment','attachment_owner','cloud_spare',"
                   "'cloud_retired','cloud_gc','cloud_repair_wait','pending_asset_work')"
                   " ORDER BY name"),
            (Names{"table asset_encoding", "index attachment_owner", "table cloud_attachment",
                   "table cloud_gc", "table cloud_owner", "table cloud_repair_wait",
                   "table cloud_retired", "table cloud_spare", "view pending_asset_work"}));
  EXPECT_EQ(column("SELECT key FROM cloud_local"), Names{"paused"});

  // The row in cloud_gc would vanish if a second run dropped and rebuilt the table. The cursor is
  // put back because the second run must delete it again, not only tolerate its absence.
  exec("INSERT INTO cloud_gc VALUES('A');"
       "INSERT INTO cloud_local VALUES('zoneCursor','again');");
  ASSERT_NO_THROW(exec(Library::storageMigration()));
  EXPECT_EQ(column("SELECT id FROM cloud_gc"), Names{"A"});
  EXPECT_EQ(column("SELECT key FROM cloud_local"), Names{"paused"});

  // Step 15 drops the view and runs the text that ends the storage step again.
  const std::string& view = Library::pendingAssetWorkView();
  const std::string& migration = Library::storageMigration();
  // Guards the subtraction below: the sizes are unsigned, so a view text longer than the migration
  // would wrap around and make substr throw.
  ASSERT_GE(migration.size(), view.size());
  EXPECT_EQ(migration.substr(migration.size() - view.size()), view);
  // Reading the view afterwards proves that it exists again. It is empty although A is in
  // cloud_gc, since A has neither bytes nor a known_asset row.
  ASSERT_NO_THROW(exec("DROP VIEW pending_asset_work;" + view));
  EXPECT_EQ(jobs(), Names{});
}

TEST_F(StorageSchema, TablesFollowTheirAttachmentOrOwner) {
  // A gets an encoding and B a cloud_spare row, so deleting each asset exercises a different
  // foreign key. The owner goes in before its attachments, which refer to it.
  exec("INSERT INTO asset VALUES('A','bytes'),('B','bytes');"
       "INSERT INTO asset_encoding VALUES('A','d',1);"
       "INSERT INTO cloud_spare VALUES('B');"
       "INSERT INTO cloud_owner VALUES('turn-1');"
       "INSERT INTO cloud_attachment VALUES('turn-1','A'),('turn-1','B');");
  // The first insert repeats an existing pair, the second names an owner without a row. Both must
  // fail, the latter only because the fixture turned foreign_keys on.
  EXPECT_THROW(exec("INSERT INTO cloud_attachment VALUES('turn-1','A')"), std::runtime_error);
  EXPECT_THROW(exec("INSERT INTO cloud_attachment VALUES('nobody','A')"), std::runtime_error);

  // A recovery copy keeps its attachment; an encoding goes with it.
  EXPECT_THROW(exec("DELETE FROM asset WHERE id='B'"), std::runtime_error);
  // This passes although turn-1 lists A as an attachment, so a cloud_attachment row does not hold
  // the bytes in place.
  exec("DELETE FROM asset WHERE id='A'");
  EXPECT_EQ(column("SELECT count(*) FROM asset_encoding"), Names{"0"});

  // Removing the owner clears its attachments by itself; no statement here deletes from
  // cloud_attachment.
  exec("DELETE FROM cloud_owner");
  EXPECT_EQ(column("SELECT count(*) FROM cloud_attachment"), Names{"0"});
}

// What this device knows about one attachment "A".
struct Facts {
  // A default Facts stands for no rows about A at all, so a case names only what differs from
  // that.
  bool present = false;         // its bytes are in `asset`
  // Empty means no row, while false means a row whose flag is 0. The two lead to different jobs.
  std::optional<bool> retired;  // in `cloud_retired`, with `requested`
  bool libraryRef = false;      // the library's own rows name it (twice)
  bool turnPicture = false;     // a tool picture of a waiting turn names it
  bool syncedRef = false;       // synced records name it (two owners)
  std::optional<bool> encoding; // a compacted encoding, with `dirty`
  bool collectable = false;     // in `cloud_gc`
  bool known = false;           // in `known_asset`
};

// The expected list covers A alone; the loop adds the row of the second attachment.
struct JobCase {
  const char* name;
  Facts facts;
  Names expected;
};

TEST_F(StorageSchema, PendingAssetWorkOffersAtMostTheOneJobThatFits) {
  // The cases pin these rules. A retired attachment that is held is restored when requested or
  // referenced; a missing one is requested once, and a synced reference alone is not enough.
  // Encoding needs a dirty flag and a library reference, and gives way to a restore. Retiring
  // needs bytes, a known_asset row, no earlier retirement and no reference of the three kinds.
  const std::vector<JobCase> cases = {
      {"requested back while held here", {.present = true, .retired = true}, {"A restore"}},
      {"retired, held, named by the library",
       {.present = true, .retired = false, .libraryRef = true},
       {"A restore"}},
      {"retired, held, named by a waiting turn's tool picture",
       {.present = true, .retired = false, .turnPicture = true},
       {"A restore"}},
      {"retired, held, named by synced records",
       {.present = true, .retired = false, .syncedRef = true},
       {"A restore"}},
      {"retired, held, named nowhere", {.present = true, .retired = false}, {}},
      {"retired, missing, named by the library",
       {.retired = false, .libraryRef = true},
       {"A request"}},
      {"retired, missing, named by a waiting turn's tool picture",
       {.retired = false, .turnPicture = true},
       {"A request"}},
      {"already requested", {.retired = true, .libraryRef = true}, {}},
      {"retired, missing, named by synced records only", {.retired = false, .syncedRef = true}, {}},
      {"retired, missing, named nowhere", {.retired = false}, {}},
      {"dirty encoding of a referenced attachment",
       {.present = true, .libraryRef = true, .encoding = true},
       {"A encode"}},
      {"clean encoding", {.present = true, .libraryRef = true, .encoding = false}, {}},
      {"dirty encoding the library no longer names",
       {.present = true, .syncedRef = true, .encoding = true},
       {}},
      {"dirty encoding of a retired attachment",
       {.present = true, .retired = true, .libraryRef = true, .encoding = true},
       {"A restore"}},
      {"collectable, held and known",
       {.present = true, .collectable = true, .known = true},
       {"A retire"}},
      {"collectable but missing", {.collectable = true, .known = true}, {}},
      {"collectable but unknown to the cloud", {.present = true, .collectable = true}, {}},
      {"collectable but already retired",
       {.present = true, .retired = false, .collectable = true, .known = true},
       {}},
      {"collectable but named by synced records",
       {.present = true, .syncedRef = true, .collectable = true, .known = true},
       {}},
      {"collectable but named by the library",
       {.present = true, .libraryRef = true, .collectable = true, .known = true},
       {}},
      {"collectable but named by a waiting turn",
       {.present = true, .turnPicture = true, .collectable = true, .known = true},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Facts& f = c.facts;
    exec("SAVEPOINT scenario;"
         // Another attachment with every fact set must never leak into A's rows.
         "INSERT INTO asset VALUES('Z','z');"
         "INSERT INTO known_asset VALUES('Z');"
         "INSERT INTO cloud_gc VALUES('Z');");
    if (f.present) exec("INSERT INTO asset VALUES('A','bytes')");
    // The outer test asks whether a row exists, the inner one reads its flag.
    if (f.retired) {
      exec(*f.retired ? "INSERT INTO cloud_retired VALUES('A',1)"
                      : "INSERT INTO cloud_retired VALUES('A',0)");
    }
    // Two chats name A, so a view that joined on references would return the job twice and fail
    // the comparison.
    if (f.libraryRef) exec("INSERT INTO asset_reference VALUES('C','A'),('D','A')");
    if (f.turnPicture) {
      // The picture is found by walking message.info.toolRounds, then calls, then images, so the
      // nesting here must match what the view reads.
      exec(R"SQL(INSERT INTO incoming_turn VALUES('T','P','{"message":{"info":{"toolRounds":
             [{"calls":[{"images":["A"]}]}]}}}'))SQL");
    }
    if (f.syncedRef) {
      exec("INSERT INTO cloud_owner VALUES('turn-1'),('draft-1');"
           "INSERT INTO cloud_attachment VALUES('turn-1','A'),('draft-1','A')");
    }
    if (f.encoding) {
      exec(*f.encoding ? "INSERT INTO asset_encoding VALUES('A','d',1)"
                       : "INSERT INTO asset_encoding VALUES('A','d',0)");
    }
    if (f.collectable) exec("INSERT INTO cloud_gc VALUES('A')");
    if (f.known) exec("INSERT INTO known_asset VALUES('A')");

    Names expected = c.expected;
    // Z is held, known and collectable, which makes it due for retirement. Its id sorts after A,
    // so appending keeps the order of jobs().
    expected.push_back("Z retire");
    EXPECT_EQ(jobs(), expected);
    // ROLLBACK TO undoes the rows but leaves the savepoint open, and RELEASE closes it. The check
    // above is an EXPECT so that a failing case still gets here and the next one starts empty.
    exec("ROLLBACK TO scenario; RELEASE scenario;");
  }
}

// SQLite orders text after numbers and does not treat '1' as equal to 1 unless a conversion
// applies. The library test below passes its flags as strings, so the view has to read both forms
// alike.
TEST_F(StorageSchema, FlagsWrittenAsTextCountAsNumbers) {
  exec("INSERT INTO asset VALUES('A','bytes'),('B','bytes');"
       "INSERT INTO asset_reference VALUES('C','B');"
       "INSERT INTO cloud_retired VALUES('A','1');"
       "INSERT INTO asset_encoding VALUES('B','d','1');");
  // A has no reference and is restored purely because its request flag counts as 1. B is encoded
  // because chat C names it.
  EXPECT_EQ(jobs(), (Names{"A restore", "B encode"}));
  exec("UPDATE cloud_retired SET requested='0';"
       "UPDATE asset_encoding SET dirty='0';");
  EXPECT_EQ(jobs(), Names{});
}

// Through a migrated library: the library's own rows reach the jobs via both reference views.
TEST(StorageSchemaInLibrary, JobsFollowTheReferencesOfStoredMessages) {
  auto library = Library::open(std::nullopt);
  auto jobs = [&] { return library->query("SELECT id,job FROM pending_asset_work ORDER BY id"); };
  library->transaction([&] {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,?,?)",
                   {"C", "Chat", "root", "0"});
    library->query("INSERT INTO message(id,chat,role,body,model,state,error)"
                   " VALUES(?,?,?,?,?,?,?)",
                   {"M", "C", "user", "Look", "m", "complete", ""});
    // A is named by the message itself and B by a picture of a tool call, which sit at different
    // depths of the JSON.
    library->query("INSERT INTO message_info(id,value) VALUES(?,?)",
                   {"M", R"({"images":["A"],"toolRounds":[{"text":"","calls":[{"call":{"id":"1",)"
                         R"("function":{"name":"f","arguments":"{}"}},"label":"f",)"
                         R"("dispatched":true,"images":["B"]}]}]})"});
    library->query("INSERT INTO asset(id,bytes) VALUES(?,?)", {"B", "bytes"});
    // Both flags are 0, so a job can come only from a reference. Only B has bytes, hence a restore
    // for B and a request for A.
    library->query("INSERT INTO cloud_retired VALUES(?,?)", {"A", "0"});
    library->query("INSERT INTO cloud_retired VALUES(?,?)", {"B", "0"});
  });
  EXPECT_EQ(jobs(), (SQLRows{{"A", "request"}, {"B", "restore"}}));

  // The cloud_retired rows are not touched here; the jobs end because the references disappear
  // with the message.
  library->transaction([&] { library->query("DELETE FROM message WHERE id=?", {"M"}); });
  EXPECT_EQ(jobs(), SQLRows{});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
