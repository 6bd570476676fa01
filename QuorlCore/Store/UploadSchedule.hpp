#pragma once

// When local changes go up to the user's other devices: a changed turn at once, a changed draft
// slot two seconds after its last change, so a burst of typing leads to one upload.

#include "QuorlCore/Platform/Clock.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// What one library transaction changed for replication.
struct UploadChanges {
  struct Slot {
    std::string chat;
    std::string target;
    friend auto operator<=>(const Slot&, const Slot&) = default;
  };

  // A turn or a shared field of this device changed: upload at once.
  bool turn = false;
  // The newest draft revision recorded for each changed slot.
  std::map<Slot, std::string> drafts;

  bool empty() const { return !turn && drafts.empty(); }
  friend bool operator==(const UploadChanges&, const UploadChanges&) = default;
};

// Due times of pending uploads, on a clock that keeps counting while the machine sleeps.
struct UploadSchedule {
  static constexpr Instant draftDelay = std::chrono::seconds(2);

  struct Pending {
    std::string id;
    Instant due;
    friend bool operator==(const Pending&, const Pending&) = default;
  };

  std::map<UploadChanges::Slot, Pending> drafts;
  std::optional<Instant> turnDue;

  bool empty() const { return drafts.empty() && !turnDue; }
  // The next due time: the turns' when set, else the earliest draft slot's.
  std::optional<Instant> next() const;

  void commit(const UploadChanges& changes, Instant now);
  // Revisions still held back at `now`.
  std::vector<std::string> deferredDrafts(Instant now) const;
  // Consumes what is due when the next due time has come.
  bool takeReady(Instant now);

  friend bool operator==(const UploadSchedule&, const UploadSchedule&) = default;
};

} // namespace quorl
