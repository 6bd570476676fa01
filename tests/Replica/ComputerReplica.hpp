#pragma once

// The replica of a computer in the tests and benchmarks that sync through a server: one container
// for the current identifier, the computer's own keyring, staging in its own folder.

#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quorl::testing {

// `reach` is asked each time the replica opens the server, so a computer may change what it
// reaches between starts.
inline std::shared_ptr<CloudReplica>
makeComputerReplica(Library& library, Scheduler& scheduler,
                    std::function<std::shared_ptr<CloudContainer>()> reach,
                    std::shared_ptr<Keychain> keychain, const std::filesystem::path& folder,
                    bool automaticallySync) {
  CloudReplica::Environment environment{
      .containers =
          [reach = std::move(reach)](const std::string& id) -> std::shared_ptr<CloudContainer> {
        return id == CloudReplica::currentContainer ? reach() : nullptr;
      },
      .keyring = CloudKeyring{std::move(keychain)},
      .temporaryDirectory = folder,
      .automaticallySync = automaticallySync};
  return CloudReplica::make(library, scheduler, std::string(CloudReplica::currentContainer),
                            std::move(environment));
}

} // namespace quorl::testing
