#pragma once

// The library's replica on the sync server the user set up in Settings: each container is made
// from the server's address, user and password as stored at the moment it is asked for, so a
// server saved in Settings is the one the next discovery or start reaches.

#include <memory>
#include <string>
#include <vector>

namespace quorl {

class CloudReplica;
class WorkspaceStore;

// `arguments` are the process's, for the replica's launch flags.
std::shared_ptr<CloudReplica> makeServerReplica(WorkspaceStore& store,
                                                std::vector<std::string> arguments = {});

} // namespace quorl
