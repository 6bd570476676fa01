/*
 * Turns a chat's backup entry and its old links into JSON and back, and holds the version rules
 * and user-facing phrases shared by writing and restoring. A writer picks the version with
 * backupVersion, and encodingsAgree is the matching test for a version read back.
 */
#include "QuorlCore/Archive/BackupDocument.hpp"

namespace quorl {

namespace {
constexpr auto aliasFields = [](auto&& f, auto& a) {
  f.field("handle", a.handle).field("number", a.number).field("chat", a.chat).field("turn", a.turn);
};
} // namespace

QUORL_JSON_FIELDS(LegacyAlias, aliasFields);

void writeJSON(JSONWriter& w, const ArchiveEntry& entry) {
  JSONObjectWriter o(w);
  o.field("chat", entry.chat).field("messages", entry.messages).field("drafts", entry.drafts);
  o.field("modified", entry.modified).field("handle", entry.handle);
  o.field("turnNumbers", entry.turnNumbers);
  // An empty list is left out like an absent one, so an empty prunedRoots reads back as none.
  if (entry.prunedRoots && !entry.prunedRoots->empty()) o.field("prunedRoots", entry.prunedRoots);
  o.field("draftHeads", entry.draftHeads).field("draftChoices", entry.draftChoices);
  if (entry.tagIDs && !entry.tagIDs->empty()) o.field("tagIDs", entry.tagIDs);
  o.field("aliases", entry.aliases);
}

void readJSON(const JSONValue& v, ArchiveEntry& entry) {
  // Everything is read into a fresh value and moved over at the end, so a member that fails to
  // decode leaves the caller's entry untouched.
  ArchiveEntry result;
  JSONObjectReader r(v);
  r.field("chat", result.chat).field("messages", result.messages).field("drafts", result.drafts);
  r.field("modified", result.modified).field("handle", result.handle);
  // The entry's map isn't optional; reading through an optional lets a document without the member
  // give an empty map.
  std::optional<std::map<std::string, std::int64_t>> numbers;
  r.field("turnNumbers", numbers);
  if (numbers) result.turnNumbers = std::move(*numbers);
  r.field("prunedRoots", result.prunedRoots);
  r.field("draftHeads", result.draftHeads).field("draftChoices", result.draftChoices);
  r.field("tagIDs", result.tagIDs).field("aliases", result.aliases);
  entry = std::move(result);
}

std::string backup::quotedChat(const Chat& chat) {
  return "“" + (chat.title.empty() ? chat.id : chat.title) + "”";
}

std::string backup::brokenTree(const Chat& chat) {
  return "The backup can’t be restored: the conversation tree of " + quotedChat(chat) +
         " is broken.";
}

int backup::backupVersion(bool knowsTags, bool hasEncodings) {
  // Tags outrank encodings: a library with both gets 3, which says nothing about whether encodings
  // are present.
  if (knowsTags) return 3;
  return hasEncodings ? 2 : 1;
}

bool backup::encodingsAgree(std::int64_t version, bool hasEncodings) {
  if (version == 3) return true;
  return (version == 2) == hasEncodings;
}

} // namespace quorl
