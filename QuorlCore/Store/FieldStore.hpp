#pragma once

// The shared fields of this library: every change a device makes that its other devices must
// merge is recorded here as a field with a revision, and waits for upload while dirty.
//
// Invariants kept here:
// - One row per kind and subject. `storeField` replaces it whole, dirty exactly when `outgoing`
//   (for a received field, `ResolvedField::publish`); the new row goes to the end of the upload
//   order.
// - `record` writes only a change that wins: nothing for a value equal to the stored one, nothing
//   when the next version (`SharedField::nextRevision` of the stored revision, or 1, by this
//   replica) does not follow the stored field (a weaker title source, an earlier activity time).
//   What it writes is dirty. A filing or purge change also asks for an upload at commit
//   (`transactionUploads().turn`); other kinds ask only through their callers (tag edits do), or
//   wait dirty for the next upload.
// - dirty means this version still has to go up. `acknowledgeFields` clears it only where the
//   stored field still equals the uploaded one in every member, so a change made while the upload
//   was under way goes up again.
// - "trashRevision" gets a new random token whenever chats may have been hidden or removed:
//   `storeField` for a purge or a pruned branch; the trash_readings trigger for every place row
//   written with status trash; `TagStore::storeTag` for a hidden tag; `TagStore::storeMembership`
//   for a tag put on a chat that is hidden or has no row; `FieldReceiver::apply` for a deleted tag
//   or any visibility change; `TagEditor::deleteTag`. Showing chats again needs no new token.

#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorl {

class FieldStore {
 public:
  explicit FieldStore(Library& library) : library_(library) {}

  // The stored field of a kind and subject; a row that does not decode throws.
  [[nodiscard]] std::optional<SharedField> field(std::string_view kind, std::string_view subject);
  // Writes the field's row, dirty when outgoing; a purge or a pruned branch renews
  // "trashRevision". Runs inside the caller's transaction.
  void storeField(const SharedField& field, bool outgoing);
  // A new "trashRevision" token: readers compare it with the one they saw last to know that the
  // trashed, purged or hidden chats may have changed.
  void renewTrashRevision();
  // A change made on this device: nothing for an equal value, else the next revision by this
  // replica, stored for upload when it wins over the stored field. Inside the caller's
  // transaction; a revision at the 64-bit ceiling throws rather than overflow.
  void record(const SharedValue& value, std::string_view subject);
  // Fields waiting for upload, written longest ago first; a negative limit places no bound.
  [[nodiscard]] std::vector<SharedField> pendingFields(std::int64_t limit);
  // Clears the dirty flag of each uploaded field the store still holds unchanged.
  void acknowledgeFields(const std::vector<SharedField>& uploaded);
  // Whether the chat was deleted for good on any device.
  [[nodiscard]] bool isPurged(std::string_view chat);

 private:
  Library& library_;
};

} // namespace quorl
