#pragma once

// The sync engine of one zone: it fetches the zone's changes and sends the records its delegate
// hands over, on its own schedule and when asked, and reports everything as events. It never
// keeps a list of changes: it only knows that some are pending and asks the delegate for
// batches until it gets none.
//
// Invariants kept here (CloudSyncEngine.cpp):
// - Database calls run on the scheduler's background work; the delegate is called, and `done`
//   callbacks run, only on the main queue, and never after `cancelOperations` or the engine's
//   destruction. Each such call holds the database's owner until it returns.
// - A send goes on after a batch that got nothing through only while the delegate hands over
//   other batches (records or change tags) than those of the run that got nothing through, so
//   failed records are never sent again and again.
// - A wait on the zone that broke after holding a while is renewed after a short pause; one that
//   failed at once, after growing waits. While a send runs, a wait that saw changes is renewed
//   after the same pause, so the engine's own saves don't set off a fetch per batch.
// - With `requestRecords` set, a request carries several of the delegate's batches, and each
//   still gets its own sent event, in the order handed over, with its records' outcomes alone.
//   The delegate is asked again only after every batch handed over has been reported.
// - One fetch and one send run at a time; a fetch or send asked for while one runs joins it (the
//   send runs again after it when more was asked).
// - Every change of the state that a later start must resume from is reported as a state update
//   before the fetch or send that made it reports its end.
// - Saves use the compare-and-set policy: a record whose change tag is not the server's fails
//   with `serverRecordChanged`, and the server's version comes with the error when it sent one.
// - The zone's absence after it was seen is reported once as its deletion, not as an error.

#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Replica/CloudDatabase.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

class CloudSyncEngine;

// What a start resumes from: the zone's change token of the engine's own fetches, whether the
// zone was seen (so that its absence means it was deleted), and whether changes are pending.
struct CloudSyncState {
  std::optional<std::string> zoneToken;
  bool zoneSeen = false;
  bool hasPendingUntrackedChanges = false;
  friend bool operator==(const CloudSyncState&, const CloudSyncState&) = default;
};
// {"zoneToken", "zoneSeen", "hasPendingUntrackedChanges"}; unknown members are ignored, so a
// later version's state still resumes.
void writeJSON(JSONWriter& w, const CloudSyncState& state);
void readJSON(const JSONValue& v, CloudSyncState& state);

// Which records a send may carry: all, or only the listed ones.
struct CloudSendScope {
  std::optional<std::set<CloudRecordID>> recordIDs;
  bool contains(const CloudRecordID& id) const { return !recordIDs || recordIDs->contains(id); }
};
// Which zones a fetch reads: all, or only the listed ones.
struct CloudFetchScope {
  std::optional<std::set<std::string>> zoneNames;
  bool contains(const std::string& zone) const { return !zoneNames || zoneNames->contains(zone); }
};
struct CloudSendOptions {
  CloudSendScope scope;
};
struct CloudFetchOptions {
  CloudFetchScope scope;
};
// What the engine tells the delegate when it asks for a batch.
struct CloudSendContext {
  enum class Reason { scheduled, explicitlyAsked };
  Reason reason = Reason::scheduled;
  CloudSendOptions options;
};
struct CloudFetchContext {
  enum class Reason { scheduled, explicitlyAsked };
  Reason reason = Reason::scheduled;
  CloudFetchOptions options;
};

// One batch the delegate hands over: at most what one request should carry.
struct CloudChangeBatch {
  std::vector<CloudRecord> recordsToSave;
  std::vector<CloudRecordID> recordIDsToDelete;
  bool atomicByZone = false;
};

namespace cloudsync {

struct StateUpdate {
  CloudSyncState state;
};
struct AccountChange {
  enum class Kind { signIn, signOut, switchAccounts };
  Kind kind = Kind::signIn;
  // The user signed in after the change; none for a sign-out.
  std::optional<std::string> currentUser;
};
struct FetchedDatabaseChanges {
  std::vector<std::string> deletedZones;
};
struct FetchedRecordZoneChanges {
  std::vector<CloudRecord> modifications;
  std::vector<CloudRecordID> deletions;
};
struct SentDatabaseChanges {
  std::vector<std::pair<std::string, CloudError>> failedZoneSaves;
};
struct SentRecordZoneChanges {
  std::vector<CloudRecord> savedRecords;
  std::vector<std::pair<CloudRecord, CloudError>> failedRecordSaves;
  std::vector<CloudRecordID> deletedRecordIDs;
  std::vector<std::pair<CloudRecordID, CloudError>> failedRecordDeletes;
};
struct WillFetchChanges {};
struct WillFetchRecordZoneChanges {
  std::string zone;
};
struct DidFetchRecordZoneChanges {
  std::string zone;
  std::optional<CloudError> error;
};
struct DidFetchChanges {};
struct WillSendChanges {};
struct DidSendChanges {};

} // namespace cloudsync

using CloudSyncEvent =
    std::variant<cloudsync::StateUpdate, cloudsync::AccountChange,
                 cloudsync::FetchedDatabaseChanges, cloudsync::FetchedRecordZoneChanges,
                 cloudsync::SentDatabaseChanges, cloudsync::SentRecordZoneChanges,
                 cloudsync::WillFetchChanges, cloudsync::WillFetchRecordZoneChanges,
                 cloudsync::DidFetchRecordZoneChanges, cloudsync::DidFetchChanges,
                 cloudsync::WillSendChanges, cloudsync::DidSendChanges>;

// The engine's delegate; every call comes on the main queue.
class CloudSyncDelegate {
 public:
  virtual ~CloudSyncDelegate() = default;
  virtual void handleEvent(const CloudSyncEvent& event, CloudSyncEngine& engine) = 0;
  // The next batch to send, or none when nothing (more) is to be sent now.
  virtual std::optional<CloudChangeBatch> nextRecordZoneChangeBatch(const CloudSendContext& context,
                                                                    CloudSyncEngine& engine) = 0;
  virtual CloudFetchOptions nextFetchChangesOptions(const CloudFetchContext& context,
                                                    CloudSyncEngine& engine) = 0;
};

class CloudSyncEngine : public std::enable_shared_from_this<CloudSyncEngine> {
 public:
  struct Configuration {
    // The database of the signed-in user; must outlive the engine.
    CloudDatabase* database = nullptr;
    // What keeps `database` alive (its container), held by every request in flight: a request
    // outlives a destroyed engine until its answer comes (a wait on the server until its
    // cancellation is seen), and must not find the database freed under it meanwhile.
    std::shared_ptr<const void> databaseOwner;
    // The zones the engine fetches by itself and watches for changes.
    std::vector<std::string> zones;
    std::optional<CloudSyncState> stateSerialization;
    std::weak_ptr<CloudSyncDelegate> delegate;
    // Fetch and send by themselves: a send soon after changes become pending, a fetch whenever
    // the server reports a change (a long wait on the zone, renewed after each answer), retries
    // after failures. Off in tests that step the engine by hand.
    bool automaticallySync = true;
    std::chrono::milliseconds watchTimeout{55'000};
    // Before the first automatic retry; each further failure doubles it, up to `longestRetry`,
    // unless the server asked for a longer wait.
    Duration firstRetry = std::chrono::seconds(5);
    Duration longestRetry = std::chrono::minutes(5);
    // A send waits this long after changes became pending, so that one batch carries a burst.
    Duration sendDelay = std::chrono::milliseconds(200);
    // A save request carries the delegate's batches until they hold this many records and
    // deletions; 0 sends each batch alone. Above 0 the delegate is asked for the next batch before
    // the earlier ones are reported, and must hand over none of their records again until then.
    // A request's fixed cost (the round trip, the server's own work a request) is then shared by
    // more records.
    std::size_t requestRecords = 0;
  };

  static std::shared_ptr<CloudSyncEngine> make(Scheduler& scheduler, Configuration configuration);
  ~CloudSyncEngine();

  CloudDatabase& database() const { return *configuration_.database; }
  const CloudSyncState& state() const { return state_; }
  bool hasPendingUntrackedChanges() const { return state_.hasPendingUntrackedChanges; }
  // A fetch runs (asked for, or started by the watch).
  bool isFetching() const { return fetch_ != nullptr; }
  // Setting it true schedules an automatic send; a state update follows either way.
  void setHasPendingUntrackedChanges(bool pending);

  // Fetches now; `done` gets the failure, if any, once the fetch and its events are over.
  void fetchChanges(CloudFetchOptions options, std::function<void(std::exception_ptr)> done);
  // Sends now, batch after batch, until the delegate has none; `done` as above.
  void sendChanges(CloudSendOptions options, std::function<void(std::exception_ptr)> done);
  // Stops every operation and the watch: no further event or `done` callback comes. `done`
  // runs on the main queue once background work in flight has ended.
  void cancelOperations(std::function<void()> done = {});

 private:
  struct Shared;
  struct FetchRun;
  struct SendRun;
  struct SendRequest;
  using Done = std::function<void(std::exception_ptr)>;
  // A step that runs on the main queue with the engine alive; dropped once cancelled.
  using Step = std::function<void(CloudSyncEngine&)>;

  CloudSyncEngine(Scheduler& scheduler, Configuration configuration);

  bool isCancelled() const;
  void onMain(Step step);
  // Runs `work` off the main queue; the step it answers runs on the main queue afterwards.
  void offMain(std::function<Step()> work);
  // Hands an event to the delegate; false when the engine must stop (cancelled, delegate gone).
  bool deliver(const CloudSyncEvent& event);
  void deliverState();
  // The delegate is gone: every run ends without a word.
  void stopQuietly();

  void startFetch(CloudFetchContext::Reason reason, CloudFetchOptions options, Done done);
  void beginFetch();
  void nextZone();
  void fetchPage();
  void receivePage(CloudDatabase::ZoneChanges page, std::optional<std::string> since);
  void pageFailed(std::exception_ptr failure, std::optional<std::string> since);
  void endZone(std::exception_ptr failure);
  void finishFetch();

  void startSend(CloudSendContext::Reason reason, CloudSendOptions options, Done done);
  void beginSend();
  void nextBatch();
  void requestSent(const SendRequest& request, CloudDatabase::ModifyResult result);
  void requestFailed(const SendRequest& request, std::exception_ptr failure);
  void finishSend();

  void scheduleSend(Duration delay);
  void watch();
  void watchAnswered(bool changed);
  // `held`: how long the wait ran before it failed.
  void watchFailed(std::exception_ptr failure, Duration held);
  void rewatch(Duration delay);
  Duration retryDelay(std::size_t failures, std::exception_ptr failure) const;

  Scheduler& scheduler_;
  Configuration configuration_;
  CloudSyncState state_;
  std::shared_ptr<Shared> shared_;

  std::unique_ptr<FetchRun> fetch_;
  std::unique_ptr<SendRun> send_;
  // A send asked for while one ran: it runs next, for every caller that asked meanwhile.
  std::unique_ptr<SendRun> nextSend_;
  ScopedCancellable sendTimer_;
  std::size_t sendFailures_ = 0;
  // A wait on the zone, or the fetch it started, is under way.
  bool watching_ = false;
  ScopedCancellable watchTimer_;
  std::size_t watchFailures_ = 0;
};

} // namespace quorl
