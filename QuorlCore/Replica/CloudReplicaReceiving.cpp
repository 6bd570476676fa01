#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {

// Placeholders until this file is written; every one of them is replaced.

struct CloudReplica::ForegroundFetch {};

void CloudReplica::fetchLibraryChanges(const std::shared_ptr<CloudSyncEngine>&, bool,
                                       std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::receiveFetched(const std::vector<CloudRecord>&,
                                  const std::vector<CloudRecordID>&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::drainInbox() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::readLibraryChanges(std::shared_ptr<CloudSyncEngine>,
                                      std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::persist(bool, const std::vector<CloudRecord>&,
                           const std::vector<CloudRecordID>&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::forgetCloudRecord(const std::string&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::cancelForegroundFetch() {
  throw AppError("This step of replication isn’t built yet.");
}

} // namespace quorl
