#pragma once

// The cloud views' binding of the library's replica: snapshots from its getters, each action one
// of its operations, and `changed()` as the views' refresh. The binding holds the replica weakly:
// once it is gone the snapshot is the quiet one and the actions do nothing.

#include "Quorl/Workspace/CloudSetup.hpp"

#include <memory>

namespace quorl {

class CloudReplica;

CloudBinding bindCloudReplica(const std::shared_ptr<CloudReplica>& replica);

} // namespace quorl
