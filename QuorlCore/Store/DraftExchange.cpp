// The library's side of exchanging draft revisions with the user's other devices: merging a
// delivered batch with the peer's checkpoint, handing out the revisions made here that wait for
// upload, and marking them clean once the upload is confirmed.

#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>

namespace quorl {

void DraftExchange::receiveDraftRevisions(const std::vector<DraftRevision>& revisions,
                                          std::string_view peer, std::string_view checkpoint) {
  library_.joiningTransaction([&] {
    for (const DraftRevision& revision : revisions) {
      if (FieldStore(library_).isPurged(revision.chat)) continue;
      if (!DraftStore(library_).merge(
              revision, DraftStore(library_).draftRevisions(revision.chat, revision.slot), false))
        continue;
      // A device keeps showing the draft it chose while that still holds something; the new head
      // waits beside it, offered for recovery.
      std::optional<DraftRevision> chosen =
          DraftStore(library_).selectedDraftRevision(revision.chat, revision.slot);
      if (chosen && chosen->content) continue;
      std::vector<DraftRevision> heads =
          DraftStore(library_).draftRevisions(revision.chat, revision.slot);
      auto shown =
          std::ranges::find_if(heads, [](const DraftRevision& h) { return h.content.has_value(); });
      DraftStore(library_).materialize(shown != heads.end() ? *shown : heads.front());
    }
    library_.query("INSERT OR REPLACE INTO sync_checkpoint(peer,token) VALUES(?,?)",
                   {std::string(peer), std::string(checkpoint)});
  });
}

std::vector<DraftRevision>
DraftExchange::pendingDraftRevisions(std::int64_t limit,
                                     const std::vector<std::string>& excluding) {
  return DraftStore(library_).readRevisions(
      "SELECT value FROM draft_head WHERE dirty=1 AND id NOT IN (SELECT value "
      "FROM json_each(?))\nORDER BY rowid LIMIT ?",
      {encodeJSON(excluding), std::to_string(limit)});
}

void DraftExchange::acknowledgeDraftRevisions(const std::vector<std::string>& ids) {
  library_.query("UPDATE draft_head SET dirty=0 WHERE id IN (SELECT value FROM json_each(?))",
                 {encodeJSON(ids)});
}

} // namespace quorl
