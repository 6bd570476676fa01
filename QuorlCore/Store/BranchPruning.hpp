#pragma once

// Deleting a branch of a conversation: what it would hide, the texts around it, and a commit that
// hides it only while it is still the branch the user confirmed. Nothing is removed: the branch
// root carries a replicated "branch" mark, and the view pruned_turn hides the marked branches.

#include "QuorlCore/Model/Tree.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorl {

class Library;

struct BranchDeletion {
  std::string chat;
  // The branch's first message.
  std::string root;
  // The root and every message beneath it.
  std::set<std::string> messages;

  // The request for the branch of `tree` that starts at `root`; none when the tree lacks it.
  static std::optional<BranchDeletion> make(std::string_view chat, std::string_view root,
                                            const Tree& tree);

  // The question asked before deleting, and the notice shown afterwards.
  std::string confirmation() const;
  std::string notice() const;

  // Hides the branch in one transaction (joining an open one), after reading the tree again:
  // "The branch changed. Review it and try again." when it no longer matches.
  void commit(Library& library) const;

  friend bool operator==(const BranchDeletion&, const BranchDeletion&) = default;
};

} // namespace quorl
