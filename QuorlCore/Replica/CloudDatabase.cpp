#include "QuorlCore/Replica/CloudDatabase.hpp"

#include <algorithm>

namespace quorl {

void MemoryCloudDatabase::enter(Operation operation) {
  ++calls_[operation];
  if (const auto hook = hooks_.find(operation); hook != hooks_.end()) {
    auto run = std::move(hook->second);
    hooks_.erase(hook);
    run();
  }
  if (const auto failure = failures_.find(operation); failure != failures_.end()) {
    CloudError error = failure->second.first;
    if (--failure->second.second == 0) failures_.erase(failure);
    throw error;
  }
}

std::size_t MemoryCloudDatabase::calls(Operation operation) const {
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

CloudRecord MemoryCloudDatabase::put(Zone& zone, CloudRecord record) {
  ++saves_;
  record.changeTag = "tag-" + std::to_string(++order_);
  zone.records.insert_or_assign(record.id.recordName, std::make_pair(order_, record));
  return record;
}

void MemoryCloudDatabase::plant(CloudRecord record) {
  Zone& zone = zones_[record.id.zoneName];
  put(zone, std::move(record));
}

void MemoryCloudDatabase::removeRecord(const CloudRecordID& id) {
  if (const auto zone = zones_.find(id.zoneName); zone != zones_.end()) {
    zone->second.records.erase(id.recordName);
  }
}

std::optional<CloudRecord> MemoryCloudDatabase::stored(const CloudRecordID& id) const {
  const auto zone = zones_.find(id.zoneName);
  if (zone == zones_.end()) return std::nullopt;
  const auto found = zone->second.records.find(id.recordName);
  if (found == zone->second.records.end()) return std::nullopt;
  return found->second.second;
}

CloudRecord MemoryCloudDatabase::record(const CloudRecordID& id) {
  enter(Operation::record);
  const auto zone = zones_.find(id.zoneName);
  if (zone == zones_.end()) throw CloudError::zoneNotFound();
  const auto found = zone->second.records.find(id.recordName);
  if (found == zone->second.records.end()) throw CloudError::unknownItem();
  return found->second.second;
}

void MemoryCloudDatabase::saveZone(const std::string& zoneName) {
  enter(Operation::saveZone);
  zones_[zoneName];
}

CloudDatabase::ZoneChanges
MemoryCloudDatabase::recordZoneChanges(const std::string& zoneName,
                                       const std::optional<std::string>& since,
                                       const std::optional<std::vector<std::string>>& desiredKeys,
                                       std::optional<std::size_t> resultsLimit) {
  enter(Operation::recordZoneChanges);
  const auto zone = zones_.find(zoneName);
  if (zone == zones_.end()) throw CloudError::zoneNotFound();
  // The token is the save order read up to.
  const std::size_t after = since ? std::stoull(*since) : 0;
  std::vector<std::pair<std::size_t, const CloudRecord*>> changed;
  for (const auto& [name, entry] : zone->second.records) {
    if (entry.first > after) changed.emplace_back(entry.first, &entry.second);
  }
  std::sort(changed.begin(), changed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  ZoneChanges page;
  std::size_t last = after;
  for (const auto& [order, record] : changed) {
    if (resultsLimit && page.changed.size() == *resultsLimit) {
      page.moreComing = true;
      break;
    }
    CloudRecord copy = *record;
    if (desiredKeys) {
      copy.encryptedValues.clear();
      std::erase_if(copy.fields, [&](const auto& field) {
        return std::find(desiredKeys->begin(), desiredKeys->end(), field.first) ==
               desiredKeys->end();
      });
    }
    page.changed.push_back(std::move(copy));
    last = order;
  }
  page.changeToken = std::to_string(last);
  return page;
}

CloudDatabase::ModifyResult
MemoryCloudDatabase::modifyRecords(const std::vector<CloudRecord>& saving,
                                   const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                                   bool atomically) {
  enter(Operation::modifyRecords);
  ModifyResult result;
  auto refusal = [&](const CloudRecord& record) -> std::optional<CloudError> {
    const auto zone = zones_.find(record.id.zoneName);
    if (zone == zones_.end()) return CloudError::zoneNotFound();
    if (policy != SavePolicy::ifServerRecordUnchanged) return std::nullopt;
    const auto found = zone->second.records.find(record.id.recordName);
    const std::string server =
        found == zone->second.records.end() ? "" : found->second.second.changeTag;
    if (server != record.changeTag) return CloudError::serverRecordChanged();
    return std::nullopt;
  };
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
    if (auto refused = refusal(record)) {
      outcome = *refused;
    } else {
      outcome = put(zones_[record.id.zoneName], record);
    }
    if (dropped_.erase(record.id) == 0)
      result.saveResults.insert_or_assign(record.id, std::move(outcome));
  }
  for (const CloudRecordID& id : deleting) removeRecord(id);
  return result;
}

} // namespace quorl
