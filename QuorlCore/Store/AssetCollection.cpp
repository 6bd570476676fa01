// Deleting attachments that nothing needs any more: no message, draft, draft revision or received
// turn refers to them, none is waiting for its referrer, and the cloud bookkeeping holds none.

#include "QuorlCore/Store/Library.hpp"

namespace quorl {

void Library::collectAssets() {
  joiningTransaction([&] {
    query("DELETE FROM incoming_asset WHERE id IN (SELECT asset FROM replica_asset_reference)");
    // Attachments stored through this connection wait the same way for the draft or message
    // that names them, which is saved after the bytes.
    query("DELETE FROM memory.fresh_asset WHERE id IN (SELECT asset FROM replica_asset_reference)");
    SQLRows deleted = query(
        "DELETE FROM asset WHERE id NOT IN (\n"
        "    SELECT asset FROM replica_asset_reference WHERE asset IS NOT NULL UNION SELECT id "
        "FROM incoming_asset\n"
        "    UNION SELECT id FROM cloud_spare UNION SELECT id FROM cloud_gc\n"
        "    UNION SELECT id FROM memory.fresh_asset\n"
        ") RETURNING id");
    // Observers of a deleted attachment hear of it after the commit.
    for (const SQLRow& row : deleted) {
      if (row.at(0) && !row.at(0)->empty()) changedAttachments_.insert(*row.at(0));
    }
  });
}

} // namespace quorl
