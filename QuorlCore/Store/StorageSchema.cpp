#include "QuorlCore/Store/Library.hpp"

#include <string>

namespace quorl {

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

} // namespace quorl
