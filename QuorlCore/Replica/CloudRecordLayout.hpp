#pragma once

// The one definition of a replicated record in the cloud, for writer and reader alike: a
// `ReplicaRecord` sealed with the library key into a "QuorlRecord" of the library's zone, and a
// fetched record opened back into a `ReplicaRecord`. The replica owns one layout and sets its
// key, staging folder and connection.
//
// Invariants kept here (CloudRecordLayout.cpp):
// - A written record has "format" 100 plus its format version (at least 4), its stamp, no "body",
//   and exactly one of "sealedBody" (payloads up to 131,072 bytes) and "file" (larger payloads
//   and every attachment's bytes). Format and stamp are set before sealing, since both are part
//   of the sealed context.
// - A read record is accepted only when its format version fits its content and its content's
//   record name is the record's own; anything else is refused with a sentence and applies nothing.
// - Records of the older unencrypted formats are read only while they are being encrypted.

#include "QuorlCore/Replica/CloudDatabase.hpp"
#include "QuorlCore/Replica/CloudLibraryKey.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"
#include "QuorlCore/Replica/ReplicaRecord.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class CloudRecordLayout {
 public:
  static constexpr std::size_t inlineLimit = 131'072;
  static constexpr std::string_view libraryZone = "QuorlLibrary";
  static constexpr std::string_view fixtureZonePrefix = "QuorlFixture-";
  static constexpr std::string_view stagingPrefix = "QuorlSync-";

  // The sentences of this type's failures ("Missing iCloud record payload" and "Invalid iCloud
  // record identity or format" end without a full stop, as other devices write them).
  static constexpr std::string_view invalidHeader = "Invalid iCloud record header.";
  static constexpr std::string_view legacyAfterEncryption =
      "Older iCloud records arrived after encryption was enabled. Update all your devices, then "
      "choose Encrypt older iCloud records in Settings.";
  static constexpr std::string_view newerVersion =
      "A newer version of Quorl is required to read these iCloud changes.";
  static constexpr std::string_view missingPayload = "Missing iCloud record payload";
  static constexpr std::string_view keyUnavailable =
      "The Quorl encryption key is unavailable. Retry iCloud sync.";
  static constexpr std::string_view invalidIdentity = "Invalid iCloud record identity or format";
  static constexpr std::string_view invalidLegacyAttachment = "Invalid legacy iCloud attachment.";
  static constexpr std::string_view incompleteMigration =
      "Incomplete iCloud migration. Retry sync.";

  // What reading a record gives: the record and the byte count of its opened payload.
  struct Unpacked {
    ReplicaRecord item;
    std::size_t size = 0;
  };

  // `zone` names the library's zone; sealed files are written into `staging`, created on first
  // use.
  CloudRecordLayout(std::string zone, std::filesystem::path staging)
      : zone_(std::move(zone)), staging_(std::move(staging)) {}

  const std::string& zone() const { return zone_; }
  const std::filesystem::path& staging() const { return staging_; }
  const std::optional<CloudLibraryKey>& libraryKey() const { return libraryKey_; }
  void setLibraryKey(std::optional<CloudLibraryKey> key) { libraryKey_ = std::move(key); }
  // The replica's current connection; an older record pass that sees another one stops.
  const std::string& connectionID() const { return connectionID_; }
  void setConnectionID(std::string id) { connectionID_ = std::move(id); }
  // Set when an unencrypted record arrived while encryption is required.
  bool foundLegacyWrite() const { return foundLegacyWrite_; }
  void setFoundLegacyWrite(bool found) { foundLegacyWrite_ = found; }

  // Writes `item` into `record` under `stamp` (the caller's `item.stamp()`): the payload sealed
  // inline, or into a staging file whose path is returned. `existingFile` holds this record's
  // sealed payload under this stamp already and is used unchanged.
  std::optional<std::filesystem::path>
  encrypt(const ReplicaRecord& item, CloudRecord& record, const std::string& stamp,
          const std::optional<std::filesystem::path>& existingFile) const;
  // A new record of this zone for `item`, written by `encrypt` under the item's own stamp; the
  // staging file, if any, is the record's "file" asset and the caller's to remove after upload.
  CloudRecord sealed(const ReplicaRecord& item) const;

  // Reads a fetched record. `migrating` admits the older unencrypted formats; `sourceKey` opens
  // instead of the library key (a record of the older container). `filePayload` holds the bytes
  // of the record's "file" asset when they were read already; the asset then needs no file here.
  Unpacked unpack(const CloudRecord& record, bool migrating,
                  const CloudLibraryKey* sourceKey = nullptr,
                  std::optional<std::string> filePayload = std::nullopt);
  // The whole of a fetched or staged record's file.
  static std::string readRecordFile(const std::filesystem::path& path);

  // Encrypts an older record in place; returns what `encrypt` returned (the caller saves the
  // record, then removes the file).
  std::optional<std::filesystem::path> upgradeLegacyRecord(CloudRecord& record);
  // Fetches a record and, when it is unencrypted, saves it encrypted, retrying a conflict twice.
  // Stops with a cancellation error when the connection is no longer `attempt`.
  void migrateCloudRecord(const CloudRecordID& id, CloudDatabase& database,
                          const std::string& attempt);

 private:
  std::string zone_;
  std::filesystem::path staging_;
  std::optional<CloudLibraryKey> libraryKey_;
  std::string connectionID_;
  bool foundLegacyWrite_ = false;
};

} // namespace quorl
