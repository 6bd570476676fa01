#pragma once

// Drafts worth picking up again, and resuming one in the editor.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class DraftRecovery {
 public:
  explicit DraftRecovery(Library& library) : library_(library) {}

  // The chat's drafts worth picking up again that the asking slot does not show, by slot and id.
  [[nodiscard]] std::vector<DraftRevision> recoverableDrafts(std::string_view chat,
                                                             std::string_view slot);
  // Shows the revision in the editor's slot, moving it there from its own slot when needed, and
  // turns the editor to the message the draft was written for.
  ChatEditor resumeDraft(const DraftRevision& revision, const ChatEditor& editor);

 private:
  // Whether the target's message lies in a pruned branch.
  bool inPrunedBranch(const DraftTarget& target);
  Library& library_;
};

} // namespace quorl
