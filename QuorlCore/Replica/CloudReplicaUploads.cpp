#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {

// Placeholders until this file is written; every one of them is replaced.

std::optional<CloudChangeBatch> CloudReplica::pendingCloudBatch(const CloudSendScope&) {
  throw AppError("This step of replication isn’t built yet.");
}

CloudRecord CloudReplica::cloudRecord(const CloudRecordID&) {
  throw AppError("This step of replication isn’t built yet.");
}

std::optional<CloudChangeBatch> CloudReplica::nextRecordZoneChangeBatch(const CloudSendContext&,
                                                                        CloudSyncEngine&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::scheduleUpload() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::sendScheduledUpload() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::acknowledgeUpload(const CloudRecord&) {
  throw AppError("This step of replication isn’t built yet.");
}

std::optional<ReplicaRecord> CloudReplica::finishUpload(const CloudRecord&) {
  throw AppError("This step of replication isn’t built yet.");
}

CloudRecordLayout::Unpacked CloudReplica::index(const CloudRecord&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::indexDeferredAsset(const CloudRecord&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::storeSystemFields(const CloudRecord&, const std::optional<std::string>&) {
  throw AppError("This step of replication isn’t built yet.");
}

} // namespace quorl
