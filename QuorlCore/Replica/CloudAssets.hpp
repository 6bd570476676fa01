#pragma once

// What this device knows about attachments in the cloud, and the jobs that follow from it. No
// device keeps a central index: each records which synced records refer to an attachment
// (cloud_attachment under its owner's row in cloud_owner; that a record's references are indexed at
// all is `cloud_system.indexed`, or a cloud_owner row an older build left), whether the cloud holds
// it (known_asset) or retired it (cloud_retired), whether it may be retired (cloud_gc) or is kept
// as a recovery copy after retiring it (cloud_spare), and whether it came back and waits for a
// record that names it (cloud_repair_wait). The view pending_asset_work turns that into jobs.
//
// Invariants kept here:
// - A job is offered again and again until the bookkeeping of its acknowledged record changed the
//   tables so that the view no longer lists it; `retire` jobs come after every other job.
// - The recovery copy of a `retire` job is entered in cloud_spare before its retirement record is
//   handed out, so the bytes outlive the cloud copy whatever happens to the upload.
// - An owner's indexed list of attachments is the list of its latest record, never a union.
// - The bookkeeping joins the caller's transaction (the replica's) and opens one of its own only
//   when none is open; a failing statement leaves the ones after it unrun.

#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class CloudAssets {
 public:
  explicit CloudAssets(Library& library) : library_(library) {}

  // The record of the next attachment job, or none: a retirement asking for the bytes back
  // (request), a retirement after securing the recovery copy (retire), or the attachment's upload
  // record (restore, encode). "Missing attachment …" when the bytes to send are gone.
  [[nodiscard]] std::optional<ReplicaRecord> pendingAssetWork();
  // The attachment as it is stored now: its compacted encoding when it has one, else its bytes.
  // "Missing attachment " and the identifier when it isn't stored.
  [[nodiscard]] ReplicaRecord storedRecord(std::string_view id);
  // Replaces the attachments indexed for a synced draft or turn record (named `key`, or its own
  // record name) with those it refers to now, which no longer wait for a record; true for those
  // two kinds, whose system fields the caller then stores as indexed. Other records change nothing.
  bool indexCloudReferences(const ReplicaRecord& record, const std::optional<std::string>& key);
  // Notes what an attachment record that was sent, received or forgotten says: an asset or
  // compacted asset is held by the cloud again, a retirement retires it. Other records change
  // nothing.
  void recordAssetState(const ReplicaRecord& record);
  // The stored size of every attachment the library refers to, encodings at their stored size.
  // "Couldn't measure attachments" when the total can't be read.
  [[nodiscard]] std::int64_t referencedAttachmentBytes();
  // The stored size of the recovery copies the library no longer refers to.
  // "Couldn't measure recovery copies" when the total can't be read.
  [[nodiscard]] std::int64_t cloudRecoveryBytes();

 private:
  Library& library_;
};

} // namespace quorl
