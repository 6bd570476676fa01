#pragma once

// Deleting a branch of a conversation: what it would hide, the texts around it, and a commit that
// hides it only while it is still the branch the user confirmed. Nothing is removed: the branch
// root carries a replicated "branch" mark, and the view pruned_turn hides the marked branches.

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Store/Library.hpp"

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

// Hiding and restoring branches, and the reads that keep cursors and targets out of them.
class PrunedBranches {
 public:
  explicit PrunedBranches(Library& library) : library_(library) {}

  // Hides (true) or restores (false) the branch that starts at the message, with a replicated
  // mark on it; joins the open transaction. "This branch is no longer available" for a chat in
  // the Trash or a message of another chat, "Restore the parent branch first" for a branch
  // inside another hidden one.
  void setPruned(bool pruned, std::string_view branch, std::string_view chat);
  [[nodiscard]] bool hasPrunedBranches(std::string_view chat);
  // The tops of the chat's hidden branches that lie inside no other, in the order stored.
  [[nodiscard]] std::vector<Message> prunedRoots(std::string_view chat);
  // A deleted branch's mark, over `shared_field f` joined to its `message m`: malformed JSON
  // marks nothing, and a mark counts only in the chat it names.
  static constexpr std::string_view prunedMark =
      "CASE WHEN json_valid(f.value) THEN f.value->>'$.value.branch.pruned'=1 AND "
      "f.value->>'$.value.branch.chat'=m.chat ELSE 0 END";
  // The chat a branch mark `f` names (none for malformed JSON): the key of the partial index
  // `branch_marks`, which SQLite uses only for this very expression beside f.kind='branch'
  // (whatever the table's alias).
  static constexpr std::string_view markedChat =
      "CASE WHEN json_valid(f.value) THEN f.value->>'$.value.branch.chat' END";
  // The same two over a mark and a message named otherwise.
  [[nodiscard]] static std::string prunedMarkOf(std::string_view mark, std::string_view message);
  [[nodiscard]] static std::string markedChatOf(std::string_view mark);
  // The chat's marked messages as `m`, their marks as `f`, marks read as `prunedMark` reads them;
  // binds the chat as ?1.
  [[nodiscard]] static const std::string& chatMarks();
  // One chat's hidden messages as the table `pruned(id)` of a WITH clause, marks read as
  // `prunedMark` reads them; the statement that follows binds the chat as ?1.
  [[nodiscard]] static const std::string& chatPrunedSet();
  // Whether `message` lies outside the hidden branches of `chat`, a column of the enclosing
  // statement: the chat's own marks, walked for each test. Costs the chat's marks, never the
  // library's, where the view pruned_turn is built whole for every statement. Its own tables and
  // its table of hidden messages carry names prefixed "pb_", which no caller uses.
  [[nodiscard]] static std::string outsidePrunedBranches(std::string_view chat,
                                                         std::string_view message);
  // The hidden messages of the chats in the JSON array bound at its one `?`, as the table
  // `pruned(chat,id)` of a WITH RECURSIVE clause: worked out once for a statement that lists a
  // few chats.
  [[nodiscard]] static const std::string& prunedSetOfChats();
  // The chat's hidden messages: its deleted branches and everything beneath them.
  [[nodiscard]] std::set<std::string> prunedMessages(std::string_view chat);
  // Whether the message lies in a hidden branch.
  [[nodiscard]] bool isPruned(std::string_view message);
  // The message itself or its nearest ancestor outside every hidden branch.
  [[nodiscard]] std::optional<std::string> survivingAncestor(std::string_view message);
  // Moves a cursor or a reply or edit target that lies in a hidden branch to the nearest visible
  // ancestor (the root target when there is none).
  // `shown`, when given, is the chat's unpruned messages as just read: a message among them needs
  // no further check.
  void positionOutsidePrunedBranches(ChatEditor& editor,
                                     const std::vector<Message>* shown = nullptr);

 private:
  Library& library_;
};

} // namespace quorl
