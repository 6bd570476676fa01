#pragma once

// The private cloud database of one container, as far as the library key and the record layout
// use it: fetching a record, creating a zone, reading a zone's changes and saving records. The
// calls block; the replica makes them away from the main thread and posts their outcome back.
//
// Invariants kept here (MemoryCloudDatabase):
// - A save under `ifServerRecordUnchanged` succeeds only when the saved record's change tag is the
//   server's (empty for a record the server doesn't hold); otherwise that record fails with
//   `serverRecordChanged` and the server keeps its version.
// - An atomic request saves all of its records or none.
// - Zone changes come in save order, each record once at its latest version; a record deleted
//   since the token comes once among the deletions instead, unless it was saved again after.
// - Every call blocks and may be made from any one thread at a time; a database shared by several
//   engines (two devices in a test) is guarded by its own lock.

#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

class CloudDatabase {
 public:
  enum class SavePolicy { ifServerRecordUnchanged, changedKeys, allKeys };

  // One page of a zone's changes and the token to read on from.
  struct ZoneChanges {
    std::vector<CloudRecord> changed;
    // Records that changed but couldn't be read, with the reason.
    std::vector<std::pair<CloudRecordID, CloudError>> failed;
    // Records deleted since the token.
    std::vector<CloudRecordID> deleted;
    std::string changeToken;
    bool moreComing = false;
  };

  // Per record: the record as saved (with its new change tag) or why it wasn't.
  using SaveResult = std::variant<CloudRecord, CloudError>;
  struct ModifyResult {
    std::map<CloudRecordID, SaveResult> saveResults;
    // Per deleted record: none when it is gone, or why it couldn't be deleted (`unknownItem` for
    // a record the server doesn't hold).
    std::map<CloudRecordID, std::optional<CloudError>> deleteResults;
  };
  using FetchResult = std::variant<CloudRecord, CloudError>;

  virtual ~CloudDatabase() = default;

  // Throws `unknownItem` when the zone lacks the record, `zoneNotFound` when there is no zone.
  virtual CloudRecord record(const CloudRecordID& id) = 0;
  virtual void saveZone(const std::string& zoneName) = 0;
  // Whether the zone exists; failures other than its absence are thrown.
  virtual bool zoneExists(const std::string& zoneName) = 0;
  // Removes the zone with every record in it, as the user's reset of their server data does.
  virtual void deleteZone(const std::string& zoneName) = 0;
  // The records of `ids`, all fields unless `desiredKeys`: per id the record, or why not
  // (`unknownItem` for one the server doesn't hold). Throws `zoneNotFound` without the zone.
  virtual std::map<CloudRecordID, FetchResult>
  records(const std::vector<CloudRecordID>& ids,
          const std::optional<std::vector<std::string>>& desiredKeys) = 0;
  // Waits until the zone holds changes after `since` (true), `timeout` passes or `cancel` is set
  // (false). Throws `zoneNotFound` when the zone is gone.
  virtual bool waitForChanges(const std::string& zoneName, const std::optional<std::string>& since,
                              std::chrono::milliseconds timeout,
                              const CancellationToken& cancel) = 0;
  // From the beginning when `since` is none; only the `desiredKeys` fields when given (the
  // encrypted ones are left out then); at most `resultsLimit` records when given.
  virtual ZoneChanges recordZoneChanges(const std::string& zoneName,
                                        const std::optional<std::string>& since,
                                        const std::optional<std::vector<std::string>>& desiredKeys,
                                        std::optional<std::size_t> resultsLimit) = 0;
  // A failure of the request as a whole is thrown; per-record failures are in the result.
  virtual ModifyResult modifyRecords(const std::vector<CloudRecord>& saving,
                                     const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                                     bool atomically) = 0;
};

// A database in memory for tests: one server's zones shared by the devices that hold it, with
// failures and interleavings to order.
class MemoryCloudDatabase final : public CloudDatabase {
 public:
  MemoryCloudDatabase() = default;
  ~MemoryCloudDatabase() override;
  MemoryCloudDatabase(const MemoryCloudDatabase&) = delete;
  MemoryCloudDatabase& operator=(const MemoryCloudDatabase&) = delete;

  enum class Operation {
    record,
    saveZone,
    recordZoneChanges,
    modifyRecords,
    zoneExists,
    deleteZone,
    records,
    waitForChanges
  };

  CloudRecord record(const CloudRecordID& id) override;
  void saveZone(const std::string& zoneName) override;
  ZoneChanges recordZoneChanges(const std::string& zoneName,
                                const std::optional<std::string>& since,
                                const std::optional<std::vector<std::string>>& desiredKeys,
                                std::optional<std::size_t> resultsLimit) override;
  ModifyResult modifyRecords(const std::vector<CloudRecord>& saving,
                             const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                             bool atomically) override;
  bool zoneExists(const std::string& zoneName) override;
  void deleteZone(const std::string& zoneName) override;
  std::map<CloudRecordID, FetchResult>
  records(const std::vector<CloudRecordID>& ids,
          const std::optional<std::vector<std::string>>& desiredKeys) override;
  // Answers at once when changes are there; otherwise waits in real time for another thread's
  // save (or the timeout, or the cancellation).
  bool waitForChanges(const std::string& zoneName, const std::optional<std::string>& since,
                      std::chrono::milliseconds timeout, const CancellationToken& cancel) override;

  // Runs `hook` once, before the next call of `operation` does anything: another device's work
  // between two steps of this one. The hook may call the database itself.
  void before(Operation operation, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[operation] = std::move(hook);
  }
  // The next `count` calls of `operation` throw `error` instead of doing anything.
  void fail(Operation operation, CloudError error, std::size_t count = 1) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(operation, std::make_pair(std::move(error), count));
  }
  // Every later save of a record answers `error` for that record (a full storage, say) until
  // `clearSaveFailure`; the request itself succeeds.
  void failSaves(CloudError error) {
    std::lock_guard lock(mutex_);
    saveFailure_ = std::move(error);
  }
  void clearSaveFailure() {
    std::lock_guard lock(mutex_);
    saveFailure_.reset();
  }
  // The next save of the record answers without an entry for it, though the request succeeds.
  void dropResultOf(CloudRecordID id) {
    std::lock_guard lock(mutex_);
    dropped_.insert(std::move(id));
  }
  // Puts a record on the server as another device would, with a new change tag.
  void plant(CloudRecord record);
  void removeRecord(const CloudRecordID& id);
  bool hasZone(const std::string& zoneName) const {
    std::lock_guard lock(mutex_);
    return zones_.contains(zoneName);
  }
  std::optional<CloudRecord> stored(const CloudRecordID& id) const;
  std::size_t calls(Operation operation) const;
  std::size_t saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  // The zone's records in name order, as a second device would read them.
  std::vector<CloudRecord> zoneRecords(const std::string& zoneName) const;

 private:
  struct Zone {
    // Record name → (order of its last save, record).
    std::map<std::string, std::pair<std::size_t, CloudRecord>> records;
    // Record name → order of its deletion.
    std::map<std::string, std::size_t> deleted;
    // Tokens from before this order belong to an earlier zone of the same name.
    std::size_t createdAt = 0;
  };
  // Counts the call and runs its hook and injected failure; the lock is released for the hook.
  void enter(Operation operation, std::unique_lock<std::recursive_mutex>& lock);
  CloudRecord put(Zone& zone, CloudRecord record);
  // The server keeps its own copy of each asset's bytes, as a real one does: the writer may
  // remove its staging file once saved, and a reader gets a file of its own to keep or remove.
  CloudRecord holdFiles(CloudRecord record);
  CloudRecord handOut(CloudRecord record);
  std::filesystem::path fileFolder();
  bool changedSince(const Zone& zone, std::size_t after) const;

  mutable std::recursive_mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<CloudError> saveFailure_;
  std::optional<std::filesystem::path> files_;
  std::size_t fileCount_ = 0;

  std::map<std::string, Zone> zones_;
  std::map<Operation, std::function<void()>> hooks_;
  std::map<Operation, std::pair<CloudError, std::size_t>> failures_;
  std::map<Operation, std::size_t> calls_;
  std::set<CloudRecordID> dropped_;
  std::size_t order_ = 0;
  std::size_t saves_ = 0;
};

} // namespace quorl
