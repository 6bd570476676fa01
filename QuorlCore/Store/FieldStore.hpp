#pragma once

// The shared fields of this library: every change a device makes that its other devices must
// merge is recorded here as a field with a revision, and waits for upload while dirty.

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
