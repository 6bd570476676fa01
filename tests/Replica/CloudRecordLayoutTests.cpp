/*
 * Checks how replica records are sealed into cloud records and opened again. A test gets its cloud
 * record either from the layout's own writer or from the fixture's recordAs, which can plant a
 * format, stamp or payload the writer wouldn't choose, and then compares the unpacked item or the
 * message of the refusal. Formats from 100 up carry encrypted payloads, so the fixture sets a key
 * before a test body runs, and a record's header has to be complete before its payload is sealed.
 * The migration test upgrades plain records in an in-memory database while failures are injected.
 */
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CloudRecordLayout.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Archive/PictureFixtures.hpp"
#include "tests/Replica/SealPeer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;
using Layout = CloudRecordLayout;
using Op = MemoryCloudDatabase::Operation;

// Two calls differ only in the message text. The refusal table relies on owner R1 and revision 3:
// it plants "R1-4" as a stamp that must not be this turn's own.
ReplicaRecord turnRecord(std::string text = "Hello") {
  ReplicaTurn turn;
  turn.chat = "C";
  turn.message = messageNamed("M", std::nullopt, Role::user);
  turn.message.text = std::move(text);
  turn.owner = "R1";
  turn.ordinal = 1;
  turn.revision = 3;
  return {turn};
}

ReplicaRecord fieldRecord(SharedValue value, std::string subject = "C") {
  return {SharedField{
      .subject = std::move(subject), .value = std::move(value), .revision = 2, .author = "R2"}};
}

// The digest is taken in its own statement because the bytes are moved from in the next one;
// computing it later would digest an emptied string.
ReplicaRecord asset(std::string bytes) {
  const std::string id = Library::digest(bytes);
  return {ReplicaRecord::Asset{id, {std::move(bytes)}}};
}

struct LayoutTest : ::testing::Test {
  // Declared ahead of layout, whose initializer builds its staging path from this folder.
  testing::TemporaryFolder folder;
  Layout layout{"QuorlLibrary", folder / "QuorlSync-test"};
  LayoutTest() { layout.setLibraryKey(CloudLibraryKey::random()); }

  // Dereferences the layout's current key, so it can't be called after a test has set the key to
  // nullopt; the same holds for recordAs with a format of 100 or more.
  const CloudLibraryKey& key() const { return *layout.libraryKey(); }

  // A record of `format` whose payload is sealed as given, bypassing the writer's choice.
  CloudRecord recordAs(const std::string& name, std::int64_t format, const std::string& stamp,
                       const std::string& plaintext, bool file = false) {
    CloudRecord record("QuorlRecord", {"QuorlLibrary", name});
    record.set("format", format);
    record.set("stamp", stamp);
    // The seal covers the header: seal is given the record, and a stamp changed afterwards makes
    // opening fail. Format and stamp must therefore be set before this line. Below 100 the payload
    // stays plain text.
    const std::string payload = format >= 100 ? key().seal(plaintext, record, file) : plaintext;
    if (file) {
      // Planted files lie beside the staging folder, not in it, so they don't disturb tests that
      // count or check what staging holds.
      const auto path = folder / ("planted-" + std::to_string(planted++));
      testing::writeFile(path, payload);
      record.set("file", CloudAsset{path});
    } else if (format >= 100) {
      record.setEncrypted("sealedBody", Data{payload});
    } else {
      record.set("body", Data{payload});
    }
    return record;
  }
  // Numbers the planted files (planted-0, planted-1 and so on), so that two file records in one
  // test don't overwrite each other's payload.
  int planted = 0;
};

TEST_F(LayoutTest, EachKindIsWrittenUnderItsFormatAndPlacementAndReadBack) {
  // A real picture is needed because the format follows the content: the same kind of record is
  // written as 106 for HEIC bytes and as 104 for "0123456789".
  const std::string heic = testing::drawPicture({.width = 16, .height = 16}, ".heic");
  struct Case {
    const char* name;
    ReplicaRecord item;
    std::int64_t format;
    bool file;
  };
  const std::vector<Case> cases = {
      {"turn", turnRecord(), 104, false},
      {"tag field", fieldRecord(SharedValue::Tag{}, "T"), 107, false},
      {"branch field", fieldRecord(SharedValue::Branch{"C", false}, "M"), 104, false},
      {"listOrder field", fieldRecord(SharedValue::ListOrder{}, "favorites"), 105, false},
      {"alias", {LegacyAlias{"h", "2", "C", "M"}}, 104, false},
      {"retirement", {ReplicaRecord::Retirement{Library::digest("x"), true}}, 106, false},
      {"compact asset",
       {ReplicaRecord::CompactAsset{Library::digest("x"), Library::digest(heic), {heic}}},
       106,
       true},
      {"10-byte asset", asset("0123456789"), 104, true},
      {"empty asset", asset(""), 104, true},
      {"HEIC asset", asset(heic), 106, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudRecord record("QuorlRecord", {"QuorlLibrary", c.item.key()});
    // The record starts with leftovers in the three payload places. The writer has to clear the
    // ones it doesn't use, or a reader could find an old payload beside the new one.
    record.set("body", Data{"old"});
    record.set("file", CloudAsset{folder / "old"});
    record.setEncrypted("sealedBody", Data{"old"});
    // The returned path is set only when the payload went to a file. The final argument would name
    // a staging file to reuse; nullopt asks for a new one.
    const auto file = layout.encrypt(c.item, record, c.item.stamp(), std::nullopt);
    EXPECT_EQ(std::get<std::int64_t>(*record.field("format")), c.format);
    EXPECT_EQ(*cloudText(record.field("stamp")), c.item.stamp());
    EXPECT_EQ(record.field("body"), nullptr);
    EXPECT_EQ(file.has_value(), c.file);
    EXPECT_EQ(record.field("file") != nullptr, c.file);
    EXPECT_EQ(record.encrypted("sealedBody") != nullptr, !c.file);
    if (file) {
      EXPECT_EQ(cloudAsset(record.field("file"))->fileURL, file);
      EXPECT_EQ(file->parent_path(), layout.staging());
      struct stat info {};
      ASSERT_EQ(::stat(file->c_str(), &info), 0);
      // The mask drops the file type bits of st_mode. What remains must be read and write for the
      // owner and nothing for group or others.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    const Layout::Unpacked unpacked = layout.unpack(record, false);
    EXPECT_EQ(unpacked.item, c.item);
    const auto* bytes = c.item.get<ReplicaRecord::Asset>();
    const auto* compact = c.item.get<ReplicaRecord::CompactAsset>();
    // The reported size is the raw byte count for both attachment kinds (10 for "0123456789", 0
    // for the empty one) and the length of the JSON for the other kinds.
    EXPECT_EQ(unpacked.size, bytes     ? bytes->bytes.bytes.size()
                             : compact ? compact->bytes.bytes.size()
                                       : encodeJSON(c.item).size());
  }
}

// The limit is inclusive: JSON of exactly inlineLimit bytes stays in the record, and one byte more
// moves it to a file.
TEST_F(LayoutTest, PayloadsAboveTheInlineLimitTravelAsFiles) {
  ReplicaRecord item = turnRecord();
  const std::size_t base = encodeJSON(item).size();
  for (const std::size_t size : {Layout::inlineLimit, Layout::inlineLimit + 1}) {
    // Each added 'x' is one byte of JSON, since it needs no escaping, so padding by size - base
    // hits the wanted length exactly. The assertion below stops the test if the encoding ever
    // breaks that sum.
    item = turnRecord("Hello" + std::string(size - base, 'x'));
    ASSERT_EQ(encodeJSON(item).size(), size);
    CloudRecord record("QuorlRecord", {"QuorlLibrary", item.key()});
    const auto file = layout.encrypt(item, record, item.stamp(), std::nullopt);
    EXPECT_EQ(file.has_value(), size > Layout::inlineLimit) << size;
    EXPECT_EQ(layout.unpack(record, false).item, item);
  }
}

// Passing the earlier path must neither rewrite the file nor add a second one. The old bytes still
// open under the new record because its stamp is the same as when they were sealed.
TEST_F(LayoutTest, AnExistingStagingFileIsUsedUnchanged) {
  const ReplicaRecord item = asset("attachment bytes");
  const CloudRecord first = layout.sealed(item);
  const auto path = *cloudAsset(first.field("file"))->fileURL;
  const std::string sealed = testing::readFile(path);
  CloudRecord again("QuorlRecord", {"QuorlLibrary", item.key()});
  EXPECT_EQ(layout.encrypt(item, again, item.stamp(), path), path);
  EXPECT_EQ(testing::readFile(path), sealed);
  EXPECT_EQ(layout.unpack(again, false).item, item);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(layout.staging()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(LayoutTest, WithoutAKeyNothingIsWrittenOrRead) {
  const ReplicaRecord item = turnRecord();
  // Sealed while the key is still set, so that the later read fails for lack of a key and not for
  // lack of a payload.
  const CloudRecord sealed = layout.sealed(item);
  layout.setLibraryKey(std::nullopt);
  CloudRecord record("QuorlRecord", {"QuorlLibrary", item.key()});
  const CloudRecord before = record;
  EXPECT_EQ(messageOf([&] { (void)layout.encrypt(item, record, item.stamp(), std::nullopt); }),
            Layout::keyUnavailable);
  // Refusal comes before the first change to the record: no format, stamp or payload may be left
  // half written.
  EXPECT_EQ(record, before);
  EXPECT_EQ(messageOf([&] { (void)layout.unpack(sealed, false); }), Layout::keyUnavailable);
  // The older container's key opens in its place.
  const CloudLibraryKey other = CloudLibraryKey::random();
  layout.setLibraryKey(other);
  const CloudRecord theirs = layout.sealed(item);
  layout.setLibraryKey(std::nullopt);
  // The layout itself holds no key here, so the record can be opened only through the key passed
  // as the third argument.
  EXPECT_EQ(layout.unpack(theirs, false, &other).item, item);
}

// Each row plants one record and names the expected refusal. Encrypted records are accepted from
// 104 to 107 and only with the number their content calls for: a tag passes at 107 but not at 104,
// a turn at 104 but not at 105. Plain formats pass in migrating mode, under the same rule.
TEST_F(LayoutTest, RecordsAreRefusedByHeaderVersionPayloadAndIdentity) {
  const ReplicaRecord turn = turnRecord();
  const std::string turnJSON = encodeJSON(turn);
  const ReplicaRecord tag = fieldRecord(SharedValue::Tag{}, "T");
  const ReplicaRecord branch = fieldRecord(SharedValue::Branch{"C", false}, "M");
  const std::string tagJSON = encodeJSON(tag);
  struct Case {
    const char* name;
    std::function<CloudRecord()> record;
    bool migrating;
    std::string outcome; // "" when the record is accepted
  };
  const std::vector<Case> cases = {
      {"turn at 104", [&] { return recordAs(turn.key(), 104, turn.stamp(), turnJSON); }, false, ""},
      {"turn at 105", [&] { return recordAs(turn.key(), 105, turn.stamp(), turnJSON); }, false,
       std::string(Layout::invalidIdentity)},
      {"tag at 104", [&] { return recordAs(tag.key(), 104, tag.stamp(), tagJSON); }, false,
       std::string(Layout::invalidIdentity)},
      {"tag at 107", [&] { return recordAs(tag.key(), 107, tag.stamp(), tagJSON); }, false, ""},
      {"103", [&] { return recordAs(turn.key(), 103, turn.stamp(), turnJSON); }, false,
       std::string(Layout::newerVersion)},
      {"108", [&] { return recordAs(turn.key(), 108, turn.stamp(), turnJSON); }, false,
       std::string(Layout::newerVersion)},
      {"0 migrating", [&] { return recordAs(turn.key(), 0, turn.stamp(), turnJSON); }, true,
       std::string(Layout::newerVersion)},
      {"unencrypted turn", [&] { return recordAs(turn.key(), 1, turn.stamp(), turnJSON); }, true,
       ""},
      {"unencrypted branch at 2",
       [&] { return recordAs(branch.key(), 2, branch.stamp(), encodeJSON(branch)); }, true, ""},
      {"unencrypted turn at 2", [&] { return recordAs(turn.key(), 2, turn.stamp(), turnJSON); },
       true, std::string(Layout::invalidIdentity)},
      {"another record's content",
       [&] { return recordAs(turnRecord().key() + "0", 104, turn.stamp(), turnJSON); }, false,
       std::string(Layout::invalidIdentity)},
      {"other type",
       [&] {
         CloudRecord r = recordAs(turn.key(), 104, turn.stamp(), turnJSON);
         r.recordType = "Other";
         return r;
       },
       false, std::string(Layout::invalidHeader)},
      {"text format",
       [&] {
         CloudRecord r = recordAs(turn.key(), 104, turn.stamp(), turnJSON);
         // The header must hold the format as an integer; the text "104" is refused although it
         // spells a valid number.
         r.set("format", "104");
         return r;
       },
       false, std::string(Layout::invalidHeader)},
      {"no payload",
       [&] {
         CloudRecord r = recordAs(turn.key(), 104, turn.stamp(), turnJSON);
         r.encryptedValues.clear();
         return r;
       },
       false, std::string(Layout::missingPayload)},
      {"sealed body as plain field",
       [&] {
         CloudRecord r = recordAs(turn.key(), 104, turn.stamp(), turnJSON);
         // The sealed bytes are intact but stand among the plain fields. The reader looks for them
         // only among the encrypted values, so it reports a missing payload.
         r.set("sealedBody", *r.encrypted("sealedBody"));
         r.encryptedValues.clear();
         return r;
       },
       false, std::string(Layout::missingPayload)},
      {"stamp changed",
       [&] {
         CloudRecord r = recordAs(turn.key(), 104, turn.stamp(), turnJSON);
         r.set("stamp", "R1-4");
         return r;
       },
       false, std::string(CloudLibraryKey::openFailure)},
      {"unknown kind",
       [&] { return recordAs(turn.key(), 104, turn.stamp(), R"({"folder":{"_0":"X"}})"); }, false,
       "Invalid number of keys found, expected one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CloudRecord record = c.record();
    EXPECT_EQ(messageOf([&] { (void)layout.unpack(record, c.migrating); }),
              c.outcome.empty() ? "(no error)" : c.outcome);
  }
  // Checked before the next call, which sets the flag. It also shows that the plain records read
  // in migrating mode above didn't count as legacy writes.
  EXPECT_FALSE(layout.foundLegacyWrite());
  EXPECT_EQ(messageOf([&] { (void)layout.unpack(recordAs(turn.key(), 5, "s", turnJSON), false); }),
            Layout::legacyAfterEncryption);
  EXPECT_TRUE(layout.foundLegacyWrite());
}

// The format number alone doesn't tell the kind: at 106 the presence of a file, then the stamp's
// prefix, decide between a retirement, a compact asset and a plain attachment. The digest in the
// record's name is checked against the file's content.
TEST_F(LayoutTest, AttachmentRecordsAreReadFromTheirBytesByVersionAndStamp) {
  const std::string heic = testing::drawPicture({.width = 16, .height = 16}, ".heic");
  const std::string id = Library::digest(heic);
  const std::string name = "asset-" + id;
  // A HEIC attachment at 104 passes although its content is numbered 6.
  EXPECT_EQ(layout.unpack(recordAs(name, 104, name, heic, true), false).item, asset(heic));
  // Version 6 with a file: "compact-" stamps are compacted encodings, others plain attachments.
  EXPECT_EQ(layout.unpack(recordAs(name, 106, "compact-D", heic, true), false).item,
            (ReplicaRecord{ReplicaRecord::CompactAsset{id, "D", {heic}}}));
  EXPECT_EQ(layout.unpack(recordAs(name, 106, name, heic, true), false).item, asset(heic));
  const std::string plain = "plain text";
  const std::string plainName = "asset-" + Library::digest(plain);
  // The name matches the digest, so it is the version that is refused: plain text isn't content
  // that 106 stands for, unlike the HEIC picture just above.
  EXPECT_EQ(messageOf([&] {
              (void)layout.unpack(recordAs(plainName, 106, plainName, plain, true), false);
            }),
            Layout::invalidIdentity);
  // Without a file at version 6 the payload is JSON: a retirement.
  const ReplicaRecord retirement{ReplicaRecord::Retirement{id, false}};
  EXPECT_EQ(layout.unpack(recordAs(name, 106, "retired", encodeJSON(retirement)), false).item,
            retirement);
  // A file that can't be read passes its failure on.
  CloudRecord gone = recordAs(name, 104, name, heic, true);
  std::filesystem::remove(*cloudAsset(gone.field("file"))->fileURL);
  EXPECT_TRUE(messageOf([&] {
                (void)layout.unpack(gone, false);
              }).starts_with("Couldn’t read an iCloud record’s file: "));
}

TEST_F(LayoutTest, AnIndependentSealerReadsOurRecordsAndWritesOnesWeRead) {
  // Copied into a string because the peer takes the key as raw bytes with each request.
  const std::string secret(key().secretBytes());
  const std::vector<ReplicaRecord> items = {turnRecord("Grüße"), asset("bytes of a file")};
  std::vector<testing::PeerRequest> requests;
  for (const ReplicaRecord& item : items) {
    const CloudRecord record = layout.sealed(item);
    // The peer has to be told whether the payload is a file, as sealing takes that into account
    // along with the header.
    const bool file = record.field("file") != nullptr;
    const std::string payload = file ? testing::readFile(*cloudAsset(record.field("file"))->fileURL)
                                     : cloudBytes(record.encrypted("sealedBody"))->bytes;
    requests.push_back(testing::peerRequest("open", secret, record, file, payload));
  }
  // The peer seals a turn inline; it reads here.
  const ReplicaRecord turn = turnRecord("from the peer");
  CloudRecord record("QuorlRecord", {"QuorlLibrary", turn.key()});
  // Format and stamp go in before the request is built, because the peer seals against this
  // header; the same record later receives the answer.
  record.set("format", std::int64_t{104});
  record.set("stamp", turn.stamp());
  requests.push_back(testing::peerRequest("seal", secret, record, false, encodeJSON(turn)));

  const auto answers = testing::runSealPeer(requests);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0] && answers[1] && answers[2]);
  EXPECT_EQ(decodeJSON<ReplicaRecord>(*answers[0]), items[0]);
  // A file payload is the attachment's bare bytes, while an inline one is JSON, hence the decoding
  // for the first answer and the direct comparison here.
  EXPECT_EQ(*answers[1], items[1].get<ReplicaRecord::Asset>()->bytes.bytes);
  record.setEncrypted("sealedBody", Data{*answers[2]});
  EXPECT_EQ(layout.unpack(record, false).item, turn);
}

TEST_F(LayoutTest, OlderRecordsAreEncryptedInPlaceOnTheServer) {
  MemoryCloudDatabase database;
  database.saveZone("QuorlLibrary");
  // Migration carries the connection it was started for. It goes on only while that still equals
  // the layout's, which the call with "attempt-0" further down shows.
  layout.setConnectionID("attempt-1");
  const ReplicaRecord turn = turnRecord();
  const CloudRecord older = recordAs(turn.key(), 1, turn.stamp(), encodeJSON(turn));
  database.plant(older);

  layout.migrateCloudRecord(older.id, database, "attempt-1");
  const CloudRecord upgraded = *database.stored(older.id);
  EXPECT_EQ(std::get<std::int64_t>(*upgraded.field("format")), 104);
  EXPECT_EQ(upgraded.field("body"), nullptr);
  EXPECT_EQ(layout.unpack(upgraded, false).item, turn);

  // Encrypted already: nothing saved. Deleted meanwhile: no error.
  const std::size_t saves = database.saves();
  layout.migrateCloudRecord(older.id, database, "attempt-1");
  layout.migrateCloudRecord({"QuorlLibrary", "turn-gone"}, database, "attempt-1");
  EXPECT_EQ(database.saves(), saves);

  // An older attachment whose bytes aren't its digest is refused, and nothing is saved.
  const CloudRecord badAsset = recordAs("asset-" + Library::digest("other"), 1, "s", "bytes", true);
  database.plant(badAsset);
  const std::size_t before = database.saves();
  EXPECT_EQ(messageOf([&] { layout.migrateCloudRecord(badAsset.id, database, "attempt-1"); }),
            Layout::invalidLegacyAttachment);
  EXPECT_EQ(database.saves(), before);

  // A replica suspended meanwhile stops with a cancellation.
  const CloudRecord second =
      recordAs(turnRecord("two").key(), 1, "s", encodeJSON(turnRecord("two")));
  database.plant(second);
  try {
    layout.migrateCloudRecord(second.id, database, "attempt-0");
    ADD_FAILURE() << "migrated";
  } catch (const CloudError& error) {
    EXPECT_EQ(error.code(), CloudError::Code::operationCancelled);
  }

  // Conflicts are retried twice; the third is passed on. Staging files go either way.
  database.fail(Op::modifyRecords, CloudError::serverRecordChanged(), 2);
  layout.migrateCloudRecord(second.id, database, "attempt-1");
  EXPECT_EQ(std::get<std::int64_t>(*database.stored(second.id)->field("format")), 104);
  const CloudRecord third =
      recordAs(turnRecord("three").key(), 1, "s", encodeJSON(turnRecord("three")));
  database.plant(third);
  database.fail(Op::modifyRecords, CloudError::serverRecordChanged(), 3);
  EXPECT_EQ(messageOf([&] { layout.migrateCloudRecord(third.id, database, "attempt-1"); }),
            CloudError::serverRecordChanged().message());
  const CloudRecord fileRecord = recordAs(asset("big").key(), 1, "s", "big", true);
  database.plant(fileRecord);
  // The save's answer leaves this record out. Without a result the migration can't count as done,
  // so it has to end in an error and not in silence.
  database.dropResultOf(fileRecord.id);
  EXPECT_EQ(messageOf([&] { layout.migrateCloudRecord(fileRecord.id, database, "attempt-1"); }),
            Layout::incompleteMigration);
  // By now migrations have succeeded, been cancelled, run out of retries and lost their result.
  // None may leave a sealed file behind; a staging folder that is gone altogether is fine too.
  EXPECT_TRUE(!std::filesystem::exists(layout.staging()) ||
              std::filesystem::is_empty(layout.staging()));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
