// Turning a pasted link, chat id or short handle back into the identifiers of a live chat and
// message. Handles and turn numbers belong to one library file; once replication has begun they
// are read from the legacy aliases the replica keeps.

#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

namespace {

bool hasTable(Library& library, std::string_view name) {
  return !library.query("SELECT 1 FROM sqlite_master WHERE name=?", {std::string(name)}).empty();
}

} // namespace

bool ChatLinks::usesReplicaLinks() {
  try {
    return hasTable(library_, "cloud_local") && library_.localValue("initialized").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

ChatLink ChatLinks::address(std::string_view text) {
  if (asciiLowercased(text.substr(0, 6)) == "quorl:") {
    std::optional<ChatLink> link = ChatLink::parse(text);
    if (!link) throw AppError("Invalid Quorl chat link");
    return resolve(*link);
  }
  if (ChatStore(library_).chat(text)) return ChatLink{.chat = std::string(text)};
  return resolve(ChatLink{.chat = std::string(text), .isShort = true});
}

ChatLink ChatLinks::resolve(const ChatLink& link) {
  std::lock_guard lock(library_.connectionLock());
  ChatLink resolved = resolveAddress(link);
  if (resolved.message && PrunedBranches(library_).isPruned(*resolved.message)) {
    throw AppError("Restore this branch to open it");
  }
  return resolved;
}

ChatLink ChatLinks::resolveAddress(const ChatLink& link) {
  if (!link.isShort) return link;
  if (usesReplicaLinks()) {
    SQLRows rows = library_.query("SELECT chat,turn FROM legacy_alias WHERE handle=? AND number=?",
                                  {link.chat, link.message.value_or("")});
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
  const AppError gone("That chat is no longer in the library");
  if (!hasTable(library_, "chat_ref")) throw gone;
  SQLRows chats = library_.query("SELECT chat FROM chat_ref WHERE handle=?", {link.chat});
  if (chats.empty() || !chats[0].at(0)) throw gone;
  const std::string& chatID = *chats[0].at(0);
  if (!link.message) return ChatLink{.chat = chatID};
  SQLRows turns = library_.query("SELECT turn FROM turn_ref WHERE chat=? AND number=?",
                                 {chatID, *link.message});
  if (turns.empty() || !turns[0].at(0)) throw AppError("That message is no longer in this chat");
  return ChatLink{.chat = chatID, .message = turns[0].at(0), .passage = link.passage};
}

} // namespace quorl
