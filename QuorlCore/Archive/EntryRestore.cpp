/*
 * Puts one chat of a backup into the library: its links and numbers, the chat itself, its messages
 * in batches, its deleted branches and its drafts. Attachments are installed when a message or
 * draft first refers to them, from the staging tables archive_asset and archive_encoding, which
 * must be filled beforehand. Several checks throw after rows have been written and nothing here
 * takes those back, so the work belongs inside a transaction of the caller.
 */
#include "QuorlCore/Archive/EntryRestore.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <limits>
#include <set>
#include <unordered_set>
#include <vector>

namespace quorl {

namespace {

// The form of the handles the library generates: "word-word" or "word-word-2".
bool isGeneratedHandle(std::string_view handle) {
  // The three helpers share the position `i` and move it forward. "amber-fox" and "amber-fox-2"
  // pass; "amber-2" fails for want of a second word, and "amber-fox-" for want of digits.
  std::size_t i = 0;
  auto letters = [&] {
    const std::size_t start = i;
    while (i < handle.size() && handle[i] >= 'a' && handle[i] <= 'z') ++i;
    return i > start;
  };
  auto digits = [&] {
    const std::size_t start = i;
    while (i < handle.size() && handle[i] >= '0' && handle[i] <= '9') ++i;
    return i > start;
  };
  // Steps forward even when the character is no hyphen, which does no harm because a failed step
  // ends the whole test.
  auto hyphen = [&] { return i < handle.size() && handle[i++] == '-'; };
  if (!letters() || !hyphen() || !letters()) return false;
  if (i == handle.size()) return true;
  return hyphen() && digits() && i == handle.size();
}

} // namespace

bool EntryRestore::restore(const ArchiveEntry& entry, const Messages& messages,
                           std::optional<Place> place, Date now) {
  const std::string& chat = entry.chat.chat.id;
  // A chat that was purged, already exists or has outlived its time in the Trash is passed over.
  // Nothing has been written by then and no message taken from `messages`.
  if (!library_.query("SELECT 1 FROM shared_field WHERE kind='purge' AND subject=?", {chat})
           .empty() ||
      !library_.query("SELECT 1 FROM chat WHERE id=?", {chat}).empty() ||
      (place && place->expired(now)))
    return false;
  // A trashed chat without a date counts as trashed at the time of the restore.
  if (place && place->status == ChatStatus::trash && !place->trashedAt) place->trashedAt = now;

  // Comes before the chat and its messages are stored: these inserts give way to rows already
  // present, so the entry's handle and numbers have to be there first.
  reserveReferences(entry);
  ChatStore chats(library_);
  chats.save(entry.chat, false, TitleSource::manual);
  if (entry.tagIDs) {
    TagStore tags(library_);
    for (const auto& tag : *entry.tagIDs) tags.setTag(tag, {chat}, true);
  }
  if (place) chats.save(*place, chat);
  // The library's own text of a number, as the writer read it from the chat row.
  if (auto seconds = sqlNumber(entry.modified)) chats.touch(chat, Date::fromUnix(*seconds));

  // A batch is a few hundred messages: enough that the statements per batch cost little, few
  // enough that a chat of any length costs little memory.
  constexpr std::size_t batchSize = 256;
  // Holds the id of each message so far, across batches, for the parent check and for the deleted
  // branches below.
  std::unordered_set<std::string> seen;
  std::vector<Message> batch;
  batch.reserve(batchSize);
  // Runs on from batch to batch: 600 messages are stored in batches starting at 1, 257 and 513.
  std::int64_t ordinal = 1;
  auto store = [&] {
    chats.insertHistorical(batch, chat, ordinal);
    ordinal += static_cast<std::int64_t>(batch.size());
    batch.clear();
  };
  // The parent is checked before the message's own id is added, so a message naming itself as
  // parent is refused, as is a repeated id.
  for (Message message; messages(message);) {
    // The writer leaves a chat that isn't a tree in order out; a document from elsewhere may
    // still hold one.
    if ((message.parent && !seen.contains(*message.parent)) || !seen.insert(message.id).second)
      throw AppError(backup::brokenTree(entry.chat.chat));
    restoreAttachments(message.info.referencedImages(), message.info.files);
    // No run stands behind a restored message, so an active state would have nothing to finish it.
    if (isActive(message.state)) message.state = RunState::interrupted;
    batch.push_back(std::move(message));
    // The moved-from value is reset so that nothing of it reaches the next message.
    message = Message();
    if (batch.size() == batchSize) store();
  }
  // Stores the remainder, which is empty when the count is a multiple of 256.
  store();
  if (entry.prunedRoots) {
    FieldStore fields(library_);
    // Has to follow the message loop, since a root is accepted only if its message was among those
    // read.
    for (const auto& root : *entry.prunedRoots) {
      if (!seen.contains(root)) throw AppError("Unknown deleted branch in backup");
      fields.record(SharedValue::Branch{chat, true}, root);
    }
  }
  if (entry.aliases) {
    for (const auto& alias : *entry.aliases) {
      // An entry may carry links to its own chat only.
      if (alias.chat != chat) throw AppError("Wrong chat in backup link");
      library_.query("INSERT OR IGNORE INTO legacy_alias VALUES(?,?,?,?,1)",
                     {alias.handle, alias.number, alias.chat, alias.turn});
    }
  }
  restoreDrafts(entry);
  return true;
}

void EntryRestore::reserveReferences(const ArchiveEntry& entry) {
  const std::string& chat = entry.chat.chat.id;
  // A handle of another form is dropped without an error; the turn numbers are still kept.
  if (entry.handle && isGeneratedHandle(*entry.handle)) {
    // Without the member, the links are rebuilt from the handle: "amber-fox" with turn t1 numbered
    // 3 gives one row for the chat and one for number "3" leading to t1. When the member is
    // present, restore stores its rows instead.
    if (!entry.aliases) {
      library_.query("INSERT OR IGNORE INTO legacy_alias VALUES(?,'',?,'',1)",
                     {*entry.handle, chat});
      for (const auto& [turn, number] : entry.turnNumbers)
        library_.query("INSERT OR IGNORE INTO legacy_alias VALUES(?,?,?,?,1)",
                       {*entry.handle, std::to_string(number), chat, turn});
    }
    library_.query("INSERT OR IGNORE INTO chat_ref(chat,handle) VALUES(?,?)",
                   {chat, *entry.handle});
  }
  for (const auto& [turn, number] : entry.turnNumbers) {
    // Numbers start at 1, and the largest 64-bit value is refused too, since one more than it
    // would overflow.
    if (number < 1 || number == std::numeric_limits<std::int64_t>::max())
      throw AppError("Invalid turn number in backup");
    // Only a turn that already has a number is passed over; any other conflict still raises an
    // error.
    library_.query("INSERT INTO turn_ref(chat,turn,number) VALUES(?,?,?) "
                   "ON CONFLICT(chat,turn) DO NOTHING",
                   {chat, turn, std::to_string(number)});
  }
}

void EntryRestore::restoreAttachments(const std::vector<std::string>& images,
                                      const std::optional<std::vector<Attachment>>& files) {
  // The set drops repeats, so an id that is both picture and file is handled once.
  std::set<std::string> ids(images.begin(), images.end());
  if (files)
    for (const auto& file : *files) ids.insert(file.id);
  for (const auto& id : ids) installAttachment(id);
}

void EntryRestore::installAttachment(const std::string& id) {
  SQLRows rows = library_.query("SELECT a.used, a.value IS NOT NULL, a.digest, a.added, e.digest\n"
                                "FROM archive_asset a LEFT JOIN archive_encoding e ON e.id=a.id "
                                "WHERE a.id=?",
                                {id});
  if (rows.empty()) throw AppError("Missing attachment in backup");
  const SQLRow& row = rows.front();
  // An earlier message or draft has already dealt with this attachment.
  if (row.at(0) == "1") return;
  const bool staged = row.at(1) == "1";
  // Bytes that hash to their id were installed while the document was read.
  const bool installed = !staged && row.at(2) == id;
  // Tells a row that reading this document created from one the library held before.
  const bool added = row.at(3) == "1";
  if (!staged && !installed) throw AppError("Damaged attachment in backup");
  AttachmentStore store(library_);
  if (const auto& encoding = row.at(4)) {
    // A compacted encoding: its bytes hash to the digest, not to the id. An attachment the
    // library already holds stands.
    std::optional<std::string> bytes;
    if (staged) {
      bytes = library_.readBlob("SELECT value FROM archive_asset WHERE id=?", id);
    } else if (*encoding != id) {
      // The first bytes, where an encoding was promised.
      throw AppError("Damaged compacted attachment");
    } else if (added) {
      // Named as their own encoding: taken back, to be judged and installed as one.
      bytes = library_.readBlob("SELECT bytes FROM asset WHERE id=?", id);
      // Without this removal the row just added would count as bytes the library already holds,
      // and installEncoding, told to preserve those, would leave it unjudged.
      library_.query("DELETE FROM asset WHERE id=?", {id});
    }
    // No bytes means the library held the attachment before the restore, so nothing is replaced.
    if (bytes) store.installEncoding(id, *encoding, *bytes, true, true);
  } else if (installed) {
    // Left until something refers to the attachment, so one that no entry names is never
    // announced.
    store.noteStored(id, added);
  } else {
    // Staged bytes without an encoding hash to something else than their id.
    throw AppError("Damaged attachment in backup");
  }
  // Marks the attachment as referred to, which also makes later calls return early.
  library_.query("UPDATE archive_asset SET used=1 WHERE id=?", {id});
}

// The order counts: revisions are received before the choices that name them, and the choices are
// made before the drafts, whose storing depends on whether their slot has a selected revision.
void EntryRestore::restoreDrafts(const ArchiveEntry& entry) {
  const std::string& chat = entry.chat.chat.id;
  DraftStore drafts(library_);
  if (entry.draftHeads) {
    DraftExchange exchange(library_);
    for (const auto& revision : *entry.draftHeads) {
      if (revision.chat != chat) throw AppError("Wrong chat in backup draft");
      if (revision.content)
        restoreAttachments(revision.content->images.value_or(std::vector<std::string>{}),
                           revision.content->files);
      exchange.receiveDraftRevisions({revision}, "backup", revision.id);
      // Follows the receipt because the update needs the revision's row to exist.
      library_.query("UPDATE draft_head SET dirty=1 WHERE id=?", {revision.id});
    }
  }
  if (entry.draftChoices)
    for (const auto& [slot, revision] : *entry.draftChoices)
      drafts.chooseDraftRevision(revision, chat, slot);
  for (const auto& [slot, draft] : entry.drafts) {
    restoreAttachments(draft.images.value_or(std::vector<std::string>{}), draft.files);
    // A slot with a selected revision keeps it and takes the draft as the local one; only a slot
    // without one goes through saveDraft.
    if (drafts.selectedDraftID(chat, slot))
      LocalDrafts(library_).storeLocalDraft(draft, chat, slot);
    else
      drafts.saveDraft(draft, chat, slot, std::nullopt);
  }
}

} // namespace quorl
