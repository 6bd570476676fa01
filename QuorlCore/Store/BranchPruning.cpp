// Branch pruning: the deletion request, the mark on the branch root, the queries about hidden
// branches and moving an editor out of one.

#include "QuorlCore/Store/BranchPruning.hpp"

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <algorithm>
#include <vector>

namespace quorl {

namespace {

constexpr std::string_view unavailable = "This branch is no longer available";

} // namespace

// The marks are found through the index of the chats they name, so a chat's marks cost
// themselves: neither the chat's messages nor the library's other marks are read. A damaged mark
// names no chat and marks nothing.
const std::string& PrunedBranches::chatMarks() {
  static const std::string sql =
      "SELECT m.id FROM shared_field f JOIN message m ON m.id=f.subject\n"
      "WHERE f.kind='branch' AND " +
      std::string(markedChat) + "=?1 AND m.chat=?1 AND " + std::string(prunedMark);
  return sql;
}

// Its own deleted branches and everything below them; UNION ends the walk on a malformed cycle.
const std::string& PrunedBranches::chatPrunedSet() {
  static const std::string sql = "WITH RECURSIVE pruned(id) AS (\n" + chatMarks() +
                                 "\n  UNION\n"
                                 "  SELECT m.id FROM message m JOIN pruned p ON m.parent=p.id "
                                 "WHERE m.chat=?1)\n";
  return sql;
}

// SQLite looks an expression index up by a column of an outer query only when the column is an
// expression itself: behind a unary plus the marks come through `branch_marks`, without it every
// mark of the library is read and parsed for each test.
std::string PrunedBranches::outsidePrunedBranches(std::string_view chat, std::string_view message) {
  const std::string column = "+" + std::string(chat);
  return "NOT EXISTS(WITH RECURSIVE pb_pruned(id) AS (\n"
         "SELECT pb_m.id FROM shared_field pb_f JOIN message pb_m ON pb_m.id=pb_f.subject\n"
         "WHERE pb_f.kind='branch' AND " +
         markedChatOf("pb_f") + "=" + column + " AND pb_m.chat=" + column + " AND " +
         prunedMarkOf("pb_f", "pb_m") +
         "\n  UNION\n"
         "  SELECT pb_m.id FROM message pb_m JOIN pb_pruned pb_p ON pb_m.parent=pb_p.id "
         "WHERE pb_m.chat=" +
         column + ")\nSELECT 1 FROM pb_pruned WHERE pb_pruned.id=" + std::string(message) + ")";
}

std::string PrunedBranches::prunedMarkOf(std::string_view mark, std::string_view message) {
  const std::string f(mark);
  return "CASE WHEN json_valid(" + f + ".value) THEN " + f +
         ".value->>'$.value.branch.pruned'=1 AND " + f +
         ".value->>'$.value.branch.chat'=" + std::string(message) + ".chat ELSE 0 END";
}

std::string PrunedBranches::markedChatOf(std::string_view mark) {
  const std::string f(mark);
  return "CASE WHEN json_valid(" + f + ".value) THEN " + f + ".value->>'$.value.branch.chat' END";
}

// The listed chats drive the join (CROSS JOIN keeps them first), each finding its marks through
// `branch_marks`; the walk stays inside each mark's chat, as `chatPrunedSet` does.
const std::string& PrunedBranches::prunedSetOfChats() {
  static const std::string sql =
      "pruned(chat,id) AS (\n"
      "  SELECT m.chat,m.id FROM json_each(?) j CROSS JOIN shared_field f ON f.kind='branch' AND " +
      std::string(markedChat) +
      "=+j.value\n"
      "    JOIN message m ON m.id=f.subject WHERE m.chat=+j.value AND " +
      std::string(prunedMark) +
      "\n  UNION\n"
      "  SELECT m.chat,m.id FROM pruned p JOIN message m ON m.parent=p.id WHERE m.chat=p.chat)\n";
  return sql;
}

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
    const Tree tree(ChatStore(library).messages(chat, false));
    const std::optional<BranchDeletion> fresh = make(chat, root, tree);
    if (!fresh || fresh->messages != messages) {
      throw AppError("The branch changed. Review it and try again.");
    }
    PrunedBranches(library).setPruned(true, root, chat);
  });
}

// ---- The mark and the queries ------------------------------------------------------------------

void PrunedBranches::setPruned(bool pruned, std::string_view branch, std::string_view chat) {
  library_.joiningTransaction([&] {
    if (ChatStore(library_).storedPlace(chat).status == ChatStatus::trash)
      throw AppError(std::string(unavailable));
    SQLRows rows = library_.query("SELECT parent FROM message WHERE id=? AND chat=?",
                                  {std::string(branch), std::string(chat)});
    if (rows.empty()) throw AppError(std::string(unavailable));
    const SQLValue& parent = rows.front().at(0);
    if (!pruned && parent && isPruned(*parent)) throw AppError("Restore the parent branch first");
    FieldStore(library_).record(SharedValue::Branch{std::string(chat), pruned}, branch);
  });
}

std::set<std::string> PrunedBranches::prunedMessages(std::string_view chat) {
  static const std::string sql = chatPrunedSet() + "SELECT id FROM pruned";
  std::set<std::string> ids;
  for (SQLRow& row : library_.query(sql, {std::string(chat)})) {
    if (row.at(0)) ids.insert(std::move(*row.at(0)));
  }
  return ids;
}

bool PrunedBranches::hasPrunedBranches(std::string_view chat) {
  static const std::string sql = chatMarks() + " LIMIT 1";
  return !library_.query(sql, {std::string(chat)}).empty();
}

std::vector<Message> PrunedBranches::prunedRoots(std::string_view chat) {
  static const std::string sql =
      chatPrunedSet() + chatMarks() +
      "\n    AND (m.parent IS NULL OR m.parent NOT IN pruned) ORDER BY m.rowid";
  std::lock_guard lock(library_.connectionLock());
  std::vector<Message> roots;
  for (const SQLRow& row : library_.query(sql, {std::string(chat)})) {
    if (!row.at(0)) continue;
    if (std::optional<Message> root = ChatStore(library_).message(*row.at(0)))
      roots.push_back(std::move(*root));
  }
  return roots;
}

namespace {

// The message and its ancestors, nearest first, each with its parent and whether a deleted branch
// starts there.
// Walking up costs the message's depth, where the library's whole set of hidden messages costs
// every deleted branch of every chat. UNION ends the walk on a parent cycle in received data, and
// the queue yields rows in the order they were added.
const std::string& ancestorMarksQuery() {
  static const std::string sql =
      "WITH RECURSIVE ancestors(id,parent) AS (\n"
      "    SELECT id,parent FROM message WHERE id=? UNION\n"
      "    SELECT m.id,m.parent FROM message m JOIN ancestors a ON m.id=a.parent\n"
      ") SELECT a.id,a.parent,EXISTS(SELECT 1 FROM message m CROSS JOIN shared_field f ON "
      "f.kind='branch' AND f.subject=m.id WHERE m.id=a.id AND " +
      std::string(PrunedBranches::prunedMark) + ") FROM ancestors a";
  return sql;
}

} // namespace

bool PrunedBranches::isPruned(std::string_view message) {
  for (const SQLRow& row : library_.query(ancestorMarksQuery(), {std::string(message)})) {
    if (row.at(2) == "1") return true;
  }
  return false;
}

std::optional<std::string> PrunedBranches::survivingAncestor(std::string_view message) {
  // Everything below the topmost mark on the way up is hidden; the message above it survives,
  // unless the walk closed a cycle at or below that mark: then the whole chain lies below it.
  SQLRows chain = library_.query(ancestorMarksQuery(), {std::string(message)});
  std::optional<std::size_t> top;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].at(2) == "1") top = i;
  }
  if (!top) return chain.empty() ? std::nullopt : chain.front().at(0);
  if (const SQLValue& last = chain.back().at(1)) {
    auto closes = std::ranges::find_if(chain, [&](const SQLRow& row) { return row.at(0) == last; });
    if (closes != chain.end() && static_cast<std::size_t>(closes - chain.begin()) <= *top) {
      return std::nullopt;
    }
  }
  if (*top + 1 >= chain.size()) return std::nullopt;
  return chain[*top + 1].at(0);
}

void PrunedBranches::positionOutsidePrunedBranches(ChatEditor& editor,
                                                   const std::vector<Message>* shown) {
  std::lock_guard lock(library_.connectionLock());
  auto pruned = [&](const std::string& message) {
    if (shown && std::ranges::any_of(*shown, [&](const Message& m) { return m.id == message; })) {
      return false;
    }
    return isPruned(message);
  };
  if (editor.cursor && pruned(*editor.cursor)) editor.cursor = survivingAncestor(*editor.cursor);
  // A root target is never touched; an edit inside a hidden branch becomes a reply.
  const std::optional<std::string> target = editor.target.message();
  if (target && pruned(*target)) {
    const std::optional<std::string> ancestor = survivingAncestor(*target);
    editor.target = ancestor ? DraftTarget::reply(*ancestor) : DraftTarget::root();
  }
}

} // namespace quorl
