#pragma once

// Records other devices wrote, applied to the library once they were opened and read.
//
// Invariants kept here:
// - One call is one transaction (its own, or the caller's it joins): fields, aliases and
//   attachment records take effect in list order, then every turn and draft revision of the call
//   together, then the peer's checkpoint. Any failure rolls back the whole call, checkpoint
//   included, so the same records can be received again.
// - Attachment bytes are filed under their own digest; bytes that don't hash to the record's
//   identifier fail the call ("Attachment checksum mismatch").

#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <string_view>
#include <vector>

namespace quorl {

class RecordReceiver {
 public:
  explicit RecordReceiver(Library& library) : library_(library) {}

  // Applies the records from `peer` and stores `checkpoint` as how far that peer has been read.
  void receive(const std::vector<ReplicaRecord>& records, std::string_view peer,
               std::string_view checkpoint);

 private:
  void receiveField(const SharedField& field);

  Library& library_;
};

} // namespace quorl
