#pragma once

// How the replica handles its sync engine's events (CloudReplicaEvents.cpp, members of
// `CloudReplica`).

#include <string_view>

namespace quorl::cloudevents {

// Sync stops with this after any account change but a sign-in of the linked account.
inline constexpr std::string_view accountChanged =
    "iCloud account changed. Reconnect with the account linked to this library.";

} // namespace quorl::cloudevents
