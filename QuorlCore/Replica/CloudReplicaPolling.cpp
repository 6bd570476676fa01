#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {

// Placeholders until this file is written; every one of them is replaced.

void CloudReplica::foreground(std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::refresh(bool, std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::poll() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::checkVisibleChatList() {
  throw AppError("This step of replication isn’t built yet.");
}

bool CloudReplica::handleServiceError(std::exception_ptr) {
  throw AppError("This step of replication isn’t built yet.");
}

bool CloudReplica::hasReadyUploads() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::pollEngine(CloudSyncEngine&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::requestMissingAsset(std::string, std::shared_ptr<CloudSyncEngine>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::zoneRemoved() {
  throw AppError("This step of replication isn’t built yet.");
}

std::int64_t CloudReplica::changeCount() {
  throw AppError("This step of replication isn’t built yet.");
}

} // namespace quorl
