#pragma once

// Shared fields received from other devices, brought into the rows and settings they govern.

#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

namespace quorl {

class FieldReceiver {
 public:
  explicit FieldReceiver(Library& library) : library_(library) {}

  // Whether a field from another device may be merged: false drops it quietly (its chat was
  // deleted for good); a malformed field throws. Inside the caller's transaction.
  [[nodiscard]] bool canReceive(const SharedField& field);
  // Brings rows and settings in line with the field now stored, which replaced `replacing`.
  // Inside the caller's transaction.
  void apply(const SharedField& field, const std::optional<SharedField>& replacing);

 private:
  Library& library_;
};

} // namespace quorl
