#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {

// Placeholders until this file is written; every one of them is replaced.

void CloudReplica::handleEvent(const CloudSyncEvent&, CloudSyncEngine&) {
  throw AppError("This step of replication isn’t built yet.");
}

CloudFetchOptions CloudReplica::nextFetchChangesOptions(const CloudFetchContext&,
                                                        CloudSyncEngine&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::handleSentRecordZoneChanges(const cloudsync::SentRecordZoneChanges&) {
  throw AppError("This step of replication isn’t built yet.");
}

} // namespace quorl
