#pragma once

// How the replica uploads (CloudReplicaUploads.cpp, members of `CloudReplica`): the limits of a
// batch and the stored form of a record's system fields in `cloud_system`.

#include "QuorlCore/Replica/CloudRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::clouduploads {

// Records to save and record deletions in one batch.
inline constexpr std::int64_t batchRecords = 16;
inline constexpr std::int64_t batchDeletions = 64;
// Records and deletions the engine gathers into one save request, from several batches.
inline constexpr std::size_t requestRecords = 64;
// Saved records whose bookkeeping is committed in one transaction: most of a commit's cost is the
// same whatever it holds, and the pages that consecutive batches share are written once.
inline constexpr std::size_t acknowledgedTogether = 256;

inline constexpr std::string_view unreadableSystemFields = "Unreadable CloudKit record metadata";

// `cloud_system.fields`: Base64 of the JSON {"recordType", "zone", "name", "changeTag"}, the
// record's system fields and nothing of its content.
std::string archiveSystemFields(const CloudRecord& record);
// The record those fields describe, without values; none for text that isn't Base64, and
// `unreadableSystemFields` for Base64 of anything but such a document.
std::optional<CloudRecord> unarchiveSystemFields(std::string_view text);

} // namespace quorl::clouduploads
