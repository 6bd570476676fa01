#include "QuorlCore/Replica/CloudReplicaUploads.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/UploadTimer.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace quorl {

namespace clouduploads {

namespace {

struct ArchivedSystemFields {
  std::string recordType;
  std::string zone;
  std::string name;
  std::string changeTag;
};

void writeJSON(JSONWriter& w, const ArchivedSystemFields& fields) {
  JSONObjectWriter(w)
      .field("recordType", fields.recordType)
      .field("zone", fields.zone)
      .field("name", fields.name)
      .field("changeTag", fields.changeTag);
}

void readJSON(const JSONValue& v, ArchivedSystemFields& fields) {
  JSONObjectReader(v)
      .field("recordType", fields.recordType)
      .field("zone", fields.zone)
      .field("name", fields.name)
      .field("changeTag", fields.changeTag);
}

} // namespace

std::string archiveSystemFields(const CloudRecord& record) {
  return base64Encode(encodeJSON(ArchivedSystemFields{record.recordType, record.id.zoneName,
                                                      record.id.recordName, record.changeTag}));
}

std::optional<CloudRecord> unarchiveSystemFields(std::string_view text) {
  const std::optional<std::string> bytes = base64Decode(text);
  if (!bytes) return std::nullopt;
  ArchivedSystemFields fields;
  try {
    decodeJSON(*bytes, fields);
  } catch (const AppError&) {
    throw AppError(std::string(unreadableSystemFields));
  }
  CloudRecord record(std::move(fields.recordType),
                     CloudRecordID{std::move(fields.zone), std::move(fields.name)});
  record.changeTag = std::move(fields.changeTag);
  return record;
}

} // namespace clouduploads

namespace {

constexpr std::string_view purgeDeletions =
    "SELECT s.id FROM cloud_system s JOIN shared_field f ON f.kind='purge' AND f.subject=s.chat\n"
    "WHERE f.dirty=0 LIMIT 64";

bool uploadsWaitForInbox(Library& library) {
  return !library.query("SELECT 1 FROM cloud_inbox LIMIT 1").empty();
}

} // namespace

// ---- Stored system fields ----------------------------------------------------------------------

CloudRecord CloudReplica::cloudRecord(const CloudRecordID& id) {
  return std::move(cloudRecords({id}).front());
}

std::vector<CloudRecord> CloudReplica::cloudRecords(const std::vector<CloudRecordID>& ids) {
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const CloudRecordID& id : ids) names.push_back(id.recordName);
  // One statement for a batch instead of one a record; a first upload finds nearly none.
  std::map<std::string, std::string, std::less<>> stored;
  for (SQLRow& row : library_.query("SELECT id,fields FROM cloud_system WHERE id IN "
                                    "(SELECT value FROM json_each(?))",
                                    {library_.encode(names)})) {
    if (row.at(0) && row.at(1)) stored.emplace(std::move(*row[0]), std::move(*row[1]));
  }
  std::vector<CloudRecord> records;
  records.reserve(ids.size());
  for (const CloudRecordID& id : ids) {
    if (const auto found = stored.find(id.recordName); found != stored.end()) {
      if (std::optional<CloudRecord> known = clouduploads::unarchiveSystemFields(found->second)) {
        records.push_back(std::move(*known));
        continue;
      }
    }
    records.emplace_back(std::string(CloudLibraryKey::recordType), id);
  }
  return records;
}

void CloudReplica::storeSystemFields(const CloudRecord& record,
                                     const std::optional<std::string>& chat, bool indexed) {
  // Indexed stays indexed until the record is forgotten, as an owner row did.
  library_.query("INSERT INTO cloud_system(id,fields,chat,indexed) VALUES(?,?,?,?) ON CONFLICT(id) "
                 "DO UPDATE SET fields=excluded.fields, chat=coalesce(excluded.chat,cloud_system."
                 "chat), indexed=max(excluded.indexed,cloud_system.indexed)",
                 {record.id.recordName, clouduploads::archiveSystemFields(record), chat,
                  std::string(indexed ? "1" : "0")});
}

// ---- Batches -----------------------------------------------------------------------------------

std::optional<CloudChangeBatch> CloudReplica::pendingCloudBatch(const CloudSendScope& scope,
                                                                bool handingOver) {
  // One transaction for the batch's dozen reads: each statement on its own began and ended a read
  // transaction of its own, taking and dropping the log's locks every time. It writes nothing,
  // so its commit writes nothing either. Observers hear of the staged records once it is over, so
  // none of them runs inside it.
  bool staged = false;
  std::optional<CloudChangeBatch> batch =
      library_.joiningTransaction([&] { return assembleCloudBatch(scope, handingOver, staged); });
  if (staged) changed_.emit();
  return batch;
}

std::optional<CloudChangeBatch> CloudReplica::assembleCloudBatch(const CloudSendScope& scope,
                                                                 bool handingOver, bool& staged) {
  // Nothing goes up before what came down is applied: a record sent now could overwrite a
  // newer one waiting in the inbox.
  if (uploadsWaitForInbox(library_)) return std::nullopt;

  // The transaction holds the connection's lock, which guards the schedule too.
  const Instant now = library_.uploadClock()->now();
  const std::vector<std::string> heldBack = library_.uploadSchedule().deferredDrafts(now);
  // What the engine holds in a request being gathered is left out too.
  const bool inFlight = handingOver && !handedOver_.empty();
  AwaitedRecords both;
  if (inFlight) {
    both = awaited_;
    both.include(handedOver_);
  }
  std::vector<ReplicaRecord> pending = ReplicaBookkeeping(library_).pendingRecords(
      clouduploads::batchRecords, heldBack, inFlight ? both : awaited_);

  std::vector<ReplicaRecord*> items;
  std::vector<CloudRecordID> ids;
  for (ReplicaRecord& item : pending) {
    CloudRecordID id{zone_, item.key()};
    if (!scope.contains(id)) continue;
    items.push_back(&item);
    ids.push_back(std::move(id));
  }
  std::vector<CloudRecord> known = cloudRecords(ids);

  CloudChangeBatch batch;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ReplicaRecord& item = *items[i];
    const CloudRecordID& id = ids[i];
    CloudRecord record = std::move(known[i]);
    const std::string stamp = item.stamp();
    const std::string key = id.recordName + ":" + stamp;
    std::optional<std::filesystem::path> existing;
    if (const auto found = staged_.find(key); found != staged_.end())
      existing = found->second.second;
    std::optional<std::filesystem::path> file = layout_.encrypt(item, record, stamp, existing);
    if (handingOver && AwaitedRecords::canWait(item)) handedOver_.add(item);
    // Attachment work is listed again until it is reported.
    if (handingOver && !AwaitedRecords::canWait(item)) handOverClosed_ = true;
    // Sealed: the staged entry takes the item over.
    staged_.insert_or_assign(key, std::make_pair(std::move(item), std::move(file)));
    staged = true;
    batch.recordsToSave.push_back(std::move(record));
  }

  std::set<CloudRecordID> deleting;
  // The join reads every cloud_system row (nothing indexes their chats); a library without a
  // settled purge skips it, so emptying a large backlog stays linear.
  const bool purging =
      !library_.query("SELECT 1 FROM shared_field WHERE kind='purge' AND dirty=0 LIMIT 1").empty();
  for (const SQLRow& row : purging ? library_.query(purgeDeletions) : SQLRows{}) {
    if (!row.front()) continue;
    CloudRecordID id{zone_, *row.front()};
    if (!scope.contains(id) || !deleting.insert(id).second) continue;
    batch.recordIDsToDelete.push_back(std::move(id));
  }
  std::erase_if(batch.recordsToSave,
                [&](const CloudRecord& record) { return deleting.contains(record.id); });

  if (batch.recordsToSave.empty() && batch.recordIDsToDelete.empty()) return std::nullopt;
  // The same rows would be listed again until the deletions are reported.
  if (handingOver && !batch.recordIDsToDelete.empty()) handOverClosed_ = true;
  batch.atomicByZone = false;
  return batch;
}

std::optional<CloudChangeBatch>
CloudReplica::nextRecordZoneChangeBatch(const CloudSendContext& context, CloudSyncEngine& engine) {
  if (!engine_ || engine_.get() != &engine) return std::nullopt;
  // The request being gathered goes as it is; the next one is asked for after its reports.
  if (handOverClosed_) return std::nullopt;
  std::optional<CloudChangeBatch> batch;
  try {
    batch = pendingCloudBatch(context.options.scope, true);
    if (batch || !handedOver_.empty()) return batch;
    // What was left out while its acknowledgement waited may be due again (changed since).
    if (!awaiting_.empty()) {
      acknowledgeAwaited();
      batch = pendingCloudBatch(context.options.scope, true);
      if (batch) return batch;
    }
    // Nothing to send now: the engine stops asking until the schedule says otherwise.
    engine.setHasPendingUntrackedChanges(uploadsWaitForInbox(library_) ? false : hasReadyUploads());
  } catch (...) {
    suspend(errorText(std::current_exception()));
  }
  return std::nullopt;
}

// ---- The debounced upload ----------------------------------------------------------------------

void CloudReplica::scheduleUpload() {
  // A running send re-arms the timer itself when it ends.
  if (!engine_ || uploading_) return;
  uploadTimer_.cancel();
  std::lock_guard lock(library_.connectionLock());
  std::optional<Cancellable> timer = uploadTimer(
      library_.uploadSchedule(), scheduler_, *library_.uploadClock(), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->sendScheduledUpload();
      });
  uploadTimer_ = timer ? ScopedCancellable(std::move(*timer)) : ScopedCancellable();
}

void CloudReplica::sendScheduledUpload() {
  if (!engine_) return;
  const std::shared_ptr<CloudSyncEngine> engine = engine_;
  // This runs as the timer's own work: forget it without cancelling.
  (void)uploadTimer_.release();

  bool ready = false;
  {
    std::lock_guard lock(library_.connectionLock());
    ready = library_.takeReadyUploads();
  }
  if (!ready) {
    scheduleUpload();
    return;
  }
  uploading_ = true;

  const auto finish = [this, engine](std::exception_ptr failure) {
    if (engine != engine_) return;
    if (failure && !handleServiceError(failure)) {
      update(needsRetry_, true);
      update(status_, errorText(failure));
    }
    uploading_ = false;
    scheduleUpload();
  };
  try {
    if (uploadsWaitForInbox(library_) || !hasReadyUploads()) {
      finish(nullptr);
      return;
    }
    engine->setHasPendingUntrackedChanges(true);
    engine->sendChanges(CloudSendOptions{},
                        [weak = weak_from_this(), finish](std::exception_ptr failure) {
                          if (weak.lock()) finish(failure);
                        });
  } catch (...) {
    finish(std::current_exception());
  }
}

// ---- Acknowledgement and indexing --------------------------------------------------------------

std::optional<ReplicaRecord> CloudReplica::finishUpload(const CloudRecord& record) {
  const std::string* stamp = cloudText(record.field("stamp"));
  if (!stamp) return std::nullopt;
  const auto found = staged_.find(record.id.recordName + ":" + *stamp);
  if (found == staged_.end()) return std::nullopt;
  auto [item, file] = std::move(found->second);
  staged_.erase(found);
  changed_.emit();
  if (file) {
    // A file left behind goes with the staging folder.
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
  }
  return std::move(item);
}

void CloudReplica::recordSaved(const CloudRecord& record,
                               const std::optional<ReplicaRecord>& staged) {
  if (!staged) {
    storeSystemFields(record, std::nullopt, false);
    return;
  }
  // The record's name is its item's key, already worked out.
  const bool indexed = CloudAssets(library_).indexCloudReferences(*staged, record.id.recordName);
  storeSystemFields(record, staged->payloadChat(), indexed);
  ReplicaBookkeeping(library_).acknowledge(*staged);
}

void CloudReplica::acknowledgeAwaited() {
  if (awaiting_.empty()) return;
  const auto awaiting = std::exchange(awaiting_, {});
  awaited_ = {};
  library_.joiningTransaction([&] {
    for (const auto& [record, staged] : awaiting) recordSaved(record, staged);
  });
}

CloudRecordLayout::Unpacked CloudReplica::index(const CloudRecord& record) {
  CloudRecordLayout::Unpacked unpacked = layout_.unpack(record, false);
  library_.joiningTransaction([&] {
    const bool indexed =
        CloudAssets(library_).indexCloudReferences(unpacked.item, record.id.recordName);
    storeSystemFields(record, unpacked.item.payloadChat(), indexed);
  });
  return unpacked;
}

void CloudReplica::indexDeferredAsset(const CloudRecord& record) {
  const std::optional<double> format = cloudNumber(record.field("format"));
  const CloudAsset* file = cloudAsset(record.field("file"));
  if (record.recordType == CloudLibraryKey::recordType && format && *format >= 104 &&
      *format <= 107 && file && file->fileURL) {
    // The file is opened once, when the record is applied.
    storeSystemFields(record, std::nullopt, false);
    return;
  }
  (void)index(record);
}

} // namespace quorl
