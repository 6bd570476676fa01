#include "QuorlCore/Archive/BackupWriter.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <sqlite3.h>

namespace quorl {

namespace {

// Three bytes make four Base64 characters, so pieces of a multiple of three concatenate into the
// Base64 of the whole.
constexpr std::size_t attachmentPiece = 3 * 1024 * 1024;

constexpr std::string_view usedAttachments =
    "WITH included(id) AS (SELECT value FROM json_each(?)), used(id) AS (\n"
    "    SELECT asset FROM asset_reference WHERE asset IS NOT NULL AND chat IN included\n"
    "    UNION SELECT j.value FROM draft_head h,json_each(h.value,'$.content.images') j WHERE "
    "h.chat IN included\n"
    "    UNION SELECT j.value->>'id' FROM draft_head h,json_each(h.value,'$.content.files') j "
    "WHERE h.chat IN included\n"
    ")\n"
    "SELECT used.id,e.digest FROM used LEFT JOIN asset_encoding e ON e.id=used.id";

bool isReplicated(Library& library) {
  return !library.query("SELECT 1 FROM sqlite_master WHERE name='cloud_local'").empty() &&
         library.localValue("initialized").has_value();
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

} // namespace

ArchiveEntry BackupWriter::entry(const std::string& chat, bool replicated) {
  ArchiveEntry entry;
  library_.eachRow(
      "SELECT target,value FROM draft WHERE chat=?", {chat}, [&](sqlite3_stmt*, SQLRow& row) {
        entry.drafts[row.at(0).value_or("")] = library_.decode<Draft>(row.at(1).value_or(""));
      });
  entry.chat = LocalDrafts(library_).savedEditor(chat);
  entry.messages = ChatStore(library_).messages(chat, true);
  auto first = [&](std::string_view sql) -> std::optional<std::string> {
    SQLRows rows = library_.query(sql, {chat});
    if (rows.empty()) return std::nullopt;
    return rows.front().at(0);
  };
  entry.modified = first("SELECT modified FROM chat WHERE id=?");
  entry.handle = first("SELECT handle FROM chat_ref WHERE chat=?");
  library_.eachRow("SELECT turn,number FROM turn_ref WHERE chat=?", {chat},
                   [&](sqlite3_stmt* statement, SQLRow& row) {
                     entry.turnNumbers[row.at(0).value_or("")] = sqlite3_column_int64(statement, 1);
                   });
  auto tags = TagStore(library_).tagIDs(chat);
  if (!tags.empty()) entry.tagIDs = std::vector<std::string>(tags.begin(), tags.end());
  std::vector<std::string> pruned;
  for (auto& row : library_.query(
           "SELECT subject FROM shared_field WHERE kind='branch' AND "
           "json_extract(value,'$.value.branch.chat')=?\n"
           "    AND json_extract(value,'$.value.branch.pruned')=1 AND subject IN (SELECT id FROM "
           "message WHERE chat=?)",
           {chat, chat}))
    pruned.push_back(row.at(0).value_or(""));
  if (!pruned.empty()) entry.prunedRoots = std::move(pruned);
  if (replicated) {
    auto& heads = entry.draftHeads.emplace();
    for (auto& row :
         library_.query("SELECT value FROM draft_head WHERE chat=? ORDER BY slot,id", {chat}))
      heads.push_back(library_.decode<DraftRevision>(row.at(0).value_or("")));
    auto& choices = entry.draftChoices.emplace();
    for (auto& row :
         library_.query("SELECT slot,revision FROM local_draft_choice WHERE chat=?", {chat}))
      choices[row.at(0).value_or("")] = row.at(1).value_or("");
    auto& aliases = entry.aliases.emplace();
    for (auto& row :
         library_.query("SELECT handle,number,turn FROM legacy_alias WHERE chat=?", {chat}))
      aliases.push_back(
          {row.at(0).value_or(""), row.at(1).value_or(""), chat, row.at(2).value_or("")});
  }
  return entry;
}

void BackupWriter::writeAttachment(const std::string& id, bool replicated,
                                   const Paths::FileSink& write) {
  write(jsonString(id));
  write(":\"");
  if (library_.legacyAssets()) {
    write(base64Encode(AttachmentStore(library_).bytes(id)));
    write("\"");
    return;
  }
  std::lock_guard lock(library_.connectionLock());
  sqlite3_int64 row = 0;
  sqlite3* db = nullptr;
  bool found = false;
  library_.withStatement("SELECT rowid FROM asset WHERE id=?", [&](sqlite3_stmt* statement) {
    db = sqlite3_db_handle(statement);
    sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      row = sqlite3_column_int64(statement, 0);
      found = true;
    }
  });
  if (!found) {
    // A replicated library refers to pictures that another device has not uploaded yet; a
    // backup without them could not be restored, so the user waits rather than loses them.
    if (replicated)
      throw AppError("An attachment hasn’t arrived from your other devices yet (" + id +
                     "). Let them finish syncing, then back up again.");
    (void)AttachmentStore(library_).bytes(id); // throws "Missing attachment " + id
  }
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "asset", "bytes", row, 0, &blob) != SQLITE_OK) {
    std::string reason = sqlite3_errmsg(db);
    sqlite3_blob_close(blob);
    throw AppError(reason);
  }
  struct Closer {
    sqlite3_blob* blob;
    ~Closer() { sqlite3_blob_close(blob); }
  } closer{blob};
  const int size = sqlite3_blob_bytes(blob);
  // One buffer of each kind for the whole attachment: pieces of several megabytes would otherwise
  // be allocated, zeroed and returned to the kernel on every step.
  const std::size_t largest =
      std::min<std::size_t>(attachmentPiece, static_cast<std::size_t>(size));
  const auto piece = std::make_unique_for_overwrite<char[]>(largest);
  const auto text = std::make_unique_for_overwrite<char[]>(base64Length(largest));
  for (int offset = 0; offset < size;) {
    const int count = std::min<int>(attachmentPiece, size - offset);
    if (sqlite3_blob_read(blob, piece.get(), count, offset) != SQLITE_OK)
      throw AppError(sqlite3_errmsg(db));
    write({text.get(), base64EncodeTo({piece.get(), static_cast<std::size_t>(count)}, text.get())});
    offset += count;
  }
  write("\"");
}

BackupSummary BackupWriter::write(Date now, const Paths::FileSink& write) {
  return library_.transaction([&] {
    BackupSummary summary;
    ChatStore chats(library_);
    std::map<std::string, Place> places = chats.places();
    std::vector<std::string> included;
    std::int64_t withoutID = 0;
    for (auto& row : library_.query("SELECT id FROM chat ORDER BY modified DESC,id")) {
      if (!row.at(0) || row.at(0)->empty()) {
        ++withoutID;
        continue;
      }
      auto place = places.find(*row.at(0));
      if (place != places.end() && place->second.expired(now)) continue;
      included.push_back(std::move(*row.at(0)));
    }
    if (withoutID > 0)
      summary.notes.push_back(withoutID == 1
                                  ? "One chat without an id was left out of the backup."
                                  : std::to_string(withoutID) +
                                        " chats without an id were left out of the backup.");
    std::vector<std::pair<std::string, std::optional<std::string>>> attachments;
    bool hasEncodings = false;
    for (auto& row : library_.query(usedAttachments, {library_.encode(included)})) {
      if (!row.at(0)) continue;
      hasEncodings = hasEncodings || row.at(1).has_value();
      attachments.emplace_back(std::move(*row.at(0)), std::move(row.at(1)));
    }
    TagStore tagStore(library_);
    const std::vector<ChatTag> tags = tagStore.tags();
    const bool hiddenDeleted = tagStore.defaultHiddenWasDeleted();
    const bool knowsTags =
        hiddenDeleted || !tags.empty() || !library_.query("SELECT 1 FROM chat_tag LIMIT 1").empty();
    summary.version = backup::backupVersion(knowsTags, hasEncodings);
    const bool replicated = isReplicated(library_);

    write("{\"version\":" + std::to_string(summary.version) + ",\"entries\":[");
    for (std::size_t i = 0; i < included.size(); ++i) {
      std::string text = encodeJSON(entry(included[i], replicated));
      if (i > 0) text.insert(text.begin(), ',');
      write(text);
    }
    summary.chats = static_cast<std::int64_t>(included.size());
    write("],\"assets\":{");
    std::map<std::string, std::string> encodings;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      if (i > 0) write(",");
      writeAttachment(attachments[i].first, replicated, write);
      if (attachments[i].second) encodings[attachments[i].first] = *attachments[i].second;
    }
    summary.attachments = static_cast<std::int64_t>(attachments.size());
    if (hasEncodings)
      write("},\"encodings\":" + encodeJSON(encodings) + ",\"settings\":");
    else
      write("},\"settings\":");

    std::map<std::string, std::string> settings;
    for (auto& row : library_.query("SELECT key,value FROM setting WHERE key NOT IN " +
                                    std::string(backup::localSettingsSQL))) {
      if (row.at(0) && row.at(1)) settings[*row.at(0)] = *row.at(1);
    }
    if (summary.version == 3) settings["chatTagDefinitions"] = library_.encode(tags);
    if (hiddenDeleted)
      settings["defaultHiddenTagDeleted"] = "true";
    else
      settings.erase("defaultHiddenTagDeleted");
    std::erase_if(places, [&](const auto& place) { return place.second.expired(now); });
    settings["places"] = library_.encode(places);
    write(encodeJSON(settings) + "}");
    return summary;
  });
}

BackupSummary BackupWriter::backup(const std::filesystem::path& destination, Date now) {
  BackupSummary summary;
  Paths::replaceFile(destination, "the backup",
                     [&](const Paths::FileSink& sink) { summary = write(now, sink); });
  return summary;
}

} // namespace quorl
