#include "QuorlCore/Replica/CloudSyncEngine.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>

namespace quorl {

namespace {

// Records per page of a zone's changes: whole records with their payloads, so a page stays a few
// megabytes at most while a long history still takes few requests.
constexpr std::size_t syncPageSize = 100;

// Between a wait that ended without changes and the next one. Changes made meanwhile are not
// missed (the next wait starts from the same token); the pause only keeps a server or proxy that
// answers at once from turning the watch into a busy loop.
constexpr Duration quietWatchPause = std::chrono::seconds(1);

// A wait whose connection broke after holding this long had reached the server: the drop is the
// server's or a proxy's closing of a quiet connection, which is no reason to wait longer each time
// (behind a proxy that drops every wait, changes would arrive minutes late).
constexpr Duration heldWatch = std::chrono::seconds(1);

// The failure as the service's error, for the events that carry one.
CloudError syncCloudError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CloudError& error) {
    return error;
  } catch (const std::exception& error) {
    return CloudError(CloudError::Code::internalError, error.what());
  } catch (...) {
    return CloudError(CloudError::Code::internalError, "The iCloud sync step failed.");
  }
}

CloudError missingSaveResult() {
  return CloudError(CloudError::Code::internalError,
                    "Missing iCloud save confirmation. Retry sync.");
}

// What a batch carries: its records with the change tags they were sent over, and its deletions.
std::string batchSignature(std::span<const CloudRecord> records,
                           std::span<const CloudRecordID> deletions) {
  std::string signature;
  for (const CloudRecord& record : records) {
    signature.append(record.id.zoneName).push_back('\0');
    signature.append(record.id.recordName).push_back('\0');
    signature.append(record.changeTag).push_back('\n');
  }
  for (const CloudRecordID& id : deletions) {
    signature.push_back('-');
    signature.append(id.zoneName).push_back('\0');
    signature.append(id.recordName).push_back('\n');
  }
  return signature;
}

std::string batchSignature(const CloudChangeBatch& batch) {
  return batchSignature(batch.recordsToSave, batch.recordIDsToDelete);
}

CloudSendOptions mergedSendOptions(const CloudSendOptions& a, const CloudSendOptions& b) {
  CloudSendOptions merged;
  if (a.scope.recordIDs && b.scope.recordIDs) {
    merged.scope.recordIDs = *a.scope.recordIDs;
    merged.scope.recordIDs->insert(b.scope.recordIDs->begin(), b.scope.recordIDs->end());
  }
  return merged;
}

} // namespace

void writeJSON(JSONWriter& w, const CloudSyncState& state) {
  JSONObjectWriter(w)
      .field("zoneToken", state.zoneToken)
      .field("zoneSeen", state.zoneSeen)
      .field("hasPendingUntrackedChanges", state.hasPendingUntrackedChanges);
}

void readJSON(const JSONValue& v, CloudSyncState& state) {
  // Every member may be missing: a state written by an older version still resumes.
  std::optional<std::string> token;
  std::optional<bool> seen;
  std::optional<bool> pending;
  JSONObjectReader(v)
      .field("zoneToken", token)
      .field("zoneSeen", seen)
      .field("hasPendingUntrackedChanges", pending);
  state = CloudSyncState{std::move(token), seen.value_or(false), pending.value_or(false)};
}

// What background work shares with the engine: it may outlive the engine, and tells the
// `cancelOperations` callers when the last of it has ended.
struct CloudSyncEngine::Shared {
  std::atomic<bool> cancelled = false;
  CancellationToken cancellation;
  std::mutex mutex;
  std::size_t inFlight = 0;
  std::vector<std::function<void()>> whenIdle;

  void cancel(Scheduler& scheduler, std::function<void()> done) {
    cancelled = true;
    cancellation.cancel();
    if (!done) return;
    std::unique_lock lock(mutex);
    if (inFlight > 0) {
      whenIdle.push_back(std::move(done));
      return;
    }
    lock.unlock();
    scheduler.post(std::move(done));
  }

  void ended(Scheduler& scheduler) {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(mutex);
      if (--inFlight == 0) waiting.swap(whenIdle);
    }
    for (auto& done : waiting) scheduler.post(std::move(done));
  }
};

struct CloudSyncEngine::FetchRun {
  CloudFetchContext::Reason reason;
  CloudFetchOptions options;
  std::vector<Done> waiters;
  std::vector<std::string> zones;
  std::size_t zone = 0;
  std::exception_ptr failure;
};

struct CloudSyncEngine::SendRun {
  CloudSendContext::Reason reason;
  CloudSendOptions options;
  std::vector<Done> waiters;
  std::exception_ptr failure;
  // Some record of the last batch failed, so what is pending may not be sendable yet.
  bool leftFailures = false;
  // The batches of this run that got nothing through (`batchSignature`).
  std::set<std::string> fruitless;
  // Handed over while a request was gathered but not fit to join it (an atomic batch): it goes
  // first in the next request.
  std::optional<CloudChangeBatch> carried;
};

// One save request: the batches it carries, their records and deletions one after the other.
struct CloudSyncEngine::SendRequest {
  CloudChangeBatch all;
  // Per batch, in the order handed over: how many of `all`'s records and deletions are its.
  std::vector<std::pair<std::size_t, std::size_t>> batches;

  void add(CloudChangeBatch&& batch) {
    batches.emplace_back(batch.recordsToSave.size(), batch.recordIDsToDelete.size());
    if (batches.size() == 1) {
      all = std::move(batch);
      return;
    }
    std::ranges::move(batch.recordsToSave, std::back_inserter(all.recordsToSave));
    std::ranges::move(batch.recordIDsToDelete, std::back_inserter(all.recordIDsToDelete));
  }

  // Calls `each(saves, deletes)` with each batch's records and deletions, in order, until it
  // returns false.
  template <class Each> void forEachBatch(Each each) const {
    std::size_t firstSave = 0, firstDelete = 0;
    for (const auto& [saves, deletes] : batches) {
      if (!each(std::span<const CloudRecord>(all.recordsToSave.data() + firstSave, saves),
                std::span<const CloudRecordID>(all.recordIDsToDelete.data() + firstDelete,
                                               deletes))) {
        return;
      }
      firstSave += saves;
      firstDelete += deletes;
    }
  }
};

std::shared_ptr<CloudSyncEngine> CloudSyncEngine::make(Scheduler& scheduler,
                                                       Configuration configuration) {
  if (!configuration.database) throw std::invalid_argument("The sync engine needs a database.");
  // The state keeps one change token.
  if (configuration.zones.size() > 1) {
    throw std::invalid_argument("The sync engine syncs one zone.");
  }
  std::shared_ptr<CloudSyncEngine> engine(new CloudSyncEngine(scheduler, std::move(configuration)));
  if (engine->configuration_.automaticallySync) {
    engine->watch();
    if (engine->state_.hasPendingUntrackedChanges) {
      engine->scheduleSend(engine->configuration_.sendDelay);
    }
  }
  return engine;
}

CloudSyncEngine::CloudSyncEngine(Scheduler& scheduler, Configuration configuration)
    : scheduler_(scheduler), configuration_(std::move(configuration)),
      state_(configuration_.stateSerialization.value_or(CloudSyncState{})),
      shared_(std::make_shared<Shared>()) {}

CloudSyncEngine::~CloudSyncEngine() {
  // Work in flight finds the flag and drops its outcome; a wait on the server ends soon.
  shared_->cancel(scheduler_, {});
}

bool CloudSyncEngine::isCancelled() const {
  return shared_->cancelled;
}

void CloudSyncEngine::onMain(Step step) {
  scheduler_.post([shared = shared_, weak = weak_from_this(), step = std::move(step)] {
    if (shared->cancelled) return;
    // Held for the step: the delegate may let go of the engine while it handles an event.
    if (const auto self = weak.lock()) step(*self);
  });
}

void CloudSyncEngine::offMain(std::function<Step()> work) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->cancelled) return;
    ++shared_->inFlight;
  }
  scheduler_.background([shared = shared_, weak = weak_from_this(), &scheduler = scheduler_,
                         work = std::move(work), owner = configuration_.databaseOwner] {
    if (!shared->cancelled) {
      Step then = work();
      scheduler.post([shared, weak, then = std::move(then)] {
        if (shared->cancelled) return;
        if (const auto self = weak.lock()) then(*self);
      });
    }
    shared->ended(scheduler);
  });
}

bool CloudSyncEngine::deliver(const CloudSyncEvent& event) {
  if (isCancelled()) return false;
  const auto delegate = configuration_.delegate.lock();
  if (!delegate) {
    stopQuietly();
    return false;
  }
  delegate->handleEvent(event, *this);
  return !isCancelled();
}

void CloudSyncEngine::deliverState() {
  onMain([state = state_](CloudSyncEngine& self) { self.deliver(cloudsync::StateUpdate{state}); });
}

void CloudSyncEngine::setHasPendingUntrackedChanges(bool pending) {
  if (isCancelled() || state_.hasPendingUntrackedChanges == pending) return;
  state_.hasPendingUntrackedChanges = pending;
  deliverState();
  if (pending && configuration_.automaticallySync) scheduleSend(configuration_.sendDelay);
}

void CloudSyncEngine::cancelOperations(std::function<void()> done) {
  shared_->cancel(scheduler_, std::move(done));
  stopQuietly();
}

void CloudSyncEngine::stopQuietly() {
  // The runs' callers are not called back: their `done` is dropped with the run.
  fetch_.reset();
  send_.reset();
  nextSend_.reset();
  sendTimer_.cancel();
  watchTimer_.cancel();
}

// ---- Fetching ----------------------------------------------------------------------------------

void CloudSyncEngine::fetchChanges(CloudFetchOptions options, Done done) {
  startFetch(CloudFetchContext::Reason::explicitlyAsked, std::move(options), std::move(done));
}

void CloudSyncEngine::startFetch(CloudFetchContext::Reason reason, CloudFetchOptions options,
                                 Done done) {
  if (isCancelled()) return;
  if (fetch_) {
    if (done) fetch_->waiters.push_back(std::move(done));
    return;
  }
  fetch_ = std::make_unique<FetchRun>();
  fetch_->reason = reason;
  fetch_->options = std::move(options);
  if (done) fetch_->waiters.push_back(std::move(done));
  onMain([](CloudSyncEngine& self) { self.beginFetch(); });
}

void CloudSyncEngine::beginFetch() {
  if (!fetch_) return;
  const auto delegate = configuration_.delegate.lock();
  if (!delegate) {
    stopQuietly();
    return;
  }
  try {
    fetch_->options = delegate->nextFetchChangesOptions({fetch_->reason, fetch_->options}, *this);
  } catch (...) {
    fetch_->failure = std::current_exception();
    finishFetch();
    return;
  }
  if (isCancelled() || !fetch_) return;
  for (const std::string& zone : configuration_.zones) {
    if (fetch_->options.scope.contains(zone)) fetch_->zones.push_back(zone);
  }
  if (!deliver(cloudsync::WillFetchChanges{})) return;
  nextZone();
}

void CloudSyncEngine::nextZone() {
  if (!fetch_) return;
  if (fetch_->zone == fetch_->zones.size()) {
    if (!deliver(cloudsync::DidFetchChanges{})) return;
    finishFetch();
    return;
  }
  if (!deliver(cloudsync::WillFetchRecordZoneChanges{fetch_->zones[fetch_->zone]})) return;
  fetchPage();
}

void CloudSyncEngine::fetchPage() {
  if (!fetch_) return;
  offMain([database = configuration_.database, zone = fetch_->zones[fetch_->zone],
           since = state_.zoneToken]() -> Step {
    try {
      auto page = database->recordZoneChanges(zone, since, std::nullopt, syncPageSize);
      return [page = std::move(page), since](CloudSyncEngine& self) mutable {
        self.receivePage(std::move(page), since);
      };
    } catch (...) {
      return [failure = std::current_exception(), since](CloudSyncEngine& self) {
        self.pageFailed(failure, since);
      };
    }
  });
}

void CloudSyncEngine::receivePage(CloudDatabase::ZoneChanges page,
                                  std::optional<std::string> since) {
  if (!fetch_) return;
  if (!page.changed.empty() || !page.deleted.empty()) {
    if (!deliver(cloudsync::FetchedRecordZoneChanges{std::move(page.changed),
                                                     std::move(page.deleted)})) {
      return;
    }
    if (!fetch_) return;
  }
  if (!page.failed.empty()) {
    // Moving the token past records that couldn't be read would lose them for good: the zone's
    // fetch fails instead, and the next one reads them again.
    endZone(std::make_exception_ptr(page.failed.front().second));
    return;
  }
  const CloudSyncState before = state_;
  state_.zoneToken = page.changeToken;
  state_.zoneSeen = true;
  if (state_ != before) deliverState();
  // A server that says more is coming without moving the token would be read forever.
  if (page.moreComing && state_.zoneToken != since) {
    fetchPage();
  } else {
    endZone(nullptr);
  }
}

void CloudSyncEngine::pageFailed(std::exception_ptr failure, std::optional<std::string> since) {
  if (!fetch_) return;
  const CloudError error = syncCloudError(failure);
  if (error.code() == CloudError::Code::changeTokenExpired && since) {
    // The server no longer knows where the token points: read the zone from its beginning.
    state_.zoneToken.reset();
    deliverState();
    fetchPage();
    return;
  }
  if (error.code() == CloudError::Code::zoneNotFound) {
    // A zone never seen is simply not there yet; one seen before was deleted.
    if (state_.zoneSeen) {
      if (!deliver(cloudsync::FetchedDatabaseChanges{{fetch_->zones[fetch_->zone]}})) return;
      state_.zoneSeen = false;
      state_.zoneToken.reset();
      deliverState();
    }
    endZone(nullptr);
    return;
  }
  endZone(failure);
}

void CloudSyncEngine::endZone(std::exception_ptr failure) {
  if (!fetch_) return;
  // After the state update of the zone's last page, which is already on the queue.
  onMain([failure](CloudSyncEngine& self) {
    if (!self.fetch_) return;
    std::optional<CloudError> error;
    if (failure) {
      error = syncCloudError(failure);
      if (!self.fetch_->failure) self.fetch_->failure = failure;
    }
    if (!self.deliver(cloudsync::DidFetchRecordZoneChanges{self.fetch_->zones[self.fetch_->zone],
                                                           std::move(error)})) {
      return;
    }
    if (!self.fetch_) return;
    ++self.fetch_->zone;
    self.nextZone();
  });
}

void CloudSyncEngine::finishFetch() {
  if (!fetch_) return;
  const std::unique_ptr<FetchRun> run = std::move(fetch_);
  for (Done& done : run->waiters) {
    if (isCancelled()) return;
    done(run->failure);
  }
}

// ---- Sending -----------------------------------------------------------------------------------

void CloudSyncEngine::sendChanges(CloudSendOptions options, Done done) {
  startSend(CloudSendContext::Reason::explicitlyAsked, std::move(options), std::move(done));
}

void CloudSyncEngine::startSend(CloudSendContext::Reason reason, CloudSendOptions options,
                                Done done) {
  if (isCancelled()) return;
  if (send_) {
    if (!nextSend_) {
      nextSend_ = std::make_unique<SendRun>();
      nextSend_->reason = reason;
      nextSend_->options = std::move(options);
    } else {
      nextSend_->options = mergedSendOptions(nextSend_->options, options);
      if (reason == CloudSendContext::Reason::explicitlyAsked) nextSend_->reason = reason;
    }
    if (done) nextSend_->waiters.push_back(std::move(done));
    return;
  }
  send_ = std::make_unique<SendRun>();
  send_->reason = reason;
  send_->options = std::move(options);
  if (done) send_->waiters.push_back(std::move(done));
  onMain([](CloudSyncEngine& self) { self.beginSend(); });
}

void CloudSyncEngine::beginSend() {
  if (!send_) return;
  if (!deliver(cloudsync::WillSendChanges{})) return;
  nextBatch();
}

void CloudSyncEngine::nextBatch() {
  if (!send_) return;
  const auto delegate = configuration_.delegate.lock();
  if (!delegate) {
    stopQuietly();
    return;
  }
  const std::size_t most = configuration_.requestRecords;
  SendRequest request;
  std::size_t items = 0;
  auto take = [&](CloudChangeBatch&& batch) {
    items += batch.recordsToSave.size() + batch.recordIDsToDelete.size();
    request.add(std::move(batch));
  };
  if (send_->carried) take(*std::exchange(send_->carried, std::nullopt));
  while (!request.all.atomicByZone && (request.batches.empty() || items < most)) {
    std::optional<CloudChangeBatch> batch;
    try {
      batch = delegate->nextRecordZoneChangeBatch({send_->reason, send_->options}, *this);
    } catch (...) {
      // What was handed over before still goes, and is reported; the run ends after it.
      send_->failure = std::current_exception();
    }
    if (isCancelled() || !send_) return;
    if (!batch || (batch->recordsToSave.empty() && batch->recordIDsToDelete.empty()) ||
        (!send_->fruitless.empty() && send_->fruitless.contains(batchSignature(*batch)))) {
      break;
    }
    if (batch->atomicByZone && !request.batches.empty()) {
      send_->carried = std::move(batch);
      break;
    }
    take(std::move(*batch));
  }
  if (request.batches.empty()) {
    finishSend();
    return;
  }
  // The work runs once: the step it returns takes the request over rather than copying its
  // sealed records.
  offMain([database = configuration_.database, request = std::move(request)]() mutable -> Step {
    const CloudChangeBatch& all = request.all;
    try {
      auto result = database->modifyRecords(all.recordsToSave, all.recordIDsToDelete,
                                            CloudDatabase::SavePolicy::ifServerRecordUnchanged,
                                            all.atomicByZone);
      return [request = std::move(request), result = std::move(result)](
                 CloudSyncEngine& self) mutable { self.requestSent(request, std::move(result)); };
    } catch (const CloudError& error) {
      if (error.code() == CloudError::Code::partialFailure && error.itemErrors) {
        // Each item failed for its own reason; those without one weren't done either.
        CloudDatabase::ModifyResult result;
        auto itemError = [&](const CloudRecordID& id) {
          const auto found = error.itemErrors->find(id);
          return found == error.itemErrors->end() ? error : found->second;
        };
        for (const CloudRecord& record : all.recordsToSave) {
          result.saveResults.insert_or_assign(record.id, itemError(record.id));
        }
        for (const CloudRecordID& id : all.recordIDsToDelete) {
          result.deleteResults.insert_or_assign(id, itemError(id));
        }
        return [request = std::move(request), result = std::move(result)](
                   CloudSyncEngine& self) mutable { self.requestSent(request, std::move(result)); };
      }
      return [request = std::move(request), failure = std::current_exception()](
                 CloudSyncEngine& self) { self.requestFailed(request, failure); };
    } catch (...) {
      return [request = std::move(request), failure = std::current_exception()](
                 CloudSyncEngine& self) { self.requestFailed(request, failure); };
    }
  });
}

void CloudSyncEngine::requestSent(const SendRequest& request, CloudDatabase::ModifyResult result) {
  if (!send_) return;
  bool delivered = true;
  request.forEachBatch(
      [&](std::span<const CloudRecord> saving, std::span<const CloudRecordID> deleting) {
        cloudsync::SentRecordZoneChanges sent;
        sent.savedRecords.reserve(saving.size());
        for (const CloudRecord& record : saving) {
          const auto found = result.saveResults.find(record.id);
          if (found == result.saveResults.end()) {
            // Unconfirmed: reported as failed, so the record stays pending and is sent again.
            sent.failedRecordSaves.emplace_back(record, missingSaveResult());
          } else if (auto* saved = std::get_if<CloudRecord>(&found->second)) {
            sent.savedRecords.push_back(std::move(*saved));
          } else {
            sent.failedRecordSaves.emplace_back(record, std::get<CloudError>(found->second));
          }
        }
        for (const CloudRecordID& id : deleting) {
          const auto found = result.deleteResults.find(id);
          if (found == result.deleteResults.end()) {
            sent.failedRecordDeletes.emplace_back(id, missingSaveResult());
          } else if (found->second) {
            sent.failedRecordDeletes.emplace_back(id, *found->second);
          } else {
            sent.deletedRecordIDs.push_back(id);
          }
        }
        // Failed records stay pending, so the delegate may hand a batch that got nothing through
        // over again at once: the run ends when it does. A delegate that settled the failures
        // (conflicts resolved on the server's version, say) hands over other records, and the run
        // goes on: a retry after a lost answer must not stop at the batch the server already holds.
        const bool progressed = !sent.savedRecords.empty() || !sent.deletedRecordIDs.empty();
        send_->leftFailures = !sent.failedRecordSaves.empty() || !sent.failedRecordDeletes.empty();
        if (!progressed) send_->fruitless.insert(batchSignature(saving, deleting));
        // Moved into the event: a copy would copy every saved record, sealed values and all.
        delivered = deliver(std::move(sent)) && send_;
        return delivered;
      });
  if (!delivered) return;
  if (send_->failure) {
    finishSend();
    return;
  }
  nextBatch();
}

void CloudSyncEngine::requestFailed(const SendRequest& request, std::exception_ptr failure) {
  if (!send_) return;
  // The request as a whole failed: nothing of its batches is known saved or deleted.
  const CloudError error = syncCloudError(failure);
  send_->failure = failure;
  bool delivered = true;
  request.forEachBatch(
      [&](std::span<const CloudRecord> saving, std::span<const CloudRecordID> deleting) {
        cloudsync::SentRecordZoneChanges sent;
        for (const CloudRecord& record : saving) sent.failedRecordSaves.emplace_back(record, error);
        for (const CloudRecordID& id : deleting) sent.failedRecordDeletes.emplace_back(id, error);
        // Moved into the event: a copy would copy every record, sealed values and all.
        delivered = deliver(std::move(sent)) && send_;
        return delivered;
      });
  if (delivered) finishSend();
}

void CloudSyncEngine::finishSend() {
  if (!send_) return;
  if (!deliver(cloudsync::DidSendChanges{}) || !send_) return;
  const std::unique_ptr<SendRun> run = std::move(send_);
  if (nextSend_) {
    send_ = std::move(nextSend_);
    onMain([](CloudSyncEngine& self) { self.beginSend(); });
  }
  if (!run->failure && !run->leftFailures) {
    sendFailures_ = 0;
  } else if (configuration_.automaticallySync && state_.hasPendingUntrackedChanges) {
    // What is still pending is tried again later, each time after a longer wait.
    scheduleSend(retryDelay(sendFailures_++, run->failure));
  }
  for (Done& done : run->waiters) {
    if (isCancelled()) return;
    done(run->failure);
  }
}

// ---- Automatic sync ----------------------------------------------------------------------------

void CloudSyncEngine::scheduleSend(Duration delay) {
  // A send already due carries whatever became pending meanwhile.
  if (isCancelled() || sendTimer_.isPending()) return;
  sendTimer_ = scheduler_.after(delay, [shared = shared_, weak = weak_from_this()] {
    if (shared->cancelled) return;
    const auto self = weak.lock();
    if (!self || !self->state_.hasPendingUntrackedChanges) return;
    self->startSend(CloudSendContext::Reason::scheduled, {}, {});
  });
}

Duration CloudSyncEngine::retryDelay(std::size_t failures, std::exception_ptr failure) const {
  Duration delay = configuration_.firstRetry;
  for (std::size_t i = 0; i < failures && delay < configuration_.longestRetry; ++i) delay *= 2;
  delay = std::min(delay, configuration_.longestRetry);
  if (failure) {
    if (const auto after = syncCloudError(failure).retryAfter; after && *after > 0) {
      delay = std::max<Duration>(
          delay, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*after)));
    }
  }
  return delay;
}

void CloudSyncEngine::watch() {
  if (isCancelled() || watching_ || configuration_.zones.empty()) return;
  watching_ = true;
  offMain([database = configuration_.database, zone = configuration_.zones.front(),
           since = state_.zoneToken, timeout = configuration_.watchTimeout,
           cancellation = shared_->cancellation, &scheduler = scheduler_,
           began = scheduler_.now()]() -> Step {
    try {
      const bool changed = database->waitForChanges(zone, since, timeout, cancellation);
      return [changed](CloudSyncEngine& self) { self.watchAnswered(changed); };
    } catch (...) {
      return [failure = std::current_exception(), held = scheduler.now() - began](
                 CloudSyncEngine& self) { self.watchFailed(failure, held); };
    }
  });
}

void CloudSyncEngine::watchAnswered(bool changed) {
  watchFailures_ = 0;
  if (!changed) {
    rewatch(quietWatchPause);
    return;
  }
  startFetch(CloudFetchContext::Reason::scheduled, {}, [this](std::exception_ptr failure) {
    // Only ever called by this engine while it lives. While this computer sends, its own saves
    // would wake the watch after every batch, for a fetch that finds little else: the changes
    // are read once per pause instead.
    const Duration next = send_ ? quietWatchPause : Duration::zero();
    rewatch(failure ? retryDelay(watchFailures_++, failure) : next);
  });
}

void CloudSyncEngine::watchFailed(std::exception_ptr failure, Duration held) {
  const CloudError::Code code = syncCloudError(failure).code();
  if (code == CloudError::Code::zoneNotFound && state_.zoneSeen) {
    // The fetch reports the zone's deletion.
    watchAnswered(true);
    return;
  }
  if (code == CloudError::Code::networkFailure && held >= heldWatch) {
    // Dropped after holding: the server was there. A drop at once still backs off below.
    watchFailures_ = 0;
    rewatch(quietWatchPause);
    return;
  }
  rewatch(retryDelay(watchFailures_++, failure));
}

void CloudSyncEngine::rewatch(Duration delay) {
  watching_ = false;
  if (isCancelled()) return;
  if (delay == Duration::zero()) {
    watch();
    return;
  }
  watchTimer_ = scheduler_.after(delay, [shared = shared_, weak = weak_from_this()] {
    if (shared->cancelled) return;
    if (const auto self = weak.lock()) self->watch();
  });
}

} // namespace quorl
