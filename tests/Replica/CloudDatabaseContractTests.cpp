// One contract for every cloud database: the fake in memory and the CouchDB-protocol client
// against a real server of that protocol (pouchdb-server, a pinned npm peer, in memory on a free
// port of 127.0.0.1). Where the two disagree, the fake is what changes.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Replica/CloudDatabase.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"

#include "tests/Platform/ProcessEnding.hpp"
#include "tests/Replica/PouchServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Code = CloudError::Code;
using Policy = CloudDatabase::SavePolicy;

const std::filesystem::path& peers = testing::pouchPeers;
const std::filesystem::path& pouchServer = testing::pouchServerScript;
using testing::PouchServer;

// A server and its clients: every client sees the others' writes.
class MemoryBackend {
 public:
  static void start() {}
  static void stop() {}
  // An empty string means the backend can be used. SetUp skips the test on anything else and gives
  // the string as the reason.
  static std::string unavailable() { return ""; }
  // Each call hands out the same object, so under this backend "another client" is the writer
  // itself. A test that depends on telling two clients apart has to make an exception for it.
  std::shared_ptr<CloudDatabase> client() { return memory_; }

 private:
  // GoogleTest builds a new fixture for each test, and the backend is a member of it, so each test
  // starts with a memory database of its own.
  std::shared_ptr<MemoryCloudDatabase> memory_ = std::make_shared<MemoryCloudDatabase>();
};

// The server is shared by the whole suite through a static, while the backend objects come and go
// with each test's fixture. Call start() first, then check that unavailable() is empty, and only
// then ask for a client, because client() dereferences the server without a check.
class CouchBackend {
 public:
  static void start() {
    // Without the script the pointer stays null, and unavailable() later turns that into a skip
    // instead of a failure here.
    if (std::filesystem::exists(pouchServer)) server() = std::make_unique<PouchServer>();
  }
  static void stop() { server().reset(); }
  static std::string unavailable() {
    // The missing script is checked first: start() leaves the server null in that case too, and
    // the second message would then give no reason.
    if (!std::filesystem::exists(pouchServer)) {
      return "pouchdb-server is missing from " + peers.string() +
             ": run scripts/setup (node and npm) and rebuild.";
    }
    // The null test has to come before url(). A server object with an empty URL counts as not
    // started, and its failure() supplies the reason.
    if (!server() || server()->url().empty()) {
      return "pouchdb-server did not start: " + (server() ? server()->failure() : "");
    }
    return "";
  }
  std::shared_ptr<CloudDatabase> client() {
    // Each call makes a new client, so two clients share only what the server holds. The tests for
    // "another computer" rely on this.
    return std::make_shared<CouchCloudDatabase>(CouchServer{server()->url(), "", ""}, "tester");
  }

 private:
  static std::unique_ptr<PouchServer>& server() {
    // A function-local static is built on first use. It is returned by reference so that start()
    // can fill it and stop() can empty it.
    static std::unique_ptr<PouchServer> running;
    return running;
  }
};

// Each test body is compiled and run once per backend. The suite starts the backend once, SetUp
// gives each test a client and a zone name, and the helpers below save, remove and read pages in
// that zone. SetUp doesn't create the zone: a test calls saveZone itself before it writes.
template <class Backend> class CloudDatabaseContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Backend::start(); }
  static void TearDownTestSuite() { Backend::stop(); }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so client() is not reached without a server, and GoogleTest
    // then leaves out the test body. That is why the bodies use `database` without checking for
    // null.
    if (const std::string why = Backend::unavailable(); !why.empty()) GTEST_SKIP() << why;
    database = backend.client();
    // The server lives for the whole suite: each test has zones of its own.
    zone = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The record is given no change tag. Under ifServerRecordUnchanged it can therefore be saved
  // only while the server holds no record of that name.
  CloudRecord note(const std::string& name, const std::string& text = "hello") const {
    CloudRecord record("Note", CloudRecordID{zone, name});
    record.set("text", text);
    return record;
  }

  // Returns the server's answer without judging it, so a test can look into a refusal. `through`
  // picks the client that writes, and null means the fixture's own. at() throws, and so fails the
  // test, if the answer leaves out the record.
  CloudDatabase::SaveResult saveOne(const CloudRecord& record,
                                    Policy policy = Policy::ifServerRecordUnchanged,
                                    CloudDatabase* through = nullptr) {
    auto result = (through ? *through : *database).modifyRecords({record}, {}, policy, false);
    EXPECT_EQ(result.saveResults.size(), 1u);
    return result.saveResults.at(record.id);
  }
  // For saves that must succeed. Use the returned record for a later save of the same name, since
  // it carries the new change tag. On a refusal the test is marked failed but goes on with the
  // record as it was passed in.
  CloudRecord save(const CloudRecord& record, Policy policy = Policy::ifServerRecordUnchanged) {
    auto result = saveOne(record, policy);
    if (auto* error = std::get_if<CloudError>(&result)) {
      ADD_FAILURE() << record.id.recordName << ": " << error->message();
      return record;
    }
    return std::get<CloudRecord>(result);
  }
  void remove(const CloudRecordID& id) {
    const auto result = database->modifyRecords({}, {id}, Policy::ifServerRecordUnchanged, false);
    ASSERT_TRUE(result.deleteResults.contains(id));
    // An empty optional means the record was deleted. The message is evaluated only when the
    // assertion fails, so the optional is dereferenced only when it holds an error. A failed
    // ASSERT leaves this helper, not the test that called it.
    ASSERT_FALSE(result.deleteResults.at(id)) << result.deleteResults.at(id)->message();
  }
  // Every page of the zone's changes from `token` on, in order, as `reader` (another client than
  // the one that writes, by default) reads them.
  std::vector<CloudDatabase::ZoneChanges> pages(std::optional<std::string> token,
                                                std::optional<std::size_t> limit,
                                                CloudDatabase* reader = nullptr) {
    if (!reader) {
      // The reader is made once and kept for the rest of the test. It is a separate client because
      // the CouchDB one may leave its own writes out of the changes it reports.
      if (!otherReader) otherReader = backend.client();
      reader = otherReader.get();
    }
    std::vector<CloudDatabase::ZoneChanges> all;
    // The bound ends the loop even if the server says moreComing forever. The last page then still
    // has the flag set, and there are 100 pages, which the callers' page counts reject.
    for (int guard = 0; guard < 100; ++guard) {
      all.push_back(reader->recordZoneChanges(zone, token, std::nullopt, limit));
      // The token is taken from the last page as well, so a caller can resume from
      // all.back().changeToken.
      token = all.back().changeToken;
      if (!all.back().moreComing) break;
    }
    return all;
  }

  Backend backend;
  std::shared_ptr<CloudDatabase> database;
  std::shared_ptr<CloudDatabase> otherReader;
  std::string zone;
};

using Backends = ::testing::Types<MemoryBackend, CouchBackend>;
class BackendNames {
 public:
  // The index is ignored. The names stand in for GoogleTest's default 0 and 1 in the suite's name,
  // as in CloudDatabaseContract/Couch.
  template <class T> static std::string GetName(int) {
    return std::is_same_v<T, MemoryBackend> ? "Memory" : "Couch";
  }
};
TYPED_TEST_SUITE(CloudDatabaseContract, Backends, BackendNames);

// Only a CloudError is turned into a code; any other exception passes through and fails the test.
// If the call returns normally, the failure is recorded here and internalError is returned merely
// to have a value. No test here expects that code.
Code codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CloudError& error) {
    return error.code();
  }
  ADD_FAILURE() << "The call succeeded.";
  return Code::internalError;
}

// Keeps the order of the records, so a comparison with a list also checks the order in which
// changes arrived.
std::vector<std::string> namesOf(const std::vector<CloudRecord>& records) {
  std::vector<std::string> names;
  for (const CloudRecord& record : records) names.push_back(record.id.recordName);
  return names;
}

// A file that can't be opened reads as an empty string and raises no error, so compare the result
// with contents that aren't empty.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TYPED_TEST(CloudDatabaseContract, ZonesAreMadeFoundAndDeletedAndAMissingOneIsSaid) {
  auto& db = *this->database;
  const std::string zoneName = this->zone;
  EXPECT_FALSE(db.zoneExists(zoneName));
  db.saveZone(zoneName);
  db.saveZone(zoneName); // a second time changes nothing
  EXPECT_TRUE(db.zoneExists(zoneName));
  this->save(this->note("a"));
  db.deleteZone(zoneName);
  EXPECT_FALSE(db.zoneExists(zoneName));

  const CloudRecordID id{zoneName, "a"};
  // Deleting a missing zone is an error, although saving an existing one is not.
  EXPECT_EQ(codeOf([&] { db.deleteZone(zoneName); }), Code::zoneNotFound);
  EXPECT_EQ(codeOf([&] { db.record(id); }), Code::zoneNotFound);
  // A missing zone makes the whole fetch throw. A missing record in an existing zone is reported
  // under its own ID instead.
  EXPECT_EQ(codeOf([&] { db.records({id}, std::nullopt); }), Code::zoneNotFound);
  EXPECT_EQ(codeOf([&] { db.recordZoneChanges(zoneName, std::nullopt, std::nullopt, 10); }),
            Code::zoneNotFound);
  EXPECT_EQ(codeOf([&] { db.waitForChanges(zoneName, std::nullopt, 10ms, CancellationToken()); }),
            Code::zoneNotFound);
  for (const bool atomically : {false, true}) {
    // modifyRecords doesn't throw for a missing zone. It reports the error for each record,
    // whether atomic or not, so a caller has to look into the results.
    const auto result =
        db.modifyRecords({this->note("a")}, {}, Policy::ifServerRecordUnchanged, atomically);
    ASSERT_TRUE(std::holds_alternative<CloudError>(result.saveResults.at(id)));
    EXPECT_EQ(std::get<CloudError>(result.saveResults.at(id)).code(), Code::zoneNotFound);
  }
  const auto deletion = db.modifyRecords({}, {id}, Policy::ifServerRecordUnchanged, false);
  ASSERT_TRUE(deletion.deleteResults.at(id));
  EXPECT_EQ(deletion.deleteResults.at(id)->code(), Code::zoneNotFound);
  // The save made no zone.
  EXPECT_FALSE(db.zoneExists(zoneName));
}

TYPED_TEST(CloudDatabaseContract, SavesCompareTheChangeTagAndKeepEveryKindOfValue) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  // Every kind of value, names the server treats specially, and bytes no text could hold.
  CloudRecord record("Turn", CloudRecordID{this->zone, "_odd=name/é"});
  // This is 2^53 + 1, the first whole number a double can't hold. If the value passed through a
  // double on the way it would come back as 9007199254740992.
  record.set("big", std::int64_t{9007199254740993});
  record.set("negative", std::int64_t{-42});
  record.set("ratio", -0.1);
  record.set("text", std::string("zoë 🎉 \"quoted\"\n"));
  // The length is given because the first byte is zero and would otherwise end the string. The
  // literal has seven bytes, so the eighth is its terminating zero. The byte 0xff can't occur in
  // valid UTF-8.
  record.set("bytes", Data{std::string("\0\xff\x01 raw", 8)});
  record.setEncrypted("sealed", Data{std::string("\x00\x10secret", 8)});
  record.setEncrypted("note", std::string("private"));

  const CloudRecord first = this->save(record);
  EXPECT_FALSE(first.changeTag.empty());
  CloudRecord read = db.record(record.id);
  // The comparison covers the whole record, so what a save returns can stand for what a later read
  // gives.
  EXPECT_EQ(read, first);

  // A second writer's new record of the same name, and the first writer's stale tag, both lose
  // to the server's version, which comes with the refusal.
  CloudRecord changed = first;
  changed.set("text", std::string("second"));
  const CloudRecord second = this->save(changed);
  EXPECT_NE(second.changeTag, first.changeTag);
  // The two rounds are a writer that knows of no version and a writer that knows only the first.
  // The server is at the second by now, so both are out of date.
  for (const std::string& tag : {std::string(), first.changeTag}) {
    CloudRecord stale = record;
    stale.changeTag = tag;
    stale.set("text", std::string("lost"));
    const auto refused = this->saveOne(stale);
    ASSERT_TRUE(std::holds_alternative<CloudError>(refused)) << "tag " << tag;
    const auto& error = std::get<CloudError>(refused);
    EXPECT_EQ(error.code(), Code::serverRecordChanged);
    ASSERT_TRUE(error.serverRecord);
    EXPECT_EQ(*error.serverRecord, second);
  }
  // Neither refused save left a trace.
  EXPECT_EQ(db.record(record.id), second);

  // A tag for a record the server never held is refused without a server version.
  CloudRecord unheld = this->note("never");
  // The tag is a real one, but it belongs to another record.
  unheld.changeTag = second.changeTag;
  const auto refused = this->saveOne(unheld);
  ASSERT_TRUE(std::holds_alternative<CloudError>(refused));
  EXPECT_EQ(std::get<CloudError>(refused).code(), Code::serverRecordChanged);
  EXPECT_FALSE(std::get<CloudError>(refused).serverRecord);

  // The overwriting policies need no tag.
  for (const Policy policy : {Policy::allKeys, Policy::changedKeys}) {
    // `record` was built before the first save and still has no tag, though the server has moved
    // on several versions. ifServerRecordUnchanged would refuse it.
    CloudRecord overwrite = record;
    overwrite.set("text", std::string("overwritten"));
    const CloudRecord saved = this->save(overwrite, policy);
    EXPECT_EQ(db.record(record.id), saved);
  }
}

TYPED_TEST(CloudDatabaseContract, AnAtomicSaveWithOneStaleRecordWritesNone) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  const CloudRecord held = this->save(this->note("held", "one"));
  CloudRecord stale = held;
  // The server holds this record, so saving it without a tag is a conflict.
  stale.changeTag.clear();
  const CloudRecord fresh = this->note("fresh");

  auto result = db.modifyRecords({fresh, stale}, {}, Policy::ifServerRecordUnchanged, true);
  // `fresh` would have been accepted alone, yet it gets the same error code as the stale record,
  // because the batch fails as a whole.
  for (const CloudRecord& record : {fresh, stale}) {
    ASSERT_TRUE(std::holds_alternative<CloudError>(result.saveResults.at(record.id)));
    EXPECT_EQ(std::get<CloudError>(result.saveResults.at(record.id)).code(),
              Code::serverRecordChanged);
  }
  EXPECT_EQ(codeOf([&] { db.record(fresh.id); }), Code::unknownItem);

  // This also shows that the failed batch wrote nothing: `fresh` still has no tag and `held` still
  // has its old one, and both are accepted.
  result = db.modifyRecords({fresh, held}, {}, Policy::ifServerRecordUnchanged, true);
  EXPECT_TRUE(std::holds_alternative<CloudRecord>(result.saveResults.at(fresh.id)));
  EXPECT_TRUE(std::holds_alternative<CloudRecord>(result.saveResults.at(held.id)));
}

TYPED_TEST(CloudDatabaseContract, FetchesByIdNameUnknownAndDeletedRecordsAndHonourDesiredKeys) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  CloudRecord full = this->note("full");
  full.set("format", std::int64_t{100});
  full.setEncrypted("body", std::string("sealed"));
  const CloudRecord saved = this->save(full);
  this->save(this->note("gone"));
  this->remove({this->zone, "gone"});

  const CloudRecordID missing{this->zone, "missing"}, gone{this->zone, "gone"};
  // A fetch of several records gives an entry for each ID, found or not. Only the fetch of a
  // single record throws unknownItem.
  auto found = db.records({saved.id, missing, gone}, std::nullopt);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(std::get<CloudRecord>(found.at(saved.id)), saved);
  for (const auto& id : {missing, gone}) {
    ASSERT_TRUE(std::holds_alternative<CloudError>(found.at(id))) << id.recordName;
    EXPECT_EQ(std::get<CloudError>(found.at(id)).code(), Code::unknownItem);
  }
  EXPECT_EQ(codeOf([&] { db.record(gone); }), Code::unknownItem);

  // The type and the change tag come whatever keys are asked for. Encrypted values are filtered by
  // the same list, so "body" is left out.
  found = db.records({saved.id}, std::vector<std::string>{"format"});
  const auto& partial = std::get<CloudRecord>(found.at(saved.id));
  EXPECT_EQ(partial.recordType, "Note");
  EXPECT_EQ(partial.changeTag, saved.changeTag);
  EXPECT_EQ(cloudNumber(partial.field("format")), 100);
  EXPECT_FALSE(partial.field("text"));
  EXPECT_TRUE(partial.encryptedValues.empty());
}

TYPED_TEST(CloudDatabaseContract, ChangesComeInPagesOnceEachAndResumeFromTheirToken) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  CloudRecord twice = this->save(this->note("r0", "first"));
  for (int i = 1; i < 5; ++i) this->save(this->note("r" + std::to_string(i)));
  twice.set("text", std::string("latest"));
  this->save(twice);

  // Six saves were made to five records, and a record comes once, in its latest state. With a
  // limit of 2 that gives pages of 2, 2 and 1; had both versions of r0 come, the last page would
  // hold two records as well.
  auto all = this->pages(std::nullopt, 2);
  ASSERT_EQ(all.size(), 3u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].moreComing, i + 1 < all.size());
    EXPECT_EQ(all[i].changed.size(), i + 1 < all.size() ? 2u : 1u);
    for (const CloudRecord& record : all[i].changed) {
      names.push_back(record.id.recordName);
      if (record.id.recordName == "r0") {
        EXPECT_EQ(*cloudText(record.field("text")), "latest");
      }
    }
  }
  // The order across pages isn't tested here, only that each name comes exactly once.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));

  // From the last token: nothing, then just what came after it.
  const std::string token = all.back().changeToken;
  const auto none = db.recordZoneChanges(this->zone, token, std::nullopt, std::nullopt);
  EXPECT_TRUE(none.changed.empty());
  EXPECT_TRUE(none.deleted.empty());
  EXPECT_FALSE(none.moreComing);

  this->save(this->note("r5"));
  this->remove({this->zone, "r1"});
  // Deleted and saved anew after the token: a change, not a deletion.
  this->remove({this->zone, "r2"});
  // The deletion freed the name, so a record without a tag is accepted again.
  this->save(this->note("r2", "again"));
  const auto after = this->pages(token, std::nullopt);
  ASSERT_EQ(after.size(), 1u);
  // Changes are ordered by each record's last write: r2 was first saved long before r5 but was
  // saved anew after it.
  EXPECT_EQ(namesOf(after[0].changed), (std::vector<std::string>{"r5", "r2"}));
  EXPECT_EQ(after[0].deleted, (std::vector<CloudRecordID>{{this->zone, "r1"}}));
  EXPECT_TRUE(after[0].failed.empty());

  // Deleting what the server doesn't hold.
  const CloudRecordID unknown{this->zone, "r1"};
  const auto result = db.modifyRecords({}, {unknown}, Policy::ifServerRecordUnchanged, false);
  ASSERT_TRUE(result.deleteResults.at(unknown));
  EXPECT_EQ(result.deleteResults.at(unknown)->code(), Code::unknownItem);
}

// An uploading computer need not read back what it just wrote, but what another wrote always comes,
// in full, even over its own write.
TYPED_TEST(CloudDatabaseContract, AClientsChangesBringEveryOtherClientsWrites) {
  auto& mine = *this->database;
  const auto other = this->backend.client();
  mine.saveZone(this->zone);
  // The token is taken while the zone is empty, so each write below counts as a change after it.
  const std::string token =
      mine.recordZoneChanges(this->zone, std::nullopt, std::nullopt, std::nullopt).changeToken;
  CloudRecord overwritten = this->save(this->note("a1", "mine"));
  this->save(this->note("a2", "mine"));
  this->saveOne(this->note("b1", "theirs"), Policy::ifServerRecordUnchanged, other.get());
  // `overwritten` carries the tag from its first save, so the other client's write passes the tag
  // check.
  overwritten.set("text", std::string("theirs over mine"));
  ASSERT_TRUE(std::holds_alternative<CloudRecord>(
      this->saveOne(overwritten, Policy::ifServerRecordUnchanged, other.get())));

  const auto pages = this->pages(token, std::nullopt, &mine);
  ASSERT_EQ(pages.size(), 1u);
  // Looking texts up by name leaves open whether a2, the client's own untouched write, comes back.
  // A name that didn't come reads as an empty text and fails the comparison.
  std::map<std::string, std::string> texts;
  for (const CloudRecord& record : pages[0].changed) {
    texts[record.id.recordName] = *cloudText(record.field("text"));
  }
  EXPECT_EQ(texts["b1"], "theirs");
  EXPECT_EQ(texts["a1"], "theirs over mine");
  // The CouchDB client leaves out a2, while a1 comes because the other client wrote it last. The
  // memory backend can't make this distinction, as both clients are one object.
  if constexpr (std::is_same_v<TypeParam, CouchBackend>) {
    EXPECT_EQ(namesOf(pages[0].changed), (std::vector<std::string>{"b1", "a1"}));
  }
  EXPECT_TRUE(pages[0].failed.empty());
}

TYPED_TEST(CloudDatabaseContract, ATokenFromAnEarlierZoneOfTheSameNameHasExpired) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  this->save(this->note("a"));
  const std::string token =
      db.recordZoneChanges(this->zone, std::nullopt, std::nullopt, std::nullopt).changeToken;
  db.deleteZone(this->zone);
  db.saveZone(this->zone);
  this->save(this->note("b"));
  // A token that was once valid and a string that never was one must give the same code, so that a
  // caller needs only one way to start over.
  for (const std::string& stale : {token, std::string("not a token")}) {
    EXPECT_EQ(codeOf([&] { db.recordZoneChanges(this->zone, stale, std::nullopt, std::nullopt); }),
              Code::changeTokenExpired)
        << stale;
  }
  // Such a token wakes a waiter at once, so that it reads on and learns the token expired.
  EXPECT_TRUE(db.waitForChanges(this->zone, token, 30s, CancellationToken()));
}

TYPED_TEST(CloudDatabaseContract, DesiredKeysLeaveOutOtherFieldsEncryptedValuesAndAssetFiles) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  testing::TemporaryFolder folder;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the save reads it.
  std::ofstream(folder / "file", std::ios::binary) << "asset bytes";
  CloudRecord record = this->note("a");
  record.set("format", std::int64_t{3});
  record.set("file", CloudAsset{folder / "file"});
  record.setEncrypted("body", Data{"sealed"});
  this->save(record);

  const auto page = db.recordZoneChanges(this->zone, std::nullopt,
                                         std::vector<std::string>{"format", "file"}, std::nullopt);
  ASSERT_EQ(page.changed.size(), 1u);
  const CloudRecord& partial = page.changed[0];
  EXPECT_EQ(partial.fields.size(), 2u);
  EXPECT_EQ(cloudNumber(partial.field("format")), 3);
  ASSERT_TRUE(cloudAsset(partial.field("file")));
  // The field was asked for and comes back as an asset, but a fetch limited to certain keys brings
  // no file with it.
  EXPECT_FALSE(cloudAsset(partial.field("file"))->fileURL);
  EXPECT_TRUE(partial.encryptedValues.empty());
}

TYPED_TEST(CloudDatabaseContract, AnAssetOfAMegabyteComesBackWithTheSameBytes) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  testing::TemporaryFolder folder;
  const std::string bytes = randomBytes(1 << 20);
  std::ofstream(folder / "asset", std::ios::binary) << bytes;
  std::ofstream(folder / "sealed", std::ios::binary) << "sealed asset";
  CloudRecord record("Asset", CloudRecordID{this->zone, "asset-1"});
  record.set("file", CloudAsset{folder / "asset"});
  // The same key is used for a plain and an encrypted value. They are held apart, and neither may
  // replace the other.
  record.setEncrypted("file", CloudAsset{folder / "sealed"});
  // An asset without a file must come back as just that, not as a missing field.
  record.set("none", CloudAsset{});
  this->save(record);

  // Through another client, as another computer reads it.
  const auto other = this->backend.client();
  // There are three ways to read a record: by ID, in a batch and through the zone's changes. Each
  // of them must bring the files along.
  std::vector<CloudRecord> read{other->record(record.id)};
  read.push_back(std::get<CloudRecord>(other->records({record.id}, std::nullopt).at(record.id)));
  read.push_back(
      other->recordZoneChanges(this->zone, std::nullopt, std::nullopt, std::nullopt).changed.at(0));
  for (const CloudRecord& copy : read) {
    const CloudAsset* plain = cloudAsset(copy.field("file"));
    const CloudAsset* sealed = cloudAsset(copy.encrypted("file"));
    ASSERT_TRUE(plain && plain->fileURL && sealed && sealed->fileURL);
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing a megabyte of random
    // bytes.
    EXPECT_TRUE(bytesOf(*plain->fileURL) == bytes);
    EXPECT_EQ(bytesOf(*sealed->fileURL), "sealed asset");
    ASSERT_TRUE(cloudAsset(copy.field("none")));
    EXPECT_FALSE(cloudAsset(copy.field("none"))->fileURL);
  }
}

// A first download of a large library must not keep a copy of every attachment: a page's files go
// once the next page is asked for from its token, and only then.
TYPED_TEST(CloudDatabaseContract, APagesFilesLastUntilItsTokenIsReadOn) {
  if constexpr (std::is_same_v<TypeParam, MemoryBackend>) {
    GTEST_SKIP() << "the memory server hands out the sender's own files";
  }
  auto& db = *this->database;
  db.saveZone(this->zone);
  testing::TemporaryFolder folder;
  std::ofstream(folder / "asset", std::ios::binary) << "attachment";
  for (const char* name : {"asset-1", "asset-2"}) {
    CloudRecord record("Asset", CloudRecordID{this->zone, name});
    record.set("file", CloudAsset{folder / "asset"});
    this->save(record);
  }
  const auto reader = this->backend.client();
  const auto fileOf = [](const CloudRecord& record) {
    // Needs a record whose "file" field holds an asset with a file, since neither the pointer nor
    // the path is checked.
    return *cloudAsset(record.field("file"))->fileURL;
  };
  const auto first = reader->recordZoneChanges(this->zone, std::nullopt, std::nullopt, 1);
  ASSERT_EQ(first.changed.size(), 1u);
  const std::filesystem::path firstFile = fileOf(first.changed[0]);
  // The same record is fetched by ID through the same reader, to show below that this copy has a
  // lifetime of its own.
  const auto byID = reader->records({first.changed[0].id}, std::nullopt);
  const std::filesystem::path fetchedFile =
      fileOf(std::get<CloudRecord>(byID.at(first.changed[0].id)));
  // Reading from the start again, or reading on for a few fields, leaves them alone.
  (void)reader->recordZoneChanges(this->zone, std::nullopt, std::nullopt, 1);
  (void)reader->recordZoneChanges(this->zone, first.changeToken, std::vector<std::string>{"x"}, 1);
  EXPECT_TRUE(std::filesystem::exists(firstFile));

  // This is the request that lets the first page's files go: it continues from that page's token
  // and asks for all fields. The two reads above each lack one of these conditions.
  const auto second = reader->recordZoneChanges(this->zone, first.changeToken, std::nullopt, 1);
  ASSERT_EQ(second.changed.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(firstFile));
  EXPECT_EQ(bytesOf(fileOf(second.changed[0])), "attachment");
  EXPECT_TRUE(std::filesystem::exists(fetchedFile)) << "a fetch by name keeps its files";
}

TYPED_TEST(CloudDatabaseContract, WaitingEndsOnAnotherClientsSaveOnTheTimeoutOrOnCancelling) {
  auto& db = *this->database;
  db.saveZone(this->zone);
  this->save(this->note("a"));
  // Changes after no token are there at once.
  EXPECT_TRUE(db.waitForChanges(this->zone, std::nullopt, 30s, CancellationToken()));
  const std::string token =
      db.recordZoneChanges(this->zone, std::nullopt, std::nullopt, std::nullopt).changeToken;
  // Nothing was written after the token, so the wait runs out and returns false rather than
  // throwing.
  EXPECT_FALSE(db.waitForChanges(this->zone, token, 200ms, CancellationToken()));

  const auto other = this->backend.client();
  // The delay lets the wait begin before the save. Should the save come first, it is still a
  // change after the token and the wait returns true all the same.
  std::thread writer([&] {
    std::this_thread::sleep_for(200ms);
    this->saveOne(this->note("b"), Policy::ifServerRecordUnchanged, other.get());
  });
  // Use EXPECT rather than ASSERT while a thread is running. An early return would destroy a
  // joinable std::thread, which ends the whole program.
  EXPECT_TRUE(db.waitForChanges(this->zone, token, 30s, CancellationToken()));
  writer.join();

  // The token is moved past the writer's save; with the old one the next wait would return true at
  // once.
  const std::string latest =
      db.recordZoneChanges(this->zone, token, std::nullopt, std::nullopt).changeToken;
  CancellationToken cancel;
  // The thread cancels its own copy of the token while the wait holds the original, so copies have
  // to share one state.
  std::thread canceller([cancel]() mutable {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  // A cancel and a timeout both return false, so only the clock tells them apart. The cancel is
  // due after 100 ms and the timeout after 60 s, and the bound of 30 s leaves room for a slow
  // machine.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.waitForChanges(this->zone, latest, 60s, cancel));
  // Not the timeout's doing: the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  canceller.join();
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
