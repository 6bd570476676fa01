// Deleting attachments that nothing needs any more: no message, draft, draft revision or received
// turn refers to them, none is waiting for its referrer, and the cloud bookkeeping holds none.
//
// The reference views read only rows they can parse, so a damaged row counts as referring to
// nothing. Collection therefore deletes nothing while a row that may refer to attachments can't
// be read, and says why. Drafts, draft versions and received turns are few, and the views read
// them whole anyway: they are checked on every collection, before the views, which a damaged one
// would stop. Message details are many, and the views reach them through partial indexes: they
// are checked only when something would be deleted, and once found readable they stay so (in
// `temp.readable_details`) until another connection commits or this one writes a damaged value.

#include "QuorlCore/Store/Library.hpp"

namespace quorl {

namespace {

// A stored value the reference views can't read: not JSON, not an object, or a list of
// references (at `lists`) that is not an array.
std::string unreadable(std::string_view value, std::initializer_list<std::string_view> lists) {
  const std::string json(value);
  std::string sql = "CASE WHEN json_valid(" + json + ") THEN json_type(" + json + ")<>'object'";
  for (std::string_view list : lists) {
    sql += " OR json_type(" + json + ",'" + std::string(list) + "') NOT IN ('array','null')";
  }
  return sql + " ELSE 1 END";
}

std::string unreadableDetails(std::string_view value) {
  return unreadable(value, {"$.images", "$.files", "$.toolRounds"});
}

struct Check {
  std::string sql;
  std::string_view what;
};

const std::vector<Check>& fewRows() {
  static const std::vector<Check> checks = {
      {"SELECT 1 FROM draft WHERE " + unreadable("value", {"$.images", "$.files"}) + " LIMIT 1",
       "a draft"},
      {"SELECT 1 FROM draft_head WHERE " +
           unreadable("value", {"$.content.images", "$.content.files"}) + " LIMIT 1",
       "a draft version"},
      {"SELECT 1 FROM incoming_turn WHERE " +
           unreadable("value", {"$.message.info.images", "$.message.info.files",
                                "$.message.info.toolRounds"}) +
           " LIMIT 1",
       "a message received from another device"},
  };
  return checks;
}

const Check& messageDetails() {
  static const Check check{"SELECT 1 FROM message_info WHERE " + unreadableDetails("value") +
                               " LIMIT 1",
                           "a message’s details"};
  return check;
}

std::string skipped(std::string_view what) {
  return "Unused attachments were kept because " + std::string(what) +
         " can’t be read and may still use them.";
}

} // namespace

void Library::prepareAssetCollection() {
  // Attachments stored but not yet referred to, and the data version at which every message's
  // details were last found readable: state of this connection alone, in databases of its own
  // that take part in its transactions. (A trigger names the table without its database, which
  // the temporary one, searched first, serves.)
  static const std::string sql =
      "ATTACH DATABASE ':memory:' AS memory;\n"
      "CREATE TABLE memory.fresh_asset(id TEXT PRIMARY KEY);\n"
      "CREATE TEMP TABLE readable_details(version INTEGER NOT NULL);\n"
      "CREATE TEMP TRIGGER unreadable_details_added AFTER INSERT ON main.message_info WHEN " +
      unreadableDetails("new.value") +
      " BEGIN DELETE FROM readable_details; END;\n"
      "CREATE TEMP TRIGGER unreadable_details_changed AFTER UPDATE OF value ON main.message_info "
      "WHEN " +
      unreadableDetails("new.value") + " BEGIN DELETE FROM readable_details; END;";
  script(sql);
}

Library::CollectedAssets Library::collectAssets() {
  return joiningTransaction([&]() -> CollectedAssets {
    for (const Check& check : fewRows()) {
      if (!query(check.sql).empty()) return {.skipped = skipped(check.what)};
    }
    std::string unused;
    for (const SQLRow& row : query("SELECT rowid FROM asset WHERE id NOT IN (\n"
                                   "    SELECT asset FROM replica_asset_reference WHERE asset IS "
                                   "NOT NULL UNION SELECT id FROM incoming_asset\n"
                                   "    UNION SELECT id FROM cloud_spare UNION SELECT id FROM "
                                   "cloud_gc\n"
                                   "    UNION SELECT id FROM memory.fresh_asset\n"
                                   ")")) {
      unused += (unused.empty() ? "[" : ",") + row.at(0).value_or("null");
    }
    if (!unused.empty()) {
      const SQLValue version = query("PRAGMA data_version").at(0).at(0);
      if (query("SELECT 1 FROM temp.readable_details WHERE version=?", {version}).empty()) {
        if (!query(messageDetails().sql).empty()) {
          return {.skipped = skipped(messageDetails().what)};
        }
        query("DELETE FROM temp.readable_details");
        query("INSERT INTO temp.readable_details(version) VALUES(?)", {version});
      }
    }
    query("DELETE FROM incoming_asset WHERE id IN (SELECT asset FROM replica_asset_reference)");
    // Attachments stored through this connection wait the same way for the draft or message
    // that names them, which is saved after the bytes.
    query("DELETE FROM memory.fresh_asset WHERE id IN (SELECT asset FROM replica_asset_reference)");
    if (unused.empty()) return {};
    SQLRows deleted =
        query("DELETE FROM asset WHERE rowid IN (SELECT value FROM json_each(?)) RETURNING id",
              {unused + "]"});
    // Observers of a deleted attachment hear of it after the commit.
    for (const SQLRow& row : deleted) {
      if (row.at(0) && !row.at(0)->empty()) changedAttachments_.insert(*row.at(0));
    }
    return {.deleted = static_cast<std::int64_t>(deleted.size())};
  });
}

} // namespace quorl
