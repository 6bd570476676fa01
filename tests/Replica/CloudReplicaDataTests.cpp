// The running replica's data paths: the foreground fetch pass and receiving, upload batches and
// their acknowledgement, and the sync engine's events. Each device is a library in memory with a
// replica started against a database in memory; the engine is stepped by hand.

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/CloudReplicaUploads.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using Texts = std::vector<std::string>;
using Operation = MemoryCloudDatabase::Operation;

// The shared database, with a record of what the replica asked of it.
class RecordingDatabase final : public CloudDatabase {
 public:
  explicit RecordingDatabase(std::shared_ptr<MemoryCloudDatabase> inner)
      : inner_(std::move(inner)) {}

  CloudRecord record(const CloudRecordID& id) override { return inner_->record(id); }
  void saveZone(const std::string& zone) override { inner_->saveZone(zone); }
  bool zoneExists(const std::string& zone) override { return inner_->zoneExists(zone); }
  void deleteZone(const std::string& zone) override { inner_->deleteZone(zone); }
  std::map<CloudRecordID, FetchResult>
  records(const std::vector<CloudRecordID>& ids,
          const std::optional<std::vector<std::string>>& desiredKeys) override {
    // Noted before the answer is fetched, so a request that throws is still on record.
    downloads.push_back(ids);
    auto answer = inner_->records(ids, desiredKeys);
    // A withheld record is missing from the answer altogether, which differs from a record the
    // server reports as failed or deleted.
    for (const CloudRecordID& id : withheld) answer.erase(id);
    return answer;
  }
  bool waitForChanges(const std::string& zone, const std::optional<std::string>& since,
                      std::chrono::milliseconds timeout, const CancellationToken& cancel) override {
    return inner_->waitForChanges(zone, since, timeout, cancel);
  }
  ZoneChanges recordZoneChanges(const std::string& zone, const std::optional<std::string>& since,
                                const std::optional<std::vector<std::string>>& desiredKeys,
                                std::optional<std::size_t> resultsLimit) override {
    // The request is noted before it is passed on, so a page that fails counts too. The tests on
    // expired tokens and on server waits rely on that in their page counts.
    pages.push_back({since, desiredKeys, resultsLimit});
    return inner_->recordZoneChanges(zone, since, desiredKeys, resultsLimit);
  }
  ModifyResult modifyRecords(const std::vector<CloudRecord>& saving,
                             const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                             bool atomically) override {
    return inner_->modifyRecords(saving, deleting, policy, atomically);
  }

  // The arguments of one change request. An empty since means reading from the zone's beginning.
  struct Page {
    std::optional<std::string> since;
    std::optional<std::vector<std::string>> desiredKeys;
    std::optional<std::size_t> limit;
  };
  std::vector<Page> pages;
  std::vector<std::vector<CloudRecordID>> downloads;
  // Left out of every full download's answer.
  std::set<CloudRecordID> withheld;

 private:
  // Shared with the device's server member, so a test can plant records and inject failures
  // beneath the recorder without those steps being recorded.
  std::shared_ptr<MemoryCloudDatabase> inner_;
};

// Offers the recording database as the account's private one. Its user name must match the account
// that Device::start links, or the replica would be looking at a different account.
class TestContainer final : public CloudContainer {
 public:
  TestContainer(std::string identifier, std::shared_ptr<RecordingDatabase> database)
      : identifier_(std::move(identifier)), database_(std::move(database)) {}
  const std::string& identifier() const override { return identifier_; }
  AccountStatus accountStatus() override { return AccountStatus::available; }
  std::string userRecordName() override { return "user-1"; }
  CloudDatabase& privateDatabase() override { return *database_; }

 private:
  std::string identifier_;
  std::shared_ptr<RecordingDatabase> database_;
};

// One computer with its library, replica and server. The order of the members matters: the replica
// and library are declared after the scheduler and databases they use and so are destroyed before
// them.
struct Device {
  testing::TemporaryFolder folder;
  ManualScheduler scheduler;
  // Separate from the scheduler's time, so a test can let a draft's typing delay pass without also
  // running scheduled work.
  std::shared_ptr<ManualClock> uploadClock = std::make_shared<ManualClock>();
  std::shared_ptr<MemoryCloudDatabase> server = std::make_shared<MemoryCloudDatabase>();
  // Wraps the same server object, so what the replica uploads can be looked up directly through
  // server.
  std::shared_ptr<RecordingDatabase> database = std::make_shared<RecordingDatabase>(server);
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  std::shared_ptr<CloudReplica> replica;
  int received = 0;

  Device() {
    library->setUploadClock(uploadClock);
    CloudReplica::Environment environment;
    // The lambda holds its own reference to the recorder. Whatever container identifier the
    // replica asks for, it reaches the same database.
    environment.containers = [database = database](const std::string& identifier) {
      return std::make_shared<TestContainer>(identifier, database);
    };
    environment.keyring = CloudKeyring{std::make_shared<MemoryKeychain>()};
    environment.temporaryDirectory = folder.path();
    environment.automaticallySync = false;
    replica = CloudReplica::make(*library, scheduler, std::string(CloudReplica::currentContainer),
                                 std::move(environment));
    // Counts the deliveries that were really applied. A batch that only waits in the inbox must
    // leave the count alone.
    replica->afterReceive = [this] { ++received; };
  }
  ~Device() {
    // The replica lets go of its engine before the scheduler it runs on goes.
    replica.reset();
    // Work still queued runs now, while the library and databases exist, and finds the replica
    // gone.
    scheduler.runUntilIdle();
  }

  // Links the account and runs the start to its end. The counters are cleared afterwards, so a
  // test sees only the requests and deliveries it causes itself.
  void start() {
    replica->start(CloudLibraryOffer{.account = "user-1"}, false);
    scheduler.runUntilIdle();
    ASSERT_NE(replica->engine(), nullptr) << replica->status();
    received = 0;
    database->pages.clear();
    database->downloads.clear();
  }
  // Needs a running engine. After a pause, an account change or full storage the pointer is null,
  // and tests must ask replica->engine() instead.
  CloudSyncEngine& engine() { return *replica->engine(); }
  const std::string& zone() const { return replica->zone(); }
  CloudRecordID id(const std::string& name) const { return CloudRecordID{zone(), name}; }

  // A record sealed with this library's key, as another device uploads it.
  CloudRecord sealed(const ReplicaRecord& item) {
    // Its own staging folder keeps the files of the pretended second device apart from those the
    // replica seals and removes. The key comes from the replica, so the replica must have started.
    CloudRecordLayout layout(zone(), folder / "other-device");
    layout.setLibraryKey(replica->libraryKey());
    return layout.sealed(item);
  }
  // The record as the server holds it after another device saved it.
  CloudRecord plant(CloudRecord record) {
    // The stored copy is returned, not the argument, because it carries the change tag that
    // comparisons with this device's stored tags depend on.
    server->plant(record);
    return *server->stored(record.id);
  }

  // Runs one foreground pass to its end; its failure's sentence, or "" on success.
  std::string fetch(bool collectAssets = false) {
    // Left empty until the callback runs, so a pass that never reports is told apart from one that
    // succeeded, which gives "".
    std::optional<std::string> outcome;
    replica->fetchLibraryChanges(replica->engine(), collectAssets, [&](std::exception_ptr failure) {
      outcome = failure ? errorText(failure) : "";
    });
    scheduler.runUntilIdle();
    EXPECT_TRUE(outcome.has_value()) << "the pass never ended";
    return outcome.value_or("(never ended)");
  }

  // Returns the first column of each row as text, with an SQL NULL as "NULL". No rows give an
  // empty list, which is how tests check that a table was left empty.
  Texts column(const std::string& sql, const SQLArguments& arguments = {}) {
    Texts values;
    for (const SQLRow& row : library->query(sql, arguments))
      values.push_back(row.at(0).value_or("NULL"));
    return values;
  }
  std::optional<std::string> cursor() { return library->localValue("zoneCursor"); }
  std::size_t inboxRows() { return column("SELECT rowid FROM cloud_inbox").size(); }
  Texts messages() { return column("SELECT id FROM message ORDER BY id"); }
  std::string text(const std::string& message) {
    const std::optional<Message> found = ChatStore(*library).message(message);
    return found ? found->text : "(none)";
  }
  void expectDirtyTurn(const std::string& id, bool dirty) {
    EXPECT_EQ(column("SELECT dirty FROM turn_version WHERE id=?", {id}), Texts{dirty ? "1" : "0"})
        << id;
  }
};

// Keeps the order given, so comparing the result with a list checks the order of a batch as well
// as its content.
Texts names(const std::vector<CloudRecordID>& ids) {
  Texts texts;
  for (const CloudRecordID& id : ids) texts.push_back(id.recordName);
  return texts;
}

Texts names(const std::vector<CloudRecord>& records) {
  Texts texts;
  for (const CloudRecord& record : records) texts.push_back(record.id.recordName);
  return texts;
}

// A chat of another device with `turns` prompts, its records as that device uploads them.
std::vector<ReplicaRecord> otherDevicesChat(const std::string& chat, int turns,
                                            std::size_t textSize = 8) {
  // The records come from a second library and its normal bookkeeping, not from hand-made values,
  // so they have the form a real upload would have.
  std::unique_ptr<Library> other = Library::open(std::nullopt);
  other->transaction([&] { ReplicaBookkeeping(*other).bindCloudAccount("user-1"); });
  other->transaction([&] {
    ChatStore(*other).save(Chat{.id = chat, .title = "From afar"}, true, TitleSource::manual);
    std::optional<std::string> parent;
    for (int n = 0; n < turns; ++n) {
      // Numbers start at 100 so that IDs sort as text in the order they were made: "C-m100",
      // "C-m101", up to "C-m111" for twelve turns. Each message has the one before it as parent.
      const std::string id = chat + "-m" + std::to_string(100 + n);
      // The letter changes with the turn: 'a' for the first, 'b' for the second, and 'a' again for
      // the twenty-seventh.
      ChatStore(*other).insert(messageNamed(id, parent, Role::user, RunState::complete,
                                            std::string(textSize, 'a' + n % 26)),
                               chat);
      parent = id;
    }
  });
  // Lists the chat's own records as well as its turns, so the result is longer than the turn
  // count. Tests take back() when they want a turn.
  return ReplicaBookkeeping(*other).pendingRecords(1000, {});
}

// A bare record of the given name and format, as a page of the fetch pass lists it.
CloudRecord listed(const Device& device, const std::string& name,
                   std::optional<std::int64_t> format) {
  // It has no stamp or payload. That is enough for deciding whether to download it, but applying
  // it fails.
  CloudRecord record(std::string(CloudLibraryKey::recordType), device.id(name));
  if (format) record.set("format", *format);
  return record;
}

// Writes the stored system fields of a record as a save of this device would.
void storeTag(Device& device, const CloudRecord& record) {
  // Replacing the row also resets columns not named here, such as indexed. A test that needs a
  // turn marked as indexed must set that after this call.
  device.library->query("INSERT OR REPLACE INTO cloud_system(id,fields,chat) VALUES(?,?,NULL)",
                        {record.id.recordName, clouduploads::archiveSystemFields(record)});
}

// ---- The foreground fetch pass
// -------------------------------------------------------------------

TEST(CloudReplicaFetchTest, APassDownloadsChangedRecordsAndAnUnchangedZoneCostsOnePage) {
  // The pass works in two steps: a page lists what changed with only the format field, then the
  // records that need it are downloaded in full.
  Device device;
  device.start();
  for (const ReplicaRecord& item : otherDevicesChat("C", 3)) device.plant(device.sealed(item));

  EXPECT_EQ(device.fetch(), "");
  ASSERT_EQ(device.database->pages.size(), 1u);
  const RecordingDatabase::Page& page = device.database->pages.front();
  EXPECT_EQ(page.since, std::nullopt) << "no cursor yet: from the zone's beginning";
  // Asking for the format alone keeps the listing small, because payloads stay on the server until
  // the pass has decided which records it needs.
  EXPECT_EQ(page.desiredKeys, std::optional<Texts>(Texts{"format"}));
  EXPECT_EQ(page.limit, std::optional<std::size_t>(32));
  EXPECT_EQ(device.messages(), (Texts{"C-m100", "C-m101", "C-m102"}));
  EXPECT_EQ(device.received, 1);
  const std::optional<std::string> cursor = device.cursor();
  ASSERT_TRUE(cursor);

  // Read again from the beginning: every tag is the stored one, so nothing is downloaded but the
  // key record, which is checked and never stored.
  device.library->query("DELETE FROM cloud_local WHERE key='zoneCursor'");
  device.database->downloads.clear();
  EXPECT_EQ(device.fetch(), "");
  ASSERT_EQ(device.database->downloads.size(), 1u);
  EXPECT_EQ(names(device.database->downloads.front()), Texts{"library-key-v1"});
  EXPECT_EQ(device.received, 1);
  // The server hasn't changed since, so reading the zone from the beginning has to end at the same
  // cursor as before.
  EXPECT_EQ(device.cursor(), cursor);
}

TEST(CloudReplicaFetchTest, OlderFormatsAndUnindexedTurnsAreDownloadedWhateverTheirTag) {
  Device device;
  device.start();
  // Each stands on the server with the tag this device stored for it.
  struct Case {
    std::string name;
    std::optional<std::int64_t> format;
    bool downloaded;
  };
  // An equal tag spares the download only at a current format such as 107; 7 or no number at all
  // is read again. A turn must also be marked as indexed, either in its own row or by an owner
  // row, while a field needs no such mark.
  const std::vector<Case> cases{
      {"field-unchanged", 107, false},
      {"field-older", 7, true},
      {"field-unnumbered", std::nullopt, true},
      {"turn-unindexed", 107, true},
      {"turn-indexed", 107, false},
      {"turn-owned", 107, false},
  };
  for (const Case& c : cases) storeTag(device, device.plant(listed(device, c.name, c.format)));
  // Has to follow the loop, because storeTag replaces the whole row and would undo it.
  device.library->query("UPDATE cloud_system SET indexed=1 WHERE id='turn-indexed'");
  // As an older build marked every indexed turn.
  device.library->query("INSERT INTO cloud_owner(id) VALUES('turn-owned')");

  (void)device.fetch(); // the bare records themselves can't be applied
  ASSERT_EQ(device.database->downloads.size(), 1u);
  Texts expected{"library-key-v1"};
  for (const Case& c : cases) {
    if (c.downloaded) expected.push_back(c.name);
  }
  Texts downloaded = names(device.database->downloads.front());
  // Both lists are sorted, as only the choice of records is tested here and not their order in the
  // request.
  std::ranges::sort(downloaded);
  std::ranges::sort(expected);
  EXPECT_EQ(downloaded, expected);
}

TEST(CloudReplicaFetchTest, ARecordDeletedBeforeItsDownloadIsForgottenAsDeleted) {
  // The record is still listed on the page but gone when its content is asked for. That must be
  // treated as a deletion, not as an incomplete download.
  Device device;
  device.start();
  const std::string asset(64, 'f');
  device.library->query("INSERT INTO known_asset VALUES(?)", {asset});
  device.library->query("INSERT INTO cloud_gc VALUES(?)", {asset});
  const CloudRecord planted = device.plant(listed(device, "asset-" + asset, 106));
  // Built without a change tag, so the stored tag differs from the server's. With an equal tag
  // this record would be skipped and the deletion would go unseen.
  storeTag(device, CloudRecord(planted.recordType, planted.id)); // an older version was known
  // Runs just before the download request reaches the server, that is, after the page has listed
  // the record.
  device.server->before(Operation::records,
                        [&] { device.server->removeRecord(device.id("asset-" + asset)); });

  EXPECT_EQ(device.fetch(), "");
  EXPECT_EQ(device.column("SELECT id FROM known_asset"), Texts{});
  EXPECT_EQ(device.column("SELECT id FROM cloud_gc"), Texts{});
  EXPECT_EQ(device.column("SELECT id FROM cloud_system"), Texts{});
  // The row joins id and requested, so the expected text is the digest followed by ":0": noted as
  // retired, though not at this device's request.
  EXPECT_EQ(device.column("SELECT id||':'||requested FROM cloud_retired"), Texts{asset + ":0"});
}

TEST(CloudReplicaFetchTest, AnIncompleteDownloadKeepsTheCursorSoTheNextPassReadsThePageAgain) {
  // The cursor may move only once a page's records have all arrived. Were it stored earlier, the
  // missing record wouldn't be listed again and would be lost to this device.
  Device device;
  device.start();
  const std::vector<ReplicaRecord> items = otherDevicesChat("C", 2);
  for (const ReplicaRecord& item : items) device.plant(device.sealed(item));
  device.database->withheld.insert(device.id(items.back().key()));

  EXPECT_EQ(device.fetch(), "Incomplete iCloud download. Retry sync.");
  EXPECT_EQ(device.cursor(), std::nullopt);
  // The records that did arrive aren't applied either; the page counts as a whole.
  EXPECT_EQ(device.messages(), Texts{});

  device.database->withheld.clear();
  EXPECT_EQ(device.fetch(), "");
  EXPECT_EQ(device.messages(), (Texts{"C-m100", "C-m101"}));
  EXPECT_TRUE(device.cursor());
}

TEST(CloudReplicaFetchTest, AnExpiredTokenRereadsTheZoneOnlyWhenTheRequestHadOne) {
  Device device;
  device.start();
  device.plant(device.sealed(otherDevicesChat("C", 1).front()));
  // The first pass leaves a cursor, so the next request carries a token that can expire.
  ASSERT_EQ(device.fetch(), "");
  ASSERT_TRUE(device.cursor());

  device.server->fail(Operation::recordZoneChanges, CloudError::changeTokenExpired());
  device.database->pages.clear();
  EXPECT_EQ(device.fetch(), "");
  // The failed request and its repetition. The first carried the token and the second none.
  ASSERT_EQ(device.database->pages.size(), 2u);
  EXPECT_TRUE(device.database->pages[0].since);
  EXPECT_FALSE(device.database->pages[1].since) << "read again from the beginning";
  EXPECT_TRUE(device.cursor());

  // With no token to drop, reading again would send the same request. The error goes to the
  // caller, which keeps the pass from going round without end.
  device.library->query("DELETE FROM cloud_local WHERE key='zoneCursor'");
  device.server->fail(Operation::recordZoneChanges, CloudError::changeTokenExpired());
  EXPECT_EQ(device.fetch(), std::string(CloudError::changeTokenExpired().what()));
}

TEST(CloudReplicaFetchTest, CallersDuringAPassShareItAndOnlyCollectorsMarkUnneededFiles) {
  Device device;
  device.start();
  // An attachment the library knows of but no message uses, so a collecting pass should mark it in
  // cloud_gc.
  const std::string unneeded(64, 'e');
  device.library->query("INSERT INTO known_asset VALUES(?)", {unneeded});

  std::vector<std::string> outcomes;
  auto record = [&](std::exception_ptr failure) {
    outcomes.push_back(failure ? errorText(failure) : "ok");
  };
  // Both calls come before the scheduler runs, so the second finds the first pass under way. Each
  // caller still gets its own answer.
  device.replica->fetchLibraryChanges(device.replica->engine(), false, record);
  device.replica->fetchLibraryChanges(device.replica->engine(), false, record);
  device.scheduler.runUntilIdle();
  EXPECT_EQ(outcomes, (Texts{"ok", "ok"}));
  EXPECT_EQ(device.database->pages.size(), 1u) << "one pass for both";
  EXPECT_EQ(device.column("SELECT id FROM cloud_gc"), Texts{});

  // With records waiting in the inbox, nothing is collected.
  device.replica->beforeReceive = [] { return false; };
  device.replica->receiveFetched({device.sealed(otherDevicesChat("C", 1).front())}, {});
  ASSERT_EQ(device.inboxRows(), 1u);
  // The pass itself succeeds. A waiting record could refer to the file, so marking has to wait
  // until the inbox has been applied.
  EXPECT_EQ(device.fetch(true), "");
  EXPECT_EQ(device.column("SELECT id FROM cloud_gc"), Texts{});

  device.replica->beforeReceive = [] { return true; };
  device.replica->drainInbox();
  EXPECT_EQ(device.fetch(true), "");
  EXPECT_EQ(device.column("SELECT id FROM cloud_gc"), Texts{unneeded});
}

TEST(CloudReplicaFetchTest, AFailedPassDelaysTheNextListCheckByTheServersWait) {
  // The server's wait is 90 seconds. After 80 the page count is still 1, from the failed pass; 11
  // more make 91, the check runs and the count becomes 2.
  Device device;
  device.start();
  CloudError busy{CloudError::Code::requestRateLimited, "Too many requests."};
  busy.retryAfter = 90;
  device.server->fail(Operation::recordZoneChanges, busy);
  EXPECT_EQ(device.fetch(), "Too many requests.");
  // The chat-list check starts no pass before then.
  device.replica->isChatListVisible = [] { return true; };
  device.scheduler.advance(std::chrono::seconds(80));
  EXPECT_EQ(device.database->pages.size(), 1u);
  device.scheduler.advance(std::chrono::seconds(11));
  EXPECT_EQ(device.database->pages.size(), 2u);

  // A wait too long for the clock to count holds the check back rather than starting passes.
  busy.retryAfter = 1e300;
  device.server->fail(Operation::recordZoneChanges, busy);
  EXPECT_EQ(device.fetch(), "Too many requests.");
  // Taken after the failure, since that pass has added a page of its own. Ten minutes later the
  // number must be unchanged.
  const std::size_t pages = device.database->pages.size();
  device.scheduler.advance(std::chrono::minutes(10));
  EXPECT_EQ(device.database->pages.size(), pages);
}

// ---- Receiving
// -----------------------------------------------------------------------------------

TEST(CloudReplicaReceiveTest, TheKeyRecordIsCheckedNeverStoredAndItsDeletionStoresNothing) {
  Device device;
  device.start();
  // The start put this record on the server. It names the key in use, and a delivery containing it
  // is checked against that key.
  const CloudRecord marker = *device.server->stored(device.id("library-key-v1"));
  const CloudRecord turn = device.sealed(otherDevicesChat("C", 1).back());
  CloudRecord otherKey = marker;
  // The same record with another stamp stands for a library whose key was replaced.
  otherKey.set("stamp", std::string(64, '0'));
  CloudRecord elsewhere = turn;
  elsewhere.id.zoneName = "OtherZone";

  // A turn and a deletion from another zone are ignored. The deletion has the key record's name,
  // so matching by name without the zone would wrongly pause sync.
  device.replica->receiveFetched({marker, elsewhere},
                                 {CloudRecordID{"OtherZone", "library-key-v1"}});
  EXPECT_EQ(device.column("SELECT id FROM cloud_system"), Texts{});

  struct Case {
    std::vector<CloudRecord> records;
    std::vector<CloudRecordID> deletions;
    std::string failure;
  };
  // In both rows a good turn is delivered along with the bad news. Nothing of it may be stored, so
  // the key has to be checked before anything is applied.
  const std::vector<Case> cases{
      {{turn, otherKey}, {}, "The encryption key for this iCloud library changed. Sync paused."},
      {{turn},
       {device.id("library-key-v1")},
       "The encryption key record for this iCloud library was removed. Sync paused."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::messageOf([&] { device.replica->receiveFetched(c.records, c.deletions); }),
              c.failure);
    EXPECT_EQ(device.column("SELECT id FROM cloud_system"), Texts{});
    EXPECT_EQ(device.messages(), Texts{});
  }

  device.replica->receiveFetched({turn, marker}, {});
  EXPECT_EQ(device.messages(), Texts{"C-m100"});
  // The marker came in the same delivery as the turn, yet only the turn leaves a row of system
  // fields.
  EXPECT_EQ(device.column("SELECT id FROM cloud_system"), Texts{turn.id.recordName});

  // Without a key in use, no key record is taken on trust.
  Device stopped;
  EXPECT_EQ(testing::messageOf([&] { stopped.replica->receiveFetched({marker}, {}); }),
            "The Quorl encryption key is unavailable. Retry iCloud sync.");
}

TEST(CloudReplicaReceiveTest, NewRecordsQueueBehindWaitingOnesAndWaitWhileReceivingIsHeld) {
  Device device;
  device.start();
  const std::vector<ReplicaRecord> items = otherDevicesChat("C", 2);
  std::vector<CloudRecord> records;
  for (const ReplicaRecord& item : items) records.push_back(device.sealed(item));
  // One record goes ahead and at least two follow, enough to show that the second delivery keeps
  // its own order as well as its place behind the first.
  ASSERT_GE(records.size(), 3u);

  device.replica->beforeReceive = [] { return false; };
  device.replica->receiveFetched({records.front()}, {});
  EXPECT_EQ(device.inboxRows(), 1u);
  EXPECT_EQ(device.received, 0) << "nothing applied, nothing reloaded";
  EXPECT_EQ(device.messages(), Texts{});

  // Allowed now, but the inbox isn't empty: the batch goes behind it and all of it applies.
  std::vector<std::string> queued;
  // The queue is read from inside this hook because it runs after the new batch has been stored
  // and before anything is applied. Once receiveFetched returns, the inbox is empty.
  device.replica->beforeReceive = [&] {
    for (const std::string& value : device.column("SELECT value FROM cloud_inbox ORDER BY rowid")) {
      queued.push_back(device.library->decode<ReplicaRecord>(value).key());
    }
    return true;
  };
  device.replica->receiveFetched(std::vector<CloudRecord>(records.begin() + 1, records.end()), {});
  Texts keys;
  for (const ReplicaRecord& item : items) keys.push_back(item.key());
  EXPECT_EQ(queued, keys);
  EXPECT_EQ(device.inboxRows(), 0u);
  EXPECT_EQ(device.messages(), (Texts{"C-m100", "C-m101"}));
  // The waiting record and the new batch were applied as one delivery, so listeners reload once.
  EXPECT_EQ(device.received, 1);
}

TEST(CloudReplicaReceiveTest, AFailedDeliveryKeepsTheBatchInTheInbox) {
  // The batch is written to the inbox before the hook is asked. An error from the hook then costs
  // nothing: the records wait there until drainInbox is called again.
  Device device;
  device.start();
  const CloudRecord turn = device.sealed(otherDevicesChat("C", 1).back());
  device.replica->beforeReceive = []() -> bool { throw AppError("A draft couldn’t be saved."); };
  EXPECT_EQ(testing::messageOf([&] { device.replica->receiveFetched({turn}, {}); }),
            "A draft couldn’t be saved.");
  EXPECT_EQ(device.inboxRows(), 1u);
  device.replica->beforeReceive = [] { return true; };
  device.replica->drainInbox();
  EXPECT_EQ(device.messages(), Texts{"C-m100"});
}

TEST(CloudReplicaReceiveTest, AnAttachmentsFileIsOpenedOnlyWhenItsRecordIsApplied) {
  Device device;
  device.start();
  const std::string bytes = "attachment bytes";
  const std::string id = Library::digest(bytes);
  // An attachment goes to a file whatever its size, so even these few bytes take the path where
  // indexing and opening are separate steps.
  const CloudRecord record = device.sealed(ReplicaRecord{ReplicaRecord::Asset{id, Data{bytes}}});
  const CloudAsset* file = cloudAsset(record.field("file"));
  ASSERT_TRUE(file && file->fileURL);

  device.replica->receiveFetched({record}, {});
  // An attachment belongs to no chat, so its row is stored with an SQL NULL, which coalesce turns
  // into the text compared here.
  EXPECT_EQ(device.column("SELECT coalesce(chat,'NULL') FROM cloud_system WHERE id=?",
                          {record.id.recordName}),
            Texts{"NULL"});
  // Both sides go through hex because the content is binary and the query returns text.
  EXPECT_EQ(device.column("SELECT hex(bytes) FROM asset WHERE id=?", {id}),
            device.column("SELECT hex(?)", {bytes}));

  // A record whose file isn't on this computer is opened (and refused) while it is indexed.
  CloudRecord missing = record;
  missing.set("file", CloudAsset{});
  EXPECT_EQ(testing::messageOf([&] { device.replica->receiveFetched({missing}, {}); }),
            std::string(CloudRecordLayout::missingPayload));
}

TEST(CloudReplicaReceiveTest, ADeliveryBeyondTheMemoryBudgetAppliesEveryRecordInOrder) {
  Device device;
  device.start();
  // Twelve turns of 100 KB each: inline records, more than 1 MiB together.
  const std::vector<ReplicaRecord> items = otherDevicesChat("C", 12, 100'000);
  std::vector<CloudRecord> records;
  for (const ReplicaRecord& item : items) records.push_back(device.sealed(item));
  // Makes sure that 100,000 characters still travel inline. As files they wouldn't be held in
  // memory together, and the test would miss the path it is for.
  ASSERT_EQ(cloudAsset(records.back().field("file")), nullptr);

  device.replica->receiveFetched(records, {});
  Texts expected;
  for (int n = 0; n < 12; ++n) expected.push_back("C-m" + std::to_string(100 + n));
  EXPECT_EQ(device.messages(), expected);
  // The last turn is complete, so the split of the delivery cut neither the list nor a record
  // short.
  EXPECT_EQ(device.text("C-m111").size(), 100'000u);
  EXPECT_EQ(device.inboxRows(), 0u);
}

// ---- Upload batches --------------------------------------------------------------------------

struct Uploading : Device {
  Uploading() {
    start();
    // What the link seeded goes first; these tests start from a clean library.
    acknowledgeEverything();
  }
  void acknowledgeEverything() {
    // Marks what is pending as uploaded in the local bookkeeping without sending anything. Tests
    // then set single rows dirty again to control exactly what the next batch contains.
    ReplicaBookkeeping books(*library);
    books.acknowledge(books.pendingRecords(1000, {}));
  }
  // Saves the chat and a chain of turns named C-t100, C-t101 and so on in a single transaction, so
  // the replica sees one commit. A count of 0 saves just the chat.
  void addTurns(const std::string& chat, int count, std::size_t textSize = 8) {
    library->transaction([&] {
      ChatStore(*library).save(Chat{.id = chat, .title = "Mine"}, true, TitleSource::manual);
      std::optional<std::string> parent;
      for (int n = 0; n < count; ++n) {
        const std::string id = chat + "-t" + std::to_string(100 + n);
        ChatStore(*library).insert(
            messageNamed(id, parent, Role::user, RunState::complete, std::string(textSize, 'x')),
            chat);
        parent = id;
      }
    });
  }
  // Asks for a batch directly. Unlike nextRecordZoneChangeBatch, this may list a record again that
  // an earlier, unreported batch already holds.
  std::optional<CloudChangeBatch> batch(const CloudSendScope& scope = {}) {
    return replica->pendingCloudBatch(scope);
  }
  // The engine's report that the records were saved, each with a new change tag, and unless
  // more is to follow, that its send run ended.
  void saved(const std::vector<CloudRecord>& records, bool runEnds = true) {
    // The loop below copies each record, so the caller's batch keeps its old change tags. With
    // runEnds false the acknowledgements stay in memory, waiting to be written with later ones.
    cloudsync::SentRecordZoneChanges sent;
    for (CloudRecord record : records) {
      record.changeTag = "saved-" + record.id.recordName;
      sent.savedRecords.push_back(std::move(record));
    }
    replica->handleEvent(sent, engine());
    if (runEnds) replica->handleEvent(cloudsync::DidSendChanges{}, engine());
  }
};

// A batch is read in one transaction of the library's; those who watch the replica hear of it
// once it is over, free to open transactions of their own.
TEST(CloudReplicaUploadTest, WatchersHearOfAStagedBatchOutsideItsTransaction) {
  Uploading device;
  device.addTurns("C", 3);
  int notices = 0;
  bool inTransaction = false;
  ScopedConnection watch = device.replica->changed().connect([&] {
    ++notices;
    // Stays true once it has been true, so a later notice can't hide an earlier one that came
    // inside a transaction. autocommit() is false while one is open.
    inTransaction = inTransaction || !device.library->autocommit();
    // Opening a transaction here proves the point in practice: it must work from inside the
    // notification.
    device.library->transaction([] {});
  });
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  EXPECT_GE(batch->recordsToSave.size(), 4u); // the chat and its three turns at least
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(inTransaction);
  EXPECT_TRUE(device.library->autocommit());
}

TEST(CloudReplicaUploadTest, OwnerRowsOfAnOlderBuildStillMarkTurnsIndexedBesideTheColumn) {
  Uploading device;
  for (const ReplicaRecord& item : otherDevicesChat("C", 2)) device.plant(device.sealed(item));
  EXPECT_EQ(device.fetch(), "");
  const Texts received = device.column("SELECT id FROM cloud_system WHERE id LIKE 'turn-%'");
  ASSERT_EQ(received.size(), 2u);
  // Turns received by this build are marked in the indexed column; the next check shows that they
  // get no owner row in addition.
  EXPECT_EQ(device.column("SELECT DISTINCT indexed FROM cloud_system WHERE id LIKE 'turn-%'"),
            Texts{"1"});
  EXPECT_EQ(device.column("SELECT count(*) FROM cloud_owner"), Texts{"0"});

  // What a library written before the column holds once opened: an owner row per indexed turn.
  device.library->script(
      "UPDATE cloud_system SET indexed=0;"
      "INSERT INTO cloud_owner SELECT id FROM cloud_system WHERE id LIKE 'turn-%'");
  // Read again from the beginning: still nothing but the key record is downloaded.
  device.library->query("DELETE FROM cloud_local WHERE key='zoneCursor'");
  device.database->downloads.clear();
  EXPECT_EQ(device.fetch(), "");
  ASSERT_EQ(device.database->downloads.size(), 1u);
  EXPECT_EQ(names(device.database->downloads.front()), Texts{"library-key-v1"});

  // A turn saved now is marked in its own row and keeps no owner row.
  device.addTurns("M", 1);
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  // Exactly one turn: the received ones are clean and must not be sent back.
  ASSERT_EQ(std::ranges::count_if(batch->recordsToSave,
                                  [](const CloudRecord& record) {
                                    return record.id.recordName.starts_with("turn-");
                                  }),
            1);
  device.saved(batch->recordsToSave);
  for (const CloudRecord& record : batch->recordsToSave) {
    // Its chat's fields are no owners.
    const bool turn = record.id.recordName.starts_with("turn-");
    EXPECT_EQ(device.column("SELECT indexed FROM cloud_system WHERE id=?", {record.id.recordName}),
              Texts{turn ? "1" : "0"})
        << record.id.recordName;
  }
  // The older rows are left as they were. The list has neither lost one nor gained the turn that
  // was just saved.
  EXPECT_EQ(device.column("SELECT id FROM cloud_owner ORDER BY id"), received);
}

TEST(CloudReplicaUploadTest, BatchesHoldSixteenRecordsAndAcknowledgedOnesMakeRoomForTheNext) {
  Uploading device;
  device.addTurns("C", 40);
  // Read before the batch is made, so it shows independently which sixteen records come first and
  // in which order.
  const std::vector<ReplicaRecord> first =
      ReplicaBookkeeping(*device.library).pendingRecords(16, {});
  const std::size_t all = ReplicaBookkeeping(*device.library).pendingRecords(1000, {}).size();

  const std::optional<CloudChangeBatch> one = device.batch();
  ASSERT_TRUE(one);
  Texts expected;
  for (const ReplicaRecord& item : first) expected.push_back(item.key());
  EXPECT_EQ(names(one->recordsToSave), expected);
  // Records in a batch are saved independently, so one that is refused doesn't hold back the other
  // fifteen.
  EXPECT_FALSE(one->atomicByZone);
  EXPECT_EQ(device.replica->stagedCount(), 16u);

  // Their bookkeeping waits for later batches', which leave them out meanwhile.
  device.saved(one->recordsToSave, false);
  EXPECT_EQ(device.replica->stagedCount(), 0u);
  // Still the full number: the saves are known to the replica but not yet written to the library.
  // Their names must therefore be left out of the next batch by other means.
  EXPECT_EQ(ReplicaBookkeeping(*device.library).pendingRecords(1000, {}).size(), all);
  const std::optional<CloudChangeBatch> two = device.batch();
  ASSERT_TRUE(two);
  ASSERT_EQ(two->recordsToSave.size(), 16u);
  for (const CloudRecord& record : two->recordsToSave) {
    EXPECT_EQ(std::ranges::count(expected, record.id.recordName), 0) << record.id.recordName;
  }
  device.saved(two->recordsToSave);
  // The end of the send run writes both batches at once, which is why the count falls by 32 and
  // not by 16.
  EXPECT_EQ(ReplicaBookkeeping(*device.library).pendingRecords(1000, {}).size(), all - 32);
  // A saved record is saved next time over its stored system fields.
  const CloudRecord known = device.replica->cloudRecord(one->recordsToSave.front().id);
  EXPECT_EQ(known.changeTag, "saved-" + known.id.recordName);
}

TEST(CloudReplicaUploadTest, WaitingAcknowledgementsKeepEachRecordsLastSaveAndReadBackInOrder) {
  // Acknowledgements that wait for their commit are merged by record. The first record is saved
  // twice before the run ends, and only the later tag may be stored.
  Uploading device;
  device.addTurns("C", 4);
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  ASSERT_GE(batch->recordsToSave.size(), 4u);
  const std::vector<CloudRecord>& records = batch->recordsToSave;
  // Sends one report with the given tags and no end of run, so that the saves pile up until
  // DidSendChanges is handled by hand.
  auto save = [&](std::vector<std::pair<CloudRecord, std::string>> tagged) {
    cloudsync::SentRecordZoneChanges sent;
    for (auto& [record, tag] : tagged) {
      record.changeTag = tag;
      sent.savedRecords.push_back(std::move(record));
    }
    device.replica->handleEvent(sent, device.engine());
  };
  // The first and third wait for their commit; the first is saved again meanwhile.
  save({{records[0], "first"}, {records[2], "third"}});
  save({{records[0], "again"}});
  device.replica->handleEvent(cloudsync::DidSendChanges{}, device.engine());

  std::vector<CloudRecordID> ids;
  for (const CloudRecord& record : records) ids.push_back(record.id);
  // An unknown name must still get an answer at its own position, so that the result can be
  // matched to the request by index.
  ids.push_back(device.id("never-sent"));
  const std::vector<CloudRecord> known = device.replica->cloudRecords(ids);
  ASSERT_EQ(known.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(known[i].id, ids[i]);
    // Index 0 has its second tag, index 2 its only one, and the rest, never reported as saved,
    // have none.
    EXPECT_EQ(known[i].changeTag, i == 0 ? "again" : i == 2 ? "third" : "") << i;
  }
  // Two rows for three reported saves: the repeated save replaced the first one, and looking up
  // unsaved records added none.
  EXPECT_EQ(device.column("SELECT count(*) FROM cloud_system WHERE chat='C'"), Texts{"2"});
}

TEST(CloudReplicaUploadTest, ACommitIsSentByTheDebouncedUploadOnceNoReceivedRecordsWait) {
  Uploading device;
  auto turnNames = [&] {
    Texts turns;
    for (const ReplicaRecord& item : ReplicaBookkeeping(*device.library).pendingRecords(1000, {})) {
      if (item.kind() == "turn") turns.push_back(item.key());
    }
    return turns;
  };
  // True for an empty list as well, so the test first makes sure that there is a turn to look for.
  auto onServer = [&](const Texts& turns) {
    return std::ranges::all_of(turns, [&](const std::string& name) {
      return device.server->stored(device.id(name)).has_value();
    });
  };

  device.addTurns("C", 1);
  const Texts first = turnNames();
  ASSERT_EQ(first.size(), 1u);
  // Nothing calls the upload here. The commit itself scheduled it, and running the scheduler until
  // idle lets its delay pass.
  device.scheduler.runUntilIdle();
  EXPECT_TRUE(onServer(first));
  EXPECT_EQ(turnNames(), Texts{}) << "acknowledged";
  EXPECT_EQ(device.replica->stagedCount(), 0u);

  // Received records wait: the upload that falls due sends nothing.
  device.replica->beforeReceive = [] { return false; };
  device.replica->receiveFetched({device.sealed(otherDevicesChat("D", 1).back())}, {});
  device.addTurns("E", 1);
  const Texts held = turnNames();
  device.scheduler.runUntilIdle();
  EXPECT_FALSE(onServer(held));

  // Once the inbox is applied, the next commit's upload takes the held turn along.
  device.replica->beforeReceive = [] { return true; };
  device.replica->drainInbox();
  // Applying the inbox isn't relied on to send anything. This new commit starts the upload, which
  // then takes everything pending, including the turn from chat E.
  device.addTurns("F", 1);
  device.scheduler.runUntilIdle();
  EXPECT_TRUE(onServer(held));
  EXPECT_EQ(turnNames(), Texts{});
}

TEST(CloudReplicaUploadTest, NothingIsSentWhileReceivedRecordsWait) {
  Uploading device;
  device.addTurns("C", 2);
  device.replica->beforeReceive = [] { return false; };
  device.replica->receiveFetched({device.sealed(otherDevicesChat("D", 1).back())}, {});
  ASSERT_EQ(device.inboxRows(), 1u);

  EXPECT_EQ(device.batch(), std::nullopt);
  // Raised by hand so that its clearing can be seen. The replica returns no batch and also tells
  // the engine that there is nothing to send for now.
  device.engine().setHasPendingUntrackedChanges(true);
  EXPECT_EQ(device.replica->nextRecordZoneChangeBatch({}, device.engine()), std::nullopt);
  EXPECT_FALSE(device.engine().hasPendingUntrackedChanges());
  EXPECT_EQ(device.replica->stagedCount(), 0u);
}

TEST(CloudReplicaUploadTest, ADraftInsideItsTypingDelayIsNeitherBatchedNorCounted) {
  // A draft still being typed is dirty but has to wait. Its revision is passed to
  // hasPendingChanges as held back, and then it no longer counts as pending work.
  Uploading device;
  device.addTurns("C", 0);
  device.acknowledgeEverything();
  DraftStore(*device.library).saveDraft(Draft{.text = "typing"}, "C", "root", DraftTarget::root());
  const Texts revisions = device.column("SELECT id FROM draft_head WHERE dirty=1");
  ASSERT_EQ(revisions.size(), 1u);
  ReplicaBookkeeping books(*device.library);
  EXPECT_TRUE(books.hasPendingChanges({}));
  EXPECT_FALSE(books.hasPendingChanges(revisions));

  EXPECT_EQ(device.batch(), std::nullopt) << "held back for two seconds";
  // Two seconds exactly are enough; the delay is over once it is reached, not first when it is
  // exceeded.
  device.uploadClock->advance(std::chrono::seconds(2));
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->recordsToSave.size(), 1u);
  EXPECT_TRUE(batch->recordsToSave.front().id.recordName.starts_with("draft-"));
}

TEST(CloudReplicaUploadTest, APurgedChatsRecordsAreDeletedSixtyFourAtATimeAndNotSaved) {
  Uploading device;
  device.addTurns("C", 1);
  device.addTurns("D", 1);
  device.acknowledgeEverything();
  // Both chats have a dirty turn again, so the batch has something of the purged chat C that it
  // could wrongly save next to the deletions.
  device.library->query("UPDATE turn_version SET dirty=1");
  // With these rows there are more than 64 records of chat C on the server as far as this device
  // knows, so one batch can't delete them all.
  for (int n = 0; n < 100; ++n) {
    device.library->query("INSERT INTO cloud_system(id,fields,chat) VALUES(?,'',?)",
                          {"turn-gone-" + std::to_string(n), "C"});
  }
  device.library->query(
      "INSERT INTO shared_field(kind,subject,value,dirty) VALUES('purge','C','{}',0)");
  EXPECT_TRUE(ReplicaBookkeeping(*device.library).hasPendingChanges({}));

  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->recordIDsToDelete.size(), 64u);
  for (const CloudRecordID& id : batch->recordIDsToDelete) EXPECT_EQ(id.zoneName, device.zone());
  const std::set<CloudRecordID> deleting(batch->recordIDsToDelete.begin(),
                                         batch->recordIDsToDelete.end());
  // No record may be saved and deleted in the same batch, as the outcome would then depend on the
  // order in which the server took them.
  for (const CloudRecord& record : batch->recordsToSave) EXPECT_FALSE(deleting.contains(record.id));
}

// The engine asks for several batches before it reports any, to send them in one request.
TEST(CloudReplicaUploadTest, BatchesHandedOverBeforeTheirReportNeverRepeatARecord) {
  Uploading device;
  device.addTurns("C", 60);
  Texts listed;
  // 48 records are three batches of sixteen; more than that are pending, so a fourth batch has
  // something left to offer.
  for (const ReplicaRecord& item : ReplicaBookkeeping(*device.library).pendingRecords(48, {})) {
    listed.push_back(item.key());
  }
  // The path the engine takes. What it hands over counts as on its way and is left out of later
  // batches until the engine has reported it.
  auto handOver = [&] {
    return device.replica->nextRecordZoneChangeBatch(CloudSendContext{}, device.engine());
  };

  std::vector<CloudChangeBatch> batches;
  Texts handed;
  for (int n = 0; n < 3; ++n) {
    std::optional<CloudChangeBatch> batch = handOver();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->recordsToSave.size(), 16u);
    for (const std::string& name : names(batch->recordsToSave)) handed.push_back(name);
    batches.push_back(std::move(*batch));
  }
  EXPECT_EQ(handed, listed) << "in the list's order, each once";
  EXPECT_EQ(device.replica->stagedCount(), 48u);

  // Reported, they wait for their commit and stay left out; a record neither handed over nor
  // saved comes next.
  for (const CloudChangeBatch& batch : batches) device.saved(batch.recordsToSave, false);
  // Saved records have left the staged list but are still dirty in the library. They must be kept
  // out on account of their waiting acknowledgements, or the fourth batch would repeat them.
  const std::optional<CloudChangeBatch> next = handOver();
  ASSERT_TRUE(next);
  for (const std::string& name : names(next->recordsToSave)) {
    EXPECT_EQ(std::ranges::count(handed, name), 0) << name;
  }
}

TEST(CloudReplicaUploadTest, ABatchOfDeletionsIsHandedOverAloneUntilItIsReported) {
  Uploading device;
  device.addTurns("C", 1);
  device.acknowledgeEverything();
  for (int n = 0; n < 100; ++n) {
    device.library->query("INSERT INTO cloud_system(id,fields,chat) VALUES(?,'',?)",
                          {"turn-gone-" + std::to_string(n), "C"});
  }
  device.library->query(
      "INSERT INTO shared_field(kind,subject,value,dirty) VALUES('purge','C','{}',0)");
  auto handOver = [&] {
    return device.replica->nextRecordZoneChangeBatch(CloudSendContext{}, device.engine());
  };

  const std::optional<CloudChangeBatch> first = handOver();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->recordIDsToDelete.size(), 64u);
  // Deletions are listed from the stored rows, which remain until the server confirms them. A
  // second batch now would name the same 64 records.
  EXPECT_FALSE(handOver()) << "the same rows would be listed again";

  cloudsync::SentRecordZoneChanges sent;
  sent.deletedRecordIDs = first->recordIDsToDelete;
  device.replica->handleEvent(sent, device.engine());
  const std::optional<CloudChangeBatch> rest = handOver();
  ASSERT_TRUE(rest);
  // The report removed 64 of the 100 rows, so 36 are left for this batch.
  EXPECT_EQ(rest->recordIDsToDelete.size(), 36u);
  for (const CloudRecordID& id : rest->recordIDsToDelete) {
    EXPECT_EQ(std::ranges::count(first->recordIDsToDelete, id), 0) << id.recordName;
  }
}

TEST(CloudReplicaUploadTest, ARecordOutsideTheScopeStaysDirtyAndUnstaged) {
  Uploading device;
  device.addTurns("C", 2);
  const std::vector<ReplicaRecord> pending =
      ReplicaBookkeeping(*device.library).pendingRecords(1000, {});
  ASSERT_GE(pending.size(), 2u);
  // The last pending record is chosen, so an implementation that ignored the scope and took the
  // first one would be noticed.
  const CloudRecordID chosen = device.id(pending.back().key());

  const std::optional<CloudChangeBatch> batch = device.batch(CloudSendScope{std::set{chosen}});
  ASSERT_TRUE(batch);
  EXPECT_EQ(names(batch->recordsToSave), Texts{chosen.recordName});
  EXPECT_EQ(device.replica->stagedCount(), 1u);
  // Acknowledging the batch clears just the chosen record; the one or more left out must still be
  // pending afterwards.
  device.saved(batch->recordsToSave);
  EXPECT_EQ(ReplicaBookkeeping(*device.library).pendingRecords(1000, {}).size(),
            pending.size() - 1);
}

TEST(CloudReplicaUploadTest, ARecordStagedAgainUnderItsStampReusesItsSealedFile) {
  Uploading device;
  // 200,000 characters are too many for an inline payload, so the turn is sealed into a file whose
  // path and lifetime can be followed.
  device.addTurns("C", 1, 200'000);
  device.acknowledgeEverything();
  // After everything was acknowledged only the turn is dirty again. It is then the batch's sole
  // record, which fileOf takes for granted with at(0).
  device.library->query("UPDATE turn_version SET dirty=1");
  auto fileOf = [](const CloudChangeBatch& batch) {
    const CloudAsset* file = cloudAsset(batch.recordsToSave.at(0).field("file"));
    return file && file->fileURL ? *file->fileURL : std::filesystem::path();
  };

  const std::optional<CloudChangeBatch> first = device.batch();
  ASSERT_TRUE(first);
  const std::filesystem::path sealed = fileOf(*first);
  ASSERT_TRUE(std::filesystem::exists(sealed));
  const std::optional<CloudChangeBatch> again = device.batch();
  ASSERT_TRUE(again);
  // The same stamp means the same content, so sealing it a second time would be wasted work; the
  // single staged entry confirms the reuse.
  EXPECT_EQ(fileOf(*again), sealed);
  EXPECT_EQ(device.replica->stagedCount(), 1u);

  Message edited = *ChatStore(*device.library).message("C-t100");
  edited.text = std::string(200'000, 'y');
  ChatStore(*device.library).update(edited);
  const std::optional<CloudChangeBatch> changed = device.batch();
  ASSERT_TRUE(changed);
  // The edit gives the turn a new stamp. The earlier file may still be on its way to the server,
  // so it must not be overwritten with the new content.
  EXPECT_NE(fileOf(*changed), sealed);
  EXPECT_EQ(device.replica->stagedCount(), 2u);

  // Saving the new version releases its entry and file; the older entry waits for its own end.
  device.saved(changed->recordsToSave);
  EXPECT_FALSE(std::filesystem::exists(fileOf(*changed)));
  EXPECT_TRUE(std::filesystem::exists(sealed));
  EXPECT_EQ(device.replica->stagedCount(), 1u);
}

TEST(CloudReplicaUploadTest, AnAcknowledgementWithoutAStagedEntryKeepsTheKnownChat) {
  Uploading device;
  device.library->query("INSERT INTO cloud_system(id,fields,chat) VALUES('turn-x','old','C')");
  CloudRecord record(std::string(CloudLibraryKey::recordType), device.id("turn-x"));
  device.saved({record}); // no stamp: sent by an earlier run
  // The chat normally comes from the staged entry. With none to consult, the stored value is kept:
  // clearing it would hide the record from a later purge of that chat.
  EXPECT_EQ(device.column("SELECT chat FROM cloud_system WHERE id='turn-x'"), Texts{"C"});
  EXPECT_EQ(device.replica->cloudRecord(device.id("turn-x")).changeTag, "saved-turn-x");
}

TEST(CloudReplicaUploadTest, StoredSystemFieldsThatArentBase64GiveAFreshRecordAndBadArchivesFail) {
  Uploading device;
  device.library->query("INSERT INTO cloud_system(id,fields) VALUES('a','not base64!')");
  // Base64 that decodes without error, but to JSON that isn't an archive. This failure is
  // reported, while text that isn't Base64 at all counts as having no stored fields.
  device.library->query("INSERT INTO cloud_system(id,fields) VALUES('b',?)", {base64Encode("[1]")});
  const CloudRecord fresh = device.replica->cloudRecord(device.id("a"));
  EXPECT_EQ(fresh, CloudRecord(std::string(CloudLibraryKey::recordType), device.id("a")));
  EXPECT_EQ(testing::messageOf([&] { (void)device.replica->cloudRecord(device.id("b")); }),
            "Unreadable CloudKit record metadata");
}

// ---- Engine events
// -------------------------------------------------------------------------------

TEST(CloudReplicaEventTest, StateUpdatesAreStoredOnlyForTheRunningEngine) {
  Uploading device;
  // Held by the test because pause() makes the replica drop its engine, and the late event below
  // has to come from that same engine.
  const std::shared_ptr<CloudSyncEngine> engine = device.replica->engine();
  CloudSyncState state{.zoneToken = "42", .zoneSeen = true};
  device.replica->handleEvent(cloudsync::StateUpdate{state}, *engine);
  EXPECT_EQ(device.library->decode<CloudSyncState>(*device.library->localValue("engine")), state);

  device.replica->pause();
  device.replica->handleEvent(cloudsync::StateUpdate{CloudSyncState{.zoneToken = "43"}}, *engine);
  // Token 43 came from an engine that had already been stopped, so the stored state still has 42.
  // Otherwise an old engine could overwrite the position of its successor.
  EXPECT_EQ(device.library->decode<CloudSyncState>(*device.library->localValue("engine")), state);
}

TEST(CloudReplicaEventTest, OnlyASignInOfTheLinkedAccountKeepsSyncRunning) {
  Uploading device;
  using Kind = cloudsync::AccountChange::Kind;
  device.replica->handleEvent(cloudsync::AccountChange{Kind::signIn, "user-1"}, device.engine());
  EXPECT_NE(device.replica->engine(), nullptr);
  // A sign-out carries no user name. The replica stops its engine while handling this, so the
  // engine can't be asked for again through the device afterwards.
  device.replica->handleEvent(cloudsync::AccountChange{Kind::signOut, std::nullopt},
                              device.engine());
  EXPECT_EQ(device.replica->engine(), nullptr);
  EXPECT_TRUE(device.replica->needsRetry());
  EXPECT_EQ(device.replica->status(),
            "iCloud account changed. Reconnect with the account linked to this library.");
}

TEST(CloudReplicaEventTest, ASavedRecordAndAGoneOneAreBothSettled) {
  Uploading device;
  // Large turns, so that each has a sealed file and the release of both can be checked on disk.
  device.addTurns("C", 2, 200'000);
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  std::vector<CloudRecord> turns;
  for (const CloudRecord& record : batch->recordsToSave) {
    if (record.id.recordName.starts_with("turn-")) turns.push_back(record);
  }
  ASSERT_EQ(turns.size(), 2u);
  // Makes the second turn look as if it had been saved before. Its stored system fields refer to a
  // record the server no longer has, so they must go, or the next save would fail the same way.
  device.library->query("INSERT INTO cloud_system(id,fields) VALUES(?,'')",
                        {turns[1].id.recordName});

  cloudsync::SentRecordZoneChanges sent;
  sent.savedRecords.push_back(turns[0]);
  sent.savedRecords.back().changeTag = "t1";
  sent.failedRecordSaves.emplace_back(turns[1], CloudError::unknownItem());
  // No end of the send run follows. The checks below therefore also show that a report with a
  // failed save has its acknowledgements written at once.
  device.replica->handleEvent(sent, device.engine());

  EXPECT_EQ(device.replica->cloudRecord(turns[0].id).changeTag, "t1");
  EXPECT_EQ(device.column("SELECT count(*) FROM cloud_system WHERE id=?", {turns[1].id.recordName}),
            Texts{"0"});
  // One turn remains dirty: the one whose record was gone, which is to be sent again as a new
  // record.
  EXPECT_EQ(device.column("SELECT count(*) FROM turn_version WHERE dirty=1"), Texts{"1"});
  for (const CloudRecord& record : turns) {
    EXPECT_FALSE(std::filesystem::exists(*cloudAsset(record.field("file"))->fileURL));
  }
}

TEST(CloudReplicaEventTest, AConflictAppliesTheServersVersionAndSettlesOnlyWhenItMatches) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same content" : "different content");
    Uploading device;
    device.addTurns("C", 1);
    device.acknowledgeEverything();
    // Only the turn is made dirty, so the batch has one record and the conflict concerns that one
    // alone.
    device.library->query("UPDATE turn_version SET dirty=1");
    const std::optional<CloudChangeBatch> batch = device.batch();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->recordsToSave.size(), 1u);
    const CloudRecord& mine = batch->recordsToSave.front();

    // Encoding and decoding gives an independent copy of the pending turn. In the first round it
    // is sent back unchanged, so its content equals what this device tried to save.
    ReplicaRecord theirs = device.library->decode<ReplicaRecord>(
        encodeJSON(ReplicaBookkeeping(*device.library).pendingRecords(1000, {}).front()));
    if (!same) {
      ReplicaTurn* turn = std::get_if<ReplicaTurn>(&theirs.payload);
      ASSERT_NE(turn, nullptr);
      // The other device's version is one revision ahead, so it wins over the local text.
      turn->revision += 1;
      turn->message.text = "their words";
    }
    CloudRecord server = device.sealed(theirs);
    server.changeTag = "theirs";
    cloudsync::SentRecordZoneChanges sent;
    // The error carries the server's record, which lets the replica apply it without another
    // download.
    sent.failedRecordSaves.emplace_back(
        mine, CloudError::serverRecordChanged(std::make_shared<CloudRecord>(server)));
    device.replica->handleEvent(sent, device.engine());

    // The failed attempt is over in either case, so its staged entry is released whether or not
    // the contents agree.
    EXPECT_EQ(device.replica->stagedCount(), 0u);
    EXPECT_EQ(device.inboxRows(), 0u) << "queued and applied";
    // The server's tag is stored, so the next save of this record starts from the version that is
    // there now and doesn't run into the same conflict.
    EXPECT_EQ(device.replica->cloudRecord(mine.id).changeTag, "theirs");
    if (same) {
      // With equal content there is nothing left to upload, and the turn is settled as if its own
      // save had succeeded.
      EXPECT_EQ(device.column("SELECT count(*) FROM turn_version WHERE dirty=1"), Texts{"0"});
    } else {
      EXPECT_EQ(device.text("C-t100"), "their words");
    }
  }
}

TEST(CloudReplicaEventTest, FullStorageStopsSyncAfterTheOtherSavesAreRecorded) {
  Uploading device;
  device.addTurns("C", 2);
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  ASSERT_GE(batch->recordsToSave.size(), 2u);
  cloudsync::SentRecordZoneChanges sent;
  // The two results come in one report. The success must be written before the failure stops sync,
  // or a record already on the server would be taken for unsaved.
  sent.savedRecords.push_back(batch->recordsToSave[0]);
  sent.failedRecordSaves.emplace_back(batch->recordsToSave[1], CloudError::quotaExceeded());
  device.replica->handleEvent(sent, device.engine());

  EXPECT_EQ(device.column("SELECT count(*) FROM cloud_system WHERE id=?",
                          {batch->recordsToSave[0].id.recordName}),
            Texts{"1"});
  EXPECT_TRUE(device.replica->storageFull());
  EXPECT_EQ(device.replica->engine(), nullptr);
}

// The opposite of the full-storage case: a missing zone also voids the saves reported beside it,
// so the successful record must leave no system fields behind.
TEST(CloudReplicaEventTest, ARemovedZoneEndsTheHandlingBeforeAnythingIsRecorded) {
  Uploading device;
  device.addTurns("C", 2);
  const std::optional<CloudChangeBatch> batch = device.batch();
  ASSERT_TRUE(batch);
  cloudsync::SentRecordZoneChanges sent;
  sent.savedRecords.push_back(batch->recordsToSave[0]);
  sent.failedRecordSaves.emplace_back(batch->recordsToSave[1], CloudError::zoneNotFound());
  device.replica->handleEvent(sent, device.engine());
  EXPECT_EQ(device.column("SELECT count(*) FROM cloud_system WHERE id=?",
                          {batch->recordsToSave[0].id.recordName}),
            Texts{"0"});
}

TEST(CloudReplicaEventTest, FetchOptionsAreNarrowedToTheLibrarysZone) {
  Uploading device;
  struct Case {
    std::optional<std::set<std::string>> asked;
    std::set<std::string> given;
  };
  // No zone set means every zone, so it becomes the library's own. A set is cut down to what it
  // shares with that zone: {zone, "Other"} gives {zone}, and {"Other"} gives nothing.
  const std::vector<Case> cases{
      {std::nullopt, {device.zone()}},
      {std::set<std::string>{device.zone(), "Other"}, {device.zone()}},
      {std::set<std::string>{"Other"}, {}},
  };
  for (const Case& c : cases) {
    CloudFetchContext context;
    context.options.scope.zoneNames = c.asked;
    const CloudFetchOptions options =
        device.replica->nextFetchChangesOptions(context, device.engine());
    // Compared with a set that is present even when it is empty. Returning nullopt for the last
    // row would mean every zone, the reverse of what was asked.
    EXPECT_EQ(options.scope.zoneNames, std::optional<std::set<std::string>>(c.given));
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
