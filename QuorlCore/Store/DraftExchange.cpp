// The library's side of exchanging draft revisions with the user's other devices: merging a
// delivered batch with the peer's checkpoint, handing out the revisions made here that wait for
// upload, and marking them clean once the upload is confirmed.

#include "QuorlCore/Store/Library.hpp"

namespace quorl {

void Library::receiveDraftRevisions(const std::vector<DraftRevision>& revisions,
                                    std::string_view peer, std::string_view checkpoint) {
  joiningTransaction([&] {
    for (const DraftRevision& revision : revisions) {
      if (isPurged(revision.chat)) continue;
      if (!merge(revision, draftRevisions(revision.chat, revision.slot), false)) continue;
      // A device keeps showing the draft it chose while that still holds something; the new head
      // waits beside it, offered for recovery.
      std::optional<DraftRevision> chosen = selectedDraftRevision(revision.chat, revision.slot);
      if (chosen && chosen->content) continue;
      std::vector<DraftRevision> heads = draftRevisions(revision.chat, revision.slot);
      auto shown =
          std::ranges::find_if(heads, [](const DraftRevision& h) { return h.content.has_value(); });
      materialize(shown != heads.end() ? *shown : heads.front());
    }
    query("INSERT OR REPLACE INTO sync_checkpoint(peer,token) VALUES(?,?)",
          {std::string(peer), std::string(checkpoint)});
  });
}

std::string Library::encodeIDs(const std::vector<std::string>& ids) {
  // The encoder is shared, so the list is encoded under the connection lock.
  std::lock_guard lock(connectionLock_);
  return encode(ids);
}

std::vector<DraftRevision>
Library::pendingDraftRevisions(std::int64_t limit, const std::vector<std::string>& excluding) {
  return readRevisions("SELECT value FROM draft_head WHERE dirty=1 AND id NOT IN (SELECT value "
                       "FROM json_each(?))\nORDER BY rowid LIMIT ?",
                       {encodeIDs(excluding), std::to_string(limit)});
}

void Library::acknowledgeDraftRevisions(const std::vector<std::string>& ids) {
  query("UPDATE draft_head SET dirty=0 WHERE id IN (SELECT value FROM json_each(?))",
        {encodeIDs(ids)});
}

} // namespace quorl
