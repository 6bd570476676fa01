// Turning a pasted link, chat id or short handle back into the identifiers of a live chat and
// message. Handles and turn numbers belong to one library file; once replication has begun they
// are read from the legacy aliases the replica keeps.

#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/TagStore.hpp"

namespace quorl {

namespace {

// Lets callers test for a table before naming it in a query, as SQLite refuses a statement on a
// table that doesn't exist.
bool hasTable(Library& library, std::string_view name) {
  return !library.query("SELECT 1 FROM sqlite_master WHERE name=?", {std::string(name)}).empty();
}

} // namespace

// The `initialized` value is read only once `cloud_local` is known to exist. A failed read counts
// as not replicated, and `resolveAddress` then turns to the `chat_ref` table.
bool ChatLinks::usesReplicaLinks() {
  try {
    return hasTable(library_, "cloud_local") && library_.localValue("initialized").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

bool ChatLinks::hasReferences() {
  try {
    return hasTable(library_, "chat_ref");
  } catch (const std::exception&) {
    return false;
  }
}

// With handle `k7` and turn number 3 the result is a short link to message 3 of `k7`. A message
// without a number gives the long link, since a short one could then name only the chat. The lock
// is held across all the lookups.
ChatLink ChatLinks::publicLink(const std::string& chat, const std::optional<std::string>& message) {
  std::lock_guard lock(library_.connectionLock());
  const ChatLink longLink{.chat = chat, .message = message};
  if ((hasTable(library_, "cloud_local") && library_.localValue("initialized")) ||
      !hasTable(library_, "chat_ref")) {
    return longLink;
  }
  SQLRows handles = library_.query("SELECT handle FROM chat_ref WHERE chat=?", {chat});
  if (handles.empty() || !handles[0].at(0)) return longLink;
  if (!message) return ChatLink{.chat = *handles[0].at(0), .isShort = true};
  SQLRows numbers =
      library_.query("SELECT number FROM turn_ref WHERE chat=? AND turn=?", {chat, *message});
  if (numbers.empty() || !numbers[0].at(0)) return longLink;
  return ChatLink{.chat = *handles[0].at(0), .message = numbers[0].at(0), .isShort = true};
}

ChatLink ChatLinks::address(std::string_view text) {
  return address(text, false);
}

ChatLink ChatLinks::readableAddress(std::string_view text) {
  return address(text, true);
}

ChatLink ChatLinks::resolve(const ChatLink& link) {
  return resolve(link, false);
}

// Wraps the query from `TagStore` as a subquery, so the rule for what an agent may read stays in
// one place. The SQL text is built once and the id is bound.
bool ChatLinks::readable(const std::string& chat) {
  static const std::string sql =
      "SELECT 1 FROM (" + std::string(TagStore::readableChats) + ") WHERE id=?";
  return !library_.query(sql, {chat}).empty();
}

// Text starting with `quorl:`, in any letter case, must parse as a link; if it doesn't, this
// throws instead of trying it as a handle. Other text is tried as a chat id first.
ChatLink ChatLinks::address(std::string_view text, bool readableOnly) {
  if (asciiLowercased(text.substr(0, 6)) == "quorl:") {
    std::optional<ChatLink> link = ChatLink::parse(text);
    if (!link) throw AppError("Invalid Quorl chat link");
    return resolve(*link, readableOnly);
  }
  // `resolve` takes this lock again on the same thread, so it has to be re-entrant.
  std::lock_guard lock(library_.connectionLock());
  // A chat the agent may not read is looked up as a handle, and fails as an unknown one does.
  if (ChatStore(library_).chat(text) && (!readableOnly || readable(std::string(text)))) {
    return ChatLink{.chat = std::string(text)};
  }
  return resolve(ChatLink{.chat = std::string(text), .isShort = true}, readableOnly);
}

// The pruned check follows `resolveAddress` because a turn number must first become a message id,
// and because an unreadable chat has then already failed with its own sentence.
ChatLink ChatLinks::resolve(const ChatLink& link, bool readableOnly) {
  std::lock_guard lock(library_.connectionLock());
  ChatLink resolved = resolveAddress(link, readableOnly);
  if (resolved.message && PrunedBranches(library_).isPruned(*resolved.message)) {
    throw AppError("Restore this branch to open it");
  }
  return resolved;
}

ChatLink ChatLinks::resolveAddress(const ChatLink& link, bool readableOnly) {
  const AppError gone("That chat is no longer in the library");
  if (!link.isShort) {
    if (readableOnly && !readable(link.chat)) throw gone;
    return link;
  }
  if (usesReplicaLinks()) {
    // A link without a message looks for the alias with an empty number.
    SQLRows rows = library_.query("SELECT chat,turn FROM legacy_alias WHERE handle=? AND number=?",
                                  {link.chat, link.message.value_or("")});
    // Unreadable matches are removed before the rows are counted, so they can't show through as an
    // ambiguity: of two matches, one hidden, the readable one resolves.
    if (readableOnly) {
      std::erase_if(rows, [&](const SQLRow& row) { return !readable(row.at(0).value_or("")); });
    }
    if (rows.empty()) throw AppError("Unknown short link");
    if (rows.size() > 1) {
      throw AppError("This link names more than one imported conversation or message");
    }
    ChatLink resolved{.chat = rows[0].at(0).value_or("")};
    // A chat's alias holds an empty turn.
    if (link.message && rows[0].at(1) && !rows[0].at(1)->empty()) {
      resolved.message = rows[0].at(1);
      resolved.passage = link.passage;
    }
    return resolved;
  }
  if (!hasTable(library_, "chat_ref")) throw gone;
  SQLRows chats = library_.query("SELECT chat FROM chat_ref WHERE handle=?", {link.chat});
  if (chats.empty() || !chats[0].at(0)) throw gone;
  const std::string& chatID = *chats[0].at(0);
  if (readableOnly && !readable(chatID)) throw gone;
  // A bare handle ends here. Turn numbers are looked up within one chat, so the same number can
  // name a different message in another.
  if (!link.message) return ChatLink{.chat = chatID};
  SQLRows turns = library_.query("SELECT turn FROM turn_ref WHERE chat=? AND number=?",
                                 {chatID, *link.message});
  if (turns.empty() || !turns[0].at(0)) throw AppError("That message is no longer in this chat");
  return ChatLink{.chat = chatID, .message = turns[0].at(0), .passage = link.passage};
}

} // namespace quorl
