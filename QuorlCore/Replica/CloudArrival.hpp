#pragma once

// The hand-over from a fetch to the inbox: a fetched record becomes an `Arrival` whose body is
// everything its opening depends on, and the opener reads that body back with the layout's key.
//
// Invariants kept here (CloudArrival.cpp):
// - An arrival's body holds the record's type, zone, "format", "stamp", the placement of its
//   sealed payload and the payload itself (a file's bytes read in), and nothing else: a record
//   set aside can be opened again later, after the fetched file is gone.
// - Opening an arrival is opening its record: the same checks and the same sentences, so a record
//   altered in flight is refused and kept aside, never applied.

#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"
#include "QuorlCore/Replica/CloudRecordLayout.hpp"

namespace quorl {

// The arrival of a fetched record, its "file" asset read whole; fails with the file's sentence
// when it can't be read.
CloudInbox::Arrival cloudArrival(const CloudRecord& record);
// An opener for `CloudInbox::admit` that opens arrivals with `layout`'s library key; `layout`
// must outlive it.
CloudInbox::Opener cloudOpener(CloudRecordLayout& layout);

} // namespace quorl
