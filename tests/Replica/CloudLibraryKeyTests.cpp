/*
 * Checks the key that seals cloud records, from the bytes it produces up to how a device obtains
 * it. The first tests seal and open payloads, compare them with an independent peer, and cover the
 * key record, which carries the key's id and a sealed migration flag. The later ones run
 * Key::connect against an in-memory database and keychain, where hooks and planted failures act
 * out races and outages. Connecting looks for the key record, scans the zone if there is none,
 * stores a new key in the keyring and then publishes its record. Hooks and failures have to be set
 * before the call they affect.
 */
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CloudLibraryKey.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Replica/SealPeer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;
using Key = CloudLibraryKey;
using Op = MemoryCloudDatabase::Operation;
using KOp = MemoryKeychain::Operation;

const std::string zone = "QuorlLibrary";
const std::string container = "iCloud.com.tavelmorin.quorl";
const std::string account = "_account";

// Sets the two fields that sealing needs besides the record's name and zone. A payload is tied to
// their values, so changing either after sealing makes it unreadable.
CloudRecord recordFor(std::string name, std::int64_t format, std::string stamp) {
  CloudRecord record("QuorlRecord", {zone, std::move(name)});
  record.set("format", format);
  record.set("stamp", std::move(stamp));
  return record;
}

// Builds a key record, whose stamp is the key's id. The flag is sealed against the record's
// fields, so setMigration has to come after format and stamp are set.
CloudRecord markerFor(const Key& key, Key::Migration migration = Key::Migration::complete) {
  CloudRecord record = recordFor("library-key-v1", 100, key.id());
  key.setMigration(migration, record);
  return record;
}

// Changes the lowest bit of one byte. The string is taken by value, so the caller's copy stays
// intact for further cases; the position must be inside it.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

TEST(CloudLibraryKeyTest, ASealedPayloadOpensOnlyForItsRecordKeyAndPlacement) {
  const Key key = Key::random();
  const CloudRecord record = recordFor("turn-abc", 104, "R1-3");
  const std::string plaintext = "{\"turn\":{}} ✓";
  const std::string sealed = key.seal(plaintext, record, false);
  // Sealing adds 28 bytes whatever the length, so an empty payload gives exactly 28. That is why
  // the 27-byte case below can't be a sealed payload.
  EXPECT_EQ(sealed.size(), plaintext.size() + 28);
  EXPECT_NE(key.seal(plaintext, record, false), sealed) << "a fresh nonce every time";
  EXPECT_EQ(key.open(sealed, record, false), plaintext);
  EXPECT_EQ(key.seal("", record, true).size(), 28u);

  const std::string refused(Key::openFailure);
  struct Change {
    const char* name;
    std::function<void(CloudRecord&, std::string&, bool&)> apply;
  };
  // Each case changes one thing about the record, the sealed bytes or the placement, and leaves
  // the rest valid. The same message is expected for them all, so a caller can't tell from it what
  // was wrong. In the last case the number 104 turned into text is refused too: the type of the
  // field counts, not just its digits.
  const std::vector<Change> changes = {
      {"stamp", [](CloudRecord& r, std::string&, bool&) { r.set("stamp", "R1-4"); }},
      {"format", [](CloudRecord& r, std::string&, bool&) { r.set("format", std::int64_t{105}); }},
      {"name", [](CloudRecord& r, std::string&, bool&) { r.id.recordName = "turn-abd"; }},
      {"zone", [](CloudRecord& r, std::string&, bool&) { r.id.zoneName = "QuorlFixture-a"; }},
      {"placement", [](CloudRecord&, std::string&, bool& file) { file = true; }},
      {"nonce bit", [](CloudRecord&, std::string& s, bool&) { s = flipped(s, 0); }},
      {"ciphertext bit", [](CloudRecord&, std::string& s, bool&) { s = flipped(s, 15); }},
      {"tag bit", [](CloudRecord&, std::string& s, bool&) { s = flipped(s, s.size() - 1); }},
      {"truncated", [](CloudRecord&, std::string& s, bool&) { s.pop_back(); }},
      {"27 bytes", [](CloudRecord&, std::string& s, bool&) { s.resize(27); }},
      {"empty", [](CloudRecord&, std::string& s, bool&) { s.clear(); }},
      {"no stamp", [](CloudRecord& r, std::string&, bool&) { r.remove("stamp"); }},
      {"text format", [](CloudRecord& r, std::string&, bool&) { r.set("format", "104"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Copies are made anew for each case, so that a refusal comes from that one change and not
    // from an earlier one.
    CloudRecord changed = record;
    std::string data = sealed;
    bool file = false;
    change.apply(changed, data, file);
    EXPECT_EQ(messageOf([&] { (void)key.open(data, changed, file); }), refused);
  }
  EXPECT_EQ(messageOf([&] { (void)Key::random().open(sealed, record, false); }), refused)
      << "another key";

  // Sealing without format and stamp has its own message, while opening a record that lacks its
  // stamp gives the general refusal above.
  CloudRecord bare("QuorlRecord", {zone, "turn-abc"});
  EXPECT_EQ(messageOf([&] { (void)key.seal("x", bare, false); }), Key::missingMetadata);
}

TEST(CloudLibraryKeyTest, AnIndependentSealerOpensOurRecordsAndWeOpenItsOwn) {
  const Key key = Key::random();
  const CloudRecord record = recordFor("field-é", 107, "R2-7");
  // The explicit length keeps the zero byte in the middle, where construction from a plain literal
  // would stop. 29 is the 28 written bytes, with ✓ taking three, plus the literal's closing zero.
  const std::string plaintext = std::string("payload with \0 and ✓ bytes", 29);

  const std::string secret(key.secretBytes());
  std::vector<testing::PeerRequest> requests;
  // Adds four requests per placement in a fixed order: open ours, open ours under the wrong
  // placement, open a damaged copy, seal. The answers are matched by position further down, so a
  // request added here changes the step of 4 there.
  for (const bool file : {false, true}) {
    const std::string ours = key.seal(plaintext, record, file);
    requests.push_back(testing::peerRequest("open", secret, record, file, ours));
    // The peer builds the context itself: a payload of another placement doesn't open there.
    requests.push_back(testing::peerRequest("open", secret, record, !file, ours));
    requests.push_back(testing::peerRequest("open", secret, record, file, flipped(ours, 20)));
    requests.push_back(testing::peerRequest("seal", secret, record, file, plaintext));
  }
  // The key record's flag, whose context the peer builds from the record's fields too.
  const CloudRecord marker = markerFor(key);
  requests.push_back(testing::peerRequest("open", secret, marker, false,
                                          cloudBytes(marker.encrypted("sealedBody"))->bytes));
  // One run answers the nine requests, 2 × 4 and the key record's flag. The flag's answer is last
  // and is taken off first, leaving whole groups of four.
  auto answers = testing::runSealPeer(requests);
  ASSERT_EQ(answers.size(), requests.size());
  // The flag opens to the single byte 1, which stands for a complete migration, the default in
  // markerFor.
  EXPECT_EQ(answers.back(), std::string(1, '\x01'));
  answers.pop_back();
  for (std::size_t at = 0; at < answers.size(); at += 4) {
    // The groups start at 0 and 4, so the first is the inline placement and the second the file
    // one, as in the loop that built them.
    const bool file = at > 0;
    SCOPED_TRACE(file ? "file" : "inline");
    EXPECT_EQ(answers[at], plaintext);
    // No value means that the peer refused: first for the wrong placement, then for the damaged
    // bytes.
    EXPECT_EQ(answers[at + 1], std::nullopt);
    EXPECT_EQ(answers[at + 2], std::nullopt);
    const auto& theirs = answers[at + 3];
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->size(), plaintext.size() + 28);
    // The other direction: what the peer sealed must open here, and be refused when damaged, cut
    // to 27 bytes or tried with a different key.
    EXPECT_EQ(key.open(*theirs, record, file), plaintext);
    EXPECT_EQ(messageOf([&] { (void)key.open(flipped(*theirs, 20), record, file); }),
              Key::openFailure);
    EXPECT_EQ(messageOf([&] { (void)key.open(theirs->substr(0, 27), record, file); }),
              Key::openFailure);
    EXPECT_EQ(messageOf([&] { (void)Key::random().open(*theirs, record, file); }),
              Key::openFailure);
  }
}

TEST(CloudLibraryKeyTest, KeyringBytesMustBeThirtyTwoAndHashToTheirID) {
  const std::string bytes(32, '\x5a');
  const std::string id = Library::digest(bytes);
  EXPECT_EQ(Key(bytes, id).id(), id);
  EXPECT_EQ(Key(bytes, id).secretBytes(), bytes);
  // The wrong lengths, 31 and 33 bytes, come with their own correct digests, so just the length
  // can be at fault. The last case has the right length and a digest of something else.
  EXPECT_EQ(messageOf([&] { Key(bytes.substr(1), Library::digest(bytes.substr(1))); }),
            Key::invalidKeychainKey);
  EXPECT_EQ(messageOf([&] { Key(bytes + "x", Library::digest(bytes + "x")); }),
            Key::invalidKeychainKey);
  EXPECT_EQ(messageOf([&] { Key(bytes, Library::digest("other")); }), Key::invalidKeychainKey);
  EXPECT_NE(Key::random().id(), Key::random().id());
}

TEST(CloudLibraryKeyTest, AKeyRecordNamesItsKeyOnlyInItsExactShape) {
  const Key key = Key::random();
  EXPECT_EQ(Key::markerID(markerFor(key)), key.id());
  CloudRecord real = markerFor(key);
  // A format held as the real number 100.0 is accepted like the integer 100, though the text "100"
  // is refused below.
  real.set("format", 100.0);
  EXPECT_EQ(Key::markerID(real), key.id());

  const std::vector<std::pair<const char*, std::function<void(CloudRecord&)>>> faults = {
      {"upper case",
       [&](CloudRecord& r) {
         std::string upper = key.id();
         // The cast to unsigned char is needed because toupper is undefined for negative values,
         // and char may be signed.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         r.set("stamp", upper);
       }},
      {"63 digits", [&](CloudRecord& r) { r.set("stamp", key.id().substr(1)); }},
      {"65 digits", [&](CloudRecord& r) { r.set("stamp", key.id() + "0"); }},
      {"format 101", [](CloudRecord& r) { r.set("format", std::int64_t{101}); }},
      {"format text", [](CloudRecord& r) { r.set("format", "100"); }},
      {"no stamp", [](CloudRecord& r) { r.remove("stamp"); }},
      {"type", [](CloudRecord& r) { r.recordType = "Other"; }},
      {"name", [](CloudRecord& r) { r.id.recordName = "library-key-v2"; }},
  };
  for (const auto& [name, apply] : faults) {
    SCOPED_TRACE(name);
    CloudRecord record = markerFor(key);
    apply(record);
    EXPECT_EQ(messageOf([&] { (void)Key::markerID(record); }), Key::invalidMarker);
  }
}

TEST(CloudLibraryKeyTest, TheMigrationFlagIsOneSealedByteProvingTheKey) {
  const Key key = Key::random();
  for (const auto flag : {Key::Migration::pending, Key::Migration::complete}) {
    const CloudRecord marker = markerFor(key, flag);
    EXPECT_EQ(key.migration(marker), flag);
    // One flag byte and the 28 bytes that sealing adds.
    EXPECT_EQ(cloudBytes(marker.encrypted("sealedBody"))->bytes.size(), 29u);
  }
  const CloudRecord marker = markerFor(key);

  const Key other = Key::random();
  // A foreign key gets the missing confirmation message, not the general refusal: the record's
  // stamp names the first key. The refusal is left for a record that names the right key but
  // doesn't open, like the one moved to another zone below.
  EXPECT_EQ(messageOf([&] { (void)other.migration(marker); }), Key::missingConfirmation);
  CloudRecord bodiless = marker;
  bodiless.removeEncrypted("sealedBody");
  EXPECT_EQ(messageOf([&] { (void)key.migration(bodiless); }), Key::missingConfirmation);
  CloudRecord plain = marker;
  plain.set("sealedBody", cloudBytes(marker.encrypted("sealedBody"))->bytes);
  plain.removeEncrypted("sealedBody");
  EXPECT_EQ(messageOf([&] { (void)key.migration(plain); }), Key::missingConfirmation)
      << "only the encrypted field counts";

  // Both bodies are sealed with the right key for the right record, so they open. It is their
  // content that is refused: a byte value with no meaning, and a known value repeated to a length
  // of two.
  for (const std::string& body : {std::string(1, '\x02'), std::string(2, '\x01')}) {
    CloudRecord odd = marker;
    odd.setEncrypted("sealedBody", Data{key.seal(body, odd, false)});
    EXPECT_EQ(messageOf([&] { (void)key.migration(odd); }), Key::unknownFormat);
  }
  CloudRecord moved = marker;
  moved.id.zoneName = "QuorlFixture-x";
  EXPECT_EQ(messageOf([&] { (void)key.migration(moved); }), Key::openFailure);

  // A failed sealing stores nothing.
  CloudRecord unsealable = marker;
  // Without a stamp sealing throws. The old flag must still be there afterwards, so the new value
  // may be written just when sealing has succeeded.
  unsealable.remove("stamp");
  EXPECT_ANY_THROW(key.setMigration(Key::Migration::pending, unsealable));
  EXPECT_EQ(unsealable.encryptedValues, marker.encryptedValues);
}

TEST(CloudLibraryKeyTest, KeyringItemsAreNamedByContainerAccountZoneAndKey) {
  const auto keychain = std::make_shared<MemoryKeychain>();
  const CloudKeyring keyring{keychain};
  const KeychainQuery item = Key::keychainItem(container, account, zone, "ID", keyring);
  // The service joins a prefix, the container, the account and the zone, and the key's id becomes
  // the item's account. Keys of different zones or accounts therefore never share an item.
  EXPECT_EQ(item.service,
            "com.tavelmorin.quorl.library-key.v1.iCloud.com.tavelmorin.quorl._account."
            "QuorlLibrary");
  EXPECT_EQ(item.account, "ID");
  EXPECT_EQ(item.accessGroup, std::string(CloudKeyring::applicationGroup));
  EXPECT_TRUE(item.synchronizable);
  // The prefix depends on the container: this one has its own, while an unknown container falls
  // back to the prefix used above.
  EXPECT_TRUE(Key::keychainItem("iCloud.local.vrek.quorl", account, zone, "ID", keyring)
                  .service.starts_with("local.vrek.quorl.library-key.v1.iCloud.local.vrek.quorl."));
  EXPECT_TRUE(Key::keychainItem("iCloud.other", account, zone, "ID", keyring)
                  .service.starts_with("com.tavelmorin.quorl."));
  // A keyring built without naming a group gets the application's group, as checked above. A group
  // that is explicitly absent or empty is refused, before any item is looked up.
  for (const std::optional<std::string>& group :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    EXPECT_EQ(messageOf([&] {
                (void)Key::keychainItem(container, account, zone, "ID", {keychain, group});
              }),
              Key::missingGroup);
  }
}

TEST(CloudLibraryKeyTest, ReadingAKeyRelabelsItAndReportsTheKeyringsSentence) {
  const auto keychain = std::make_shared<MemoryKeychain>();
  const CloudKeyring keyring{keychain};
  const KeychainQuery item = Key::keychainItem(container, account, zone, "ID", keyring);
  EXPECT_EQ(Key::read(item, keyring), std::nullopt);

  // plant and peek reach into the keychain directly, so the label seen afterwards can just have
  // been written by read.
  keychain->plant(item, {"bytes", ""});
  EXPECT_EQ(Key::read(item, keyring), "bytes");
  EXPECT_EQ(keychain->peek(item)->label, "Quorl – iCloud Library Key");
  keychain->plant(item, {"bytes", "Something else"});
  (void)Key::read(item, keyring);
  EXPECT_EQ(keychain->peek(item)->label, "Quorl – iCloud Library Key");

  // An item with an empty value is an error, unlike an absent item, which gives no value. Treating
  // the two alike would hide a damaged item as a key that hasn't arrived.
  keychain->plant(item, {"", "Quorl – iCloud Library Key"});
  EXPECT_EQ(messageOf([&] { (void)Key::read(item, keyring); }), Key::unreadableKey);

  keychain->fail(KOp::find, KeychainStatus::failure("The desktop keyring failed, so the key "
                                                    "couldn’t be read (Cannot unlock)."));
  // The message is general advice followed by the keyring's own sentence, so the cause reaches the
  // user.
  EXPECT_EQ(messageOf([&] { (void)Key::read(item, keyring); }),
            "Couldn’t access the Quorl sync key. Unlock the desktop keyring and retry. The "
            "desktop keyring failed, so the key couldn’t be read (Cannot unlock).");
}

// ---- Connecting -------------------------------------------------------------------------------

struct Device {
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  CloudKeyring keyring{keychain};

  std::pair<Key, CloudRecord> connect(CloudDatabase& database,
                                      const std::optional<std::string>& pinned = std::nullopt,
                                      bool creatingZone = true) {
    return Key::connect(database, zone, container, account, pinned, creatingZone, keyring);
  }
  // Builds the same item name that connecting uses and peeks at it, without going through the find
  // operation that the tests count.
  std::optional<KeychainItem> item(const std::string& id) const {
    return keychain->peek(Key::keychainItem(container, account, zone, id, keyring));
  }
};

const CloudRecordID markerID{zone, "library-key-v1"};

TEST(KeyConnectionTest, AZoneWithoutAKeyGetsOneStoredBeforeItsRecordIsPublished) {
  MemoryCloudDatabase database;
  database.saveZone(zone);
  Device device;
  // The key must be in the keyring by the time its record is saved.
  bool storedFirst = false;
  // The hook runs just before the record is saved. If the record went first and the keyring then
  // failed, the zone would name a key that no device holds.
  database.before(Op::modifyRecords, [&] { storedFirst = device.keychain->size() == 1; });
  const auto [key, marker] = device.connect(database);
  EXPECT_TRUE(storedFirst);
  EXPECT_EQ(device.item(key.id())->value, key.secretBytes());
  EXPECT_EQ(device.item(key.id())->label, "Quorl – iCloud Library Key");
  EXPECT_EQ(marker, database.stored(markerID));
  EXPECT_EQ(Key::markerID(marker), key.id());
  // An empty zone has no older records to convert, so its flag starts as complete.
  EXPECT_EQ(key.migration(marker), Key::Migration::complete);

  // Connecting again finds it and writes nothing.
  const std::size_t saves = database.saves();
  const std::size_t writes = device.keychain->writes();
  EXPECT_EQ(device.connect(database, key.id()).first, key);
  EXPECT_EQ(device.connect(database).first, key);
  EXPECT_EQ(database.saves(), saves);
  EXPECT_EQ(device.keychain->writes(), writes);
}

TEST(KeyConnectionTest, AMissingZoneIsCreatedOnlyForALibraryNotYetLinked) {
  {
    MemoryCloudDatabase database;
    Device device;
    const auto [key, marker] = device.connect(database);
    EXPECT_TRUE(database.hasZone(zone));
    EXPECT_EQ(key.migration(marker), Key::Migration::complete);
  }
  // The loop variable serves as both the pin and creatingZone. The first pass has no pin but may
  // not create the zone; the second may create it but is pinned. Either condition is enough to
  // fail, and neither pass may leave a zone or a key behind.
  for (const bool pinned : {false, true}) {
    MemoryCloudDatabase database;
    Device device;
    try {
      (void)device.connect(database, pinned ? std::optional<std::string>("ID") : std::nullopt,
                           pinned);
      ADD_FAILURE() << "connected";
    } catch (const CloudError& error) {
      EXPECT_EQ(error.code(), CloudError::Code::userDeletedZone);
      EXPECT_EQ(static_cast<int>(error.code()), 28);
    }
    EXPECT_FALSE(database.hasZone(zone));
    EXPECT_EQ(device.keychain->size(), 0u);
  }
}

TEST(KeyConnectionTest, TheScanFlagsOlderRecordsAndRefusesAZoneThatLostItsKey) {
  {
    MemoryCloudDatabase database;
    database.saveZone(zone);
    // Neither an old format number nor a missing one counts as sealed. Such records make the new
    // key start with its migration pending.
    database.plant(recordFor("turn-a", 3, "s"));
    CloudRecord formatless("QuorlRecord", {zone, "turn-b"});
    database.plant(formatless);
    Device device;
    const auto [key, marker] = device.connect(database);
    EXPECT_EQ(key.migration(marker), Key::Migration::pending);
  }
  {
    MemoryCloudDatabase database;
    database.saveZone(zone);
    database.plant(recordFor("turn-a", 1, "s"));
    // A format of 104 marks a sealed record, so its key existed and the key record has gone. A new
    // key couldn't open it, so connecting stops, even with an older record beside it, and doesn't
    // touch the keyring.
    database.plant(recordFor("turn-b", 104, "s"));
    Device device;
    EXPECT_EQ(messageOf([&] { (void)device.connect(database); }), Key::markerLost);
    EXPECT_EQ(device.keychain->calls(KOp::add) + device.keychain->calls(KOp::find), 0u);
  }
  {
    // A key record another device saves between the fetch and the scan is found and used.
    MemoryCloudDatabase database;
    database.saveZone(zone);
    Device device;
    Key theirs = Key::random();
    // Planted with the expected label, so that reading has nothing to relabel and the write count
    // can stay at 0.
    device.keychain->plant(Key::keychainItem(container, account, zone, theirs.id(), device.keyring),
                           {std::string(theirs.secretBytes()), "Quorl – iCloud Library Key"});
    database.before(Op::recordZoneChanges, [&] { database.plant(markerFor(theirs)); });
    EXPECT_EQ(device.connect(database).first, theirs);
    EXPECT_EQ(device.keychain->writes(), 0u);
  }
}

TEST(KeyConnectionTest, APinnedLibraryNeverGetsASecondKey) {
  MemoryCloudDatabase database;
  database.saveZone(zone);
  Device device;
  // A pinned id says that this library already had a key. With no key record in the zone, making a
  // new one would split the library, so nothing is saved.
  EXPECT_EQ(messageOf([&] { (void)device.connect(database, "ID"); }),
            Key::markerMissingWhilePinned);
  EXPECT_EQ(database.saves(), 0u);
  EXPECT_EQ(device.keychain->size(), 0u);

  const Key key = device.connect(database).first;
  EXPECT_EQ(messageOf([&] { (void)device.connect(database, Library::digest("another")); }),
            Key::keyChanged);
  // The count covers the device's whole life, so creating the key a moment ago needed no lookup
  // either.
  EXPECT_EQ(device.keychain->calls(KOp::find), 0u) << "refused before the keyring is asked";

  // A key record whose key isn't on this computer: waiting for it.
  Device second;
  EXPECT_EQ(messageOf([&] { (void)second.connect(database, key.id()); }), Key::waitingForKey);
  EXPECT_EQ(messageOf([&] { (void)second.connect(database); }), Key::waitingForKey);
}

TEST(KeyConnectionTest, OfTwoDevicesCreatingAKeyAtOnceTheFirstKeyWins) {
  for (const bool sharedKeyring : {true, false}) {
    SCOPED_TRACE(sharedKeyring ? "one keyring" : "two keyrings");
    MemoryCloudDatabase database;
    database.saveZone(zone);
    Device first;
    Device second;
    // The copy shares the first device's keychain, so the winner's key is already there when the
    // second looks for it.
    if (sharedKeyring) second = first;
    std::optional<Key> winner;
    // The first device's whole connection runs while the second is about to save its key record.
    database.before(Op::modifyRecords, [&] { winner = first.connect(database).first; });
    if (sharedKeyring) {
      const auto [key, marker] = second.connect(database);
      EXPECT_EQ(key, *winner);
      EXPECT_EQ(Key::markerID(marker), winner->id());
      EXPECT_EQ(second.keychain->size(), 1u) << "the losing key's item is gone";
    } else {
      // With separate keyrings the second device meets the winner's record but lacks its key. It
      // removes its own key, which nothing was sealed with, and waits.
      EXPECT_EQ(messageOf([&] { (void)second.connect(database); }), Key::waitingForKey);
      EXPECT_EQ(second.keychain->size(), 0u) << "the losing key's item is gone";
    }
    EXPECT_EQ(Key::markerID(*database.stored(markerID)), winner->id());
  }
}

TEST(KeyConnectionTest, SavingAKeyRecordReturnsWhatStandsOnTheServer) {
  MemoryCloudDatabase database;
  database.saveZone(zone);
  const Key key = Key::random();
  const CloudRecord marker = markerFor(key);

  // The save takes effect but its result is missing from the answer, and the fetch that would
  // settle it fails as well. The outcome is unknown, so it is reported as unconfirmed, not as
  // success.
  database.dropResultOf(markerID);
  database.fail(Op::record, CloudError(CloudError::Code::networkUnavailable, "Offline."));
  EXPECT_EQ(messageOf([&] { (void)Key::saveMarker(marker, database); }),
            Key::missingSaveConfirmation);

  // A conflicting save returns the server's version, dropping the conflict.
  const Key other = Key::random();
  const CloudRecord saved = Key::saveMarker(markerFor(other), database);
  EXPECT_EQ(Key::markerID(saved), key.id()) << "the first save stood";

  // Both failing passes on the save's own failure.
  database.fail(Op::modifyRecords, CloudError(CloudError::Code::networkUnavailable, "Offline."));
  database.fail(Op::record, CloudError(CloudError::Code::networkUnavailable, "Still offline."));
  // The two failures have different texts, which shows that the first one is passed on and not the
  // one from the later fetch.
  EXPECT_EQ(messageOf([&] { (void)Key::saveMarker(marker, database); }), "Offline.");
}

TEST(KeyConnectionTest, AKeyringThatFailsPublishesNoKeyRecord) {
  MemoryCloudDatabase database;
  database.saveZone(zone);
  Device device;
  // Adding the key is the step that fails, and it comes before the save. The database must
  // therefore stay untouched, and connecting can be tried again once the keyring works.
  device.keychain->fail(KOp::add, KeychainStatus::failure("The desktop keyring isn’t available, "
                                                          "so the key wasn’t saved."));
  EXPECT_EQ(messageOf([&] { (void)device.connect(database); }),
            "Couldn’t access the Quorl sync key. Unlock the desktop keyring and retry. The "
            "desktop keyring isn’t available, so the key wasn’t saved.");
  EXPECT_EQ(database.saves(), 0u);
  EXPECT_FALSE(database.stored(markerID));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
