// The library's own side of shared fields: the rows, local changes and the fields waiting for
// upload. The chat operations that record fields (activity, title, place, removal) are ChatStore's.

#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <charconv>
#include <unordered_set>

namespace quorl {

// ---- Rows --------------------------------------------------------------------------------------

std::optional<SharedField> FieldStore::field(std::string_view kind, std::string_view subject) {
  SQLRows rows = library_.query("SELECT value FROM shared_field WHERE kind=? AND subject=?",
                                {std::string(kind), std::string(subject)});
  // A row whose value is NULL counts as no field, the same as a missing row.
  if (rows.empty() || !rows.front().at(0)) return std::nullopt;
  return library_.decode<SharedField>(*rows.front().at(0));
}

void FieldStore::storeField(const SharedField& field, bool outgoing) {
  // `record` already holds this lock when it calls here, so the lock has to be re-entrant.
  std::lock_guard lock(library_.connectionLock());
  // REPLACE deletes the old row and inserts a new one, whose fresh rowid puts it last in the order
  // `pendingFields` reads; an UPDATE would keep the old place.
  library_.query("INSERT OR REPLACE INTO shared_field(kind,subject,value,dirty) VALUES(?,?,?,?)",
                 {std::string(field.value.kind()), field.subject, library_.encode(field),
                  std::string(outgoing ? "1" : "0")});
  // Null for any other kind of value, hence the test before `pruned` is read.
  const auto* branch = field.value.get<SharedValue::Branch>();
  if (field.value.is<SharedValue::Purge>() || (branch && branch->pruned)) {
    renewTrashRevision();
  }
}

void FieldStore::renewTrashRevision() {
  // Settings hold JSON, so the 16 random bytes are stored as 32 hex digits in quotes. Written
  // directly, the token is not counted in `localSettingChanges_` as `storeSetting` would.
  library_.query("INSERT OR REPLACE INTO setting(key,value) "
                 "VALUES('trashRevision',json_quote(hex(randomblob(16))))");
}

void FieldStore::record(const SharedValue& value, std::string_view subject) {
  // Held from the read to the write, so no other thread can store a field between them and leave
  // the new revision built on an outdated one.
  std::lock_guard lock(library_.connectionLock());
  std::optional<SharedField> stored = field(value.kind(), subject);
  // Returning early leaves the dirty flag alone: a field still waiting keeps waiting, and an
  // acknowledged one is not sent again.
  if (stored && stored->value == value) return;
  SharedField next{1, std::string(subject), value,
                   stored ? SharedField::nextRevision(stored->revision) : 1, library_.replicaID()};
  if (stored && !next.follows(*stored)) return;
  storeField(next, true);
  if (value.is<SharedValue::Filing>() || value.is<SharedValue::Purge>()) {
    // Only a note until the commit: `runTransaction` passes it to the upload schedule after COMMIT
    // and discards it on rollback.
    library_.transactionUploads().turn = true;
  }
}

std::vector<SharedField> FieldStore::pendingFields(std::int64_t limit) {
  SQLRows rows =
      library_.query("SELECT value FROM shared_field WHERE dirty=1 ORDER BY rowid LIMIT ?",
                     {std::to_string(limit)});
  std::vector<SharedField> fields;
  fields.reserve(rows.size());
  for (const SQLRow& row : rows)
    fields.push_back(library_.decode<SharedField>(row.at(0).value_or("")));
  return fields;
}

void FieldStore::acknowledgeFields(const std::vector<SharedField>& uploaded) {
  // One transaction spans each comparison and its update, so the field compared is the one whose
  // flag is cleared. A field with no stored row compares unequal and is skipped.
  library_.joiningTransaction([&] {
    for (const SharedField& sent : uploaded) {
      // A change made while the upload was under way must go up again.
      if (field(sent.value.kind(), sent.subject) != sent) continue;
      library_.query("UPDATE shared_field SET dirty=0 WHERE kind=? AND subject=?",
                     {std::string(sent.value.kind()), sent.subject});
    }
  });
}

bool FieldStore::isPurged(std::string_view chat) {
  // The row's existence decides; its value is not decoded, and it counts whether dirty or already
  // uploaded.
  return !library_
              .query("SELECT 1 FROM shared_field WHERE kind='purge' AND subject=?",
                     {std::string(chat)})
              .empty();
}

} // namespace quorl
