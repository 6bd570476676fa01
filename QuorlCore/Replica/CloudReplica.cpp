#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Platform/AppError.hpp"

namespace quorl {

// Placeholders until this file is written; every one of them is replaced.

std::string_view actionText(CloudLibraryOffer::Action) {
  throw AppError("This step of replication isn’t built yet.");
}

std::optional<CloudLibraryOffer::Action> offerAction(std::string_view) {
  throw AppError("This step of replication isn’t built yet.");
}

std::shared_ptr<CloudReplica> CloudReplica::make(Library&, Scheduler&, std::string, Environment) {
  throw AppError("This step of replication isn’t built yet.");
}

CloudReplica::~CloudReplica() {}

bool CloudReplica::showsSetup() const {
  throw AppError("This step of replication isn’t built yet.");
}

std::optional<CloudLibraryOffer> CloudReplica::prompt() const {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::discover(std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::keepLocal() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::pause() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::start(std::optional<CloudLibraryOffer>, bool, std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::importLegacyWrites(std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::offMain(std::function<void()>, std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

std::shared_ptr<CloudContainer> CloudReplica::container(const std::string&) const {
  throw AppError("This step of replication isn’t built yet.");
}

bool CloudReplica::flag(std::string_view) {
  throw AppError("This step of replication isn’t built yet.");
}

std::string CloudReplica::newConnectionID() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::suspend(std::string_view) {
  throw AppError("This step of replication isn’t built yet.");
}

bool CloudReplica::zoneExists(CloudContainer&) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::lookup(
    std::shared_ptr<CloudContainer>, std::string,
    std::function<void(std::exception_ptr, std::optional<CloudLibraryOffer>)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::startFlow(std::optional<CloudLibraryOffer>, bool, bool, std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::migrateContainer(std::shared_ptr<CloudContainer>, std::string, std::string, bool,
                                    std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::migrateCloudRecords(CloudDatabase&, CloudRecord, std::string,
                                       std::function<void(std::exception_ptr)>) {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::startPulse() {
  throw AppError("This step of replication isn’t built yet.");
}

void CloudReplica::failStart(std::exception_ptr, const std::string&, bool, std::function<void()>) {
  throw AppError("This step of replication isn’t built yet.");
}

} // namespace quorl
