#pragma once

#include "QuorlCore/Fields/FieldReceiver.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

namespace quorl::testing {

// Receives one field the way the replica does, inside the caller's transaction or one of its own:
// check, merge over the stored field, store, project. True when the field changed the library.
inline bool deliver(Library& library, const SharedField& received) {
  return library.joiningTransaction([&] {
    if (!FieldReceiver(library).canReceive(received)) return false;
    std::optional<SharedField> stored =
        FieldStore(library).field(received.value.kind(), received.subject);
    std::optional<ResolvedField> resolved = received.resolved(stored, library.replicaID());
    if (!resolved) return false;
    FieldStore(library).storeField(resolved->field, resolved->publish);
    FieldReceiver(library).apply(resolved->field, stored);
    return true;
  });
}

} // namespace quorl::testing
