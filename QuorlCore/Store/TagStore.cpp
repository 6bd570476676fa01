// Tag rows, memberships and the hidden chats they make: the readers the views, search and agents
// use, the condition that limits chat queries to a tag filter, and the low-level writers shared by
// local edits and fields received from other devices.

#include "QuorlCore/Store/TagStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

namespace quorl {

const std::string_view TagStore::readableChats =
    "SELECT c.id,c.title,c.modified,c.rowid AS insertionOrder\n"
    "FROM chat c LEFT JOIN place p ON p.chat=c.id\n"
    "WHERE c.id NOT IN (SELECT chat FROM hidden_chat) AND (p.chat IS NULL OR CASE WHEN "
    "json_valid(p.value)\n"
    "  THEN json_type(p.value,'$.status')='text' AND p.value->>'status'!='trash' ELSE 0 END)";

// ---- Readers -----------------------------------------------------------------------------------

std::vector<ChatTag> TagStore::tags() {
  std::vector<ChatTag> tags;
  for (const SQLRow& row :
       library_.query("SELECT id,name,hidden,key FROM tag ORDER BY folded,id")) {
    tags.push_back(ChatTag{row.at(0).value_or(""), row.at(1).value_or(""), row.at(2) == "1",
                           row.at(3).value_or("")});
  }
  return tags;
}

std::set<std::string> TagStore::tagIDs(std::string_view chat) {
  std::set<std::string> tags;
  for (const SQLRow& row :
       library_.query("SELECT tag FROM chat_tag WHERE chat=?", {std::string(chat)})) {
    if (row.at(0)) tags.insert(*row.at(0));
  }
  return tags;
}

bool TagStore::isHidden(std::string_view chat) {
  return !library_.query("SELECT 1 FROM hidden_chat WHERE chat=?", {std::string(chat)}).empty();
}

bool TagStore::defaultHiddenWasDeleted() {
  std::optional<SharedField> stored =
      FieldStore(library_).field(SharedValue::Tag::kind, ChatTag::hiddenTag().id);
  const auto* tag = stored ? stored->value.get<SharedValue::Tag>() : nullptr;
  return tag && !tag->tag;
}

ChatTagIndex TagStore::tagIndex() {
  std::lock_guard lock(library_.connectionLock());
  ChatTagIndex index{.tags = tags(), .defaultHiddenDeleted = defaultHiddenWasDeleted()};
  for (const SQLRow& row : library_.query("SELECT chat,tag FROM chat_tag")) {
    if (row.at(0) && row.at(1)) index.memberships[*row.at(0)].insert(*row.at(1));
  }
  return index;
}

TagStore::SQLCondition TagStore::tagScope(const std::vector<std::string>& names) {
  if (names.empty()) return {"c.id NOT IN (SELECT chat FROM hidden_chat)", {}};
  std::string placeholders;
  SQLArguments arguments;
  arguments.reserve(names.size() * 2);
  for (const std::string& name : names) {
    placeholders += placeholders.empty() ? "?" : ",?";
    arguments.emplace_back(ChatTag::fold(name));
  }
  // A chat passes when it carries every filter tag and nothing hides it but the filter tags
  // themselves; a membership without its tag row always hides.
  std::string sql = "NOT EXISTS(SELECT 1 FROM chat_tag m LEFT JOIN tag t ON t.id=m.tag WHERE "
                    "m.chat=c.id AND (t.id IS NULL OR (t.hidden=1 AND t.folded NOT IN (" +
                    placeholders + "))))";
  for (std::size_t i = 0, count = names.size(); i < count; ++i) {
    sql += " AND EXISTS(SELECT 1 FROM chat_tag m JOIN tag t ON t.id=m.tag WHERE m.chat=c.id AND "
           "t.folded=?)";
    arguments.push_back(arguments[i]);
  }
  return {std::move(sql), std::move(arguments)};
}

std::set<std::string> TagStore::discoverableChats(const std::vector<std::string>& tags) {
  SQLCondition scope = tagScope(tags);
  std::set<std::string> chats;
  for (const SQLRow& row :
       library_.query("SELECT c.id FROM chat c WHERE " + scope.sql, scope.arguments)) {
    if (row.at(0)) chats.insert(*row.at(0));
  }
  return chats;
}

// ---- Writers -----------------------------------------------------------------------------------

void TagStore::storeTag(const ChatTag& tag) {
  std::lock_guard lock(library_.connectionLock());
  library_.query("INSERT OR REPLACE INTO tag VALUES(?,?,?,?,?)",
                 {tag.id, tag.name, ChatTag::fold(tag.name), tag.hidden ? "1" : "0", tag.key});
  if (tag.hidden) FieldStore(library_).renewTrashRevision();
}

void TagStore::storeMembership(bool present, std::string_view chat, std::string_view tag) {
  std::lock_guard lock(library_.connectionLock());
  const SQLArguments arguments{std::string(chat), std::string(tag)};
  if (!present) {
    // Showing chats again needs no renewal: readers that cached less only miss a chat.
    library_.query("DELETE FROM chat_tag WHERE chat=? AND tag=?", arguments);
    return;
  }
  library_.query("INSERT OR IGNORE INTO chat_tag VALUES(?,?)", arguments);
  // A hidden tag, or one this library holds no row for, hides the chat.
  if (library_.query("SELECT 1 FROM tag WHERE id=? AND hidden=0", {std::string(tag)}).empty()) {
    FieldStore(library_).renewTrashRevision();
  }
}

void TagStore::changeMembership(bool present, const std::string& chat, const std::string& tag) {
  FieldStore(library_).record(SharedValue::Membership{chat, tag, present}, chat + ":" + tag);
  storeMembership(present, chat, tag);
}

int TagStore::setTag(std::string_view tag, const std::vector<std::string>& chats, bool present) {
  return library_.joiningTransaction([&] {
    const std::string tagID(tag);
    const std::set<std::string> unique(chats.begin(), chats.end());
    // Every chat is checked before any changes, so a refusal leaves the call without effect even
    // inside a caller's transaction.
    for (const std::string& chat : unique) {
      if (library_.query("SELECT 1 FROM chat WHERE id=?", {chat}).empty()) {
        throw AppError("This chat is no longer available.");
      }
    }
    int changed = 0;
    for (const std::string& chat : unique) {
      bool carries =
          !library_.query("SELECT 1 FROM chat_tag WHERE chat=? AND tag=?", {chat, tagID}).empty();
      if (carries == present) continue;
      changeMembership(present, chat, tagID);
      ++changed;
    }
    if (changed > 0) library_.transactionUploads().turn = true;
    return changed;
  });
}

} // namespace quorl
