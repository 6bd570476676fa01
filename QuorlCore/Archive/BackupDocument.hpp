#pragma once

// The backup document: one JSON object carrying a whole library. Its top-level members, in the
// order the writer emits them: "version" (1, 2 or 3), "entries" (one per chat), "assets"
// (attachment id to the Base64 of its stored bytes), "encodings" (attachment id to the digest of
// its compacted bytes, only when there is one) and "settings" (setting key to its JSON text).
//
// Invariants kept here:
// - The version follows from the library (`backupVersion`): 3 when it knows tags (a tag, a
//   membership, or a deleted default hidden tag), else 2 when an attachment written has a
//   compacted encoding, else 1. "encodings" is present exactly when such an attachment exists; a
//   reader accepts version 3 either way, version 2 only with it and version 1 only without.
// - Every attachment an entry names (its messages, drafts and draft revisions) has a member in
//   "assets"; every message's parent comes earlier in "messages".

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// An older short link of a chat ("number" and "turn" empty) or of one of its turns.
struct LegacyAlias {
  std::string handle;
  std::string number;
  std::string chat;
  std::string turn;
  friend bool operator==(const LegacyAlias&, const LegacyAlias&) = default;
};
void writeJSON(JSONWriter& w, const LegacyAlias& alias);
void readJSON(const JSONValue& v, LegacyAlias& alias);

// One chat of a backup. Only "chat", "messages" and "drafts" are required on reading: documents
// of earlier writers lack the rest.
struct ArchiveEntry {
  ChatEditor chat;
  // Pruned branches included, every parent before its children.
  std::vector<Message> messages;
  // Draft slot key to draft.
  std::map<std::string, Draft> drafts;
  // Seconds since 1970 as the library stores them.
  std::optional<std::string> modified;
  std::optional<std::string> handle;
  // Turn id to its short number.
  std::map<std::string, std::int64_t> turnNumbers;
  std::optional<std::vector<std::string>> prunedRoots;
  // The replication members: present together, and only for a library set up for replication.
  std::optional<std::vector<DraftRevision>> draftHeads;
  std::optional<std::map<std::string, std::string>> draftChoices;
  std::optional<std::vector<std::string>> tagIDs;
  std::optional<std::vector<LegacyAlias>> aliases;

  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};
void writeJSON(JSONWriter& w, const ArchiveEntry& entry);
void readJSON(const JSONValue& v, ArchiveEntry& entry);

namespace backup {
// The name the application offers for a new backup.
inline constexpr std::string_view defaultFileName = "Quorl library.json";
// Settings the document never carries: they describe this device's bookkeeping.
inline constexpr std::string_view localSettingsSQL = "('agentSpending','trashMigrationNotice',"
                                                     "'trashRevision')";
inline constexpr std::string_view invalidJSON = "Invalid backup JSON";
inline constexpr std::string_view unsupportedVersion = "Unsupported backup version";

// A chat as a sentence names it: its title in quotation marks, or its id when it has none.
[[nodiscard]] std::string quotedChat(const Chat& chat);
// Restore's refusal of an entry whose messages aren't a tree in order (`Tree::storableOrder`).
[[nodiscard]] std::string brokenTree(const Chat& chat);

// 3 when the library knows tags, else 2 with compacted encodings, else 1.
[[nodiscard]] int backupVersion(bool knowsTags, bool hasEncodings);
// Whether a document of `version` may (or must) carry "encodings".
[[nodiscard]] bool encodingsAgree(std::int64_t version, bool hasEncodings);
} // namespace backup

} // namespace quorl
