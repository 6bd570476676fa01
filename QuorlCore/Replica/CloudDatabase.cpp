/*
 * Keeps zones of records in memory behind one mutex and one running number, `order_`. A stored
 * record or a deletion takes the next number, which places it in its zone's change feed, so a
 * change token is simply the last number read, as text. The operations that take a `unique_lock`
 * pass through `enter` first, which may run a hook or throw a planned failure before they look at
 * any zone. Asset files are copied when a record is stored and again when a fetch hands it out
 * whole.
 */
#include "QuorlCore/Replica/CloudDatabase.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>

namespace quorl {

namespace {

std::vector<std::string>::const_iterator findKey(const std::vector<std::string>& keys,
                                                 const std::string& key) {
  return std::find(keys.begin(), keys.end(), key);
}

// Asked-for fields only: no encrypted values, and no asset's file, which only a fetch of the whole
// record downloads.
CloudRecord withKeys(CloudRecord record, const std::optional<std::vector<std::string>>& keys) {
  // No list means the whole record; an empty list is different and leaves no field at all.
  if (!keys) return record;
  record.encryptedValues.clear();
  std::erase_if(record.fields,
                [&](const auto& field) { return findKey(*keys, field.first) == keys->end(); });
  for (auto& [name, value] : record.fields) {
    if (auto* asset = std::get_if<CloudAsset>(&value)) asset->fileURL.reset();
  }
  return record;
}

// The save order a token reads up to; none for text that is no token of this database.
std::optional<std::size_t> tokenOrder(const std::string& token) {
  std::size_t order = 0;
  const auto end = token.data() + token.size();
  const auto parsed = std::from_chars(token.data(), end, order);
  // "12" gives 12; "", "12x" and "-1" give none, since the parse must reach the end and an
  // unsigned number takes no minus sign.
  if (token.empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return order;
}

} // namespace

// Expects `lock` to be held and returns with it held. The hook can change zones while the lock is
// released, so callers must look up their zone after this call, not before.
void MemoryCloudDatabase::enter(Operation operation, std::unique_lock<std::recursive_mutex>& lock) {
  ++calls_[operation];
  if (const auto hook = hooks_.find(operation); hook != hooks_.end()) {
    // Taken out of the map before it runs, so it runs once, and a call of the same operation from
    // inside the hook doesn't start it again.
    auto run = std::move(hook->second);
    hooks_.erase(hook);
    lock.unlock();
    run();
    lock.lock();
  }
  if (const auto failure = failures_.find(operation); failure != failures_.end()) {
    // Copied first, because erasing the entry destroys the stored error. With a count of 2, two
    // calls throw and the third goes through.
    CloudError error = failure->second.first;
    if (--failure->second.second == 0) failures_.erase(failure);
    throw error;
  }
}

std::size_t MemoryCloudDatabase::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

MemoryCloudDatabase::~MemoryCloudDatabase() {
  if (files_) {
    // The overload with an error code doesn't throw on a failed removal, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(*files_, ignored);
  }
}

std::filesystem::path MemoryCloudDatabase::fileFolder() {
  if (!files_) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorl-memory-cloud-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so afterwards `pattern` holds the name of the folder it
    // made.
    if (!::mkdtemp(pattern.data())) throw AppError("The test server couldn’t keep a file.");
    files_ = pattern;
  }
  return *files_;
}

namespace {

// `record` with each asset's file copied to a new place that `place` names.
CloudRecord withCopiedFiles(CloudRecord record,
                            const std::function<std::filesystem::path()>& place) {
  auto copyAll = [&](auto& values) {
    for (auto& [name, value] : values) {
      auto* asset = std::get_if<CloudAsset>(&value);
      // Skipped before `place` is called, so records without files neither use up a file number
      // nor create the folder.
      if (!asset || !asset->fileURL) continue;
      const std::filesystem::path copy = place();
      std::filesystem::copy_file(*asset->fileURL, copy);
      asset->fileURL = copy;
    }
  };
  copyAll(record.fields);
  copyAll(record.encryptedValues);
  return record;
}

} // namespace

CloudRecord MemoryCloudDatabase::holdFiles(CloudRecord record) {
  return withCopiedFiles(std::move(record),
                         [&] { return fileFolder() / ("held-" + std::to_string(++fileCount_)); });
}

// The caller gets a file of its own and may move or delete it without harming the held one. The
// counter keeps names distinct, which `copy_file` needs, as it fails on an existing target.
CloudRecord MemoryCloudDatabase::handOut(CloudRecord record) {
  return withCopiedFiles(std::move(record),
                         [&] { return fileFolder() / ("out-" + std::to_string(++fileCount_)); });
}

// Needs the caller's lock. The returned record has the new tag but still the caller's file paths;
// only the stored one points to the held copies.
CloudRecord MemoryCloudDatabase::put(Zone& zone, CloudRecord record) {
  ++saves_;
  // The tag and the feed position come from the same number: with `order_` at 7 the record gets
  // "tag-8" and position 8.
  record.changeTag = "tag-" + std::to_string(++order_);
  // A name is either stored or deleted, not both, else the feed would report a deletion for a
  // record that exists again.
  zone.deleted.erase(record.id.recordName);
  zone.records.insert_or_assign(record.id.recordName, std::make_pair(order_, holdFiles(record)));
  changed_.notify_all();
  return record;
}

bool MemoryCloudDatabase::changedSince(const Zone& zone, std::size_t after) const {
  // Strictly greater: a reader whose token is 8 has already seen the entry numbered 8.
  return std::any_of(zone.records.begin(), zone.records.end(),
                     [&](const auto& entry) { return entry.second.first > after; }) ||
         std::any_of(zone.deleted.begin(), zone.deleted.end(),
                     [&](const auto& entry) { return entry.second > after; });
}

// Goes past `enter` and the tag check, so hooks, planned failures and call counts don't touch it,
// and an existing record is replaced whatever its tag.
void MemoryCloudDatabase::plant(CloudRecord record) {
  std::lock_guard lock(mutex_);
  if (!zones_.contains(record.id.zoneName)) zones_[record.id.zoneName].createdAt = order_;
  // The zone first: the record is moved into the call, name and all.
  Zone& zone = zones_[record.id.zoneName];
  put(zone, std::move(record));
}

void MemoryCloudDatabase::removeRecord(const CloudRecordID& id) {
  std::lock_guard lock(mutex_);
  if (const auto zone = zones_.find(id.zoneName); zone != zones_.end()) {
    // Only a record that was there leaves a deletion entry; an unknown zone or name changes
    // nothing and wakes nobody.
    if (zone->second.records.erase(id.recordName) > 0) {
      zone->second.deleted.insert_or_assign(id.recordName, ++order_);
      changed_.notify_all();
    }
  }
}

std::vector<CloudRecord> MemoryCloudDatabase::zoneRecords(const std::string& zoneName) const {
  std::lock_guard lock(mutex_);
  std::vector<CloudRecord> records;
  if (const auto zone = zones_.find(zoneName); zone != zones_.end()) {
    for (const auto& [name, entry] : zone->second.records) records.push_back(entry.second);
  }
  return records;
}

std::optional<CloudRecord> MemoryCloudDatabase::stored(const CloudRecordID& id) const {
  std::lock_guard lock(mutex_);
  const auto zone = zones_.find(id.zoneName);
  if (zone == zones_.end()) return std::nullopt;
  const auto found = zone->second.records.find(id.recordName);
  if (found == zone->second.records.end()) return std::nullopt;
  // Unlike a fetch, this makes no file copies: assets still point to the held files.
  return found->second.second;
}

CloudRecord MemoryCloudDatabase::record(const CloudRecordID& id) {
  std::unique_lock lock(mutex_);
  enter(Operation::record, lock);
  const auto zone = zones_.find(id.zoneName);
  if (zone == zones_.end()) throw CloudError::zoneNotFound();
  const auto found = zone->second.records.find(id.recordName);
  if (found == zone->second.records.end()) throw CloudError::unknownItem();
  return handOut(found->second.second);
}

void MemoryCloudDatabase::saveZone(const std::string& zoneName) {
  std::unique_lock lock(mutex_);
  enter(Operation::saveZone, lock);
  // An existing zone is left as it is, so tokens read from it stay valid.
  if (!zones_.contains(zoneName)) zones_[zoneName].createdAt = order_;
}

bool MemoryCloudDatabase::zoneExists(const std::string& zoneName) {
  std::unique_lock lock(mutex_);
  enter(Operation::zoneExists, lock);
  return zones_.contains(zoneName);
}

void MemoryCloudDatabase::deleteZone(const std::string& zoneName) {
  std::unique_lock lock(mutex_);
  enter(Operation::deleteZone, lock);
  if (zones_.erase(zoneName) == 0) throw CloudError::zoneNotFound();
  // Makes tokens of the deleted zone expire if its name is used again. With the last token at "8",
  // the deletion moves `order_` to 9 and a new zone starts at 9, so 8 is refused; without this
  // step the new zone would start at 8 and the old token would pass as up to date.
  ++order_;
  changed_.notify_all();
}

std::map<CloudRecordID, CloudDatabase::FetchResult>
MemoryCloudDatabase::records(const std::vector<CloudRecordID>& ids,
                             const std::optional<std::vector<std::string>>& desiredKeys) {
  std::unique_lock lock(mutex_);
  enter(Operation::records, lock);
  std::map<CloudRecordID, FetchResult> found;
  for (const CloudRecordID& id : ids) {
    const auto zone = zones_.find(id.zoneName);
    // A missing zone fails the whole call, while a missing record is only the result of its own
    // identifier.
    if (zone == zones_.end()) throw CloudError::zoneNotFound();
    const auto record = zone->second.records.find(id.recordName);
    if (record == zone->second.records.end()) {
      found.insert_or_assign(id, CloudError::unknownItem());
    } else {
      found.insert_or_assign(id, desiredKeys ? withKeys(record->second.second, desiredKeys)
                                             : handOut(record->second.second));
    }
  }
  return found;
}

bool MemoryCloudDatabase::waitForChanges(const std::string& zoneName,
                                         const std::optional<std::string>& since,
                                         std::chrono::milliseconds timeout,
                                         const CancellationToken& cancel) {
  std::unique_lock lock(mutex_);
  enter(Operation::waitForChanges, lock);
  const std::optional<std::size_t> read =
      since ? tokenOrder(*since) : std::optional<std::size_t>(0);
  // A foreign token: reading on tells the caller it has expired.
  if (!read) {
    if (!zones_.contains(zoneName)) throw CloudError::zoneNotFound();
    return true;
  }
  const std::size_t after = *read;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked up anew in each round: the wait releases the lock, and the zone may be deleted
    // meanwhile.
    const auto zone = zones_.find(zoneName);
    if (zone == zones_.end()) throw CloudError::zoneNotFound();
    // Checked before the time, so even a timeout of zero reports a change that is already there.
    if (changedSince(zone->second, after)) return true;
    if (cancel.isCancelled() || std::chrono::steady_clock::now() >= until) return false;
    // Short waits, so a cancellation is seen soon without a notification of its own.
    changed_.wait_for(lock,
                      std::min<std::chrono::steady_clock::duration>(
                          until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
  }
}

CloudDatabase::ZoneChanges
MemoryCloudDatabase::recordZoneChanges(const std::string& zoneName,
                                       const std::optional<std::string>& since,
                                       const std::optional<std::vector<std::string>>& desiredKeys,
                                       std::optional<std::size_t> resultsLimit) {
  std::unique_lock lock(mutex_);
  enter(Operation::recordZoneChanges, lock);
  const auto zone = zones_.find(zoneName);
  if (zone == zones_.end()) throw CloudError::zoneNotFound();
  // The token is the save order read up to.
  const std::optional<std::size_t> read =
      since ? tokenOrder(*since) : std::optional<std::size_t>(0);
  // Only a given token is compared with the zone's start; a first read without one begins at 0 and
  // is accepted in any zone.
  if (!read || (since && *read < zone->second.createdAt)) throw CloudError::changeTokenExpired();
  const std::size_t after = *read;
  // (order, record or none for a deletion, the deleted name).
  struct Change {
    std::size_t order;
    const CloudRecord* record;
    std::string deleted;
  };
  std::vector<Change> changes;
  // A record saved several times appears once, at its latest number. The pointers into the zone
  // stay valid because the lock is held until the page is built.
  for (const auto& [name, entry] : zone->second.records) {
    if (entry.first > after) changes.push_back({entry.first, &entry.second, {}});
  }
  for (const auto& [name, order] : zone->second.deleted) {
    if (order > after) changes.push_back({order, nullptr, name});
  }
  // Records and deletions must be in one sequence, or a cut page would skip some. With changes 3,
  // 5 and 9 and a limit of 2, the page holds 3 and 5 and gives token "5"; the next read starts
  // with 9.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.order < b.order; });
  ZoneChanges page;
  // Starts at the given position, so a page without changes returns a token that reads on from the
  // same place.
  std::size_t last = after;
  for (const Change& change : changes) {
    // Tested before adding, so `moreComing` is set only when a change is really left over; exactly
    // as many changes as the limit leave it unset.
    if (resultsLimit && page.changed.size() + page.deleted.size() == *resultsLimit) {
      page.moreComing = true;
      break;
    }
    if (change.record) {
      page.changed.push_back(desiredKeys ? withKeys(*change.record, desiredKeys)
                                         : handOut(*change.record));
    } else {
      page.deleted.push_back({zoneName, change.deleted});
    }
    last = change.order;
  }
  page.changeToken = std::to_string(last);
  return page;
}

CloudDatabase::ModifyResult
MemoryCloudDatabase::modifyRecords(const std::vector<CloudRecord>& saving,
                                   const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                                   bool atomically) {
  std::unique_lock lock(mutex_);
  enter(Operation::modifyRecords, lock);
  ModifyResult result;
  auto refusal = [&](const CloudRecord& record) -> std::optional<CloudError> {
    const auto zone = zones_.find(record.id.zoneName);
    if (zone == zones_.end()) return CloudError::zoneNotFound();
    if (policy != SavePolicy::ifServerRecordUnchanged) return std::nullopt;
    const auto found = zone->second.records.find(record.id.recordName);
    // A record the server lacks counts as having an empty tag: a new record must come without one,
    // and a tagged record deleted meanwhile is refused, with no server record in the error.
    const std::string server =
        found == zone->second.records.end() ? "" : found->second.second.changeTag;
    if (server != record.changeTag) {
      return CloudError::serverRecordChanged(
          found == zone->second.records.end()
              ? nullptr
              : std::make_shared<const CloudRecord>(handOut(found->second.second)));
    }
    return std::nullopt;
  };
  // Every record is checked before the first is stored. The first refusal becomes the result of
  // all of them, and the early return leaves the deletions undone and without results.
  if (atomically) {
    for (const CloudRecord& record : saving) {
      if (auto refused = refusal(record)) {
        for (const CloudRecord& each : saving)
          result.saveResults.insert_or_assign(each.id, *refused);
        return result;
      }
    }
  }
  for (const CloudRecord& record : saving) {
    SaveResult outcome = CloudError::unknownItem();
    // Judged again against what this loop has stored so far: of two saves of one record with the
    // same tag, under `ifServerRecordUnchanged`, the second is refused because the first changed
    // the tag.
    if (auto refused = refusal(record)) {
      outcome = *refused;
    } else if (saveFailure_) {
      outcome = *saveFailure_;
    } else {
      outcome = put(zones_[record.id.zoneName], record);
    }
    // A record listed in `dropped_` is processed as usual but its result is left out, once, so the
    // caller can't tell from the answer whether it was stored.
    if (dropped_.erase(record.id) == 0)
      result.saveResults.insert_or_assign(record.id, std::move(outcome));
  }
  for (const CloudRecordID& id : deleting) {
    // Deletions compare no tags, and outside atomic mode they run even when saves were refused.
    // Each gets its own result, where none means deleted.
    const auto zone = zones_.find(id.zoneName);
    if (zone == zones_.end()) {
      result.deleteResults.insert_or_assign(id, CloudError::zoneNotFound());
    } else if (zone->second.records.erase(id.recordName) == 0) {
      result.deleteResults.insert_or_assign(id, CloudError::unknownItem());
    } else {
      zone->second.deleted.insert_or_assign(id.recordName, ++order_);
      result.deleteResults.insert_or_assign(id, std::nullopt);
      changed_.notify_all();
    }
  }
  return result;
}

} // namespace quorl
