/*
 * Sorts a batch of received records by kind and applies them inside one transaction. Fields,
 * aliases and attachment records take effect as the loop meets them, while turns and draft
 * revisions are only collected. TurnStore then gets both lists together with the peer's
 * checkpoint, as the last step. Fields take a path of their own: they are screened, resolved
 * against the stored value, saved and then applied.
 */
#include "QuorlCore/Replica/RecordReceiver.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Fields/FieldReceiver.hpp"
#include "QuorlCore/Fields/TurnStore.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"
#include "QuorlCore/Store/FieldStore.hpp"

namespace quorl {

void RecordReceiver::receive(const std::vector<ReplicaRecord>& records, std::string_view peer,
                             std::string_view checkpoint) {
  library_.joiningTransaction([&] {
    std::vector<ReplicaTurn> turns;
    std::vector<DraftRevision> drafts;
    CloudAssets assets(library_);
    for (const ReplicaRecord& record : records) {
      if (const auto* revision = record.get<DraftRevision>()) {
        drafts.push_back(*revision);
      } else if (const auto* turn = record.get<ReplicaTurn>()) {
        turns.push_back(*turn);
      } else if (const auto* field = record.get<SharedField>()) {
        receiveField(*field);
      } else if (const auto* alias = record.get<LegacyAlias>()) {
        // The row goes in with dirty=0, so it isn't listed as pending here. If it conflicts with
        // an existing row, that row keeps its own dirty flag.
        library_.query("INSERT OR IGNORE INTO legacy_alias(handle,number,chat,turn,dirty) "
                       "VALUES(?,?,?,?,0)",
                       {alias->handle, alias->number, alias->chat, alias->turn});
      } else if (const auto* asset = record.get<ReplicaRecord::Asset>()) {
        // The bytes are stored first and compared after; on a mismatch the throw rolls the
        // transaction back.
        if (AttachmentStore(library_).store(asset->bytes.bytes) != asset->id) {
          throw AppError("Attachment checksum mismatch");
        }
        library_.query("INSERT OR IGNORE INTO incoming_asset VALUES(?)", {asset->id});
        assets.recordAssetState(record);
        // An encoding of this attachment becomes pending, as it does when an upload of the full
        // bytes is acknowledged.
        library_.query("UPDATE asset_encoding SET dirty=1 WHERE id=?", {asset->id});
      } else if (const auto* compact = record.get<ReplicaRecord::CompactAsset>()) {
        AttachmentStore(library_).installEncoding(compact->id, compact->digest,
                                                  compact->bytes.bytes, false, false);
        library_.query("INSERT OR IGNORE INTO incoming_asset VALUES(?)", {compact->id});
        assets.recordAssetState(record);
      } else {
        assets.recordAssetState(record);
      }
    }
    // This runs even when both lists are empty, so a batch of fields alone still hands over its
    // checkpoint.
    TurnStore(library_).receive(turns, drafts, peer, checkpoint);
  });
}

void RecordReceiver::receiveField(const SharedField& field) {
  // A field of a chat deleted for good is dropped without a word; a malformed one throws.
  if (!FieldReceiver(library_).canReceive(field)) return;
  // The old value has to be read before storeField runs, because apply is given both the new field
  // and what it replaced.
  std::optional<SharedField> stored = FieldStore(library_).field(field.value.kind(), field.subject);
  std::optional<ResolvedField> resolved = field.resolved(stored, library_.replicaID());
  // With nothing resolved, the stored field stays as it is and nothing is applied.
  if (!resolved) return;
  FieldStore(library_).storeField(resolved->field, resolved->publish);
  FieldReceiver(library_).apply(resolved->field, stored);
}

} // namespace quorl
