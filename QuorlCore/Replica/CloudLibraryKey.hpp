#pragma once

// The library key: one 256-bit AES-GCM key per cloud library, which seals every record before it
// leaves this computer, and the key record "library-key-v1" that names it in the zone.
//
// Invariants kept here (CloudLibraryKey.cpp):
// - The key bytes live only in this value and in the desktop keyring. The cloud sees only the key
//   id (the SHA-256 of the bytes) and records sealed with it; the library, the preferences, the
//   trace and backups never see the bytes. Nothing here logs, and the value wipes its bytes.
// - A sealed payload is nonce, ciphertext and tag, 28 bytes longer than the plaintext, with a
//   fresh nonce each time, and it opens only for a record of the same zone, name, format, stamp
//   and placement (the record context is the associated data).
// - Every failure to open is the one sentence `openFailure`, whatever went wrong.
// - Connecting publishes a key record only for a key this computer has already stored, and a
//   library that has a key id never gets a second key.

#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Replica/CloudDatabase.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorl {

class AES256GCMSealer;

// Where this computer keeps library keys: the desktop keyring, and the shared group its items
// name (the application's own; none or empty means this build may not use replication).
struct CloudKeyring {
  static constexpr std::string_view applicationGroup = "com.tavelmorin.quorl.shared";

  std::shared_ptr<Keychain> keychain;
  std::optional<std::string> sharedGroup = std::string(applicationGroup);
};

class CloudLibraryKey {
 public:
  enum class Migration : std::uint8_t { pending = 0, complete = 1 };

  static constexpr std::string_view recordType = "QuorlRecord";
  static constexpr std::string_view markerName = "library-key-v1";
  static constexpr std::string_view keychainLabel = "Quorl – iCloud Library Key";
  static constexpr std::string_view sealedBodyField = "sealedBody";

  // The sentences of this type's failures.
  static constexpr std::string_view invalidKeychainKey =
      "Invalid Quorl sync key in the desktop keyring.";
  static constexpr std::string_view missingMetadata = "Missing encrypted iCloud record metadata.";
  static constexpr std::string_view sealFailure = "Couldn’t encrypt the iCloud record.";
  static constexpr std::string_view openFailure =
      "Couldn’t authenticate an encrypted Quorl record. Sync paused.";
  static constexpr std::string_view missingConfirmation =
      "Missing Quorl key confirmation. Sync paused.";
  static constexpr std::string_view unknownFormat = "Unknown Quorl sync format.";
  static constexpr std::string_view invalidMarker =
      "Invalid Quorl encryption key record. Update Quorl or retry sync.";
  static constexpr std::string_view missingGroup =
      "The signed Quorl app is required for encrypted iCloud sync.";
  // Followed by the keyring's own sentence.
  static constexpr std::string_view keyringFailure =
      "Couldn’t access the Quorl sync key. Unlock the desktop keyring and retry. ";
  static constexpr std::string_view unreadableKey = "Unreadable Quorl sync key.";
  // The connection's.
  static constexpr std::string_view keyChanged =
      "The encryption key for this iCloud library changed. Sync paused.";
  static constexpr std::string_view waitingForKey =
      "Waiting for this library’s encryption key. On a computer that already syncs this library, "
      "choose Show library key…, then choose Enter library key… here.";
  static constexpr std::string_view markerMissingWhilePinned =
      "The iCloud library’s key record is missing. Your local chats are safe.";
  static constexpr std::string_view markerLost =
      "The encrypted iCloud library has lost its key record. Your local chats are safe.";
  static constexpr std::string_view markerNotHeld = "Missing iCloud library key record.";
  static constexpr std::string_view missingSaveConfirmation =
      "Missing iCloud key confirmation. Retry sync.";

  // A key from bytes read from the keyring and the id they were found under: exactly 32 bytes
  // whose digest is `id`, else `invalidKeychainKey`.
  CloudLibraryKey(std::string_view bytes, std::string_view id);
  // A new random key.
  static CloudLibraryKey random();

  CloudLibraryKey(const CloudLibraryKey&) = default;
  CloudLibraryKey(CloudLibraryKey&&) = default;
  CloudLibraryKey& operator=(const CloudLibraryKey&) = default;
  CloudLibraryKey& operator=(CloudLibraryKey&&) = default;
  ~CloudLibraryKey();

  // 64 lower-case hex digits: the SHA-256 of the key bytes.
  const std::string& id() const { return id_; }
  // The key bytes, for the keyring and the recovery code only.
  std::string_view secretBytes() const { return secret_; }

  // The sealed payload of `data` for `record` (which already carries its final "format" and
  // "stamp"), placed in the file asset when `file`, else in "sealedBody".
  std::string seal(std::string_view data, const CloudRecord& record, bool file) const;
  // The plaintext of a payload sealed for `record` and that placement; `openFailure` otherwise.
  std::string open(std::string_view data, const CloudRecord& record, bool file) const;

  // The migration flag of a key record sealed with this key.
  Migration migration(const CloudRecord& record) const;
  // Seals the flag into the key record's "sealedBody"; the record is unchanged when this fails.
  void setMigration(Migration migration, CloudRecord& record) const;
  // The key id a key record names; `invalidMarker` for a record of the wrong shape.
  static std::string markerID(const CloudRecord& record);

  // The zone's key and its key record as the server holds it: found, or made here when the zone
  // has none. `container` and `account` only name the keyring item; `pinned` is the key id the
  // library is bound to, none before its first link.
  static std::pair<CloudLibraryKey, CloudRecord>
  connect(CloudDatabase& database, const std::string& zone, const std::string& container,
          const std::string& account, const std::optional<std::string>& pinned, bool creatingZone,
          const CloudKeyring& keyring);
  // Saves a key record unless the server holds another version of it; returns the record that
  // stands on the server.
  static CloudRecord saveMarker(const CloudRecord& record, CloudDatabase& database);

  // The keyring item of a zone's key.
  static KeychainQuery keychainItem(const std::string& container, const std::string& account,
                                    const std::string& zone, const std::string& id,
                                    const CloudKeyring& keyring);
  // The stored key bytes, or none when the item isn't on this computer (yet).
  static std::optional<std::string> read(const KeychainQuery& query, const CloudKeyring& keyring);
  // Stores a key's bytes under its item; an item already holding these bytes is fine.
  static void store(const KeychainQuery& query, const CloudLibraryKey& key,
                    const CloudKeyring& keyring);
  // Throws `keyringFailure` and the keyring's sentence unless `status` is success.
  static void check(const KeychainStatus& status);

  // Keys compare by id; the bytes are never compared or printed.
  friend bool operator==(const CloudLibraryKey& a, const CloudLibraryKey& b) {
    return a.id_ == b.id_;
  }

 private:
  CloudLibraryKey() = default;
  static std::string context(const CloudRecord& record, bool file);
  void makeSealer();

  std::string secret_;
  std::string id_;
  // Keyed with secret_ once, shared by the key's copies.
  std::shared_ptr<const AES256GCMSealer> sealer_;
};

} // namespace quorl
