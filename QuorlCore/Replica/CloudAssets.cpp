#include "QuorlCore/Replica/CloudAssets.hpp"

#include "QuorlCore/Archive/Attachments.hpp"

#include <mutex>
#include <set>
#include <vector>

namespace quorl {

namespace {

// Retire jobs wait for every other job: bytes that some device still wants go out first.
constexpr std::string_view nextJob =
    "SELECT id,job FROM pending_asset_work ORDER BY CASE job WHEN 'retire' THEN 1 ELSE 0 END,id "
    "LIMIT 1";

constexpr std::string_view anyJobSource =
    "SELECT 1 WHERE EXISTS(SELECT 1 FROM cloud_retired) OR EXISTS(SELECT 1 FROM cloud_gc) "
    "OR EXISTS(SELECT 1 FROM asset_encoding WHERE dirty)";

// The attachments a synced draft or turn record refers to, in its own order, each once.
std::vector<std::string> referredAttachments(const ReplicaRecord& record) {
  std::vector<std::string> ids;
  const std::optional<std::vector<Attachment>>* files = nullptr;
  if (const auto* turn = record.get<ReplicaTurn>()) {
    ids = turn->message.info.referencedImages();
    files = &turn->message.info.files;
  } else if (const auto* revision = record.get<DraftRevision>()) {
    if (!revision->content) return {};
    ids = revision->content->images.value_or(std::vector<std::string>{});
    files = &revision->content->files;
  }
  if (files && *files) {
    for (const Attachment& file : **files) ids.push_back(file.id);
  }
  std::set<std::string_view> seen;
  std::vector<std::string> distinct;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  return distinct;
}

// The single value of a sum, as a decimal integer with an optional sign.
std::int64_t byteTotal(Library& library, std::string_view sql, std::string_view failure) {
  const SQLRows rows = library.query(sql);
  std::optional<std::int64_t> total;
  if (!rows.empty() && !rows.front().empty() && rows.front().front()) {
    std::string_view text = *rows.front().front();
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    total = sqlInteger(std::string(text));
  }
  if (!total) throw AppError(std::string(failure));
  return *total;
}

} // namespace

std::optional<ReplicaRecord> CloudAssets::pendingAssetWork() {
  std::lock_guard lock(library_.connectionLock());
  // Every job starts from one of these rows; without any, the view (which reads every reference
  // of the library) has nothing to find.
  if (library_.query(anyJobSource).empty()) return std::nullopt;
  const SQLRows rows = library_.query(nextJob);
  if (rows.empty()) return std::nullopt;
  const std::string id = rows.front().at(0).value_or("");
  const std::string job = rows.front().at(1).value_or("");
  if (job == "request") return ReplicaRecord{ReplicaRecord::Retirement{id, true}};
  if (job == "retire") {
    // Outside a transaction this commits at once, before the retirement can reach the cloud.
    library_.query("INSERT OR IGNORE INTO cloud_spare VALUES(?)", {id});
    return ReplicaRecord{ReplicaRecord::Retirement{id, false}};
  }
  return storedRecord(id);
}

ReplicaRecord CloudAssets::storedRecord(std::string_view id) {
  std::lock_guard lock(library_.connectionLock());
  std::string bytes = AttachmentStore(library_).bytes(id);
  const SQLRows rows =
      library_.query("SELECT digest FROM asset_encoding WHERE id=?", {std::string(id)});
  if (!rows.empty() && rows.front().front()) {
    return ReplicaRecord{
        ReplicaRecord::CompactAsset{std::string(id), *rows.front().front(), {std::move(bytes)}}};
  }
  return ReplicaRecord{ReplicaRecord::Asset{std::string(id), {std::move(bytes)}}};
}

bool CloudAssets::indexCloudReferences(const ReplicaRecord& record,
                                       const std::optional<std::string>& key) {
  if (!record.get<ReplicaTurn>() && !record.get<DraftRevision>()) return false;
  const std::vector<std::string> ids = referredAttachments(record);
  // Not value_or: it would work the key out (a SHA-256) even when the caller gave it.
  const std::string owner = key ? *key : record.key();
  library_.joiningTransaction([&] {
    // Most records refer to no attachment: they keep no owner row, whose random name would cost
    // each save an index page of its own. Removing one drops the list it held.
    if (ids.empty()) {
      library_.query("DELETE FROM cloud_owner WHERE id=?", {owner});
      return;
    }
    library_.query("INSERT OR IGNORE INTO cloud_owner VALUES(?)", {owner});
    // Indexed before: the new list replaces the old one.
    if (library_.changes() == 0) {
      library_.query("DELETE FROM cloud_attachment WHERE owner=?", {owner});
    }
    for (const std::string& id : ids) {
      library_.query("INSERT INTO cloud_attachment VALUES(?,?)", {owner, id});
      library_.query("DELETE FROM cloud_repair_wait WHERE id=?", {id});
    }
  });
  return true;
}

void CloudAssets::recordAssetState(const ReplicaRecord& record) {
  if (const auto* retirement = record.get<ReplicaRecord::Retirement>()) {
    library_.joiningTransaction([&] {
      library_.query("INSERT OR REPLACE INTO cloud_retired VALUES(?,?)",
                     {retirement->id, retirement->requested ? "1" : "0"});
      library_.query("DELETE FROM cloud_gc WHERE id=?", {retirement->id});
    });
    return;
  }
  const std::string* id = nullptr;
  if (const auto* asset = record.get<ReplicaRecord::Asset>()) id = &asset->id;
  if (const auto* compact = record.get<ReplicaRecord::CompactAsset>()) id = &compact->id;
  if (!id) return;
  // The cloud holds the attachment again. One that comes back from retirement without a synced
  // record naming it waits for one, which keeps it out of the retirement candidates.
  library_.joiningTransaction([&] {
    library_.query("INSERT OR IGNORE INTO cloud_repair_wait SELECT id FROM cloud_retired\n"
                   "WHERE id=? AND NOT EXISTS(SELECT 1 FROM cloud_attachment WHERE "
                   "asset=cloud_retired.id)",
                   {*id});
    library_.query("DELETE FROM cloud_gc WHERE id=? AND id IN (SELECT id FROM cloud_retired)",
                   {*id});
    library_.query("DELETE FROM cloud_retired WHERE id=?", {*id});
    library_.query("INSERT OR IGNORE INTO known_asset VALUES(?)", {*id});
  });
}

std::int64_t CloudAssets::referencedAttachmentBytes() {
  return byteTotal(library_,
                   "SELECT coalesce(sum(length(bytes)),0) FROM asset WHERE id IN "
                   "(SELECT asset FROM replica_asset_reference)",
                   "Couldn't measure attachments");
}

std::int64_t CloudAssets::cloudRecoveryBytes() {
  return byteTotal(library_,
                   "SELECT coalesce(sum(length(a.bytes)),0) FROM cloud_spare s JOIN asset a "
                   "USING(id)\nWHERE NOT EXISTS(SELECT 1 FROM replica_asset_reference WHERE "
                   "asset=s.id)",
                   "Couldn't measure recovery copies");
}

} // namespace quorl
