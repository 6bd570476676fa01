// Branch pruning: the deletion request, the mark on the branch root, the queries about hidden
// branches and moving an editor out of one.

#include "QuorlCore/Store/BranchPruning.hpp"

#include "QuorlCore/Store/Library.hpp"

#include <vector>

namespace quorl {

namespace {

constexpr std::string_view unavailable = "This branch is no longer available";

constexpr std::string_view prunedMarks =
    "SELECT m.id FROM shared_field f JOIN message m ON m.id=f.subject\n"
    "WHERE f.kind='branch' AND m.chat=? AND json_extract(f.value,'$.value.branch.pruned')=1";

} // namespace

// ---- The request -------------------------------------------------------------------------------

std::optional<BranchDeletion> BranchDeletion::make(std::string_view chat, std::string_view root,
                                                   const Tree& tree) {
  if (!tree.find(root)) return std::nullopt;
  BranchDeletion request{std::string(chat), std::string(root), {}};
  // The set doubles as the visited mark, so a parent cycle in received data ends the walk.
  std::vector<std::string> stack{std::string(root)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (!request.messages.insert(id).second) continue;
    for (const Message& child : tree.children(id)) stack.push_back(child.id);
  }
  return request;
}

std::string BranchDeletion::confirmation() const {
  const std::size_t n = messages.size();
  std::string part;
  if (n <= 1) {
    part = "this message";
  } else if (n == 2) {
    part = "this message and the reply beneath it";
  } else {
    part = "this message and all " + std::to_string(n - 1) + " messages beneath it";
  }
  return "This hides " + part + " from the chat and search. You can restore the branch later.";
}

std::string BranchDeletion::notice() const {
  const std::size_t n = messages.size();
  return "Deleted " + std::to_string(n) + " message" + (n == 1 ? "" : "s");
}

void BranchDeletion::commit(Library& library) const {
  library.joiningTransaction([&] {
    // A reply that arrived in the branch after the user confirmed must not be hidden unseen.
    const Tree tree(library.messages(chat, false));
    const std::optional<BranchDeletion> fresh = make(chat, root, tree);
    if (!fresh || fresh->messages != messages) {
      throw AppError("The branch changed. Review it and try again.");
    }
    library.setPruned(true, root, chat);
  });
}

// ---- The mark and the queries ------------------------------------------------------------------

void Library::setPruned(bool pruned, std::string_view branch, std::string_view chat) {
  joiningTransaction([&] {
    if (storedPlace(chat).status == ChatStatus::trash) throw AppError(std::string(unavailable));
    SQLRows rows = query("SELECT parent FROM message WHERE id=? AND chat=?",
                         {std::string(branch), std::string(chat)});
    if (rows.empty()) throw AppError(std::string(unavailable));
    const SQLValue& parent = rows.front().at(0);
    if (!pruned && parent && isPruned(*parent)) throw AppError("Restore the parent branch first");
    record(SharedValue::Branch{std::string(chat), pruned}, branch);
  });
}

bool Library::hasPrunedBranches(std::string_view chat) {
  static const std::string sql = std::string(prunedMarks) + " LIMIT 1";
  return !query(sql, {std::string(chat)}).empty();
}

std::vector<Message> Library::prunedRoots(std::string_view chat) {
  static const std::string sql =
      std::string(prunedMarks) +
      "\n    AND (m.parent IS NULL OR m.parent NOT IN pruned_turn) ORDER BY m.rowid";
  std::lock_guard lock(connectionLock_);
  std::vector<Message> roots;
  for (const SQLRow& row : query(sql, {std::string(chat)})) {
    if (!row.at(0)) continue;
    if (std::optional<Message> root = message(*row.at(0))) roots.push_back(std::move(*root));
  }
  return roots;
}

bool Library::isPruned(std::string_view message) {
  return !query("SELECT 1 FROM pruned_turn WHERE id=?", {std::string(message)}).empty();
}

std::optional<std::string> Library::survivingAncestor(std::string_view message) {
  // UNION, not UNION ALL: a parent cycle in received data repeats a row, which ends the walk.
  // The queue is read in the order rows were added, so the first row is the nearest.
  SQLRows rows = query("WITH RECURSIVE ancestors(id,parent) AS (\n"
                       "    SELECT id,parent FROM message WHERE id=? UNION\n"
                       "    SELECT m.id,m.parent FROM message m JOIN ancestors a ON m.id=a.parent\n"
                       ") SELECT id FROM ancestors WHERE id NOT IN pruned_turn LIMIT 1",
                       {std::string(message)});
  if (rows.empty()) return std::nullopt;
  return rows.front().at(0);
}

void Library::positionOutsidePrunedBranches(ChatEditor& editor) {
  std::lock_guard lock(connectionLock_);
  if (editor.cursor && isPruned(*editor.cursor)) editor.cursor = survivingAncestor(*editor.cursor);
  // A root target is never touched; an edit inside a hidden branch becomes a reply.
  const std::optional<std::string> target = editor.target.message();
  if (target && isPruned(*target)) {
    const std::optional<std::string> ancestor = survivingAncestor(*target);
    editor.target = ancestor ? DraftTarget::reply(*ancestor) : DraftTarget::root();
  }
}

} // namespace quorl
