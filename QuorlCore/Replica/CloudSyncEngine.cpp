#include "QuorlCore/Replica/CloudSyncEngine.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {

// Placeholders until this file is written; every one of them is replaced.

void writeJSON(JSONWriter&, const CloudSyncState&) {
  throw AppError("This step of replication isn’t built yet.");
}

void readJSON(const JSONValue&, CloudSyncState&) {
  throw AppError("This step of replication isn’t built yet.");
}

std::shared_ptr<CloudSyncEngine> CloudSyncEngine::make(Scheduler&, Configuration) {
  throw AppError("This step of replication isn’t built yet.");
}

CloudSyncEngine::~CloudSyncEngine() {}

void CloudSyncEngine::setHasPendingUntrackedChanges(bool) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudSyncEngine::fetchChanges(CloudFetchOptions, std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudSyncEngine::sendChanges(CloudSendOptions, std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudSyncEngine::cancelOperations(std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

} // namespace quorl
