#include "QuorlCore/Replica/CloudSyncEngine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Op = MemoryCloudDatabase::Operation;
using Code = CloudError::Code;

const std::string zone = "QuorlLibrary";

CloudRecord recordNamed(const std::string& name, const std::string& text = "body") {
  CloudRecord record("QuorlRecord", {zone, name});
  record.set("format", std::int64_t{104});
  record.setEncrypted("payload", text);
  return record;
}

std::string kindOf(const CloudSyncEvent& event) {
  static const char* const names[] = {"state",        "account",  "deletedZones", "fetched",
                                      "sentDatabase", "sent",     "willFetch",    "willFetchZone",
                                      "didFetchZone", "didFetch", "willSend",     "didSend"};
  return names[event.index()];
}

CloudError serverError(Code code, std::optional<double> retryAfter = std::nullopt) {
  CloudError error(code, "The iCloud server is busy.");
  error.retryAfter = retryAfter;
  return error;
}

// Plays the replica: records to send stay pending until an event reports them saved or deleted.
struct RecordingDelegate final : CloudSyncDelegate {
  std::vector<CloudSyncEvent> events;
  std::vector<CloudSendContext> sendAsks;
  std::vector<CloudFetchContext> fetchAsks;
  std::map<CloudRecordID, CloudRecord> pendingSaves;
  std::vector<CloudRecordID> pendingDeletes;
  std::optional<CloudFetchScope> narrowedScope;
  std::size_t batchLimit = 16;
  // A conflict settles on the server's version, as when the server already holds what was sent.
  bool adoptServerVersions = false;
  // As an engine that gathers batches needs: what was handed over stays out of later batches
  // until an event reports it.
  bool leavesOutHandedOver = false;
  std::set<CloudRecordID> handedOver;
  bool deletionsHandedOver = false;
  // The batch of this ask (counted from 0) is atomic.
  std::optional<std::size_t> atomicAsk;

  void handleEvent(const CloudSyncEvent& event, CloudSyncEngine&) override {
    events.push_back(event);
    if (const auto* sent = std::get_if<cloudsync::SentRecordZoneChanges>(&event)) {
      handedOver.clear();
      deletionsHandedOver = false;
      for (const CloudRecord& saved : sent->savedRecords) pendingSaves.erase(saved.id);
      for (const CloudRecordID& id : sent->deletedRecordIDs) std::erase(pendingDeletes, id);
      for (const auto& [record, error] : sent->failedRecordSaves) {
        if (adoptServerVersions && error.serverRecord) pendingSaves.erase(record.id);
      }
    }
  }
  std::optional<CloudChangeBatch> nextRecordZoneChangeBatch(const CloudSendContext& context,
                                                            CloudSyncEngine&) override {
    sendAsks.push_back(context);
    CloudChangeBatch batch;
    batch.atomicByZone = atomicAsk == sendAsks.size() - 1;
    for (const auto& [id, record] : pendingSaves) {
      if (batch.recordsToSave.size() == batchLimit) break;
      if (leavesOutHandedOver && !handedOver.insert(id).second) continue;
      batch.recordsToSave.push_back(record);
    }
    if (!leavesOutHandedOver || !std::exchange(deletionsHandedOver, true)) {
      batch.recordIDsToDelete = pendingDeletes;
    }
    if (batch.recordsToSave.empty() && batch.recordIDsToDelete.empty()) return std::nullopt;
    return batch;
  }
  CloudFetchOptions nextFetchChangesOptions(const CloudFetchContext& context,
                                            CloudSyncEngine&) override {
    fetchAsks.push_back(context);
    CloudFetchOptions options = context.options;
    if (narrowedScope) options.scope = *narrowedScope;
    return options;
  }

  void save(CloudRecord record) { pendingSaves.insert_or_assign(record.id, std::move(record)); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const CloudSyncEvent& event : events) out.push_back(kindOf(event));
    return out;
  }
  template <class Event> std::vector<Event> all() const {
    std::vector<Event> out;
    for (const CloudSyncEvent& event : events) {
      if (const auto* each = std::get_if<Event>(&event)) out.push_back(*each);
    }
    return out;
  }
  CloudSyncState lastState() const { return all<cloudsync::StateUpdate>().back().state; }
};

class CloudSyncEngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<CloudSyncEngine> start(std::optional<CloudSyncState> state = std::nullopt,
                                         bool automatic = false,
                                         std::chrono::milliseconds watchTimeout = 5ms) {
    CloudSyncEngine::Configuration configuration;
    configuration.database = &database;
    configuration.zones = {zone};
    configuration.stateSerialization = std::move(state);
    configuration.delegate = delegate;
    configuration.automaticallySync = automatic;
    configuration.watchTimeout = watchTimeout;
    configuration.requestRecords = requestRecords;
    return CloudSyncEngine::make(scheduler, std::move(configuration));
  }
  // Gathers batches of `perBatch` records into requests of `perRequest`.
  std::shared_ptr<CloudSyncEngine> startGathering(std::size_t perBatch, std::size_t perRequest) {
    delegate->batchLimit = perBatch;
    delegate->leavesOutHandedOver = true;
    requestRecords = perRequest;
    return start();
  }
  std::vector<std::vector<std::string>> sentNames() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& sent : delegate->all<cloudsync::SentRecordZoneChanges>()) {
      std::vector<std::string>& names = out.emplace_back();
      for (const CloudRecord& record : sent.savedRecords) names.push_back(record.id.recordName);
      for (const auto& [record, error] : sent.failedRecordSaves) {
        names.push_back("!" + record.id.recordName);
      }
    }
    return out;
  }

  struct Outcome {
    bool called = false;
    std::exception_ptr failure;
    std::function<void(std::exception_ptr)> callback() {
      return [this](std::exception_ptr e) {
        EXPECT_FALSE(called) << "done runs once";
        called = true;
        failure = e;
      };
    }
    std::optional<Code> code() const {
      if (!failure) return std::nullopt;
      try {
        std::rethrow_exception(failure);
      } catch (const CloudError& error) {
        return error.code();
      } catch (...) {
      }
      return std::nullopt;
    }
  };

  Outcome fetch(CloudSyncEngine& engine) {
    Outcome outcome;
    engine.fetchChanges({}, outcome.callback());
    scheduler.runUntilIdle();
    EXPECT_TRUE(outcome.called);
    return outcome;
  }
  Outcome send(CloudSyncEngine& engine) {
    Outcome outcome;
    engine.sendChanges({}, outcome.callback());
    scheduler.runUntilIdle();
    EXPECT_TRUE(outcome.called);
    return outcome;
  }

  ManualScheduler scheduler;
  MemoryCloudDatabase database;
  std::size_t requestRecords = 0;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(CloudSyncEngineTest, FetchReadsWholeRecordsPageByPageAndResumesFromTheSavedToken) {
  for (int i = 0; i < 150; ++i) database.plant(recordNamed("turn-" + std::to_string(i)));
  auto engine = start();
  scheduler.runUntilIdle();
  EXPECT_TRUE(delegate->events.empty()) << "nothing runs until asked";
  EXPECT_EQ(database.calls(Op::recordZoneChanges), 0u);

  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_EQ(delegate->kinds(),
            (std::vector<std::string>{"willFetch", "willFetchZone", "fetched", "state", "fetched",
                                      "state", "didFetchZone", "didFetch"}));
  ASSERT_EQ(delegate->fetchAsks.size(), 1u);
  EXPECT_EQ(delegate->fetchAsks[0].reason, CloudFetchContext::Reason::explicitlyAsked);
  std::size_t received = 0;
  for (const auto& page : delegate->all<cloudsync::FetchedRecordZoneChanges>()) {
    received += page.modifications.size();
    EXPECT_NE(page.modifications.front().encrypted("payload"), nullptr) << "all fields";
  }
  EXPECT_EQ(received, 150u);
  const CloudSyncState saved = delegate->lastState();
  EXPECT_TRUE(saved.zoneSeen);
  EXPECT_EQ(saved, engine->state());
  EXPECT_EQ(delegate->all<cloudsync::DidFetchRecordZoneChanges>()[0].zone, zone);

  // Another device saves one record and deletes another; a later start reads only that.
  engine.reset();
  database.plant(recordNamed("turn-new"));
  database.removeRecord({zone, "turn-3"});
  delegate->events.clear();
  engine = start(saved);
  EXPECT_FALSE(fetch(*engine).failure);
  const auto pages = delegate->all<cloudsync::FetchedRecordZoneChanges>();
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].modifications.size(), 1u);
  EXPECT_EQ(pages[0].modifications[0].id.recordName, "turn-new");
  EXPECT_EQ(pages[0].deletions, (std::vector<CloudRecordID>{{zone, "turn-3"}}));

  // Nothing new: no page event and no state update.
  delegate->events.clear();
  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_EQ(delegate->kinds(),
            (std::vector<std::string>{"willFetch", "willFetchZone", "didFetchZone", "didFetch"}));
}

TEST_F(CloudSyncEngineTest, AnExpiredTokenIsForgottenAndTheZoneReadFromItsBeginning) {
  database.plant(recordNamed("old"));
  auto engine = start();
  fetch(*engine);
  // The zone is reset on the server: the engine's token points into its former history.
  database.deleteZone(zone);
  database.plant(recordNamed("fresh"));
  delegate->events.clear();

  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_EQ(delegate->kinds(),
            (std::vector<std::string>{"willFetch", "willFetchZone", "state", "fetched", "state",
                                      "didFetchZone", "didFetch"}));
  const auto states = delegate->all<cloudsync::StateUpdate>();
  EXPECT_FALSE(states[0].state.zoneToken);
  const auto pages = delegate->all<cloudsync::FetchedRecordZoneChanges>();
  ASSERT_EQ(pages[0].modifications.size(), 1u);
  EXPECT_EQ(pages[0].modifications[0].id.recordName, "fresh");
  EXPECT_TRUE(states[1].state.zoneToken);
  EXPECT_FALSE(delegate->all<cloudsync::DidFetchRecordZoneChanges>()[0].error);
}

TEST_F(CloudSyncEngineTest, AZoneGoneAfterItWasSeenIsReportedDeletedOnceAndNeverAsAnError) {
  auto engine = start();
  // Never seen: nothing to fetch yet, and no failure.
  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_TRUE(delegate->all<cloudsync::FetchedDatabaseChanges>().empty());
  EXPECT_FALSE(delegate->all<cloudsync::DidFetchRecordZoneChanges>()[0].error);

  database.plant(recordNamed("a"));
  fetch(*engine);
  database.deleteZone(zone);
  delegate->events.clear();
  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_EQ(delegate->kinds(),
            (std::vector<std::string>{"willFetch", "willFetchZone", "deletedZones", "state",
                                      "didFetchZone", "didFetch"}));
  EXPECT_EQ(delegate->all<cloudsync::FetchedDatabaseChanges>()[0].deletedZones,
            std::vector<std::string>{zone});
  EXPECT_EQ(delegate->lastState(), CloudSyncState{});

  delegate->events.clear();
  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_TRUE(delegate->all<cloudsync::FetchedDatabaseChanges>().empty()) << "reported once";
}

TEST_F(CloudSyncEngineTest, AFailedFetchReportsItsErrorAndKeepsTheToken) {
  database.plant(recordNamed("a"));
  auto engine = start();
  fetch(*engine);
  const CloudSyncState before = engine->state();
  database.plant(recordNamed("b"));
  database.fail(Op::recordZoneChanges, serverError(Code::serviceUnavailable, 30));
  delegate->events.clear();

  const Outcome outcome = fetch(*engine);
  EXPECT_EQ(outcome.code(), Code::serviceUnavailable);
  EXPECT_EQ(delegate->kinds(),
            (std::vector<std::string>{"willFetch", "willFetchZone", "didFetchZone", "didFetch"}));
  const auto ended = delegate->all<cloudsync::DidFetchRecordZoneChanges>()[0];
  ASSERT_TRUE(ended.error);
  EXPECT_EQ(ended.error->code(), Code::serviceUnavailable);
  EXPECT_EQ(ended.error->retryAfter, 30);
  EXPECT_EQ(engine->state(), before);

  // The next fetch reads what the failed one missed.
  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_EQ(delegate->all<cloudsync::FetchedRecordZoneChanges>().back().modifications[0].id,
            (CloudRecordID{zone, "b"}));
}

TEST_F(CloudSyncEngineTest, TheDelegatesFetchScopeDecidesWhichZonesAreRead) {
  database.plant(recordNamed("a"));
  delegate->narrowedScope = CloudFetchScope{std::set<std::string>{}};
  auto engine = start();
  EXPECT_FALSE(fetch(*engine).failure);
  EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willFetch", "didFetch"}));
  EXPECT_EQ(database.calls(Op::recordZoneChanges), 0u);
}

TEST_F(CloudSyncEngineTest, SendHandsOverBatchesUntilTheDelegateHasNone) {
  database.saveZone(zone);
  for (int i = 0; i < 20; ++i) delegate->save(recordNamed("turn-" + std::to_string(i)));
  delegate->pendingDeletes = {{zone, "gone"}};
  database.plant(recordNamed("gone"));
  auto engine = start();

  Outcome first;
  Outcome joined;
  engine->sendChanges({}, first.callback());
  engine->sendChanges({}, joined.callback());
  scheduler.runUntilIdle();
  EXPECT_TRUE(first.called && !first.failure);
  EXPECT_TRUE(joined.called && !joined.failure);
  EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willSend", "sent", "sent", "didSend",
                                                         "willSend", "didSend"}));
  EXPECT_EQ(database.calls(Op::modifyRecords), 2u);
  EXPECT_EQ(delegate->sendAsks.size(), 4u);
  EXPECT_EQ(delegate->sendAsks[0].reason, CloudSendContext::Reason::explicitlyAsked);
  const auto sent = delegate->all<cloudsync::SentRecordZoneChanges>();
  EXPECT_EQ(sent[0].savedRecords.size(), 16u);
  EXPECT_EQ(sent[1].savedRecords.size(), 4u);
  EXPECT_EQ(sent[0].deletedRecordIDs, (std::vector<CloudRecordID>{{zone, "gone"}}));
  EXPECT_EQ(sent[0].savedRecords[0].changeTag,
            database.stored(sent[0].savedRecords[0].id)->changeTag)
      << "as the server returned it";
  EXPECT_FALSE(database.stored({zone, "gone"}));
}

TEST_F(CloudSyncEngineTest, PerRecordFailuresComeWithTheirErrorsAndTheServersVersion) {
  CloudRecord theirs = recordNamed("conflict", "theirs");
  database.plant(theirs);
  delegate->save(recordNamed("conflict", "ours")); // no change tag: made without the server's
  delegate->save(recordNamed("fine"));
  delegate->save(recordNamed("unconfirmed"));
  database.dropResultOf({zone, "unconfirmed"});
  delegate->pendingDeletes = {{zone, "never-there"}};
  auto engine = start();

  EXPECT_FALSE(send(*engine).failure) << "per-record failures are in the event only";
  // The first batch got "fine" through; the second holds only records that fail (the unconfirmed
  // save did land, so it now conflicts), and the run ends instead of sending them again and again.
  EXPECT_EQ(database.calls(Op::modifyRecords), 2u);
  EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willSend", "sent", "sent", "didSend"}));
  const auto sent = delegate->all<cloudsync::SentRecordZoneChanges>()[0];
  ASSERT_EQ(sent.savedRecords.size(), 1u);
  EXPECT_EQ(sent.savedRecords[0].id.recordName, "fine");
  ASSERT_EQ(sent.failedRecordSaves.size(), 2u);
  const auto& [conflicted, conflict] = sent.failedRecordSaves[0];
  EXPECT_EQ(conflicted.id.recordName, "conflict");
  EXPECT_EQ(conflict.code(), Code::serverRecordChanged);
  ASSERT_TRUE(conflict.serverRecord);
  EXPECT_EQ(*conflict.serverRecord, *database.stored({zone, "conflict"}));
  EXPECT_EQ(sent.failedRecordSaves[1].first.id.recordName, "unconfirmed");
  EXPECT_EQ(sent.failedRecordSaves[1].second.code(), Code::internalError);
  ASSERT_EQ(sent.failedRecordDeletes.size(), 1u);
  EXPECT_EQ(sent.failedRecordDeletes[0].second.code(), Code::unknownItem);
}

TEST_F(CloudSyncEngineTest, ABatchWhoseConflictsTheDelegateSettledLetsTheNextOneGo) {
  // The server saved the first batch but its answer was lost: sent again, it conflicts whole.
  for (const char* name : {"a", "b"}) database.plant(recordNamed(name));
  delegate->batchLimit = 2;
  delegate->adoptServerVersions = true;
  for (const char* name : {"a", "b", "c", "d"}) delegate->save(recordNamed(name));
  auto engine = start();

  EXPECT_FALSE(send(*engine).failure);
  EXPECT_EQ(database.calls(Op::modifyRecords), 2u);
  EXPECT_TRUE(database.stored({zone, "c"}) && database.stored({zone, "d"}));
  EXPECT_TRUE(delegate->pendingSaves.empty());
  EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willSend", "sent", "sent", "didSend"}));
}

TEST_F(CloudSyncEngineTest, AFailedRequestFailsEveryRecordOfItsBatchAndEndsTheSend) {
  for (const Code code : {Code::serviceUnavailable, Code::zoneNotFound}) {
    SCOPED_TRACE(static_cast<int>(code));
    delegate = std::make_shared<RecordingDelegate>();
    delegate->batchLimit = 2;
    for (const char* name : {"a", "b", "c"}) delegate->save(recordNamed(name));
    delegate->pendingDeletes = {{zone, "d"}};
    auto engine = start();
    const std::size_t before = database.calls(Op::modifyRecords);
    database.fail(Op::modifyRecords, serverError(code));

    const Outcome outcome = send(*engine);
    EXPECT_EQ(outcome.code(), code);
    EXPECT_EQ(database.calls(Op::modifyRecords), before + 1) << "no batch after the failure";
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willSend", "sent", "didSend"}));
    const auto sent = delegate->all<cloudsync::SentRecordZoneChanges>()[0];
    ASSERT_EQ(sent.failedRecordSaves.size(), 2u);
    for (const auto& [record, error] : sent.failedRecordSaves) EXPECT_EQ(error.code(), code);
    ASSERT_EQ(sent.failedRecordDeletes.size(), 1u);
    EXPECT_TRUE(sent.savedRecords.empty());
  }
}

TEST_F(CloudSyncEngineTest, GatheredBatchesGoInOneRequestAndAreEachReportedAlone) {
  database.saveZone(zone);
  database.plant(recordNamed("c", "theirs"));
  delegate->adoptServerVersions = true;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) delegate->save(recordNamed(name));
  delegate->pendingDeletes = {{zone, "gone"}};
  database.plant(recordNamed("gone"));
  auto engine = startGathering(2, 5);

  EXPECT_FALSE(send(*engine).failure);
  // Batches of two until five records and deletions are gathered: [a b -gone] [c d] in the first
  // request, [e f] [g] in the second.
  EXPECT_EQ(database.calls(Op::modifyRecords), 2u);
  EXPECT_EQ(delegate->kinds(),
            (std::vector<std::string>{"willSend", "sent", "sent", "sent", "sent", "didSend"}));
  EXPECT_EQ(sentNames(),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"d", "!c"}, {"e", "f"}, {"g"}}));
  const auto sent = delegate->all<cloudsync::SentRecordZoneChanges>();
  EXPECT_EQ(sent[0].deletedRecordIDs, (std::vector<CloudRecordID>{{zone, "gone"}}));
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_TRUE(sent[i].deletedRecordIDs.empty());
  ASSERT_EQ(sent[1].failedRecordSaves.size(), 1u);
  EXPECT_EQ(sent[1].failedRecordSaves[0].second.code(), Code::serverRecordChanged);
  EXPECT_EQ(sent[2].savedRecords[1].changeTag, database.stored({zone, "f"})->changeTag);
  EXPECT_FALSE(database.stored({zone, "gone"}));
  EXPECT_TRUE(delegate->pendingSaves.empty());
}

TEST_F(CloudSyncEngineTest, AFailedGatheredRequestFailsEachOfItsBatchesAndEndsTheSend) {
  database.saveZone(zone);
  for (const char* name : {"a", "b", "c", "d", "e"}) delegate->save(recordNamed(name));
  auto engine = startGathering(2, 4);
  database.fail(Op::modifyRecords, serverError(Code::serviceUnavailable));

  EXPECT_EQ(send(*engine).code(), Code::serviceUnavailable);
  EXPECT_EQ(database.calls(Op::modifyRecords), 1u) << "no request after the failure";
  EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willSend", "sent", "sent", "didSend"}));
  EXPECT_EQ(sentNames(), (std::vector<std::vector<std::string>>{{"!a", "!b"}, {"!c", "!d"}}));
  EXPECT_EQ(delegate->pendingSaves.size(), 5u);
}

TEST_F(CloudSyncEngineTest, AnAtomicBatchIsNeverGatheredWithOthers) {
  database.saveZone(zone);
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) delegate->save(recordNamed(name));
  delegate->atomicAsk = 1;
  auto engine = startGathering(2, 8);

  EXPECT_FALSE(send(*engine).failure);
  // [a b] goes alone, the atomic [c d] handed over meanwhile next, then [e f].
  EXPECT_EQ(database.calls(Op::modifyRecords), 3u);
  EXPECT_EQ(sentNames(),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}, {"e", "f"}}));
}

TEST_F(CloudSyncEngineTest, PendingChangesAreSentAfterTheDelayAndRetriedAfterGrowingWaits) {
  database.saveZone(zone);
  auto engine = start(std::nullopt, true, 1ms);
  scheduler.runUntilIdle();
  delegate->save(recordNamed("a"));
  engine->setHasPendingUntrackedChanges(true);
  engine->setHasPendingUntrackedChanges(true);
  EXPECT_TRUE(engine->hasPendingUntrackedChanges());
  database.fail(Op::modifyRecords, serverError(Code::networkFailure), 2);

  scheduler.advance(199ms);
  EXPECT_EQ(database.calls(Op::modifyRecords), 0u);
  ASSERT_EQ(delegate->all<cloudsync::StateUpdate>().size(), 1u) << "one update per change";
  EXPECT_TRUE(delegate->lastState().hasPendingUntrackedChanges);
  scheduler.advance(1ms);
  EXPECT_EQ(database.calls(Op::modifyRecords), 1u);
  EXPECT_EQ(delegate->sendAsks[0].reason, CloudSendContext::Reason::scheduled);

  // Retries after 5 s, then 10 s.
  scheduler.advance(4999ms);
  EXPECT_EQ(database.calls(Op::modifyRecords), 1u);
  scheduler.advance(1ms);
  EXPECT_EQ(database.calls(Op::modifyRecords), 2u);
  scheduler.advance(9999ms);
  EXPECT_EQ(database.calls(Op::modifyRecords), 2u);
  scheduler.advance(1ms);
  EXPECT_EQ(database.calls(Op::modifyRecords), 3u);
  EXPECT_TRUE(database.stored({zone, "a"}));

  // Sent, and the flag is the delegate's to clear: nothing more goes out by itself.
  EXPECT_TRUE(engine->hasPendingUntrackedChanges());
  scheduler.advance(1min);
  EXPECT_EQ(database.calls(Op::modifyRecords), 3u);
}

TEST_F(CloudSyncEngineTest, TheWatchFetchesWhenAnotherDeviceSaves) {
  database.plant(recordNamed("mine"));
  auto engine = start(std::nullopt, true);
  // The first wait finds the zone's history unread and fetches it.
  scheduler.runUntilIdle();
  ASSERT_EQ(delegate->all<cloudsync::FetchedRecordZoneChanges>().size(), 1u);
  ASSERT_FALSE(delegate->fetchAsks.empty());
  EXPECT_EQ(delegate->fetchAsks[0].reason, CloudFetchContext::Reason::scheduled);

  database.plant(recordNamed("theirs"));
  scheduler.advance(2s);
  const auto pages = delegate->all<cloudsync::FetchedRecordZoneChanges>();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].modifications[0].id.recordName, "theirs");

  // A failing wait is tried again after the server's longer wait.
  database.fail(Op::waitForChanges, serverError(Code::requestRateLimited, 30));
  scheduler.advance(2s);
  const std::size_t waits = database.calls(Op::waitForChanges);
  scheduler.advance(27s);
  EXPECT_EQ(database.calls(Op::waitForChanges), waits);
  database.plant(recordNamed("later"));
  scheduler.advance(2s);
  EXPECT_EQ(database.calls(Op::waitForChanges), waits + 2)
      << "the retry, and the wait after its fetch";
  EXPECT_EQ(delegate->all<cloudsync::FetchedRecordZoneChanges>().size(), 3u);
}

TEST_F(CloudSyncEngineTest, CancelledOrDestroyedEnginesReportNothingMore) {
  database.plant(recordNamed("a"));
  {
    auto engine = start();
    bool cancelDone = false;
    database.before(Op::recordZoneChanges, [&] {
      engine->cancelOperations([&] { cancelDone = true; });
      EXPECT_FALSE(cancelDone) << "the request in flight hasn't ended";
    });
    Outcome outcome;
    engine->fetchChanges({}, outcome.callback());
    scheduler.runUntilIdle();
    EXPECT_TRUE(cancelDone);
    EXPECT_FALSE(outcome.called);
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willFetch", "willFetchZone"}));
    engine->setHasPendingUntrackedChanges(true);
    engine->fetchChanges({}, outcome.callback());
    scheduler.advance(1h);
    EXPECT_EQ(delegate->events.size(), 2u);
  }
  {
    delegate->events.clear();
    delegate->save(recordNamed("b"));
    auto engine = start();
    database.before(Op::modifyRecords, [&] { engine.reset(); });
    engine->sendChanges({}, [](std::exception_ptr) { ADD_FAILURE() << "destroyed"; });
    scheduler.runUntilIdle();
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"willSend"}));
  }
  {
    // The watch's wait ends at the cancellation, not at its timeout.
    database.saveZone("quiet");
    delegate->events.clear();
    CloudSyncEngine::Configuration configuration;
    configuration.database = &database;
    configuration.zones = {"quiet"};
    configuration.delegate = delegate;
    configuration.watchTimeout = 10min;
    auto engine = CloudSyncEngine::make(scheduler, configuration);
    bool cancelDone = false;
    database.before(Op::waitForChanges,
                    [&] { engine->cancelOperations([&] { cancelDone = true; }); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(cancelDone);
    EXPECT_TRUE(delegate->events.empty());
  }
  {
    // A delegate that went away ends every run quietly.
    auto engine = start();
    delegate.reset();
    Outcome outcome;
    engine->fetchChanges({}, outcome.callback());
    engine->sendChanges({}, outcome.callback());
    scheduler.runUntilIdle();
    EXPECT_FALSE(outcome.called);
  }
}

TEST_F(CloudSyncEngineTest, WorkInFlightKeepsTheDatabaseAliveAfterTheEngineIsGone) {
  // The watch's wait is queued when the engine starts; the engine and every other owner of the
  // database go before it runs, as when a replica is destroyed while it waits on the server.
  auto owned = std::make_shared<MemoryCloudDatabase>();
  owned->saveZone(zone);
  std::weak_ptr<MemoryCloudDatabase> watched = owned;
  CloudSyncEngine::Configuration configuration;
  configuration.database = owned.get();
  configuration.databaseOwner = owned;
  configuration.zones = {zone};
  configuration.delegate = delegate;
  auto engine = CloudSyncEngine::make(scheduler, configuration);
  configuration = {};
  ASSERT_EQ(scheduler.backgroundCount(), 1u);
  engine.reset();
  owned.reset();
  EXPECT_FALSE(watched.expired()) << "the queued wait would read a freed database";
  scheduler.runUntilIdle();
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(delegate->events.empty());
}

TEST(CloudSyncStateTest, TheStateRoundTripsAndToleratesMissingAndUnknownMembers) {
  const CloudSyncState full{"42", true, true};
  EXPECT_EQ(decodeJSON<CloudSyncState>(encodeJSON(full)), full);
  EXPECT_EQ(encodeJSON(full),
            R"({"zoneToken":"42","zoneSeen":true,"hasPendingUntrackedChanges":true})");

  struct Case {
    const char* json;
    CloudSyncState expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"zoneToken":null,"zoneSeen":true})", {std::nullopt, true, false}},
      {R"({"zoneToken":"7","later":{"x":[1]},"hasPendingUntrackedChanges":true})",
       {"7", false, true}},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(decodeJSON<CloudSyncState>(each.json), each.expected) << each.json;
  }
  for (const char* refused : {"[]", R"({"zoneSeen":"yes"})", R"({"zoneToken":7})"}) {
    EXPECT_THROW(decodeJSON<CloudSyncState>(refused), JSONError) << refused;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
