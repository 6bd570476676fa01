#pragma once

// The account side of the cloud: whether a user is signed in to the server, who they are, and
// their private database. The replica asks it before every link and start; the sync server's
// settings make one, and tests use one in memory.

#include "QuorlCore/Replica/CloudDatabase.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorl {

// The container that holds libraries of this version, and the one earlier builds used.
inline constexpr std::string_view currentCloudContainer = "iCloud.com.tavelmorin.quorl";
inline constexpr std::string_view olderCloudContainer = "iCloud.local.vrek.quorl";

class CloudContainer {
 public:
  enum class AccountStatus {
    couldNotDetermine,
    available,
    restricted,
    noAccount,
    temporarilyUnavailable
  };

  virtual ~CloudContainer() = default;

  // The container's identifier, as the library records it.
  virtual const std::string& identifier() const = 0;
  // Blocks; a failure to reach the server is thrown as a `CloudError`.
  virtual AccountStatus accountStatus() = 0;
  // The signed-in user's record name: the same text on every computer of that user.
  virtual std::string userRecordName() = 0;
  virtual CloudDatabase& privateDatabase() = 0;
};

// Makes the container of an identifier; none when this computer has no server set up for it.
using CloudContainerFactory =
    std::function<std::shared_ptr<CloudContainer>(const std::string& identifier)>;

// A container for tests around a database that several devices may share.
class MemoryCloudContainer final : public CloudContainer {
 public:
  MemoryCloudContainer(std::string identifier, std::shared_ptr<MemoryCloudDatabase> database,
                       std::string user = "user-1")
      : identifier_(std::move(identifier)), database_(std::move(database)), user_(std::move(user)) {
  }

  const std::string& identifier() const override { return identifier_; }
  AccountStatus accountStatus() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string userRecordName() override {
    std::lock_guard lock(mutex_);
    return user_;
  }
  CloudDatabase& privateDatabase() override { return *database_; }
  MemoryCloudDatabase& memory() { return *database_; }

  void setAccountStatus(AccountStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void setUser(std::string user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
  }

 private:
  std::mutex mutex_;
  std::string identifier_;
  std::shared_ptr<MemoryCloudDatabase> database_;
  std::string user_;
  AccountStatus status_ = AccountStatus::available;
};

} // namespace quorl
