#pragma once

// How the replica receives (CloudReplicaReceiving.cpp, members of `CloudReplica`): the foreground
// pass's limits and cursor, and the sentences of a receipt that can't go on.

#include "QuorlCore/Replica/CloudRecord.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::cloudreceiving {

// Records per zone-changes page, read with their "format" only.
inline constexpr std::size_t pageSize = 32;
// Decoded payloads held at once while a delivery applies; the rest are opened again one by one.
inline constexpr std::size_t deliveryBudget = 1'048'576;
// The next chat-list check after a pass, and at least after a failed one.
inline constexpr std::chrono::seconds passDelay{5};
inline constexpr std::chrono::seconds failedPassDelay{60};

inline constexpr std::string_view incompleteDownload = "Incomplete iCloud download. Retry sync.";
inline constexpr std::string_view keyRecordChanged =
    "The encryption key for this iCloud library changed. Sync paused.";
inline constexpr std::string_view keyRecordRemoved =
    "The encryption key record for this iCloud library was removed. Sync paused.";
inline constexpr std::string_view unreadableCursor =
    "The stored iCloud change cursor couldn’t be read.";

// The text "zoneCursor" holds: Base64 of the JSON {"token": token}.
std::string archiveChangeToken(const std::string& token);
// None for text that isn't Base64, or an archive of no token (JSON null); `unreadableCursor`
// for Base64 of anything else.
std::optional<std::string> unarchiveChangeToken(const std::string& text);

} // namespace quorl::cloudreceiving
