/*
 * Builds the replica from the store's library and scheduler, plus an environment whose container
 * factory looks up the server account on each call, so the replica can be made before a server is
 * set up.
 */
#include "Quorl/Workspace/ServerReplica.hpp"

#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/CloudServerSettings.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"

#include <optional>
#include <utility>

namespace quorl {

std::shared_ptr<CloudReplica> makeServerReplica(WorkspaceStore& store,
                                                std::vector<std::string> arguments) {
  // The factory below captures these shared pointers rather than `store`, so it can run after this
  // function returns without relying on a reference to the store.
  std::shared_ptr<UserDefaults> defaults = store.standardDefaults();
  std::shared_ptr<Keychain> keychain = store.keychain();
  CloudReplica::Environment environment{
      .containers = [defaults,
                     keychain](const std::string& identifier) -> std::shared_ptr<CloudContainer> {
        // Without the application's defaults there is nowhere a server could be set up.
        if (!defaults) return nullptr;
        const std::optional<CloudServerAccount> account =
            CloudServerSettings(defaults, keychain).account();
        // With no account stored, the caller gets a null container, just as it does without
        // defaults.
        if (!account) return nullptr;
        return std::make_shared<CouchCloudContainer>(account->address, account->user,
                                                     account->password, identifier);
      },
      .keyring = CloudKeyring{keychain},
      .arguments = std::move(arguments)};
  return CloudReplica::make(store.library(), store.scheduler(),
                            std::string(CloudReplica::currentContainer), std::move(environment));
}

} // namespace quorl
