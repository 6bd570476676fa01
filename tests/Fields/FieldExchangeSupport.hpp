#pragma once

#include "QuorlCore/Store/Library.hpp"

namespace quorl::testing {

// Receives one field the way the replica does, inside the caller's transaction or one of its own:
// check, merge over the stored field, store, project. True when the field changed the library.
inline bool deliver(Library& library, const SharedField& received) {
  return library.joiningTransaction([&] {
    if (!library.canReceive(received)) return false;
    std::optional<SharedField> stored = library.field(received.value.kind(), received.subject);
    std::optional<ResolvedField> resolved = received.resolved(stored, library.replicaID());
    if (!resolved) return false;
    library.storeField(resolved->field, resolved->publish);
    library.apply(resolved->field, stored);
    return true;
  });
}

} // namespace quorl::testing
