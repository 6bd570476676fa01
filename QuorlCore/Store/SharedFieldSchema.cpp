#include "QuorlCore/Store/Library.hpp"

#include <string>

namespace quorl {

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

} // namespace quorl
