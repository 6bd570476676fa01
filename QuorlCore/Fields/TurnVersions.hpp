#pragma once

// A turn as it travels between the user's devices, and the stored version a received one is
// merged against. `TurnStore` keeps them in the library.

#include "QuorlCore/Model/Message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct ReplicaTurn {
  static constexpr std::int64_t currentVersion = 1;
  // The owner of a turn written before replication, or restored: no device owns it, so none
  // updates it in place; devices converge on `TurnStore::preferredHistory` of their versions, and
  // an owned version received for it takes it over.
  static constexpr std::string_view history = "history";

  std::int64_t version = currentVersion;
  std::string chat;
  Message message;
  // The replica that owns the turn, or `history`.
  std::string owner;
  // Place in the library-wide order of turns.
  std::int64_t ordinal = 0;
  // How often the owner has changed the turn, from 1.
  std::int64_t revision = 0;

  bool historical() const { return owner == history; }
  // The version tag of the turn's record: owner, "-", revision; for a historical turn, which has
  // no owner to count, the digest of its canonical JSON.
  std::string stamp() const;
  // Names the turn while it waits in the inbox for its parent. An owned turn keeps at most two
  // waiting rows, one for a live state and one for a finished one.
  std::string inboxKey() const;

  friend bool operator==(const ReplicaTurn&, const ReplicaTurn&) = default;
};

void writeJSON(JSONWriter& w, const ReplicaTurn& turn);
void readJSON(const JSONValue& v, ReplicaTurn& turn);

// What the merge reads of a stored turn.
struct StoredVersion {
  std::string owner;
  std::int64_t ordinal = 0;
  std::int64_t revision = 0;
  // None when the stored state is NULL or names no state.
  std::optional<RunState> state;

  friend bool operator==(const StoredVersion&, const StoredVersion&) = default;
};

} // namespace quorl
