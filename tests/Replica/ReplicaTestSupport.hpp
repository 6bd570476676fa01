#pragma once

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/ReplicaRecord.hpp"

#include <string_view>

namespace quorl::testing {

// A stand-in for the library key's sealing: a marker before the record's JSON. Enough to tell a
// record that opens from one that doesn't, and one that opens but doesn't read.
inline constexpr std::string_view sealMark = "sealed:";

inline CloudInbox::Arrival sealRecord(const ReplicaRecord& record) {
  return CloudInbox::Arrival{record.key(), std::string(sealMark) + encodeJSON(record)};
}

inline ReplicaRecord openRecord(const CloudInbox::Arrival& arrival) {
  if (!std::string_view(arrival.body).starts_with(sealMark)) {
    throw AppError("The record couldn’t be opened with the library key.");
  }
  return decodeJSON<ReplicaRecord>(std::string_view(arrival.body).substr(sealMark.size()));
}

} // namespace quorl::testing
