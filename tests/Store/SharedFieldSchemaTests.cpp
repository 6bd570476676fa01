/*
 * Applies the shared-field migration to a bare SQLite connection and checks what the resulting
 * schema enforces without any of the library's own code around it. The fixture creates the tables
 * the step refers to. Each test then runs the migration, inserts rows directly and reads them back
 * as lists of strings through `column`. The migration has to run before those inserts because it
 * creates the tables they fill. Failing SQL surfaces as an exception from `exec`, which is how
 * constraint violations are observed.
 */
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/RawDatabaseTest.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A bare connection with stand-ins for the tables of earlier schema steps that the shared-field
// step refers to; `asset_reference` is a table here so each reference is set directly.
class SharedFieldSchema : public testing::RawDatabaseTest {
 protected:
  SharedFieldSchema() {
    exec("PRAGMA foreign_keys=ON;"
         "CREATE TABLE message(id TEXT UNIQUE NOT NULL);"
         "CREATE TABLE asset(id TEXT PRIMARY KEY, bytes TEXT NOT NULL);"
         "CREATE TABLE asset_reference(chat TEXT, asset TEXT);"
         "CREATE TABLE draft_head(id TEXT PRIMARY KEY, chat TEXT NOT NULL, slot TEXT NOT NULL,"
         " value TEXT NOT NULL, dirty INTEGER NOT NULL);"
         "CREATE TABLE incoming_turn(id TEXT PRIMARY KEY, parent TEXT, value TEXT NOT NULL);");
  }
};

using Names = std::vector<std::string>;

TEST_F(SharedFieldSchema, CompletesALibraryThatHasSomeOfItsObjects) {
  // Two of the step's tables already exist, each holding a row, so the migration must neither fail
  // on them nor recreate them empty.
  exec("CREATE TABLE cloud_local(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
       "INSERT INTO cloud_local VALUES('paused','1');"
       "CREATE TABLE known_asset(id TEXT PRIMARY KEY);"
       "INSERT INTO known_asset VALUES('A');");
  ASSERT_NO_THROW(exec(Library::sharedFieldMigration()));
  // The second run meets a complete schema and must also succeed, so the step can be repeated.
  ASSERT_NO_THROW(exec(Library::sharedFieldMigration()));

  // The full list is compared, so an object added to the migration must be added here too.
  // Automatic indexes are left out because SQLite creates them itself for key constraints. Sorting
  // is by name alone, which is why the index and the view sit among the tables.
  EXPECT_EQ(column("SELECT type||' '||name FROM sqlite_master WHERE name NOT IN"
                   " ('message','asset','asset_reference','draft_head','incoming_turn')"
                   " AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
            (Names{"table cloud_inbox", "table cloud_local", "table cloud_system",
                   "table incoming_asset", "table known_asset", "table legacy_alias",
                   "table local_dispatch", "index pending_shared_field",
                   "view replica_asset_reference", "table shared_field", "table title_started"}));
  EXPECT_EQ(column("SELECT value FROM cloud_local WHERE key='paused'"), Names{"1"});
  EXPECT_EQ(column("SELECT id FROM known_asset"), Names{"A"});

  // Step 14 drops the view and builds it again from the same text.
  ASSERT_NO_THROW(
      exec("DROP VIEW replica_asset_reference;" + Library::replicaAssetReferenceView()));
  // SQLite does not resolve a view's tables and columns when it is created, only when it is used,
  // so this query is what proves the rebuilt text valid.
  EXPECT_EQ(column("SELECT count(*) FROM replica_asset_reference"), Names{"0"});
}

TEST_F(SharedFieldSchema, ReplacedFieldMovesToTheEndOfTheRowOrder) {
  exec(Library::sharedFieldMigration());
  // REPLACE deletes the conflicting row and inserts a new one: the first title gets rowid 1, pin
  // gets 2, and the second title gets 3. An upsert that updated in place would keep rowid 1 and
  // leave the title ahead of the pin.
  exec("INSERT OR REPLACE INTO shared_field VALUES('title','C','{}',1);"
       "INSERT OR REPLACE INTO shared_field VALUES('pin','C','{}',1);"
       "INSERT OR REPLACE INTO shared_field VALUES('title','C','{\"new\":1}',0);");
  EXPECT_EQ(column("SELECT kind||':'||value||':'||dirty FROM shared_field ORDER BY rowid"),
            (Names{"pin:{}:1", "title:{\"new\":1}:0"}));
}

TEST_F(SharedFieldSchema, RowsFollowTheirMessageOrAttachment) {
  exec(Library::sharedFieldMigration());
  exec("INSERT INTO message VALUES('M');"
       "INSERT INTO asset VALUES('A','bytes');"
       "INSERT INTO local_dispatch VALUES('M');"
       "INSERT INTO title_started VALUES('M');"
       "INSERT INTO incoming_asset VALUES('A');");
  EXPECT_THROW(exec("INSERT INTO local_dispatch VALUES('nowhere')"), std::runtime_error);
  EXPECT_THROW(exec("INSERT INTO incoming_asset VALUES('nowhere')"), std::runtime_error);

  // Nothing deletes the dependent rows explicitly; they must go with their parents. Counts cannot
  // be negative, so a sum of 0 means that each of the three tables is empty.
  exec("DELETE FROM message; DELETE FROM asset;");
  EXPECT_EQ(column("SELECT (SELECT count(*) FROM local_dispatch)+(SELECT count(*) FROM"
                   " title_started)+(SELECT count(*) FROM incoming_asset)"),
            Names{"0"});
}

TEST_F(SharedFieldSchema, LegacyAliasIsKeyedByAllFourTexts) {
  exec(Library::sharedFieldMigration());
  exec("INSERT INTO legacy_alias VALUES('h','','C','',1);"
       "INSERT INTO legacy_alias VALUES('h','2','C','T',1);");
  // Only the last column differs from the stored row, so the insert fails because that column is
  // not part of the key.
  EXPECT_THROW(exec("INSERT INTO legacy_alias VALUES('h','2','C','T',0)"), std::runtime_error);
  // SQLite accepts NULL in a text primary key unless the column forbids it, and treats NULLs as
  // distinct, so the column must refuse NULL for the key to hold. The empty strings above are
  // ordinary key values.
  EXPECT_THROW(exec("INSERT INTO legacy_alias VALUES('h',NULL,'C','T',0)"), std::runtime_error);
}

TEST_F(SharedFieldSchema, ReplicaAssetReferenceListsEveryReferenceOnce) {
  exec(Library::sharedFieldMigration());
  // SHARED occurs in a stored reference, a draft and a tool call, and A1 in two chats, yet each
  // must come out once. The NULL reference is dropped. Drafts count only what lies under
  // `content`, so TOP and TOPF in R3 are ignored, and incoming turns only what lies under
  // `message.info`, so OUT and OUT2 in V are ignored. Missing or empty lists, as in R2, U and call
  // b, add nothing.
  exec(R"SQL(
    INSERT INTO asset_reference VALUES('C','A1'),('C',NULL),('C','SHARED'),('D','A1');
    INSERT INTO draft_head VALUES('R1','C','root',
      '{"id":"R1","content":{"text":"hi","images":["D1","SHARED"],
        "files":[{"id":"F1","name":"a.txt","kind":"text"},{"id":"F2","name":"b.pdf","kind":"pdf"}]}}',1);
    INSERT INTO draft_head VALUES('R2','C','root','{"id":"R2"}',1);
    INSERT INTO draft_head VALUES('R3','C','root','{"images":["TOP"],"files":[{"id":"TOPF"}]}',1);
    INSERT INTO incoming_turn VALUES('T','P',
      '{"message":{"id":"T","info":{"images":["T1"],"files":[{"id":"TF1","name":"c.txt"}],
        "toolRounds":[{"text":"","calls":[{"label":"a","images":["P1","P2"]},{"label":"b"}]},
                      {"text":"","calls":[{"label":"c","images":["P3","SHARED"]}]}]}}}');
    INSERT INTO incoming_turn VALUES('U','P','{"message":{"id":"U","info":{"toolRounds":[]}}}');
    INSERT INTO incoming_turn VALUES('V','P','{"images":["OUT"],"info":{"images":["OUT2"]}}');
  )SQL");
  EXPECT_EQ(column("SELECT asset FROM replica_asset_reference ORDER BY asset"),
            (Names{"A1", "D1", "F1", "F2", "P1", "P2", "P3", "SHARED", "T1", "TF1"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
