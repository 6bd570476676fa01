/*
 * Exercises how records received from the cloud wait in an inbox table and move from there into
 * the library's own tables. A test builds a Receiver, queues records through the inbox or by plain
 * SQL, then drains them whole, in timed slices or through a scheduler. The checks read the
 * database back: rows left, checkpoints stored, tables filled. Records that can't be read are
 * moved aside and the drain goes on, while one that fails its own check throws and stays queued.
 */
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftExchange.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "tests/Replica/ReplicaTestSupport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::messageNamed;
using testing::messageOf;
using Inbox = CloudInbox::Inbox;
using Texts = std::vector<std::string>;

// Chat, owner and ordinal are fixed, so two turns differ just in message id, revision and text
// length. textBytes lets the batching cases steer the size of the stored row without caring about
// its content.
ReplicaTurn turn(const std::string& id, std::int64_t revision = 1, std::size_t textBytes = 4) {
  ReplicaTurn t;
  t.chat = "C";
  t.message =
      messageNamed(id, std::nullopt, Role::user, RunState::complete, std::string(textBytes, 'x'));
  t.owner = "peer";
  t.ordinal = 1;
  t.revision = revision;
  return t;
}

SharedField titleField(const std::string& text) {
  return SharedField{1, "C", SharedValue::Title{text, TitleSource::manual}, 1, "peer"};
}

// A draft revision as another device would send it.
DraftRevision draftRevision() {
  // The revision comes from a real save: a separate library gets the same chat row, saves a draft
  // and lists what is waiting to be sent. at(0) throws if nothing is pending, so a broken setup
  // can't pass unnoticed.
  auto other = Library::open(std::nullopt);
  other->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
  DraftStore(*other).saveDraft(Draft{.text = "draft"}, "C", "root", DraftTarget::root());
  return DraftExchange(*other).pendingDraftRevisions(1, {}).at(0);
}

// A library whose every stored checkpoint is logged: one line per receive, so the lines show how
// the records were grouped.
struct Receiver {
  Receiver() : library(Library::open(std::nullopt)) {
    library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
    // Both objects are TEMP, so they belong to this connection and leave the library's own schema
    // alone. They still take part in transactions: when a drain is rolled back its log lines
    // vanish too, so an empty log means that nothing was kept, not that nothing was tried.
    library->script("CREATE TEMP TABLE applied(token);\n"
                    "CREATE TEMP TRIGGER log_checkpoint AFTER INSERT ON sync_checkpoint BEGIN\n"
                    "  INSERT INTO applied VALUES(new.token);\nEND;");
  }
  // Reads the first column of the result. SQL NULL becomes the text "NULL", which keeps it
  // distinct from an empty string in comparisons.
  Texts column(const std::string& sql) {
    Texts values;
    for (const SQLRow& row : library->query(sql)) values.push_back(row.at(0).value_or("NULL"));
    return values;
  }
  Texts applied() { return column("SELECT token FROM applied ORDER BY rowid"); }
  std::size_t inboxRows() { return column("SELECT rowid FROM cloud_inbox").size(); }
  // Makes a new object per call, so whatever one call leaves for the next has to be in the
  // database.
  CloudInbox inbox() { return CloudInbox(*library); }
  void enqueue(const std::vector<ReplicaRecord>& records) {
    // Records are queued one by one in vector order, so in a new library their rowids run from 1.
    // The checkpoint numbers expected below rely on that.
    for (const ReplicaRecord& record : records) inbox().enqueueCloudRecord(record, Inbox::cloud);
  }

  std::unique_ptr<Library> library;
};

TEST(CloudInboxTest, TurnsAreAppliedInBatchesAndEverythingElseAlone) {
  struct Case {
    const char* name;
    std::vector<ReplicaRecord> records;
    // The checkpoint (inbox rowid) each receive stored, in order.
    Texts applied;
  };
  std::vector<ReplicaRecord> sixtyFive;
  // One turn more than a full batch: rows 1 to 64 go together and row 65 gets a receive of its
  // own. The ids must differ, since two revisions of one message are received separately.
  for (int i = 1; i <= 65; ++i) sixtyFive.push_back(ReplicaRecord{turn("t" + std::to_string(i))});
  const std::size_t large = 600'000;
  // A batch stores the rowid of its last record, so a number missing from the list means that row
  // shared a receive with the next one. In the first case the draft is row 1, the turns rows 2 to
  // 4 and the field row 5, giving 1, 4, 5. Three turns of 300,000 bytes make about 900,000, under
  // 1 MiB (1,048,576); a fourth would make 1,200,000 and starts a new batch. Two of 600,000
  // already pass that mark.
  const std::vector<Case> cases = {
      {"a draft, three turns and a field",
       {ReplicaRecord{draftRevision()}, ReplicaRecord{turn("t1")}, ReplicaRecord{turn("t2")},
        ReplicaRecord{turn("t3")}, ReplicaRecord{titleField("Title")}},
       {"1", "4", "5"}},
      {"65 turns of distinct messages", sixtyFive, {"64", "65"}},
      {"two versions of one turn",
       {ReplicaRecord{turn("t1", 1)}, ReplicaRecord{turn("t1", 2)}},
       {"1", "2"}},
      {"turns of 600,000 bytes",
       {ReplicaRecord{turn("t1", 1, large)}, ReplicaRecord{turn("t2", 1, large)},
        ReplicaRecord{turn("t3", 1, large)}},
       {"1", "2", "3"}},
      {"a turn of 2 MiB between small ones",
       {ReplicaRecord{turn("t1")}, ReplicaRecord{turn("t2", 1, 2 * 1024 * 1024)},
        ReplicaRecord{turn("t3")}},
       {"1", "2", "3"}},
      {"small turns under 1 MiB together",
       {ReplicaRecord{turn("t1", 1, 300'000)}, ReplicaRecord{turn("t2", 1, 300'000)},
        ReplicaRecord{turn("t3", 1, 300'000)}, ReplicaRecord{turn("t4", 1, 300'000)}},
       {"3", "4"}},
      {"an empty inbox", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library per case restarts the rowids at 1 and begins with an empty log.
    Receiver receiver;
    receiver.enqueue(c.records);
    EXPECT_EQ(receiver.inbox().deliverCloudInbox(Inbox::cloud),
              std::vector<CloudInbox::SetAside>{});
    EXPECT_EQ(receiver.applied(), c.applied);
    EXPECT_EQ(receiver.inboxRows(), 0u);
  }
}

TEST(CloudInboxTest, RecordsComeBackFromTheirRowsAsTheyWent) {
  Receiver receiver;
  const std::string id = Library::digest("picture");
  // Stored without any check: only the rows are under test here.
  const std::vector<ReplicaRecord> records = {
      ReplicaRecord{ReplicaRecord::Asset{id, {""}}},
      ReplicaRecord{ReplicaRecord::CompactAsset{id, "DIGEST", {"encoded"}}},
      ReplicaRecord{ReplicaRecord::Retirement{id, true}},
      ReplicaRecord{LegacyAlias{"plans", "2", "C", "M"}},
  };
  receiver.enqueue(records);
  // Attachment bytes go to the file column and the rest to the JSON value. The first asset's empty
  // file is stored as an empty blob, whose hex is nothing, so its text ends in a space; records
  // without bytes have NULL there. 656E636F646564 is "encoded" in hex.
  EXPECT_EQ(receiver.column("SELECT value||' '||CASE WHEN file IS NULL THEN 'NULL' ELSE hex(file) "
                            "END FROM cloud_inbox"),
            (Texts{"{\"id\":\"" + id + "\"} ",
                   "{\"id\":\"" + id + "\",\"digest\":\"DIGEST\"} " + "656E636F646564",
                   encodeJSON(records[2]) + " NULL", encodeJSON(records[3]) + " NULL"}));
  // Taken before the loop, because readNext removes the rows it returns and their values couldn't
  // be compared afterwards.
  const Texts values = receiver.column("SELECT value FROM cloud_inbox ORDER BY rowid");
  std::vector<CloudInbox::SetAside> setAside;
  std::vector<ReplicaRecord> read;
  Texts checkpoints;
  std::vector<std::int64_t> sizes;
  while (auto entry = receiver.inbox().readNext(Inbox::cloud, setAside)) {
    read.push_back(entry->record);
    checkpoints.push_back(entry->checkpoint);
    sizes.push_back(entry->size);
  }
  std::vector<std::int64_t> valueSizes;
  for (const std::string& value : values) valueSizes.push_back(std::int64_t(value.size()));
  // An entry's size is the length of its JSON value alone; the 7 file bytes of "encoded" aren't
  // counted.
  EXPECT_EQ(sizes, valueSizes);
  EXPECT_EQ(read, records);
  EXPECT_EQ(checkpoints, (Texts{"1", "2", "3", "4"}));
  EXPECT_EQ(setAside, std::vector<CloudInbox::SetAside>{});
  EXPECT_EQ(receiver.inboxRows(), 0u);
}

TEST(CloudInboxTest, AnUnreadableRowIsKeptAsideAndTheRestApplied) {
  Receiver receiver;
  // Good records surround the two bad rows, as rows 1 and 4, so finding both aliases later shows
  // that the drain went past the bad ones.
  receiver.enqueue({ReplicaRecord{LegacyAlias{"plans", "", "C", ""}}});
  // A row of a kind this version doesn't know, and an attachment row whose bytes are missing.
  receiver.library->query("INSERT INTO cloud_inbox(value) VALUES(?)",
                          {R"({"hologram":{"_0":"x"}})"});
  receiver.library->query("INSERT INTO cloud_inbox(value) VALUES(?)", {R"({"id":"abc"})"});
  receiver.enqueue({ReplicaRecord{LegacyAlias{"notes", "", "D", ""}}});

  const std::vector<CloudInbox::SetAside> setAside =
      receiver.inbox().deliverCloudInbox(Inbox::cloud);
  ASSERT_EQ(setAside.size(), 2u);
  EXPECT_EQ(setAside[0].reason, "Invalid number of keys found, expected one.");
  EXPECT_NE(setAside[1].reason, "");
  // The list returned by the drain is also stored: a new inbox object reads the same entries back.
  EXPECT_EQ(receiver.inbox().setAside(), setAside);
  EXPECT_EQ(receiver.column("SELECT value FROM cloud_inbox_aside ORDER BY rowid"),
            (Texts{R"({"hologram":{"_0":"x"}})", R"({"id":"abc"})"}));
  EXPECT_EQ(receiver.column("SELECT handle FROM legacy_alias ORDER BY handle"),
            (Texts{"notes", "plans"}));
  EXPECT_EQ(receiver.inboxRows(), 0u);
}

TEST(CloudInboxTest, ARecordThatDoesNotOpenIsKeptAsideWithItsBody) {
  Receiver receiver;
  const ReplicaRecord alias{LegacyAlias{"plans", "", "C", ""}};
  CloudInbox::Arrival tampered = testing::sealRecord(alias);
  tampered.body[0] = 'S';
  CloudInbox::Arrival unreadable{"field-x", std::string(testing::sealMark) + "{\"field\":{}}"};
  // The same alias arrives twice, once with its first byte changed and once intact. Being set
  // aside under that key must not keep the intact copy from being queued, hence one queued record.
  // The third arrival fails on its own and is listed under the name it came with.
  const CloudInbox::Intake intake = receiver.inbox().admit(
      {tampered, testing::sealRecord(alias), unreadable}, testing::openRecord);
  EXPECT_EQ(intake.queued, 1u);
  ASSERT_EQ(intake.setAside.size(), 2u);
  EXPECT_EQ(
      intake.setAside[0],
      (CloudInbox::SetAside{alias.key(), "The record couldn’t be opened with the library key."}));
  EXPECT_EQ(intake.setAside[1].name, "field-x");
  // The bodies are kept as they arrived, still sealed, not in a decoded form.
  EXPECT_EQ(receiver.column("SELECT body FROM cloud_inbox_aside ORDER BY rowid"),
            (Texts{tampered.body, unreadable.body}));
  EXPECT_EQ(receiver.inbox().setAside(), intake.setAside);
  EXPECT_EQ(receiver.inboxRows(), 1u);
}

TEST(CloudInboxTest, ARejectedRecordRollsTheDrainBackAndStaysFirst) {
  Receiver receiver;
  // The asset's id is 64 characters long but isn't the digest of its bytes. The row reads back
  // well, so it isn't set aside; storing it is what throws.
  receiver.enqueue({ReplicaRecord{LegacyAlias{"plans", "", "C", ""}},
                    ReplicaRecord{ReplicaRecord::Asset{std::string(64, 'a'), {"not those"}}},
                    ReplicaRecord{LegacyAlias{"notes", "", "D", ""}}});
  EXPECT_EQ(messageOf([&] { (void)receiver.inbox().deliverCloudInbox(Inbox::cloud); }),
            "Attachment checksum mismatch");
  EXPECT_EQ(receiver.inboxRows(), 3u);
  EXPECT_EQ(receiver.column("SELECT 1 FROM legacy_alias"), Texts{});
  EXPECT_EQ(receiver.column("SELECT 1 FROM asset"), Texts{});
  EXPECT_EQ(receiver.column("SELECT 1 FROM sync_checkpoint"), Texts{});

  // In slices, what went before the rejected record stays applied; it stays first.
  SteadyClock clock;
  // A budget of zero still applies one record, so the first slice commits "plans" and ends. The
  // next one meets the bad asset at once and throws, leaving rows 2 and 3 in place.
  EXPECT_EQ(receiver.inbox().deliverSlice(Inbox::cloud, clock, 0ns).applied, 1u);
  EXPECT_EQ(messageOf([&] { (void)receiver.inbox().deliverSlice(Inbox::cloud, clock, 1s); }),
            "Attachment checksum mismatch");
  EXPECT_EQ(receiver.column("SELECT handle FROM legacy_alias"), Texts{"plans"});
  EXPECT_EQ(receiver.column("SELECT rowid FROM cloud_inbox ORDER BY rowid"), (Texts{"2", "3"}));
}

TEST(CloudInboxTest, AnInboxDrainedInsideTheCallersTransactionGoesBackWithIt) {
  Receiver receiver;
  // This inbox reads from a temporary table that the caller has to create before anything is
  // queued.
  receiver.library->script(
      "CREATE TEMP TABLE container_import(name TEXT UNIQUE, value TEXT NOT NULL, file BLOB)");
  const std::string picture = "picture bytes";
  const std::string id = Library::digest(picture);
  receiver.inbox().enqueueCloudRecord(ReplicaRecord{ReplicaRecord::Asset{id, {picture}}},
                                      Inbox::containerImport);
  receiver.inbox().enqueueCloudRecord(ReplicaRecord{LegacyAlias{"plans", "", "C", ""}},
                                      Inbox::containerImport);
  // The drain runs inside a transaction that the caller then breaks off. The checks before the
  // throw see its effects; the ones after it see both rows queued again and the asset gone, so the
  // drain must not commit by itself.
  EXPECT_EQ(messageOf([&] {
              receiver.library->transaction([&] {
                (void)receiver.inbox().deliverCloudInbox(Inbox::containerImport);
                EXPECT_EQ(receiver.column("SELECT bytes FROM asset"), Texts{picture});
                EXPECT_EQ(receiver.column("SELECT id FROM incoming_asset"), Texts{id});
                EXPECT_EQ(receiver.column("SELECT count(*) FROM temp.container_import"),
                          Texts{"0"});
                throw AppError("The move was stopped.");
              });
            }),
            "The move was stopped.");
  EXPECT_EQ(receiver.column("SELECT count(*) FROM temp.container_import"), Texts{"2"});
  EXPECT_EQ(receiver.column("SELECT 1 FROM asset"), Texts{});
  EXPECT_EQ(receiver.applied(), Texts{});
}

// A clock that moves a millisecond each time it is read.
class TickingClock final : public Clock {
 public:
  // The counter is mutable because now() is const. It is raised before use, so the first reading
  // is 1 ms.
  Instant now() const override { return Instant(++ticks_ * 1'000'000); }

 private:
  mutable std::int64_t ticks_ = 0;
};

TEST(CloudInboxTest, SlicesStopAtTheirBudgetAndTheDrainEndsOnTheMainQueue) {
  Receiver receiver;
  std::vector<ReplicaRecord> aliases;
  for (int i = 0; i < 10; ++i) {
    aliases.push_back(ReplicaRecord{LegacyAlias{"h" + std::to_string(i), "", "C", ""}});
  }
  receiver.enqueue(aliases);
  TickingClock clock;
  // The slice reads the clock once to start and once before each further record.
  CloudInbox::Slice slice = receiver.inbox().deliverSlice(Inbox::cloud, clock, 3ms);
  // The slice starts at 1 ms. Readings of 2 and 3 ms let the second and third records in; the
  // fourth reading, 4 ms, is 3 ms after the start and ends it.
  EXPECT_EQ(slice.applied, 3u);
  EXPECT_FALSE(slice.finished);
  EXPECT_EQ(receiver.inboxRows(), 7u);

  // Turns read are applied only when the slice stops reading: it stops early enough for them.
  Receiver turns;
  std::vector<ReplicaRecord> some;
  for (int i = 0; i < 10; ++i) some.push_back(ReplicaRecord{turn("t" + std::to_string(i))});
  turns.enqueue(some);
  TickingClock turnClock;
  // At one reading per record 6 ms would be enough for six aliases, but reading turns ends after
  // three, which keeps time for applying them. The single checkpoint 3 shows that they went in as
  // one batch.
  EXPECT_EQ(turns.inbox().deliverSlice(Inbox::cloud, turnClock, 6ms).applied, 3u);
  EXPECT_EQ(turns.applied(), Texts{"3"});

  ManualScheduler scheduler;
  std::optional<InboxDrainResult> result;
  // Drains the seven aliases the first slice left in receiver. With a zero budget a slice takes
  // one record, hence seven slices, and the handles add up to 3 + 7 = 10.
  Cancellable drain = drainInSlices(scheduler, *receiver.library, Inbox::cloud, 0ns,
                                    [&](InboxDrainResult r) { result = std::move(r); });
  scheduler.runBackground();
  EXPECT_FALSE(result) << "reported on the main queue";
  scheduler.runUntilIdle();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->applied, 7u);
  EXPECT_EQ(result->slices, 7u) << "one record per slice with no time to spare";
  EXPECT_FALSE(result->failure);
  EXPECT_EQ(receiver.inboxRows(), 0u);
  EXPECT_EQ(receiver.column("SELECT count(*) FROM legacy_alias"), Texts{"10"});
}

TEST(CloudInboxTest, ACancelledDrainStopsAfterItsSliceAndReportsNothing) {
  Receiver receiver;
  receiver.enqueue(
      {ReplicaRecord{LegacyAlias{"a", "", "C", ""}}, ReplicaRecord{LegacyAlias{"b", "", "C", ""}}});
  ManualScheduler scheduler;
  bool reported = false;
  Cancellable drain = drainInSlices(scheduler, *receiver.library, Inbox::cloud, 0ns,
                                    [&](InboxDrainResult) { reported = true; });
  // Cancelled before the scheduler has run anything, so no slice starts and both rows stay queued
  // for a later drain.
  drain.cancel();
  scheduler.runUntilIdle();
  EXPECT_FALSE(reported);
  EXPECT_EQ(receiver.inboxRows(), 2u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
