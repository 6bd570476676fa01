#pragma once

// One replicated record: the unit the library hands to the cloud and takes from it. Each of its
// seven cases wraps one replicated thing: a draft revision, a turn, a shared field, an older short
// link, an attachment's bytes, a compacted encoding of an attachment, or the retirement of an
// attachment's cloud copy.
//
// Invariants kept here:
// - One record name per replicated thing (`key`): all revisions of a draft lane share one, every
//   turn has its own whatever its revision, a field has one per kind and subject, and an
//   attachment, its compacted form and its retirement replace each other under "asset-" and the
//   attachment identifier, which is not hashed again.
// - The stamp tells versions of one record apart; a turn no device owns is stamped with the digest
//   of its canonical JSON, so it changes with any change of the turn and not with member order.
// - The JSON payload is one object with exactly one member naming the case; a case this version
//   does not know fails with "Invalid number of keys found, expected one.", and every payload
//   member is required.

#include "QuorlCore/Archive/BackupDocument.hpp"
#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorl {

struct ReplicaRecord {
  // The full, uncompacted bytes of an attachment; `id` is their digest.
  struct Asset {
    std::string id;
    Data bytes;
    friend bool operator==(const Asset&, const Asset&) = default;
  };
  // A compacted encoding of the attachment `id`; `digest` names the encoded bytes.
  struct CompactAsset {
    std::string id;
    std::string digest;
    Data bytes;
    friend bool operator==(const CompactAsset&, const CompactAsset&) = default;
  };
  // The attachment's bytes left the cloud; `requested`: a device asks for them again.
  struct Retirement {
    std::string id;
    bool requested = false;
    friend bool operator==(const Retirement&, const Retirement&) = default;
  };

  // In the order of `kinds`, whose names are the JSON keys.
  using Payload = std::variant<DraftRevision, ReplicaTurn, SharedField, LegacyAlias, Asset,
                               CompactAsset, Retirement>;
  static constexpr std::array<std::string_view, std::variant_size_v<Payload>> kinds{
      "draft", "turn", "field", "alias", "asset", "compactAsset", "retirement"};

  Payload payload;

  // The case's name: "draft", "turn", "field", "alias", "asset", "compactAsset", "retirement".
  std::string_view kind() const { return kinds[payload.index()]; }
  template <class P> const P* get() const { return std::get_if<P>(&payload); }

  // The name rule every record name rests on (`recordName`).
  static std::string key(std::string_view kind, const std::vector<std::string_view>& parts);
  // The record name, which is also the cloud's name for the record.
  std::string key() const;
  // The version tag stored beside the payload. Throws only when a turn no device owns can't be
  // encoded.
  std::string stamp() const;
  // The oldest generation of readers that understand the record, 1 to 7 (there is no 4).
  int cloudFormat() const;
  // The chat the record concerns, where it concerns one.
  std::optional<std::string> payloadChat() const;

  friend bool operator==(const ReplicaRecord&, const ReplicaRecord&) = default;
};

// {"draft": {"_0": revision}}, {"turn": {"_0": turn}}, {"field": {"_0": field}},
// {"alias": {"_0": alias}}, {"asset": {"_0": id, "_1": Base64 bytes}},
// {"compactAsset": {"_0": id, "_1": digest, "_2": Base64 bytes}},
// {"retirement": {"_0": id, "requested": flag}}.
void writeJSON(JSONWriter& w, const ReplicaRecord& record);
void readJSON(const JSONValue& v, ReplicaRecord& record);

} // namespace quorl
