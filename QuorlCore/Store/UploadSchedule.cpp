/*
 * Holds the due times of pending uploads: commit() sets them, next() gives the one to wait for,
 * and takeReady() drops what has come due.
 */
#include "QuorlCore/Store/UploadSchedule.hpp"

namespace quorl {

std::optional<Instant> UploadSchedule::next() const {
  if (turnDue) return turnDue;
  std::optional<Instant> earliest;
  for (const auto& [slot, pending] : drafts) {
    if (!earliest || pending.due < *earliest) earliest = pending.due;
  }
  return earliest;
}

void UploadSchedule::commit(const UploadChanges& changes, Instant now) {
  if (changes.turn) turnDue = now;
  for (const auto& [slot, revision] : changes.drafts) {
    if (changes.turn) {
      // The slot goes with the turns that are due now.
      drafts.erase(slot);
    } else {
      // Another change to the slot replaces its entry, so the wait starts again: changes at 0 s
      // and 1.5 s leave one upload, due at 3.5 s.
      drafts[slot] = Pending{revision, now + draftDelay};
    }
  }
}

std::vector<std::string> UploadSchedule::deferredDrafts(Instant now) const {
  std::vector<std::string> held;
  for (const auto& [slot, pending] : drafts) {
    if (pending.due > now) held.push_back(pending.id);
  }
  return held;
}

bool UploadSchedule::takeReady(Instant now) {
  auto due = next();
  if (!due || *due > now) return false;
  turnDue.reset();
  std::erase_if(drafts, [&](const auto& entry) { return entry.second.due <= now; });
  return true;
}

} // namespace quorl
