#pragma once

// The library's outgoing side of replication: linking it to a cloud account and seeding the
// replicated state once, listing the records that wait for upload, and acknowledging those the
// cloud saved.
//
// Invariants kept here:
// - The dirty flags are the only list of pending uploads. `pendingRecords` reads them and writes
//   nothing (but the recovery copy a retirement job secures first), so the same records come back
//   until they are acknowledged.
// - `acknowledge` clears a flag only where the row still holds what was sent: a draft revision by
//   its id (revisions never change), a turn while owner, ordinal and revision match, a field
//   while all five members match, a compacted attachment while its encoding digest matches. A
//   row changed after it was listed stays dirty and is listed again. One call is one transaction.
// - Each seeding pass writes its flag ("mirrorSeeded", "initialized") last, inside the same
//   transaction, so a failure leaves the flag unset and the pass runs again next time.

#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class ReplicaBookkeeping {
 public:
  explicit ReplicaBookkeeping(Library& library) : library_(library) {}

  // Links the library to the account (its user record name) inside the caller's transaction:
  // "This library is linked to a different iCloud account." when another one is stored.
  void bindCloudAccount(std::string_view account);
  // The one-time seeding of the replicated state from what the library held before.
  void beginReplication();
  // At most `limit` records waiting for upload, leaving out the held-back draft revisions:
  // attachment work first, then fields, drafts, turns, aliases, and a referenced attachment the
  // cloud doesn't know yet.
  [[nodiscard]] std::vector<ReplicaRecord>
  pendingRecords(std::int64_t limit, const std::vector<std::string>& excludingDrafts);
  // Whether anything waits for upload apart from the held-back draft revisions: one statement
  // that stops at the first hit.
  [[nodiscard]] bool hasPendingChanges(const std::vector<std::string>& excludingDrafts);
  // Marks the records the cloud saved as uploaded, where the rows haven't changed since.
  void acknowledge(const std::vector<ReplicaRecord>& records);
  // An attachment the cloud holds and this library lacks although something refers to it.
  [[nodiscard]] std::optional<std::string> missingKnownAsset();
  [[nodiscard]] bool attachmentAvailable(std::string_view id);

 private:
  void seedSettings();
  void seedLibrary();

  Library& library_;
};

} // namespace quorl
