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
// - Zone changes come in save order, each record once at its latest version.

#include "QuorlCore/Replica/CloudRecord.hpp"

#include <cstddef>
#include <functional>
#include <map>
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
    std::string changeToken;
    bool moreComing = false;
  };

  // Per record: the record as saved (with its new change tag) or why it wasn't.
  using SaveResult = std::variant<CloudRecord, CloudError>;
  struct ModifyResult {
    std::map<CloudRecordID, SaveResult> saveResults;
  };

  virtual ~CloudDatabase() = default;

  // Throws `unknownItem` when the zone lacks the record, `zoneNotFound` when there is no zone.
  virtual CloudRecord record(const CloudRecordID& id) = 0;
  virtual void saveZone(const std::string& zoneName) = 0;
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
  enum class Operation { record, saveZone, recordZoneChanges, modifyRecords };

  CloudRecord record(const CloudRecordID& id) override;
  void saveZone(const std::string& zoneName) override;
  ZoneChanges recordZoneChanges(const std::string& zoneName,
                                const std::optional<std::string>& since,
                                const std::optional<std::vector<std::string>>& desiredKeys,
                                std::optional<std::size_t> resultsLimit) override;
  ModifyResult modifyRecords(const std::vector<CloudRecord>& saving,
                             const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                             bool atomically) override;

  // Runs `hook` once, before the next call of `operation` does anything: another device's work
  // between two steps of this one. The hook may call the database itself.
  void before(Operation operation, std::function<void()> hook) {
    hooks_[operation] = std::move(hook);
  }
  // The next `count` calls of `operation` throw `error` instead of doing anything.
  void fail(Operation operation, CloudError error, std::size_t count = 1) {
    failures_.insert_or_assign(operation, std::make_pair(std::move(error), count));
  }
  // The next save of the record answers without an entry for it, though the request succeeds.
  void dropResultOf(CloudRecordID id) { dropped_.insert(std::move(id)); }
  // Puts a record on the server as another device would, with a new change tag.
  void plant(CloudRecord record);
  void removeRecord(const CloudRecordID& id);
  bool hasZone(const std::string& zoneName) const { return zones_.contains(zoneName); }
  std::optional<CloudRecord> stored(const CloudRecordID& id) const;
  std::size_t calls(Operation operation) const;
  std::size_t saves() const { return saves_; }

 private:
  struct Zone {
    // Record name → (order of its last save, record).
    std::map<std::string, std::pair<std::size_t, CloudRecord>> records;
  };
  void enter(Operation operation);
  CloudRecord put(Zone& zone, CloudRecord record);

  std::map<std::string, Zone> zones_;
  std::map<Operation, std::function<void()>> hooks_;
  std::map<Operation, std::pair<CloudError, std::size_t>> failures_;
  std::map<Operation, std::size_t> calls_;
  std::set<CloudRecordID> dropped_;
  std::size_t order_ = 0;
  std::size_t saves_ = 0;
};

} // namespace quorl
