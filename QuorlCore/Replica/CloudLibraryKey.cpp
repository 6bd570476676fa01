/*
 * Seals and opens cloud records with a zone's library key, and settles which key stands when a
 * library connects. Connecting looks for the zone's key record: if there is one, its stamp gives
 * the key id and the bytes come from the keyring; if not, a random key is stored in the keyring
 * and then offered to the server, whose answer decides. Sealing and opening build the same
 * associated text from the record, so format and stamp must be set before sealing and left alone
 * afterwards. The key record is sealed this way too, around a one-byte migration flag.
 */
#include "QuorlCore/Replica/CloudLibraryKey.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cmath>
#include <cstring>
#include <exception>

namespace quorl {

namespace {

// Marks version 1 of the sealing context; every computer sharing a library uses it unchanged.
constexpr std::string_view kContextLabel = "quorl-seal-v1";
static_assert(kContextLabel.size() == 13);

// AES-256 takes a 32-byte key; random() draws this many bytes and the public constructor refuses
// other lengths.
constexpr std::size_t kKeySize = 32;

// Writes the length, a colon and the text, so that parts can't run into each other: "ab" and "c"
// give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
void appendCounted(std::string& out, std::string_view part) {
  out += std::to_string(part.size());
  out += ':';
  out += part;
}

// An empty text passes, so markerID checks the length itself.
bool isLowerHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

CloudRecordID markerIdentifier(const std::string& zone) {
  return CloudRecordID{zone, std::string(CloudLibraryKey::markerName)};
}

// A key record with the id from its stamp, already checked by markerID, so connect can compare it
// and look it up directly.
struct Found {
  CloudRecord record;
  std::string id;
};

// A zone without a key record: either nothing encrypted is there yet (the flag says whether older
// records wait), or another device published its key meanwhile, or the key record was lost.
std::optional<Found> scan(CloudDatabase& database, const std::string& zone,
                          CloudLibraryKey::Migration& migration) {
  const CloudRecordID id = markerIdentifier(zone);
  std::optional<std::string> token;
  for (;;) {
    // Only "format" is requested, which is enough to tell sealed records from older ones. The
    // first request has no token, and each later page continues from the previous page's token.
    const CloudDatabase::ZoneChanges page =
        database.recordZoneChanges(zone, token, std::vector<std::string>{"format"}, std::nullopt);
    // A record that couldn't be read might be a sealed one, so the scan fails here and doesn't go
    // on to report a zone without a key.
    if (!page.failed.empty()) throw page.failed.front().second;
    bool stop = false;
    for (const CloudRecord& record : page.changed) {
      const auto format = cloudNumber(record.field("format"));
      // The key record or a sealed record settles the matter: format 104 stops the scan, while
      // format 3, or no format at all, only marks the migration as pending.
      if (record.id == id || (format && *format >= 100)) {
        stop = true;
        break;
      }
      migration = CloudLibraryKey::Migration::pending;
    }
    if (stop) {
      CloudRecord record;
      try {
        // The page's copy was requested with "format" alone, so the key record is fetched again
        // with its stamp and sealed flag.
        record = database.record(id);
      } catch (const CloudError& error) {
        // Reaching this point without a key record means that sealed records exist whose key
        // nothing names. Returning none would make connect create a second key that can't open
        // them.
        if (error.code() == CloudError::Code::unknownItem) {
          throw AppError(std::string(CloudLibraryKey::markerLost));
        }
        throw;
      }
      std::string found = CloudLibraryKey::markerID(record);
      return Found{std::move(record), std::move(found)};
    }
    if (!page.moreComing) return std::nullopt;
    token = page.changeToken;
  }
}

// Tries the key record by name first and scans the zone only when that record is absent and no key
// is pinned. None tells connect that there is no key record, which it treats as an error if a key
// is pinned.
std::optional<Found> lookUp(CloudDatabase& database, const std::string& zone,
                            const std::optional<std::string>& pinned, bool creatingZone,
                            CloudLibraryKey::Migration& migration) {
  CloudRecord record;
  try {
    record = database.record(markerIdentifier(zone));
  } catch (const CloudError& error) {
    switch (error.code()) {
    case CloudError::Code::zoneNotFound:
      // A zone is created only for a library that was never bound to a key. With a pinned key, a
      // missing zone is reported as deleted and isn't replaced by an empty one. The new zone holds
      // no older records, so the migration value stays as connect set it.
      if (creatingZone && !pinned) {
        database.saveZone(zone);
        return std::nullopt;
      }
      throw CloudError::userDeletedZone();
    case CloudError::Code::unknownItem:
      if (pinned) return std::nullopt;
      return scan(database, zone, migration);
    default:
      throw;
    }
  }
  std::string id = CloudLibraryKey::markerID(record);
  return Found{std::move(record), std::move(id)};
}

} // namespace

CloudLibraryKey::CloudLibraryKey(std::string_view bytes, std::string_view id) {
  // The digest check ties the bytes to the id that the key record names, so a damaged or misplaced
  // keyring item is refused before it can seal anything.
  if (bytes.size() != kKeySize || Library::digest(bytes) != id) {
    throw AppError(std::string(invalidKeychainKey));
  }
  secret_ = std::string(bytes);
  id_ = std::string(id);
  makeSealer();
}

void CloudLibraryKey::makeSealer() {
  try {
    sealer_ = std::make_shared<const AES256GCMSealer>(secret_);
  } catch (const AppError&) {
    // Each seal then tries on its own, and fails with the sealing's sentence.
    sealer_.reset();
  }
}

CloudLibraryKey CloudLibraryKey::random() {
  // The private default constructor skips the digest check, since the id is derived from the bytes
  // right here. The bytes must be set before makeSealer, which reads them.
  CloudLibraryKey key;
  key.secret_ = randomBytes(kKeySize);
  key.id_ = Library::digest(key.secret_);
  key.makeSealer();
  return key;
}

CloudLibraryKey::~CloudLibraryKey() {
  // The key must not outlive its value in freed memory.
  if (!secret_.empty()) ::explicit_bzero(secret_.data(), secret_.size());
}

// Builds the associated data that seal and open must reproduce byte for byte. Zone "z", name
// "asset-1", format 104, stamp "s" and inline placement give "13:quorl-seal-v1", "1:z",
// "7:asset-1", "3:104", "1:s" and "6:inline", joined without separators.
std::string CloudLibraryKey::context(const CloudRecord& record, bool file) {
  const CloudValue* format = record.field("format");
  const std::string* stamp = cloudText(record.field("stamp"));
  if (!cloudNumber(format) || !stamp) throw AppError(std::string(missingMetadata));
  std::string out;
  out.reserve(96 + record.id.zoneName.size() + record.id.recordName.size() + stamp->size());
  appendCounted(out, kContextLabel);
  appendCounted(out, record.id.zoneName);
  appendCounted(out, record.id.recordName);
  appendCounted(out, cloudNumberText(*format));
  appendCounted(out, *stamp);
  appendCounted(out, file ? "file" : "inline");
  return out;
}

std::string CloudLibraryKey::seal(std::string_view data, const CloudRecord& record,
                                  bool file) const {
  // Built outside the try block, so a record without format or stamp is reported as missing
  // metadata and not as a failed encryption.
  const std::string associated = context(record, file);
  try {
    return sealer_ ? sealer_->seal(data, associated) : sealAES256GCM(secret_, data, associated);
  } catch (const AppError&) {
    throw AppError(std::string(sealFailure));
  }
}

std::string CloudLibraryKey::open(std::string_view data, const CloudRecord& record,
                                  bool file) const {
  // Whatever failed, the sentence is the same: a reader learns nothing from the difference.
  try {
    if (auto plaintext = openAES256GCM(secret_, data, context(record, file))) return *plaintext;
  } catch (const AppError&) {
  }
  throw AppError(std::string(openFailure));
}

std::string CloudLibraryKey::markerID(const CloudRecord& record) {
  const auto format = cloudNumber(record.field("format"));
  const std::string* stamp = cloudText(record.field("stamp"));
  // The key record has format 100 exactly, while CloudRecordLayout seals content from 104 up. Ids
  // are compared as text, so upper-case digits are refused: they would spell the same digest as a
  // different id.
  if (record.recordType != recordType || record.id.recordName != markerName || !format ||
      std::trunc(*format) != 100 || !stamp || stamp->size() != 64 || !isLowerHex(*stamp)) {
    throw AppError(std::string(invalidMarker));
  }
  return *stamp;
}

CloudLibraryKey::Migration CloudLibraryKey::migration(const CloudRecord& record) const {
  // Comparing ids first reports a record of another key as a missing confirmation, before any
  // decryption is tried.
  if (markerID(record) != id_) throw AppError(std::string(missingConfirmation));
  const Data* body = cloudBytes(record.encrypted(sealedBodyField));
  if (!body) throw AppError(std::string(missingConfirmation));
  const std::string plaintext = open(body->bytes, record, false);
  // Only a single byte of 0 or 1 is accepted. Another length or value opened correctly but has no
  // meaning here, so it is reported as an unknown format.
  if (plaintext.size() != 1 || (plaintext[0] != 0 && plaintext[0] != 1)) {
    throw AppError(std::string(unknownFormat));
  }
  return plaintext[0] == 0 ? Migration::pending : Migration::complete;
}

void CloudLibraryKey::setMigration(Migration migration, CloudRecord& record) const {
  const char flag = static_cast<char>(migration);
  // Sealing reads the record's format and stamp, so both must already be set. The result is held
  // in a local until it succeeds, which leaves the record untouched on failure.
  std::string sealed = seal(std::string_view(&flag, 1), record, false);
  record.setEncrypted(sealedBodyField, Data{std::move(sealed)});
}

KeychainQuery CloudLibraryKey::keychainItem(const std::string& container,
                                            const std::string& account, const std::string& zone,
                                            const std::string& id, const CloudKeyring& keyring) {
  if (!keyring.sharedGroup || keyring.sharedGroup->empty()) {
    throw AppError(std::string(missingGroup));
  }
  const std::string prefix =
      container == "iCloud.local.vrek.quorl" ? "local.vrek.quorl" : "com.tavelmorin.quorl";
  // The id is passed separately from the composed name, so keys with different ids for one zone
  // have distinct queries. Changing how the name is composed would stop it matching items already
  // stored.
  return KeychainQuery{prefix + ".library-key.v1." + container + "." + account + "." + zone, id,
                       *keyring.sharedGroup, true};
}

// Not found and duplicate count as failures here, so callers that accept one of them test for it
// before calling.
void CloudLibraryKey::check(const KeychainStatus& status) {
  switch (status.code) {
  case KeychainStatus::Code::success:
    return;
  case KeychainStatus::Code::notFound:
    throw AppError(std::string(keyringFailure) + "The key isn’t in the desktop keyring.");
  case KeychainStatus::Code::duplicate:
    throw AppError(std::string(keyringFailure) + "The desktop keyring already holds this key.");
  case KeychainStatus::Code::failure:
    throw AppError(std::string(keyringFailure) + status.message);
  }
}

std::optional<std::string> CloudLibraryKey::read(const KeychainQuery& query,
                                                 const CloudKeyring& keyring) {
  KeychainItem item;
  const KeychainStatus status = keyring.keychain->find(query, item);
  if (status.code == KeychainStatus::Code::notFound) return std::nullopt;
  check(status);
  // Only emptiness is checked here; the constructor checks length and digest when the caller
  // builds the key.
  if (item.value.empty()) throw AppError(std::string(unreadableKey));
  // Items stored before the label was settled get it now; a failure changes nothing that matters.
  if (item.label != keychainLabel)
    (void)keyring.keychain->update(query, std::nullopt, keychainLabel);
  std::string bytes = std::move(item.value);
  return bytes;
}

void CloudLibraryKey::store(const KeychainQuery& query, const CloudLibraryKey& key,
                            const CloudKeyring& keyring) {
  const KeychainStatus added = keyring.keychain->add(query, keychainLabel, key.secret_);
  if (added.code != KeychainStatus::Code::duplicate) return check(added);
  // The item is named by the key id, so whatever it holds is replaced by the bytes of that id.
  check(keyring.keychain->update(query, std::string_view(key.secret_), keychainLabel));
}

// Returning normally doesn't mean that this record was saved, so the caller must compare the id of
// the returned one. A failed save is kept aside while the server's record is fetched: a save that
// succeeded but lost its reply is thereby still found, and if the fetch fails too, the save's
// error is the one thrown.
CloudRecord CloudLibraryKey::saveMarker(const CloudRecord& record, CloudDatabase& database) {
  std::exception_ptr kept;
  try {
    const CloudDatabase::ModifyResult result = database.modifyRecords(
        {record}, {}, CloudDatabase::SavePolicy::ifServerRecordUnchanged, true);
    const auto found = result.saveResults.find(record.id);
    if (found == result.saveResults.end()) {
      kept = std::make_exception_ptr(AppError(std::string(missingSaveConfirmation)));
    } else if (const auto* saved = std::get_if<CloudRecord>(&found->second)) {
      return *saved;
    } else {
      kept = std::make_exception_ptr(std::get<CloudError>(found->second));
    }
  } catch (...) {
    kept = std::current_exception();
  }
  // Whatever stands on the server wins, another device's key record included.
  try {
    return database.record(record.id);
  } catch (...) {
    std::rethrow_exception(kept);
  }
}

std::pair<CloudLibraryKey, CloudRecord>
CloudLibraryKey::connect(CloudDatabase& database, const std::string& zone,
                         const std::string& container, const std::string& account,
                         const std::optional<std::string>& pinned, bool creatingZone,
                         const CloudKeyring& keyring) {
  // Used only for a key record created below; a record found on the server carries its own sealed
  // flag.
  Migration migration = Migration::complete;
  std::optional<Found> found = lookUp(database, zone, pinned, creatingZone, migration);

  if (found) {
    // Checked before the keyring is read, so a library bound to one key never adopts another, even
    // if that key is stored here.
    if (pinned && *pinned != found->id) throw AppError(std::string(keyChanged));
    const auto bytes = read(keychainItem(container, account, zone, found->id, keyring), keyring);
    if (!bytes) throw AppError(std::string(waitingForKey));
    return {CloudLibraryKey(*bytes, found->id), std::move(found->record)};
  }

  if (pinned) throw AppError(std::string(markerMissingWhilePinned));
  CloudLibraryKey key = random();
  const KeychainQuery item = keychainItem(container, account, zone, key.id(), keyring);
  // Stored before the key record is published: no device ever sees a key id whose key was lost.
  check(keyring.keychain->add(item, keychainLabel, key.secret_));

  CloudRecord marker(std::string(recordType), markerIdentifier(zone));
  marker.set("format", std::int64_t{100});
  marker.set("stamp", key.id());
  key.setMigration(migration, marker);

  CloudRecord saved = saveMarker(marker, database);
  // The id in the returned record tells who won: our own id means our key stands, whether the save
  // was confirmed or the record was fetched afterwards.
  const std::string savedID = markerID(saved);
  if (savedID == key.id()) return {std::move(key), std::move(saved)};

  // Another device published its key first: ours goes, theirs is adopted once it is here.
  const KeychainStatus removed = keyring.keychain->remove(item);
  // An item that is already gone is fine, since removal was the aim.
  if (removed.code != KeychainStatus::Code::notFound) check(removed);
  // If the other device's key isn't in this keyring, connecting stops here, and a later attempt
  // finds the published key record through lookUp.
  const auto bytes = read(keychainItem(container, account, zone, savedID, keyring), keyring);
  if (!bytes) throw AppError(std::string(waitingForKey));
  return {CloudLibraryKey(*bytes, savedID), std::move(saved)};
}

} // namespace quorl
