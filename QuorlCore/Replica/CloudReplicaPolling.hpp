#pragma once

// How a running replica keeps in step (CloudReplicaPolling.cpp, members of `CloudReplica`): the
// spacing of missing-file requests, and what a removed zone leaves behind.

#include <chrono>
#include <string_view>

namespace quorl::cloudpolling {

// The pulse's beat, and the least time between two requests for missing attachment files.
inline constexpr std::chrono::seconds pulseInterval{1};
inline constexpr std::chrono::seconds assetRequestSpacing{5};

inline constexpr std::string_view zoneRemovedStatus =
    "Your iCloud library was removed. Your chats are still on this device.";
// Before the zone's own bookkeeping goes: the choice to keep the library here, and the recovery
// copies of retired attachments.
inline constexpr std::string_view forgetLocalChoice =
    "DELETE FROM cloud_local WHERE key='keepLocal';\nDELETE FROM cloud_spare;";

} // namespace quorl::cloudpolling
