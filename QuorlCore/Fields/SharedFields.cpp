// The library's own side of shared fields: the rows, local changes, the fields waiting for upload,
// and the chat operations that go with them (activity, title, position, place, removal).

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <charconv>
#include <unordered_set>

namespace quorl {

// ---- Rows --------------------------------------------------------------------------------------

std::optional<SharedField> Library::field(std::string_view kind, std::string_view subject) {
  // One row per kind and subject holds the whole field encoded, with its revision and author. A
  // missing row and a null value both read as no field.
  SQLRows rows = query("SELECT value FROM shared_field WHERE kind=? AND subject=?",
                       {std::string(kind), std::string(subject)});
  if (rows.empty() || !rows.front().at(0)) return std::nullopt;
  return decode<SharedField>(*rows.front().at(0));
}

void Library::storeField(const SharedField& field, bool outgoing) {
  std::lock_guard lock(connectionLock_);
  // The row is replaced together with its dirty mark. An outgoing field waits for pendingFields;
  // storing one that is not outgoing also ends the wait of the field it replaces.
  query("INSERT OR REPLACE INTO shared_field(kind,subject,value,dirty) VALUES(?,?,?,?)",
        {std::string(field.value.kind()), field.subject, encode(field),
         std::string(outgoing ? "1" : "0")});
  // Purging a chat and pruning a branch renew the trash revision; a branch value that is not
  // pruned leaves it alone.
  const auto* branch = field.value.get<SharedValue::Branch>();
  if (field.value.is<SharedValue::Purge>() || (branch && branch->pruned)) {
    renewTrashRevision();
  }
}

void Library::renewTrashRevision() {
  // The revision is 16 random bytes as 32 hex digits in a JSON string, not a counter. Two of them
  // can be compared for equality but not for which is newer.
  query("INSERT OR REPLACE INTO setting(key,value) "
        "VALUES('trashRevision',json_quote(hex(randomblob(16))))");
}

// Turns a local change into the next revision of its field, with this replica as author, and marks
// it for upload. A value equal to the stored one ends early, so saving the same thing twice sends
// nothing. The first field of a subject has revision 1.
void Library::record(const SharedValue& value, std::string_view subject) {
  std::lock_guard lock(connectionLock_);
  std::optional<SharedField> stored = field(value.kind(), subject);
  if (stored && stored->value == value) return;
  SharedField next{1, std::string(subject), value,
                   stored ? SharedField::nextRevision(stored->revision) : 1, replicaID_};
  // A field that does not follow the stored one is dropped without a word to the caller. That is
  // why touch and setTitle read the field back before they update the row.
  if (stored && !next.follows(*stored)) return;
  storeField(next, true);
  // Reached only after a field was stored, so filing a chat where it already is does not set the
  // flag.
  if (value.is<SharedValue::Filing>() || value.is<SharedValue::Purge>()) {
    transactionUploads_.turn = true;
  }
}

std::vector<SharedField> Library::pendingFields(std::int64_t limit) {
  // Rows go out in rowid order. Storing a field again replaces its row, so a changed field
  // generally queues behind those already waiting.
  SQLRows rows = query("SELECT value FROM shared_field WHERE dirty=1 ORDER BY rowid LIMIT ?",
                       {std::to_string(limit)});
  std::vector<SharedField> fields;
  fields.reserve(rows.size());
  for (const SQLRow& row : rows) fields.push_back(decode<SharedField>(row.at(0).value_or("")));
  return fields;
}

void Library::acknowledgeFields(const std::vector<SharedField>& uploaded) {
  joiningTransaction([&] {
    for (const SharedField& sent : uploaded) {
      // A change made while the upload was under way must go up again.
      if (field(sent.value.kind(), sent.subject) != sent) continue;
      // Reached only if the stored field equals the sent one in full. If revision 4 went up and
      // revision 5 was stored meanwhile, the row stays dirty; a field deleted meanwhile is skipped
      // as well.
      query("UPDATE shared_field SET dirty=0 WHERE kind=? AND subject=?",
            {std::string(sent.value.kind()), sent.subject});
    }
  });
}

bool Library::isPurged(std::string_view chat) {
  // The row's presence is the answer and its value is not read. removeConversation leaves this row
  // in place, so the answer outlasts the chat.
  return !query("SELECT 1 FROM shared_field WHERE kind='purge' AND subject=?", {std::string(chat)})
              .empty();
}

// ---- Chat operations ---------------------------------------------------------------------------

void Library::touch(std::string_view chat, Date at) {
  // Field and row change in one transaction, so a failure between the two cannot leave them apart.
  joiningTransaction([&] {
    record(SharedValue::Activity{at.unix()}, chat);
    // Another device may have moved the activity further; the row follows the stored field.
    std::optional<SharedField> stored = field(SharedValue::Activity::kind, chat);
    const auto* activity = stored ? stored->value.get<SharedValue::Activity>() : nullptr;
    if (!activity) return;
    // Uses the time read back, not the argument: if the stored activity stays at 200 after a call
    // with 150, the row gets 200.
    query("UPDATE chat SET modified=? WHERE id=?", {sqlText(activity->time), std::string(chat)});
  });
}

void Library::setTitle(std::string_view title, std::string_view chat, TitleSource source) {
  joiningTransaction([&] {
    record(SharedValue::Title{std::string(title), source}, chat);
    // A weaker source loses the merge; the row keeps the title that won.
    std::optional<SharedField> stored = field(SharedValue::Title::kind, chat);
    const auto* kept = stored ? stored->value.get<SharedValue::Title>() : nullptr;
    if (!kept) return;
    query("UPDATE chat SET title=? WHERE id=?", {kept->text, std::string(chat)});
  });
}

void Library::recordOrder(const std::vector<std::string>& ids, std::string_view subject) {
  // Repeated IDs keep their first place, so a, b, a is recorded as a, b. canReceive refuses an
  // order with repeats.
  std::vector<std::string> order;
  order.reserve(ids.size());
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) order.push_back(id);
  }
  record(SharedValue::ListOrder{std::move(order)}, subject);
}

Place Library::storedPlace(std::string_view chat) {
  // A chat without a place row gets a default Place, so callers can change and store the result
  // without a case for new chats.
  SQLRows rows = query("SELECT value FROM place WHERE chat=?", {std::string(chat)});
  if (rows.empty() || !rows.front().at(0)) return Place{};
  return decode<Place>(*rows.front().at(0));
}

void Library::savePosition(const ChatEditor& editor) {
  // An editor with a draft scope leaves the chat's row untouched. Otherwise cursor and target go
  // to the row alone; no field is recorded for them.
  if (editor.draftScope) return;
  query("UPDATE chat SET cursor=?,target=? WHERE id=?",
        {editor.cursor, editor.target.stored(), editor.chat.id});
}

// Drafts are copied out before the deletions, which empty the tables they are read from. No
// transaction is opened here, so a caller that needs copying and deleting to succeed or fail
// together has to supply one.
void Library::removeConversation(std::string_view chat, bool recoveringDrafts) {
  std::lock_guard lock(connectionLock_);
  const std::string id(chat);
  if (recoveringDrafts) {
    // Every head is decoded before anything is written, so a damaged one changes nothing.
    std::vector<DraftRevision> heads =
        readRevisions("SELECT value FROM draft_head WHERE chat=? AND "
                      "json_extract(value,'$.author')=? AND json_type(value,'$.content')='object'",
                      {id, replicaID_});
    // Read while the chat's tag rows still exist, and only when there is a draft to carry them
    // over to.
    std::set<std::string> tags;
    if (!heads.empty()) tags = tagIDs(id);
    for (const DraftRevision& head : heads) {
      if (!head.content) continue;
      const std::string recovered = newID();
      // Each head becomes a chat of its own with all the tags of the old one, so two heads give
      // two recovered chats.
      save(Chat{.id = recovered, .title = "Recovered draft"}, false, TitleSource::manual);
      for (const std::string& tag : tags) setTag(tag, {recovered}, true);
      // The new chat has no messages, so the draft aims at its root.
      saveDraft(head.content->draft(), recovered, Draft::replyKey, DraftTarget::root());
    }
  }
  // The purge field stays: it keeps the chat from ever being stored again.
  static constexpr std::string_view deletions[] = {
      "DELETE FROM shared_field WHERE subject=? AND kind IN "
      "('title','pin','filing','origin','activity')",
      "DELETE FROM shared_field WHERE kind='branch' AND "
      "json_extract(value,'$.value.branch.chat')=?",
      "DELETE FROM shared_field WHERE kind='membership' AND "
      "json_extract(value,'$.value.membership.chat')=?",
      "DELETE FROM chat_tag WHERE chat=?",
      "DELETE FROM local_draft_choice WHERE chat=?",
      "DELETE FROM draft_head WHERE chat=?",
      "DELETE FROM incoming_turn WHERE json_extract(value,'$.chat')=?",
      "DELETE FROM draft WHERE chat=?",
      "DELETE FROM message WHERE chat=?",
      "DELETE FROM chat WHERE id=?",
  };
  // Each statement has a single placeholder, bound to the chat ID. They run in the order listed,
  // which takes the chat row last, after the rows that refer to it.
  for (std::string_view sql : deletions) query(sql, {id});
}

} // namespace quorl
