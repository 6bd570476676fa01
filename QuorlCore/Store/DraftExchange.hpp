#pragma once

// Draft revisions going to and coming from the user's other devices.

#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class DraftExchange {
 public:
  explicit DraftExchange(Library& library) : library_(library) {}

  // Merges a batch from a peer and records its checkpoint, all or nothing. A slot keeps showing
  // the draft this device chose while that holds something; otherwise it shows the new heads.
  void receiveDraftRevisions(const std::vector<DraftRevision>& revisions, std::string_view peer,
                             std::string_view checkpoint);
  // Revisions made here and not yet confirmed as uploaded, oldest first.
  [[nodiscard]] std::vector<DraftRevision>
  pendingDraftRevisions(std::int64_t limit, const std::vector<std::string>& excluding);
  void acknowledgeDraftRevisions(const std::vector<std::string>& ids);

 private:
  Library& library_;
};

} // namespace quorl
