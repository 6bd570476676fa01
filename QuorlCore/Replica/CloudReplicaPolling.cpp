/*
 * Runs the steady work of a replica: refreshing on return to the foreground, a cheap repeated poll
 * for local changes and missing attachment files, and a check of the chat list while it is
 * visible. A refresh polls, sends, then fetches, whereas a poll only tells the engine whether
 * uploads are ready. Asynchronous callbacks compare the engine they started with against `engine_`
 * before they touch status, so late results of a replaced engine are dropped. Failures either end
 * sync through `handleServiceError` or `suspend`, or set `needsRetry_` and `status_`.
 */
#include "QuorlCore/Replica/CloudReplicaPolling.hpp"

#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <mutex>

namespace quorl {

namespace {

// Gives nullopt for an exception that isn't a CloudError, so comparing the result with a code is
// then simply false.
std::optional<CloudError::Code> cloudCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CloudError& cloud) {
    return cloud.code();
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace

// ---- Becoming active and refreshing ------------------------------------------------------------

void CloudReplica::foreground(std::function<void()> done) {
  // While a start is under way nothing new begins, and `done` runs at once.
  if (!starting_) {
    if (linked_ && !paused_) return refresh(false, std::move(done));
    if (showsSetup()) return discover(std::move(done));
  }
  if (done) done();
}

void CloudReplica::refresh(bool userInitiated, std::function<void()> done) {
  auto finish = [done] {
    if (done) done();
  };
  // Full storage blocks automatic refreshes; only one the user asked for tries again. The stored
  // mark is cleared before the flag, so a failed write leaves sync blocked in both places.
  if (storageFull_) {
    if (!userInitiated) return finish();
    try {
      library_.setLocal("quota", "0");
    } catch (...) {
      update(needsRetry_, true);
      update(status_, errorText(std::current_exception()));
      return finish();
    }
    update(storageFull_, false);
  }
  if (!engine_) return startFlow(std::nullopt, userInitiated, false, std::move(done));

  {
    // Nothing waits for its typing delay: the poll tells the engine about every change.
    std::lock_guard lock(library_.connectionLock());
    installUploadObserver();
    uploadTimer_.cancel();
    // Makes the next count differ from the remembered one. With 40 remembered and 40 counted, the
    // poll would return early; with -1 it looks at the uploads again.
    update(generation_, std::int64_t{-1});
    // `poll()` takes the connection lock again on this thread, so that lock must be recursive.
    // Holding it here keeps another thread from making the poll skip its round.
    poll();
  }
  // Read only after the poll, because a failed poll suspends sync and there may be no engine left
  // to send with.
  const std::shared_ptr<CloudSyncEngine> engine = engine_;
  if (!engine) return finish();

  std::weak_ptr<CloudReplica> weak = weak_from_this();
  // The caller hears the outcome even when the engine has changed meanwhile; only the status
  // updates are withheld then.
  auto report = [this, engine, finish](std::exception_ptr failure) {
    if (engine_ == engine) {
      if (!failure) {
        update(needsRetry_, false);
        update(status_, std::string(connected));
      } else if (!handleServiceError(failure)) {
        update(needsRetry_, true);
        update(status_, errorText(failure));
      }
    }
    finish();
  };
  // Fetching starts only after a successful send. The callbacks hold a bare `this`, so each checks
  // the weak pointer before using it.
  engine->sendChanges(CloudSendOptions{}, [weak, this, engine, report](std::exception_ptr failure) {
    if (!weak.lock()) return;
    if (failure) return report(failure);
    fetchLibraryChanges(engine, true, [weak, report](std::exception_ptr fetchFailure) {
      if (weak.lock()) report(fetchFailure);
    });
  });
}

// ---- The poll ----------------------------------------------------------------------------------

void CloudReplica::poll() {
  if (!engine_) return;
  // The main thread never waits for another thread's use of the library: the round is skipped.
  std::unique_lock lock(library_.connectionLock(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  const std::shared_ptr<CloudSyncEngine> engine = engine_;
  std::exception_ptr failure;
  try {
    pollEngine(*engine);
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is carried out of the locked part so that this hold is released before `suspend`
  // runs.
  lock.unlock();
  if (failure) suspend(errorText(failure));
}

// Leaves local setting changes out, so they don't look like library edits: 120 changes with 20
// local give 100, and one more local change gives 121 - 21, still 100.
std::int64_t CloudReplica::changeCount() {
  std::lock_guard lock(library_.connectionLock());
  return library_.totalChanges() - library_.localSettingChanges();
}

void CloudReplica::pollEngine(CloudSyncEngine& engine) {
  // Drained before counting, so changes made by applying waiting records are part of this round's
  // count.
  drainInbox();
  const std::int64_t count = changeCount();
  PerformanceTrace& trace = PerformanceTrace::shared();
  // One file request runs at a time; until it ends, only a changed count is worth more work.
  if (fetchingAsset_) {
    if (count == generation_) return;
  } else {
    // With a spacing of 5 seconds and a last attempt at second 10, second 14 is too early (9 < 10)
    // and second 15 is allowed (10 >= 10).
    const Instant now = scheduler_.now();
    const bool askAgain =
        hasMissingAsset_ && now - cloudpolling::assetRequestSpacing >= lastAssetAttempt_;
    if (count == generation_ && !askAgain) return;
    const std::optional<double> since = trace.start();
    const std::optional<std::string> missing = ReplicaBookkeeping(library_).missingKnownAsset();
    trace.recordSlow("sync.missingAsset", since);
    update(hasMissingAsset_, missing.has_value());
    // The spacing is tested again because a changed count also leads here, however recent the last
    // attempt was.
    if (missing && now - cloudpolling::assetRequestSpacing >= lastAssetAttempt_) {
      update(lastAssetAttempt_, now);
      requestMissingAsset(*missing, engine.shared_from_this());
    }
    // This round came only for the missing file; the uploads were already judged at this count.
    if (count == generation_) return;
  }
  const std::optional<double> since = trace.start();
  const bool ready = hasReadyUploads();
  trace.recordSlow("sync.readyUploads", since);
  // Remembered only after the upload query succeeded, so a throw doesn't mark this count as
  // handled.
  update(generation_, count);
  if (engine.hasPendingUntrackedChanges() != ready) engine.setHasPendingUntrackedChanges(ready);
}

bool CloudReplica::hasReadyUploads() {
  std::lock_guard lock(library_.connectionLock());
  // Drafts still inside their typing delay go up when the upload timer says so.
  const std::vector<std::string> typing =
      library_.uploadSchedule().deferredDrafts(library_.uploadClock()->now());
  return ReplicaBookkeeping(library_).hasPendingChanges(typing);
}

void CloudReplica::requestMissingAsset(std::string id, std::shared_ptr<CloudSyncEngine> engine) {
  CancellationToken token;
  fetchingAsset_ = token;
  // `forgetCloudRecord` relies on this prefix: it cuts six characters from "asset-7" to get the id
  // "7".
  const std::string name = "asset-" + id;
  auto record = std::make_shared<CloudRecord>();
  offMain(
      [engine, container = engineContainer_, record, recordID = CloudRecordID{zone_, name}] {
        *record = engine->database().record(recordID);
      },
      [this, token, engine, name, record](std::exception_ptr failure) {
        if (!failure) {
          // A result that arrives after cancellation or an engine change is discarded without
          // being reported.
          if (token.isCancelled() || engine_ != engine)
            failure = nullptr;
          else {
            try {
              receiveFetched({*record}, {});
            } catch (...) {
              failure = std::current_exception();
            }
          }
        }
        if (failure && cloudCode(failure) == CloudError::Code::unknownItem) {
          // The file is no longer in the cloud: forget it, so it isn't asked for again.
          if (!token.isCancelled() && engine_ == engine) {
            try {
              std::lock_guard lock(library_.connectionLock());
              // The record's several rows go in one transaction, so a failure can't leave it half
              // forgotten.
              library_.joiningTransaction([&] { forgetCloudRecord(name); });
            } catch (...) {
              update(needsRetry_, true);
              update(status_, errorText(std::current_exception()));
            }
          }
        } else if (failure && !token.isCancelled()) {
          update(needsRetry_, true);
          update(status_, errorText(failure));
        }
        // A cancelled request was already replaced by the suspension that cancelled it.
        if (!token.isCancelled()) fetchingAsset_.reset();
      });
}

void CloudReplica::checkVisibleChatList() {
  // `nextListCheck_` is set when a foreground pass ends, later after a failure, which spaces these
  // checks. A pass already running makes another needless.
  if (!engine_ || starting_ || foregroundFetch_ || scheduler_.now() < nextListCheck_) return;
  if (!isChatListVisible()) return;
  const std::shared_ptr<CloudSyncEngine> engine = engine_;
  fetchLibraryChanges(engine, false,
                      [weak = weak_from_this(), this, engine](std::exception_ptr failure) {
                        if (!weak.lock() || !failure || engine_ != engine) return;
                        if (handleServiceError(failure)) return;
                        update(needsRetry_, true);
                        update(status_, errorText(failure));
                      });
}

// ---- Service errors ----------------------------------------------------------------------------

bool CloudReplica::handleServiceError(std::exception_ptr error) {
  // True means the error was dealt with here by stopping sync; false leaves the caller to show it
  // and offer a retry.
  try {
    std::rethrow_exception(error);
  } catch (const CloudError& cloud) {
    switch (cloud.code()) {
    case CloudError::Code::partialFailure:
      if (cloud.itemErrors) {
        // The first item that stops sync settles the whole failure; the remaining items are not
        // looked at.
        for (const auto& [id, item] : *cloud.itemErrors) {
          if (handleServiceError(std::make_exception_ptr(item))) return true;
        }
      }
      return false;
    case CloudError::Code::userDeletedZone:
      zoneRemoved();
      return true;
    case CloudError::Code::zoneNotFound:
      // A running engine's zone existed when it started: on the sync server nothing but the
      // user's deleting the library's database takes it away.
      if (!cloud.userDidResetEncryptedDataKey && !(linked_ && engine_)) return false;
      zoneRemoved();
      return true;
    case CloudError::Code::quotaExceeded:
      try {
        // Stored as well as set in memory; a refresh by the user resets both.
        library_.setLocal("quota", "1");
      } catch (...) { // NOLINT(bugprone-empty-catch): the storage is full either way
      }
      update(storageFull_, true);
      suspend(storageFullStatus);
      return true;
    default:
      return false;
    }
  } catch (...) {
    return false;
  }
}

void CloudReplica::zoneRemoved() {
  // Sync stops before the bookkeeping it works from is erased.
  suspend(cloudpolling::zoneRemovedStatus);
  try {
    // The reset and the two settings commit together. If that fails, the early return leaves the
    // flags below as they were, matching the unchanged database.
    library_.transaction([&] {
      library_.script(cloudpolling::forgetLocalChoice);
      library_.script(ReplicaBookkeeping::zoneReset);
      library_.setLocal("needsConsent", "1");
      library_.setLocal("paused", "1");
    });
  } catch (...) {
    update(needsRetry_, true);
    update(status_, errorText(std::current_exception()));
    return;
  }
  update(linked_, false);
  update(paused_, true);
  update(keptLocal_, false);
  update(storageFull_, false);
  update(offer_, std::optional<CloudLibraryOffer>());
  update(restoredLibrary_, false);
  update(foundLegacyWrite_, false);
  layout_.setFoundLegacyWrite(false);
}

} // namespace quorl
