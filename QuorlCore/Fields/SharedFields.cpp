// The library's own side of shared fields: the rows, local changes, the fields waiting for upload,
// and the chat operations that go with them (activity, title, position, place, removal).

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <charconv>
#include <unordered_set>

namespace quorl {

namespace {

// What recovering a draft reads of a stored draft revision: its author and the draft its content
// holds. Decoding insists on the revision's and the content's required keys, as every reader of
// draft heads does, so a damaged head fails the removal instead of being half recovered.
struct RecoverableHead {
  std::string author;
  std::optional<Draft> draft;
};

RecoverableHead decodeHead(std::string_view json) {
  JSONValue value = parseJSON(json);
  JSONObjectReader reader(value);
  std::int64_t version = 0;
  std::string id, chat, slot, lane;
  std::map<std::string, std::int64_t> clock;
  RecoverableHead head;
  reader.field("version", version)
      .field("id", id)
      .field("chat", chat)
      .field("slot", slot)
      .field("author", head.author)
      .field("lane", lane)
      .field("clock", clock);
  const JSONValue* content = reader.find("content");
  if (!content || content->isNull()) return head;
  std::string aim;
  JSONObjectReader(*content).field("aim", aim);
  // Only what a content carries: caret, selection, undo steps and edit mode never travel.
  Draft carried;
  readJSON(*content, carried);
  head.draft = Draft{.text = std::move(carried.text),
                     .images = std::move(carried.images),
                     .files = std::move(carried.files),
                     .recipeSelected = carried.recipeSelected,
                     .recipe = std::move(carried.recipe)};
  return head;
}

// A draft's content as it travels, aimed at `aim`.
void writeContent(JSONWriter& w, const Draft& draft, std::string_view aim) {
  JSONObjectWriter o(w);
  o.field("text", draft.text)
      .field("images", draft.images)
      .field("files", draft.files)
      .field("recipe", draft.recipe)
      .field("recipeSelected", draft.recipeSelected)
      .field("aim", std::string(aim));
}

} // namespace

// ---- Rows --------------------------------------------------------------------------------------

std::optional<SharedField> Library::field(std::string_view kind, std::string_view subject) {
  SQLRows rows = query("SELECT value FROM shared_field WHERE kind=? AND subject=?",
                       {std::string(kind), std::string(subject)});
  if (rows.empty() || !rows.front().at(0)) return std::nullopt;
  return decode<SharedField>(*rows.front().at(0));
}

void Library::storeField(const SharedField& field, bool outgoing) {
  std::lock_guard lock(connectionLock_);
  query("INSERT OR REPLACE INTO shared_field(kind,subject,value,dirty) VALUES(?,?,?,?)",
        {std::string(field.value.kind()), field.subject, encode(field),
         std::string(outgoing ? "1" : "0")});
  const auto* branch = field.value.get<SharedValue::Branch>();
  if (field.value.is<SharedValue::Purge>() || (branch && branch->pruned)) {
    renewTrashRevision();
  }
}

void Library::renewTrashRevision() {
  query("INSERT OR REPLACE INTO setting(key,value) "
        "VALUES('trashRevision',json_quote(hex(randomblob(16))))");
}

void Library::record(const SharedValue& value, std::string_view subject) {
  std::lock_guard lock(connectionLock_);
  std::optional<SharedField> stored = field(value.kind(), subject);
  if (stored && stored->value == value) return;
  SharedField next{1, std::string(subject), value,
                   stored ? SharedField::nextRevision(stored->revision) : 1, replicaID_};
  if (stored && !next.follows(*stored)) return;
  storeField(next, true);
  if (value.is<SharedValue::Filing>() || value.is<SharedValue::Purge>()) {
    transactionUploads_.turn = true;
  }
}

std::vector<SharedField> Library::pendingFields(std::int64_t limit) {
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
      query("UPDATE shared_field SET dirty=0 WHERE kind=? AND subject=?",
            {std::string(sent.value.kind()), sent.subject});
    }
  });
}

bool Library::isPurged(std::string_view chat) {
  return !query("SELECT 1 FROM shared_field WHERE kind='purge' AND subject=?", {std::string(chat)})
              .empty();
}

// ---- Chat operations ---------------------------------------------------------------------------

void Library::touch(std::string_view chat, Date at) {
  joiningTransaction([&] {
    record(SharedValue::Activity{at.unix()}, chat);
    // Another device may have moved the activity further; the row follows the stored field.
    std::optional<SharedField> stored = field(SharedValue::Activity::kind, chat);
    const auto* activity = stored ? stored->value.get<SharedValue::Activity>() : nullptr;
    if (!activity) return;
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
  std::vector<std::string> order;
  order.reserve(ids.size());
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) order.push_back(id);
  }
  record(SharedValue::ListOrder{std::move(order)}, subject);
}

Place Library::storedPlace(std::string_view chat) {
  SQLRows rows = query("SELECT value FROM place WHERE chat=?", {std::string(chat)});
  if (rows.empty() || !rows.front().at(0)) return Place{};
  return decode<Place>(*rows.front().at(0));
}

void Library::savePosition(const ChatEditor& editor) {
  if (editor.draftScope) return;
  query("UPDATE chat SET cursor=?,target=? WHERE id=?",
        {editor.cursor, editor.target.stored(), editor.chat.id});
}

void Library::removeConversation(std::string_view chat, bool recoveringDrafts) {
  std::lock_guard lock(connectionLock_);
  const std::string id(chat);
  if (recoveringDrafts) {
    // Every head is decoded before anything is written, so a damaged one changes nothing.
    std::vector<RecoverableHead> heads;
    for (const SQLRow& row : query("SELECT value FROM draft_head WHERE chat=? AND "
                                   "json_extract(value,'$.author')=? AND "
                                   "json_type(value,'$.content')='object'",
                                   {id, replicaID_})) {
      heads.push_back(decodeHead(row.at(0).value_or("")));
    }
    std::set<std::string> tags;
    if (!heads.empty()) tags = tagIDs(id);
    for (const RecoverableHead& head : heads) {
      if (!head.draft) continue;
      const Draft& draft = *head.draft;
      const std::string recovered = newID();
      save(Chat{.id = recovered, .title = "Recovered draft"}, false, TitleSource::manual);
      for (const std::string& tag : tags) setTag(tag, {recovered}, true);

      // The new chat's composer has no revisions yet, so its first one starts this device's lane
      // at 1 and replaces nothing.
      const std::string slot(Draft::replyKey);
      if (draft.hasDraftWork()) {
        const std::string revision = newID();
        JSONWriter w;
        {
          JSONObjectWriter o(w);
          o.field("version", std::int64_t{1})
              .field("id", revision)
              .field("chat", recovered)
              .field("slot", slot)
              .field("author", replicaID_)
              .field("lane", replicaID_);
          o.writer().key("clock");
          o.writer().beginObject();
          o.writer().key(replicaID_);
          o.writer().number(std::int64_t{1});
          o.writer().endObject();
          o.writer().key("content");
          writeContent(o.writer(), draft, DraftTarget::root().stored());
        }
        query("INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES(?,?,?,?,?)",
              {revision, recovered, slot, w.take(), std::string("1")});
        query("INSERT OR REPLACE INTO local_draft_choice(chat,slot,revision) VALUES(?,?,?)",
              {recovered, slot, revision});
        transactionUploads_.drafts[CloudUploadChanges::Slot{recovered, slot}] = revision;
      }
      storeLocalDraft(draft, recovered, slot);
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
  for (std::string_view sql : deletions) query(sql, {id});
}

} // namespace quorl
