#pragma once

// Turn versions: which device owns each turn, the turns waiting for upload, turns received from
// other devices, and the claim a device makes before it sends a reply.
//
// Invariants kept here and in ChatStore:
// - Every path that stores a message writes its turn_version row with it: `ChatStore::insert`
//   (owner: this replica, or the one given), `ChatStore::insertHistorical` (owner "history"),
//   `receive` (the sender's owner, ordinal and revision). Schema step 5 gave every older message
//   a "history" row.
// - Only the owner changes an owned turn. Locally, `ChatStore::update` refuses any other owner,
//   "history" included ("This reply belongs to another device"). From a peer, `receive` applies a
//   version only with the stored owner and ordinal ("Conflicting turn ownership or order"), only
//   at a higher revision, and never takes a finished reply back to a live state. A historical
//   version never replaces an owned one; the first owned version of a historical turn takes it
//   over, with its owner, ordinal and revision.
// - Revisions count the owner's changes from 1: `ChatStore::update` adds one, refusing at the
//   64-bit maximum; `Library::interruptUnfinishedTurns` adds one (stopping at the maximum) when it
//   marks this device's live turns interrupted at open. Received ordinals and revisions lie in
//   1...maximum - 1 (`validSynced`), so the owner can always count once more.
// - Ordinals order turns across the library: `ChatStore::insert` takes one more than the largest
//   stored (refusing at the maximum), so a new turn follows every turn this library has seen. Two
//   devices may take the same ordinal; ties go by message id (`pendingTurns`,
//   `ChatStore::messages`). An owned turn keeps its ordinal; a historical one moves to the smaller
//   of two (`mergeHistory`), or to the ordinal of the owned version that takes it over.
// - A historical turn has no revision to count: devices keep `preferredHistory` (complete, then
//   ended early, then live; then the longer text; then the greater digest of the canonical JSON),
//   and `mergeHistory` marks it clean only when the peer already holds exactly the kept state.
// - dirty: this device still has to upload the turn's current version. Local writes set it; turns
//   from a peer are stored clean (but for `mergeHistory`); `acknowledgeTurns` clears it only where
//   owner, ordinal and revision (for a historical turn, the message too) still match what went up.
// - A received turn joins the tree only once its parent is stored, in the same chat ("Synced turn
//   belongs to a different branch" otherwise); until then it waits in incoming_turn under
//   `ReplicaTurn::inboxKey`, replaced only by a higher revision. Turns of purged chats are dropped.
// - A reply is claimed once: `claimDispatch` checks `canDispatch` (this device's own queued reply,
//   in that chat, outside pruned branches) and inserts into local_dispatch, a table of this device
//   alone, in one write transaction; only the first call gets true. Whatever sends replies (not
//   built yet) must send only after that true.

#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <set>

namespace quorl {

class TurnStore {
 public:
  explicit TurnStore(Library& library) : library_(library) {}

  // Where a turn stands in the upload order.
  struct TurnPlace {
    std::int64_t ordinal = 0;
    std::string message;
  };
  // Dirty turns to upload, lowest ordinal first (ties by id), at most `limit`; only those after
  // `after` when given.
  [[nodiscard]] std::vector<ReplicaTurn>
  pendingTurns(std::int64_t limit, const std::optional<TurnPlace>& after = std::nullopt);
  // Clears the dirty flag of each uploaded turn that has not changed since it was read.
  void acknowledgeTurns(const std::vector<ReplicaTurn>& turns);
  // The same for one turn, inside the caller's transaction.
  void acknowledgeTurn(const ReplicaTurn& turn);
  // Merges turns fetched from other devices (new turns, newer revisions, turns waiting for their
  // parent, historical turns), then the draft revisions that came with them and the peer's
  // checkpoint, in one transaction.
  void receive(const std::vector<ReplicaTurn>& turns, const std::vector<DraftRevision>& drafts,
               std::string_view peer, std::string_view checkpoint);
  // Steps of receiving: one turn, with the chats this batch already knows to exist.
  void receive(const ReplicaTurn& turn, std::set<std::string>& knownChats);
  [[nodiscard]] std::optional<StoredVersion> existingVersion(const ReplicaTurn& turn);
  void mergeHistory(const ReplicaTurn& turn, std::int64_t localOrdinal);
  // Overwrites a stored message; its parent, role and chat stay.
  void replaceHistoricalMessage(const Message& replacement);
  // Of two versions of a historical message, the one every device keeps.
  [[nodiscard]] static const Message& preferredHistory(const Message& a, const Message& b);
  // Whether this device may send the reply now: its own queued, unpruned reply in that chat.
  [[nodiscard]] bool canDispatch(std::string_view reply, std::string_view chat);
  // True only for the one call that claims the reply.
  bool claimDispatch(std::string_view reply, std::string_view chat);

 private:
  Library& library_;
};

} // namespace quorl
