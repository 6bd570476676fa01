// Deleting attachments that nothing needs any more: no message, draft, draft revision or received
// turn refers to them, none is waiting for its referrer, and the cloud bookkeeping holds none.
//
// The reference views read only rows they can parse, so a damaged row counts as referring to
// nothing. Collection therefore deletes nothing while a row that may refer to attachments can't
// be read, and says why. Drafts, draft versions and received turns are few, and the views read
// them whole anyway: they are checked on every collection, before the views, which a damaged one
// would stop. Message details are many: the partial index `unreadable_message_info` holds exactly
// the unreadable ones, kept by every writer of the file, so asking costs one index probe. They are
// asked about only when something would be deleted.

#include "QuorlCore/Store/AssetCollection.hpp"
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

// The same text as the index's condition, so the index answers it.
const Check& messageDetails() {
  static const Check check{"SELECT 1 FROM message_info WHERE " +
                               AssetCollection::unreadableDetailsCondition() + " LIMIT 1",
                           "a message’s details"};
  return check;
}

std::string skipped(std::string_view what) {
  return "Unused attachments were kept because " + std::string(what) +
         " can’t be read and may still use them.";
}

} // namespace

const std::string& AssetCollection::unreadableDetailsCondition() {
  static const std::string condition = unreadable("value", {"$.images", "$.files", "$.toolRounds"});
  return condition;
}

AssetCollection::CollectedAssets AssetCollection::collectAssets() {
  return library_.joiningTransaction([&]() -> CollectedAssets {
    for (const Check& check : fewRows()) {
      if (!library_.query(check.sql).empty()) return {.skipped = skipped(check.what)};
    }
    std::string unused;
    for (const SQLRow& row :
         library_.query("SELECT rowid FROM asset WHERE id NOT IN (\n"
                        "    SELECT asset FROM replica_asset_reference WHERE asset IS "
                        "NOT NULL UNION SELECT id FROM incoming_asset\n"
                        "    UNION SELECT id FROM cloud_spare UNION SELECT id FROM "
                        "cloud_gc\n"
                        "    UNION SELECT id FROM memory.fresh_asset\n"
                        ")")) {
      unused += (unused.empty() ? "[" : ",") + row.at(0).value_or("null");
    }
    if (!unused.empty() && !library_.query(messageDetails().sql).empty()) {
      return {.skipped = skipped(messageDetails().what)};
    }
    library_.query(
        "DELETE FROM incoming_asset WHERE id IN (SELECT asset FROM replica_asset_reference)");
    // Attachments stored through this connection wait the same way for the draft or message
    // that names them, which is saved after the bytes.
    library_.query(
        "DELETE FROM memory.fresh_asset WHERE id IN (SELECT asset FROM replica_asset_reference)");
    if (unused.empty()) return {};
    SQLRows deleted = library_.query(
        "DELETE FROM asset WHERE rowid IN (SELECT value FROM json_each(?)) RETURNING id",
        {unused + "]"});
    // Observers of a deleted attachment hear of it after the commit.
    for (const SQLRow& row : deleted) {
      if (row.at(0) && !row.at(0)->empty()) library_.changedAttachments().insert(*row.at(0));
    }
    return {.deleted = static_cast<std::int64_t>(deleted.size())};
  });
}

} // namespace quorl
