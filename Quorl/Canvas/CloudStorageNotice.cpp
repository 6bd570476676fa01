/*
 * Derives the storage notice from a cloud snapshot, disabling Retry while the replica is starting.
 */
#include "Quorl/Canvas/CloudStorageNotice.hpp"

namespace quorl {

std::optional<CloudStorageNotice> CloudStorageNotice::of(const CloudSnapshot& cloud) {
  if (!cloud.linked || !cloud.storageFull) return std::nullopt;
  return CloudStorageNotice{cloud.status, !cloud.starting};
}

} // namespace quorl
