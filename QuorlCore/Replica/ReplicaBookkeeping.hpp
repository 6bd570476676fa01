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

#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Replica/CloudLibraryOffer.hpp"
#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// Records the cloud saved whose acknowledgement is not committed yet (the replica commits those of
// several batches at once): `pendingRecords` leaves them out, so that none goes up twice. Only
// turns, draft revisions, fields and aliases wait this way. Turns and aliases are listed in order,
// so those up to the last one awaited are left out: one that changed since it was listed goes up
// after the commit, when the list starts from the beginning again. Aliases are as many as turns,
// and reading the awaited ones only to drop them cost more than sending the rest.
struct AwaitedRecords {
  std::optional<TurnStore::TurnPlace> lastTurn;
  // The last alias saved; aliases are saved in the order they are listed.
  std::optional<LegacyAlias> lastAlias;
  std::vector<std::string> drafts; // revision ids
  std::set<std::string> names;     // record names of fields

  // False for the kinds that are acknowledged at once.
  static bool canWait(const ReplicaRecord& record);
  void add(const ReplicaRecord& record);
  // Leaves out what `other` leaves out too; its aliases come after these.
  void include(const AwaitedRecords& other);
  bool empty() const { return !lastTurn && !lastAlias && drafts.empty() && names.empty(); }

 private:
  // Makes the turn at (ordinal, message) the last one left out, when it lists after lastTurn.
  void passTurn(std::int64_t ordinal, const std::string& message);
};

class ReplicaBookkeeping {
 public:
  // What a library drops when its zone is replaced (a move into the current container) or gone:
  // the engine's and the zone's bookkeeping; every replicated row then waits for upload again.
  static constexpr std::string_view zoneReset =
      "DELETE FROM cloud_local WHERE key IN "
      "('engine','zoneCursor','quota','syncKeyID','cipherMigrationComplete','creatingContainer');\n"
      "DELETE FROM cloud_system; DELETE FROM cloud_reseal; DELETE FROM known_asset;\n"
      "DELETE FROM cloud_gc; DELETE FROM cloud_owner; DELETE FROM cloud_retired; DELETE FROM "
      "cloud_repair_wait;\n"
      "UPDATE asset_encoding SET dirty=1; UPDATE shared_field SET dirty=1; UPDATE draft_head SET "
      "dirty=1;\n"
      "UPDATE turn_version SET dirty=1; UPDATE legacy_alias SET dirty=1;";

  explicit ReplicaBookkeeping(Library& library) : library_(library) {}

  // Links the library to the account (its user record name) inside the caller's transaction:
  // "This library is linked to a different iCloud account." when another one is stored.
  void bindCloudAccount(std::string_view account);
  // The one-time seeding of the replicated state from what the library held before.
  void beginReplication();
  // At most `limit` records waiting for upload, leaving out the held-back draft revisions:
  // attachment work first, then fields, drafts, turns, aliases, and a referenced attachment the
  // cloud doesn't know yet. The awaited records are left out too.
  [[nodiscard]] std::vector<ReplicaRecord>
  pendingRecords(std::int64_t limit, const std::vector<std::string>& excludingDrafts,
                 const AwaitedRecords& awaited = {});
  // Whether anything waits for upload apart from the held-back draft revisions: one statement
  // that stops at the first hit.
  [[nodiscard]] bool hasPendingChanges(const std::vector<std::string>& excludingDrafts);
  // Marks the records the cloud saved as uploaded, where the rows haven't changed since.
  void acknowledge(const std::vector<ReplicaRecord>& records);
  // The same for one record, which a list would copy whole (a turn with its text).
  void acknowledge(const ReplicaRecord& record);
  // An attachment the cloud holds and this library lacks although something refers to it.
  [[nodiscard]] std::optional<std::string> missingKnownAsset();
  [[nodiscard]] bool attachmentAvailable(std::string_view id);

  // The setup offer for `account` from what the library holds: create without the zone, else
  // merge when the library holds work of its own (attachments or any content), else restore.
  [[nodiscard]] CloudLibraryOffer cloudOffer(const std::string& account, bool existingZone);
  // Records the library in the current container for the user (`from` in the older container,
  // `to` in the current one) in one transaction: applies both inboxes, drops the per-zone
  // bookkeeping and marks every replicated row for upload again. Does nothing when the move was
  // finished before; "This library is linked to a different iCloud account." when the library
  // belongs to another user or container.
  void finishContainerMigration(const std::string& from, const std::string& to, bool creatingZone);

 private:
  void seedSettings();
  void seedLibrary();

  Library& library_;
};

} // namespace quorl
