#pragma once

// Turn versions: which device owns each turn, the turns waiting for upload, turns received from
// other devices, and the claim a device makes before it sends a reply.

#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <set>

namespace quorl {

class TurnStore {
 public:
  explicit TurnStore(Library& library) : library_(library) {}

  // Dirty turns to upload, lowest ordinal first (ties by id), at most `limit`.
  [[nodiscard]] std::vector<ReplicaTurn> pendingTurns(std::int64_t limit);
  // Clears the dirty flag of each uploaded turn that has not changed since it was read.
  void acknowledgeTurns(const std::vector<ReplicaTurn>& turns);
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
