/*
 * Streams chats, attachments and settings as one JSON document inside one library transaction.
 * BackupWriter::write first chooses the chats, then collects the attachments they use, because the
 * version at the head of the document depends on the tags and on the encodings found. Each chosen
 * chat passes through entry, which counts what it can't read in an EntryDamage, and that becomes
 * sentences in the summary. The attachments follow in pieces through writeAttachment, then the
 * encodings and the settings. BackupWriter::backup runs the same path with a file as the sink.
 */
#include "QuorlCore/Archive/BackupWriter.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sqlite3.h>

namespace quorl {

namespace {

// Three bytes make four Base64 characters, so pieces of a multiple of three concatenate into the
// Base64 of the whole.
constexpr std::size_t attachmentPiece = 3 * 1024 * 1024;

// The parameter is one JSON array of chat ids, so a single statement serves any number of chats.
// Images in a draft revision are plain ids, while files are objects with an "id". UNION drops
// duplicates, so an attachment shared by several chats is written once. The left join keeps
// attachments without an encoding, whose digest is then null.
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
  // The table's existence is tested first, and the local value is asked for only when it is there.
  return !library.query("SELECT 1 FROM sqlite_master WHERE name='cloud_local'").empty() &&
         library.localValue("initialized").has_value();
}

// A stored value, or none where it doesn't decode.
template <class T> std::optional<T> decodedOrNone(Library& library, const SQLValue& text) {
  try {
    // An SQL NULL is decoded as JSON null. Only a decoding error becomes none; a failure of the
    // database still ends the backup.
    return library.decode<T>(text.value_or("null"));
  } catch (const JSONError&) {
    return std::nullopt;
  }
}

// "a message" or "3 messages".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  // The article is fixed, so the noun passed in must be one that takes "a".
  return count == 1 ? "a " + std::string(one) : std::to_string(count) + " " + std::string(many);
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

} // namespace

std::vector<std::string> EntryDamage::notes(const Chat& chat) const {
  const std::string name = backup::quotedChat(chat);
  // A broken tree leaves the whole chat out, so the finer counts would only mislead and are
  // dropped.
  if (brokenTree) return {"Left out " + name + ": its conversation tree is broken."};
  std::vector<std::string> notes;
  if (unreadable > 0) {
    std::string note = "Left out " + counted(unreadable, "message", "messages") + " of " + name +
                       " that couldn’t be read";
    // Messages below are counted only when some message was unreadable, hence the nesting. With
    // unreadable 1 and below 2 the sentence reads: Left out a message of “Title” that couldn’t be
    // read, with the 2 messages below it.
    if (below > 0)
      note += ", with the " +
              (below == 1 ? std::string("message") : std::to_string(below) + " messages") +
              " below " + (unreadable == 1 ? "it" : "them");
    notes.push_back(note + ".");
  }
  if (withoutDetails > 0)
    notes.push_back("Kept " + counted(withoutDetails, "message", "messages") + " of " + name +
                    " without " + (withoutDetails == 1 ? "its" : "their") +
                    " details (attachments, figures, sources), which couldn’t be read.");
  if (drafts > 0)
    notes.push_back("Left out " + counted(drafts, "draft", "drafts") + " of " + name +
                    " that couldn’t be read.");
  return notes;
}

// Damage is counted rather than thrown, so the caller must look at `damage` before using the
// result: with brokenTree set, the entry is filled in but must not be written.
ArchiveEntry BackupWriter::entry(const std::string& chat, bool replicated, EntryDamage& damage) {
  ArchiveEntry entry;
  library_.eachRow("SELECT target,value FROM draft WHERE chat=?", {chat},
                   [&](sqlite3_stmt*, SQLRow& row) {
                     if (auto draft = decodedOrNone<Draft>(library_, row.at(1)))
                       entry.drafts[row.at(0).value_or("")] = std::move(*draft);
                     else
                       ++damage.drafts;
                   });
  entry.chat = LocalDrafts(library_).savedEditor(chat);
  ChatStore::UnreadableRows unreadable;
  entry.messages = ChatStore(library_).messages(chat, true, &unreadable);
  damage.unreadable = unreadable.messages.size();
  damage.withoutDetails = unreadable.details.size();
  // What lies below a message left out would have no parent: it goes too.
  std::set<std::string, std::less<>> leftOut(unreadable.messages.begin(),
                                             unreadable.messages.end());
  if (!leftOut.empty()) {
    // Each dropped message joins leftOut, so the loss travels down the branch in one pass. If m1
    // is unreadable, m2 answers m1 and m3 answers m2, then m2 goes first, m3 follows because m2 is
    // now in the set, and below ends at 2. This relies on parents coming before their children.
    std::erase_if(entry.messages, [&](const Message& message) {
      if (!message.parent || !leftOut.contains(*message.parent)) return false;
      leftOut.insert(message.id);
      ++damage.below;
      return true;
    });
  }
  // Judged after the pruning, so an unreadable row costs its own branch and not the whole chat.
  damage.brokenTree = !Tree::storableOrder(entry.messages);
  // Gives none both when no row matches and when the column is null.
  auto first = [&](std::string_view sql) -> std::optional<std::string> {
    SQLRows rows = library_.query(sql, {chat});
    if (rows.empty()) return std::nullopt;
    return rows.front().at(0);
  };
  entry.modified = first("SELECT modified FROM chat WHERE id=?");
  entry.handle = first("SELECT handle FROM chat_ref WHERE chat=?");
  library_.eachRow("SELECT turn,number FROM turn_ref WHERE chat=?", {chat},
                   [&](sqlite3_stmt* statement, SQLRow& row) {
                     // A message that was left out must not leave its turn number behind in the
                     // entry.
                     if (leftOut.contains(row.at(0).value_or(""))) return;
                     entry.turnNumbers[row.at(0).value_or("")] = sqlite3_column_int64(statement, 1);
                   });
  auto tags = TagStore(library_).tagIDs(chat);
  if (!tags.empty()) entry.tagIDs = std::vector<std::string>(tags.begin(), tags.end());
  // Only roots among the messages actually written may be named: EntryRestore::restore throws on a
  // pruned root it hasn't seen. The query therefore demands a message row of this chat, and the
  // loop skips what was left out above.
  std::vector<std::string> pruned;
  for (auto& row : library_.query(
           "SELECT subject FROM shared_field WHERE kind='branch' AND "
           "json_extract(value,'$.value.branch.chat')=?\n"
           "    AND json_extract(value,'$.value.branch.pruned')=1 AND subject IN (SELECT id FROM "
           "message WHERE chat=?)",
           {chat, chat}))
    if (!leftOut.contains(row.at(0).value_or(""))) pruned.push_back(row.at(0).value_or(""));
  if (!pruned.empty()) entry.prunedRoots = std::move(pruned);
  // The three members are created even when they stay empty, since their presence carries meaning:
  // without "aliases", restore derives old links from the handle and the turn numbers instead.
  if (replicated) {
    auto& heads = entry.draftHeads.emplace();
    for (auto& row :
         library_.query("SELECT value FROM draft_head WHERE chat=? ORDER BY slot,id", {chat}))
      if (auto head = decodedOrNone<DraftRevision>(library_, row.at(0)))
        heads.push_back(std::move(*head));
      else
        ++damage.drafts;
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

// Writes the whole member, key and value. Base64 needs no JSON escaping, so the quotes are written
// by hand and the text goes between them unchanged.
void BackupWriter::writeAttachment(const std::string& id, bool replicated,
                                   const Paths::FileSink& write) {
  write(jsonString(id));
  write(":\"");
  // Here the bytes are taken whole through AttachmentStore instead of by the incremental read of
  // the asset table below.
  if (library_.legacyAssets()) {
    write(base64Encode(AttachmentStore(library_).bytes(id)));
    write("\"");
    return;
  }
  // Held to the end of the function, because the raw connection handle is used after withStatement
  // returns, for the blob and for its error texts.
  std::lock_guard lock(library_.connectionLock());
  sqlite3_int64 row = 0;
  sqlite3* db = nullptr;
  bool found = false;
  // Incremental reading addresses a row by its rowid, not by the attachment id, so the rowid is
  // looked up first; the statement also yields the connection handle.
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
    // The message is copied before the close, which may replace the connection's last error.
    // Closing a null handle does nothing.
    std::string reason = sqlite3_errmsg(db);
    sqlite3_blob_close(blob);
    throw AppError(reason);
  }
  // Closes the blob on every way out, including a sink that throws halfway through.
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
  // An attachment of 7000000 bytes goes out as 3145728, 3145728 and 708544 bytes. Only the last
  // piece can have a length that isn't a multiple of three, so padding appears only at the very
  // end. An empty attachment skips the loop and becomes an empty string.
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
    // Used twice: to pass over chats whose time in the Trash is over, and, without those, as the
    // "places" setting at the end.
    std::map<std::string, Place> places = chats.places();
    std::vector<std::string> included;
    std::int64_t withoutID = 0;
    library_.eachStep(
        "SELECT id,title FROM chat ORDER BY modified DESC,id", {}, [&](sqlite3_stmt* statement) {
          // The raw column is read so that damaged bytes are seen as they are stored. A null id
          // gives a null pointer and length 0, and so counts as empty like a zero-length one.
          const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
          const std::string_view id(bytes ? bytes : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
          if (id.empty()) {
            ++withoutID;
            return;
          }
          // Every read of the chat is by its id, which the mended text no longer finds.
          if (!isValidUTF8(id)) {
            // The repaired id serves only to name the chat in the note.
            const Chat named{.id = repairUTF8(id),
                             .title = Library::columnValue(statement, 1).value_or("")};
            summary.notes.push_back("Left out " + backup::quotedChat(named) +
                                    ": its id is damaged.");
            ++summary.chatsLeftOut;
            return;
          }
          auto place = places.find(std::string(id));
          if (place != places.end() && place->second.expired(now)) return;
          included.emplace_back(id);
        });
    if (withoutID > 0)
      summary.notes.push_back(withoutID == 1
                                  ? "One chat without an id was left out of the backup."
                                  : std::to_string(withoutID) +
                                        " chats without an id were left out of the backup.");
    std::vector<std::pair<std::string, std::optional<std::string>>> attachments;
    bool hasEncodings = false;
    // Collected before the first byte goes out, because hasEncodings helps decide the version,
    // which is the document's first member.
    for (auto& row : library_.query(usedAttachments, {library_.encode(included)})) {
      // A file object without an "id" in a draft revision yields a null here.
      if (!row.at(0)) continue;
      hasEncodings = hasEncodings || row.at(1).has_value();
      attachments.emplace_back(std::move(*row.at(0)), std::move(row.at(1)));
    }
    TagStore tagStore(library_);
    const std::vector<ChatTag> tags = tagStore.tags();
    const bool hiddenDeleted = tagStore.defaultHiddenWasDeleted();
    // Memberships are looked up only if the first two tests fail; a chat_tag row counts even when
    // no tag is defined.
    const bool knowsTags =
        hiddenDeleted || !tags.empty() || !library_.query("SELECT 1 FROM chat_tag LIMIT 1").empty();
    summary.version = backup::backupVersion(knowsTags, hasEncodings);
    const bool replicated = isReplicated(library_);

    write("{\"version\":" + std::to_string(summary.version) + ",\"entries\":[");
    for (const std::string& chat : included) {
      EntryDamage damage;
      ArchiveEntry written = entry(chat, replicated, damage);
      // Taken before the check for a broken tree, so a chat left out whole is still named in the
      // summary.
      std::ranges::move(damage.notes(written.chat.chat), std::back_inserter(summary.notes));
      // Its attachments are still written: they were chosen with the chats, and cost restore
      // nothing when no entry names them.
      if (damage.brokenTree) {
        ++summary.chatsLeftOut;
        continue;
      }
      std::string text = encodeJSON(written);
      // The comma depends on the chats written, not on the position in the list: if the first chat
      // is left out, the second still starts the array without one.
      if (summary.chats > 0) text.insert(text.begin(), ',');
      write(text);
      ++summary.chats;
    }
    summary.chatsLeftOut += withoutID;
    write("],\"assets\":{");
    std::map<std::string, std::string> encodings;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      if (i > 0) write(",");
      writeAttachment(attachments[i].first, replicated, write);
      // Gathered while the bytes are written, and sent as a member of its own once "assets" is
      // closed.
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
      // A row with a null key or value is skipped.
      if (row.at(0) && row.at(1)) settings[*row.at(0)] = *row.at(1);
    }
    // These keys are set after the table was read, so the computed values replace rows stored
    // under the same names. With version 3 the definitions are written even if the list is empty.
    if (summary.version == 3) settings["chatTagDefinitions"] = library_.encode(tags);
    if (hiddenDeleted)
      settings["defaultHiddenTagDeleted"] = "true";
    else
      settings.erase("defaultHiddenTagDeleted");
    // The same `now` that kept the expired chats out removes their places, so none points to a
    // chat passed over for that reason.
    std::erase_if(places, [&](const auto& place) { return place.second.expired(now); });
    settings["places"] = library_.encode(places);
    // Each value is JSON text inside a JSON string, so the flag above appears as "true" in quotes.
    write(encodeJSON(settings) + "}");
    return summary;
  });
}

BackupSummary BackupWriter::backup(const std::filesystem::path& destination, Date now) {
  BackupSummary summary;
  // The summary is assigned only once write has returned; a failure passes through replaceFile to
  // the caller.
  Paths::replaceFile(destination, "the backup",
                     [&](const Paths::FileSink& sink) { summary = write(now, sink); });
  return summary;
}

} // namespace quorl
