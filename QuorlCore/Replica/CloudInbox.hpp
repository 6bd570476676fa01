#pragma once

// Records fetched from the cloud wait here until the library applies them: each is written as it
// arrived and later applied and removed in one transaction, oldest first. The same machinery
// drains the temporary inbox of a move from the older container, and applies records that are
// applied at once.
//
// Invariants kept here:
// - One row holds one opened record: an attachment's bytes in `file` with the JSON of an
//   `InboxFile` as `value`, every other record as its whole JSON in `value`. Arrival order is
//   rowid order.
// - A row is removed in the transaction that applies it; a failure rolls the row back with what
//   was applied, so it stays first and the next drain starts with it again.
// - A record that can't be opened (`admit`) or read back from its row (a drain) is never applied
//   and never deleted: it moves to cloud_inbox_aside with the reason, and is reported, so it
//   doesn't block the records behind it. A record the library rejects is not set aside: it blocks
//   the inbox until a later version of the library (or of the record) can apply it.
// - Turns are applied in batches of at most 64 and at most 1 MiB of record JSON (a larger turn
//   alone), never two versions of one turn in a batch; every other record alone. Each batch and
//   each record gets its own checkpoint, so the peer's checkpoint only moves past what applied.
// - A drain in slices (`deliverSlice`, `drainInSlices`) commits after each slice and releases the
//   connection lock between slices, so the window's thread waits at most one slice for the
//   library. Its commits hand their uploads to the schedule on the worker's thread: the upload
//   observer must move to the main queue itself.

#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class CloudInbox {
 public:
  // The table of an inbox: "cloud_inbox", or "temp.container_import" while the library moves from
  // the older container.
  enum class Inbox { cloud, containerImport };

  // What the `value` of an attachment row says; the bytes are in `file`.
  struct InboxFile {
    std::string id;
    // The encoding's digest, for a compacted attachment.
    std::optional<std::string> digest;
    friend bool operator==(const InboxFile&, const InboxFile&) = default;
  };

  // One record handed to `applyCloudRecords`, with the checkpoint reached once it is applied and
  // its size (for a row, the bytes of its `value`).
  struct Entry {
    ReplicaRecord record;
    std::string checkpoint;
    std::int64_t size = 0;
  };
  using Next = std::function<std::optional<Entry>()>;

  // A record as it came from the cloud: its name and its body, still sealed.
  struct Arrival {
    std::string name;
    std::string body;
  };
  // Opens and reads an arrival; throws when it can't. The library key's sealing fills it.
  using Opener = std::function<ReplicaRecord(const Arrival&)>;

  // A record kept aside, with the reason it was.
  struct SetAside {
    std::string name;
    std::string reason;
    friend bool operator==(const SetAside&, const SetAside&) = default;
  };
  struct Intake {
    std::size_t queued = 0;
    std::vector<SetAside> setAside;
  };
  struct Slice {
    std::size_t applied = 0;
    std::vector<SetAside> setAside;
    bool finished = false;
  };

  static constexpr std::size_t batchTurns = 64;
  static constexpr std::int64_t batchBytes = 1'048'576;
  // Received records are applied as this peer's.
  static constexpr std::string_view peer = "cloudkit";

  explicit CloudInbox(Library& library) : library_(library) {}

  // Appends one record, inside the caller's transaction when one is open.
  void enqueueCloudRecord(const ReplicaRecord& record, Inbox inbox);
  // Opens each arrival and queues it in the cloud inbox, in one transaction; one that can't be
  // opened or read is kept aside instead.
  Intake admit(const std::vector<Arrival>& arrivals, const Opener& open);
  // Applies and removes every record of the inbox, oldest first, in one transaction (the caller's
  // when one is open); returns the rows that couldn't be read and were kept aside.
  std::vector<SetAside> deliverCloudInbox(Inbox inbox);
  // Applies rows oldest first, in one transaction of its own, until the inbox is empty or
  // `budget` would pass on `clock` once the turns read are applied (at least one row per slice).
  Slice deliverSlice(Inbox inbox, const Clock& clock, Duration budget);
  // Applies the entries `next` gives until it gives none: turns in batches, the rest alone, each
  // batch or record in its own transaction unless the caller's is open.
  void applyCloudRecords(const Next& next);
  // The reader of a drain: the oldest row as an entry (its rowid the checkpoint), removed from
  // the inbox; a row that can't be read is moved aside, added to `setAside`, and the next one read.
  std::optional<Entry> readNext(Inbox inbox, std::vector<SetAside>& setAside);
  // Every record kept aside so far, oldest first.
  [[nodiscard]] std::vector<SetAside> setAside();

 private:
  Library& library_;
};

// The result of a drain in slices: what was applied and kept aside, or the failure that stopped
// it (the failing slice rolled back; the earlier ones stay applied).
struct InboxDrainResult {
  std::size_t applied = 0;
  std::size_t slices = 0;
  // How long the library was held at most, by one slice.
  Duration longestSlice{};
  std::vector<CloudInbox::SetAside> setAside;
  std::exception_ptr failure;
};

// Drains the inbox on the scheduler's background work, one slice of at most `budget` at a time,
// each next slice queued from the main queue, and hands the result to `done` there. The library
// must outlive the drain; cancelling stops it after the slice under way.
Cancellable drainInSlices(Scheduler& scheduler, Library& library, CloudInbox::Inbox inbox,
                          Duration budget, std::function<void(InboxDrainResult)> done);

// {"id", "digest"}; the digest left out when absent.
void writeJSON(JSONWriter& w, const CloudInbox::InboxFile& file);
void readJSON(const JSONValue& v, CloudInbox::InboxFile& file);

} // namespace quorl
