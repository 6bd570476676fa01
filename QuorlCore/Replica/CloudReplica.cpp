/*
 * Takes a library from unlinked to syncing and back: discovery computes an offer, a start turns an
 * accepted offer or a resume into a running engine, and a suspension takes that engine down. A
 * start is a chain of steps sharing one `StartAttempt`: container move, key, account link,
 * encryption of older records, engine. Blocking steps run through `offMain`, and their results are
 * handled on the main queue, where the library and the replica's fields are used. Discovery and
 * starts remember the `connectionID_` they began with; `suspend` and `keepLocal` renew it, so a
 * result that arrives later changes nothing.
 */
#include "QuorlCore/Replica/CloudReplica.hpp"

#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Replica/CloudReplicaPolling.hpp"
#include "QuorlCore/Replica/CloudReplicaUploads.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"

#include <algorithm>
#include <system_error>

namespace quorl {

namespace {

constexpr std::string_view movedContainer =
    "This library has moved to a different iCloud container. Open it with the updated Quorl app.";
constexpr std::string_view linkedElsewhere =
    "This library is linked to a different iCloud account.";
constexpr std::string_view offerChanged =
    "Your library or iCloud account changed. Review the updated choice.";
constexpr std::string_view encryptionStateChanged =
    "The iCloud library encryption state changed. Sync paused.";
constexpr std::string_view encryptingStatus = "Encrypting existing iCloud library…";
constexpr std::string_view preparingStatus = "Preparing to encrypt older iCloud records…";
constexpr std::string_view unfinishedEncryption = "Couldn’t finish encrypting iCloud. Retry sync.";
constexpr std::string_view otherMoveAccount =
    "Sign in with the iCloud account linked to this Quorl library.";
constexpr std::string_view previousUnavailable =
    "Your previous iCloud library is unavailable. Choose Retry iCloud sync to upload this "
    "device’s copy.";
constexpr std::string_view accountChangedDuringMove =
    "Your iCloud account changed during the move. Retry sync.";
constexpr std::string_view finishDraftFirst = "Finish editing the draft, then retry iCloud sync.";

// There is no IF NOT EXISTS, so a table left over from an earlier move would make this statement
// fail; `migrateContainer` therefore drops it on every ending that follows the creation.
constexpr std::string_view createImportTable =
    "CREATE TEMP TABLE container_import(name TEXT UNIQUE, value TEXT NOT NULL, file BLOB)";
constexpr std::string_view dropImportTable = "DROP TABLE temp.container_import";

// The older-records pass reads only the format of each record, a page at a time.
constexpr std::size_t recordPassPage = 64;

// The signed-in user's record name; "Sign in to iCloud to sync this library." for any other
// account status. Blocks.
std::string signedInUser(CloudContainer& container) {
  if (container.accountStatus() != CloudContainer::AccountStatus::available) {
    throw AppError(std::string(CloudReplica::signIn));
  }
  return container.userRecordName();
}

// Blocks, so `lookup` and `migrateContainer` call it off the main queue. A missing zone is an
// answer here, while every other error is passed on, so that a failed request is not mistaken for
// an absent library.
bool zoneExistsIn(CloudContainer& container, const std::string& zone) {
  try {
    return container.privateDatabase().zoneExists(zone);
  } catch (const CloudError& error) {
    if (error.code() == CloudError::Code::zoneNotFound ||
        error.code() == CloudError::Code::unknownItem) {
      return false;
    }
    throw;
  }
}

// A callback that runs `body` only while the replica lives; the engine and the scheduler may
// call back after the application let go of it.
template <class F> auto whileAlive(std::weak_ptr<CloudReplica> weak, F body) {
  // The lock holds the replica for the length of the call, which is why `body` may capture a plain
  // `this`. Once the replica is gone the call does nothing at all, so no completion is reported
  // either.
  return [weak = std::move(weak), body = std::move(body)](auto&&... arguments) mutable {
    if (const auto self = weak.lock()) body(std::forward<decltype(arguments)>(arguments)...);
  };
}

// Must not throw: the caller drops the table just before it calls its completion, and an exception
// here would skip that call and leave the start open.
void dropImport(Library& library) {
  try {
    library.script(dropImportTable);
  } catch (...) { // NOLINT(bugprone-empty-catch): the move's own outcome is what counts
  }
}

} // namespace

// The inverse of `offerAction` for the three actions. The return after the switch is reached only
// by a value outside the enumeration.
std::string_view actionText(CloudLibraryOffer::Action action) {
  switch (action) {
  case CloudLibraryOffer::Action::create:
    return "create";
  case CloudLibraryOffer::Action::restore:
    return "restore";
  case CloudLibraryOffer::Action::merge:
    return "merge";
  }
  return "create";
}

// Matches exactly, so "Create" or an empty text gives no action rather than a default one.
std::optional<CloudLibraryOffer::Action> offerAction(std::string_view text) {
  if (text == "create") return CloudLibraryOffer::Action::create;
  if (text == "restore") return CloudLibraryOffer::Action::restore;
  if (text == "merge") return CloudLibraryOffer::Action::merge;
  return std::nullopt;
}

// ---- Creation and teardown ---------------------------------------------------------------------

namespace {

// A fixture named "demo" gets the zone "QuorlFixture-demo", which keeps its records apart from
// those in "QuorlLibrary".
std::string replicaZoneName() {
  if (const auto fixture = Library::fixtureName()) {
    return std::string(CloudRecordLayout::fixtureZonePrefix) + *fixture;
  }
  return std::string(CloudRecordLayout::libraryZone);
}

// The new ID gives each replica a folder of its own, so the destructor can remove the whole folder
// without touching another replica's files. The path is only composed here; nothing is created on
// disk.
std::filesystem::path stagingFolder(const std::filesystem::path& temporary) {
  std::filesystem::path folder = temporary;
  if (folder.empty()) {
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
  }
  return folder / (std::string(CloudRecordLayout::stagingPrefix) + newID());
}

} // namespace

// The object must be owned by a `shared_ptr` from the start: `offMain`, the pulse and the upload
// observer reach it through `weak_from_this()`, which is empty for an object without such an
// owner, and their callbacks would then do nothing.
std::shared_ptr<CloudReplica> CloudReplica::make(Library& library, Scheduler& scheduler,
                                                 std::string containerID, Environment environment) {
  return std::shared_ptr<CloudReplica>(
      new CloudReplica(library, scheduler, std::move(containerID), std::move(environment)));
}

// Restores the link, pause and storage state from the library's local values alone. It contacts no
// server and makes no engine; that is left to `start`.
CloudReplica::CloudReplica(Library& library, Scheduler& scheduler, std::string containerID,
                           Environment environment)
    : library_(library), scheduler_(scheduler), containerID_(std::move(containerID)),
      environment_(std::move(environment)), zone_(replicaZoneName()),
      connectionID_(newConnectionID()), nextListCheck_(scheduler.now()),
      staging_(stagingFolder(environment_.temporaryDirectory)), layout_(zone_, staging_) {
  layout_.setConnectionID(connectionID_);
  // Creation never fails: a value that can't be read counts as not set.
  const auto read = [&](std::string_view key) -> std::optional<std::string> {
    try {
      return library_.localValue(key);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // A stored account means linked unless "needsConsent" is "1", in which case the library counts
  // as unlinked and `startFlow` demands an accepted offer. If only the consent value can't be
  // read, the link stands.
  if (read("account")) {
    try {
      linked_ = library_.localValue("needsConsent") != "1";
    } catch (const std::exception&) {
      linked_ = true;
    }
  }
  keptLocal_ = read("keepLocal") == "1";
  paused_ = read("paused") == "1";
  storageFull_ = read("quota") == "1";
  // Full storage takes precedence over a pause in the status text, but `paused_` stays set and
  // still holds back a start that isn't a resume.
  if (storageFull_) {
    status_ = storageFullStatus;
  } else if (linked_ && paused_) {
    status_ = syncPaused;
  }
}

// The error-code form of `remove_all` keeps a file system failure from throwing out of the
// destructor.
CloudReplica::~CloudReplica() {
  pulse_.cancel();
  uploadTimer_.cancel();
  if (fetchingAsset_) fetchingAsset_->cancel();
  std::error_code ignored;
  std::filesystem::remove_all(staging_, ignored);
}

// An offer to set up sync makes sense only for a library that has a path, isn't linked, and whose
// user hasn't chosen to keep it on this device.
bool CloudReplica::showsSetup() const {
  return !keptLocal_ && !linked_ && library_.path().has_value();
}

// `offer_` may hold an offer that is not worth prompting for. It is hidden here but stays
// available, for example to `enterLibraryKey`, which starts with it.
std::optional<CloudLibraryOffer> CloudReplica::prompt() const {
  if (showsSetup() && offer_ && offer_->worthPrompting()) return offer_;
  return std::nullopt;
}

// ---- Helpers -----------------------------------------------------------------------------------

void CloudReplica::offMain(std::function<void()> work,
                           std::function<void(std::exception_ptr)> then) {
  // Runs `work` in the background and then `then` on the main queue, with the exception `work`
  // threw or null. The scheduler is captured by reference so that the background part never goes
  // through `this`, which may be gone by then. For the same reason `work` should capture copies,
  // not the replica, while `then` may use `this`, since it runs only under a successful lock.
  Scheduler& scheduler = scheduler_;
  scheduler_.background([&scheduler, weak = weak_from_this(), work = std::move(work),
                         then = std::move(then)]() mutable {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      // Carried over as a pointer so that the main queue decides what to do with it; the exception
      // itself must not leave the background task.
      failure = std::current_exception();
    }
    scheduler.post([weak, then = std::move(then), failure] {
      if (const auto self = weak.lock()) then(failure);
    });
  });
}

// Runs off the main queue: making a container may read the server's password from the keyring,
// which can wait on the desktop's secret service.
std::shared_ptr<CloudContainer> CloudReplica::openContainer(const CloudContainerFactory& containers,
                                                            const std::string& identifier) {
  // A missing factory and a factory that returns null both end in the sign-in sentence, so callers
  // can use the result without a null check.
  std::shared_ptr<CloudContainer> found = containers ? containers(identifier) : nullptr;
  if (!found) throw AppError(std::string(signIn));
  return found;
}

// Only the exact value "1" counts as set. Unlike the reads in the constructor, a failure to read
// is thrown to the caller.
bool CloudReplica::flag(std::string_view key) {
  return library_.localValue(key) == "1";
}

std::string CloudReplica::newConnectionID() {
  return newID();
}

// Makes every flow that remembered the old ID stale. The layout has to follow at once, because it
// holds its own copy; the layout of a running `RecordPass` keeps the old one and is covered by the
// check in `migrateRecordAt`.
void CloudReplica::renewConnectionID() {
  connectionID_ = newConnectionID();
  layout_.setConnectionID(connectionID_);
  changed_.emit();
}

// ---- Stopping ----------------------------------------------------------------------------------

void CloudReplica::suspend(std::string_view status) {
  if (!awaiting_.empty()) {
    // The saved records' bookkeeping is kept while the library takes it. What it refuses is not
    // lost: those rows stay dirty, and their next save meets the server's equal version, which
    // settles them (`handleSentRecordZoneChanges`).
    try {
      acknowledgeAwaited();
    } catch (...) {
    }
  }
  // Comes before the teardown, so that a result delivered from here on finds a different ID and
  // leaves the state below alone.
  renewConnectionID();
  if (foregroundFetch_) cancelForegroundFetch();
  // Offers a retry only where sync ought to be running. `pause` sets `paused_` before it calls
  // this method, so a deliberate pause shows none.
  update(needsRetry_, linked_ && !paused_);
  update(status_, std::string(status));
  pulse_.cancel();
  library_.observeUploads({});
  uploadTimer_.cancel();
  uploading_ = false;
  if (fetchingAsset_) {
    fetchingAsset_->cancel();
    fetchingAsset_.reset();
  }
  // Both are taken out of the members first, so a callback that compares its engine with `engine_`
  // sees that it is no longer the current one. The local copies keep engine and container alive
  // until the cancellation below has finished.
  std::shared_ptr<CloudSyncEngine> engine = std::exchange(engine_, nullptr);
  std::shared_ptr<CloudContainer> container = std::exchange(engineContainer_, nullptr);
  // The key leaves memory with the engine, in the replica and the layout alike. `storedLibraryKey`
  // can still get it from the keyring while sync is suspended.
  libraryKey_.reset();
  layout_.setLibraryKey(std::nullopt);
  // The paths must be collected before `staged_` is cleared, since that map is where they are
  // looked up.
  std::vector<std::filesystem::path> files;
  for (const auto& [name, entry] : staged_) {
    if (entry.second) files.push_back(*entry.second);
  }
  staged_.clear();
  forgetHandedOver();
  changed_.emit();

  // Staging files go once the old engine's work in flight has ended; the container outlives it.
  auto removeFiles = [files = std::move(files)] {
    for (const auto& file : files) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  };
  if (engine) {
    engine->cancelOperations(
        [engine, container, removeFiles = std::move(removeFiles)]() mutable { removeFiles(); });
  } else {
    scheduler_.post(std::move(removeFiles));
  }
  // A start waiting on that engine's first fetch or send hears nothing more of it.
  if (engineStart_) endStart(engineStart_);
}

// ---- Discovery ---------------------------------------------------------------------------------

bool CloudReplica::zoneExists(CloudContainer& container) {
  return zoneExistsIn(container, zone_);
}

// Asks for the zone off the main queue and computes the offer on it, because the second half uses
// the library. `done` gets either a failure or the outcome of `cloudOffer`, and isn't called if
// the replica goes away in between.
void CloudReplica::lookup(
    std::shared_ptr<CloudContainer> container, std::string account,
    std::function<void(std::exception_ptr, std::optional<CloudLibraryOffer>)> done) {
  // A shared box carries the answer between the two halves: the background part writes it, and the
  // main queue reads it only after that part has ended.
  auto exists = std::make_shared<bool>(false);
  offMain(
      [container, zone = zone_, exists] { *exists = zoneExistsIn(*container, zone); },
      [this, account = std::move(account), exists, done = std::move(done)](std::exception_ptr e) {
        // No server keeps the older container on this system, so a library that never recorded
        // its container finds no zone there either: only the current container counts.
        std::optional<CloudLibraryOffer> offer;
        if (!e) {
          try {
            // Drafts go into the library before the offer is computed from it, so the offer is
            // based on what the user has actually written.
            savePendingDrafts();
            offer = ReplicaBookkeeping(library_).cloudOffer(account, *exists);
          } catch (...) {
            e = std::current_exception();
          }
        }
        done(e, std::move(offer));
      });
}

// Looks for what the account holds and stores the resulting offer without linking anything. `done`
// carries no outcome, as failures are shown through `status_` and `needsRetry_`; it is also called
// at once when there is nothing to check.
void CloudReplica::discover(std::function<void()> done) {
  if (linked_ || checking_ || starting_ || !library_.path()) {
    if (done) done();
    return;
  }
  update(checking_, true);
  const std::string attempt = connectionID_;
  auto finish = [this, attempt, done](std::exception_ptr failure,
                                      std::optional<CloudLibraryOffer> offer) {
    // A stale result must not overwrite the offer or the status, yet `checking_` is cleared below
    // in either case, because a value left at true would turn away each later discovery.
    if (attemptIsCurrent(attempt)) {
      if (failure) {
        update(offer_, std::optional<CloudLibraryOffer>());
        update(needsRetry_, true);
        update(status_, errorText(failure));
      } else if (!linked_) {
        update(offer_, std::move(offer));
        update(status_, std::string(syncOff));
      }
    }
    update(checking_, false);
    if (done) done();
  };
  // The container is kept in a shared box because `lookup` goes on using it after the first
  // background step has ended.
  auto found = std::make_shared<std::shared_ptr<CloudContainer>>();
  auto account = std::make_shared<std::string>();
  offMain(
      [containers = environment_.containers, id = containerID_, found, account] {
        *found = openContainer(containers, id);
        *account = signedInUser(**found);
      },
      [this, found, account, finish](std::exception_ptr failure) {
        if (failure) return finish(failure, std::nullopt);
        lookup(*found, *account, finish);
      });
}

// Writes the choice to the library first and changes the state only if that succeeded, so the
// running replica and the next launch agree. Renewing the connection makes a discovery still under
// way stale; otherwise its result could put back the offer cleared here.
void CloudReplica::keepLocal() {
  try {
    library_.setLocal("keepLocal", "1");
  } catch (...) {
    update(needsRetry_, true);
    update(status_, errorText(std::current_exception()));
    return;
  }
  update(keptLocal_, true);
  renewConnectionID();
  update(offer_, std::optional<CloudLibraryOffer>());
}

void CloudReplica::pause() {
  try {
    library_.setLocal("paused", "1");
  } catch (...) {
    update(needsRetry_, true);
    update(status_, errorText(std::current_exception()));
    return;
  }
  // Must precede `suspend`, which reads `paused_` to decide whether to offer a retry.
  update(paused_, true);
  suspend(syncPaused);
}

// ---- Starting ----------------------------------------------------------------------------------

struct CloudReplica::StartAttempt {
  // The offer the user agreed to; empty for a resume and for an automatic start.
  std::optional<CloudLibraryOffer> accepting;
  // Lets a linked library start although it is paused. It does not replace an offer for an
  // unlinked one.
  bool resuming = false;
  // Runs the pass over older records even when the marker already says that encryption is
  // complete.
  bool importOlderRecords = false;
  std::function<void()> done;
  // The `connectionID_` at the beginning of the start, compared after each asynchronous step.
  std::string attempt;
  // Keeps `endStart` to a single effect, since a suspension and an engine callback may both reach
  // it for the same start.
  bool ended = false;

  std::shared_ptr<CloudContainer> container;
  std::string account;
  // The key ID this library has recorded. When there is none, `startLink` records the new key's ID
  // and drops the zone cursor.
  std::optional<std::string> pinned;
  bool creatingZone = false;
  std::optional<CloudLibraryKey> key;
  // The key's marker record as the server gave it. It holds the migration state and is written
  // again at the end of a record pass.
  CloudRecord marker;
  CloudLibraryKey::Migration migration = CloudLibraryKey::Migration::complete;

  // Distinguishes a start the user asked for from an automatic one: only the former sends changes
  // after its first fetch, and it may move the copy of a library linked before without the command
  // line argument.
  bool userInitiated() const { return accepting.has_value() || resuming; }
  bool accepted(CloudLibraryOffer::Action action) const {
    return accepting && accepting->action == action;
  }
};

void CloudReplica::start(std::optional<CloudLibraryOffer> accepting, bool resuming,
                         std::function<void()> done) {
  startFlow(std::move(accepting), resuming, false, std::move(done));
}

void CloudReplica::importLegacyWrites(std::function<void()> done) {
  if (!foundLegacyWrite_ || !linked_ || starting_) {
    if (done) done();
    return;
  }
  // `startFlow` refuses to run while an engine exists, so the present one has to go first. The
  // start that follows is a resume with the import flag set.
  suspend(preparingStatus);
  startFlow(std::nullopt, true, true, std::move(done));
}

// Takes a library key typed by the user and tries it against the account's marker record. `done`
// receives the sentence of the failure, or nothing when the key was accepted.
void CloudReplica::enterLibraryKey(std::string text,
                                   std::function<void(std::optional<std::string>)> done) {
  offMain(
      [containers = environment_.containers, text = std::move(text), zone = zone_,
       containerID = containerID_, keyring = environment_.keyring] {
        const std::shared_ptr<CloudContainer> found = openContainer(containers, containerID);
        const std::string account = signedInUser(*found);
        CloudRecord marker;
        try {
          marker =
              found->privateDatabase().record({zone, std::string(CloudLibraryKey::markerName)});
        } catch (const CloudError& error) {
          // An absent marker and an absent zone mean the same to the user, as there is no key
          // record to compare with; both get one sentence instead of the server's error.
          if (error.code() == CloudError::Code::unknownItem ||
              error.code() == CloudError::Code::zoneNotFound) {
            throw AppError(std::string(CloudLibraryKey::markerNotHeld));
          }
          throw;
        }
        (void)LibraryKeyRecovery::enter(text, marker, containerID, account, zone, keyring);
      },
      [this, done = std::move(done)](std::exception_ptr failure) {
        if (failure) {
          done(errorText(failure));
          return;
        }
        // Reports success before sync goes on, so a later connection failure is not taken for a
        // rejected key. A linked library is refreshed; an unlinked one starts with its present
        // offer, which `startFlow` looks up again before using it.
        done(std::nullopt);
        if (linked_) {
          refresh(true);
        } else if (offer_) {
          start(offer_, false);
        }
      });
}

// Prefers the key in memory and otherwise reads the keyring under the recorded account and key ID.
// A missing value and a read error both give nothing, so the caller can't tell them apart.
std::optional<CloudLibraryKey> CloudReplica::storedLibraryKey() const {
  if (libraryKey_) return libraryKey_;
  try {
    const auto account = library_.localValue("account");
    const auto id = library_.localValue("syncKeyID");
    if (!account || !id) return std::nullopt;
    const KeychainQuery item =
        CloudLibraryKey::keychainItem(containerID_, *account, zone_, *id, environment_.keyring);
    const auto bytes = CloudLibraryKey::read(item, environment_.keyring);
    if (!bytes) return std::nullopt;
    return CloudLibraryKey(*bytes, *id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void CloudReplica::endStart(const std::shared_ptr<StartAttempt>& ending) {
  // `ending` may be `engineStart_` itself, which is let go below.
  const std::shared_ptr<StartAttempt> start = ending;
  // The rest runs once per start. `ended` and `starting_` are set before `done` is called, so a
  // `done` that begins another start is not refused because of this one.
  if (start->ended) return;
  start->ended = true;
  if (engineStart_ == start) engineStart_.reset();
  update(starting_, false);
  if (start->done) start->done();
}

// Reports a failure only if the attempt is still current; a stale one just runs `done`. With
// `viaServiceErrors`, `handleServiceError` is asked first, and when it returns true the status is
// left as that method set it.
void CloudReplica::failStart(std::exception_ptr error, const std::string& attempt,
                             bool viaServiceErrors, std::function<void()> done) {
  if (attemptIsCurrent(attempt) && !(viaServiceErrors && handleServiceError(error))) {
    update(needsRetry_, true);
    update(status_, errorText(error));
  }
  if (done) done();
}

void CloudReplica::startFlow(std::optional<CloudLibraryOffer> accepting, bool resuming,
                             bool importOlderRecords, std::function<void()> done) {
  // A linked library needs no offer but must be unpaused or resuming; an unlinked one needs an
  // accepted offer. So `start(nullopt, true)` passes for a paused linked library and is refused
  // for an unlinked one.
  const bool refused = engine_ || starting_ || (linked_ ? paused_ && !resuming : !accepting);
  if (refused) {
    if (done) done();
    return;
  }
  update(starting_, true);
  auto start = std::make_shared<StartAttempt>();
  start->accepting = std::move(accepting);
  start->resuming = resuming;
  start->importOlderRecords = importOlderRecords;
  start->done = std::move(done);
  start->attempt = connectionID_;
  update(needsRetry_, false);
  update(status_, std::string(connecting));

  auto fail = [this, start](std::exception_ptr error) {
    failStart(error, start->attempt, true, [this, start] { endStart(start); });
  };
  try {
    // Checked before anything touches the network. A library with no recorded container passes
    // here and is dealt with in `startMove`.
    const std::optional<std::string> recorded = library_.localValue("container");
    if (recorded && *recorded != containerID_) throw AppError(std::string(movedContainer));
  } catch (...) {
    return fail(std::current_exception());
  }
  offMain(
      [start, containers = environment_.containers, id = containerID_] {
        start->container = openContainer(containers, id);
        start->account = signedInUser(*start->container);
      },
      [this, start, fail](std::exception_ptr failure) {
        if (failure) return fail(failure);
        // Having gone stale is not a failure: the start ends, `done` runs, and the status written
        // by whatever replaced this attempt stays.
        if (!attemptIsCurrent(start->attempt)) return endStart(start);
        // Without an offer there is no choice of the user's to confirm, so the second lookup is
        // skipped.
        if (!start->accepting) return startMove(start);
        // The situation may have changed since the user saw the prompt.
        lookup(start->container, start->account,
               [this, start, fail](std::exception_ptr lookupFailure,
                                   std::optional<CloudLibraryOffer> fresh) {
                 if (lookupFailure) return fail(lookupFailure);
                 if (!attemptIsCurrent(start->attempt)) return endStart(start);
                 // If the user accepted `create` and the fresh lookup now says `merge`, nothing is
                 // linked: the new offer replaces the old one and the user has to choose again.
                 if (*fresh != *start->accepting) {
                   update(offer_, std::move(fresh));
                   update(status_, std::string(offerChanged));
                   return endStart(start);
                 }
                 startMove(start);
               });
      });
}

// Goes through the container move only when this replica uses the current container and the
// library has recorded none. In every other case the start continues directly with the key.
void CloudReplica::startMove(std::shared_ptr<StartAttempt> start) {
  bool moving = false;
  try {
    moving = containerID_ == currentContainer && !library_.localValue("container");
  } catch (...) {
    return failStart(std::current_exception(), start->attempt, true,
                     [this, start] { endStart(start); });
  }
  if (!moving) return startConnect(start);
  migrateContainer(start->container, start->account, start->attempt, start->userInitiated(),
                   [this, start](std::exception_ptr failure) {
                     if (!failure) return startConnect(start);
                     // A failed move reports its own sentence, never as a service error.
                     failStart(failure, start->attempt, false, [this, start] { endStart(start); });
                   });
}

// Settles on the main queue what connecting needs from the library, namely the recorded key ID,
// the account check and whether a zone may be created, and only then goes to the background.
void CloudReplica::startConnect(std::shared_ptr<StartAttempt> start) {
  try {
    start->pinned = library_.localValue("syncKeyID");
    const std::optional<std::string> stored = library_.localValue("account");
    // An account already recorded must be the one signed in; otherwise this library's records
    // would go into another person's account.
    if (stored && *stored != start->account) throw AppError(std::string(linkedElsewhere));
    // Takes precedence over the offer. The flag is deleted only in `startLink`, so a start that
    // fails while connecting finds it again on the next try and may still create the zone.
    if (flag("creatingContainer")) {
      start->creatingZone = true;
    } else if (start->accepting) {
      start->creatingZone = start->accepted(CloudLibraryOffer::Action::create);
    } else {
      // A start without an offer got past `startFlow` because the library was linked, so while
      // that link stands this is false and no new zone is asked for.
      start->creatingZone = !linked_;
    }
  } catch (...) {
    return failStart(std::current_exception(), start->attempt, true,
                     [this, start] { endStart(start); });
  }
  offMain(
      [start, zone = zone_, containerID = containerID_, keyring = environment_.keyring] {
        // Key and marker are put into `start` because later steps need both: the key for sealing,
        // the marker for its migration state.
        auto [key, marker] =
            CloudLibraryKey::connect(start->container->privateDatabase(), zone, containerID,
                                     start->account, start->pinned, start->creatingZone, keyring);
        start->key = std::move(key);
        start->marker = std::move(marker);
      },
      [this, start](std::exception_ptr failure) {
        if (failure) {
          return failStart(failure, start->attempt, true, [this, start] { endStart(start); });
        }
        if (!attemptIsCurrent(start->attempt)) return endStart(start);
        startLink(start);
      });
}

void CloudReplica::startLink(std::shared_ptr<StartAttempt> start) {
  auto fail = [this, start](std::exception_ptr error) {
    failStart(error, start->attempt, true, [this, start] { endStart(start); });
  };
  try {
    // `startEngine` stores "cipherMigrationComplete", so once an engine has been started, a marker
    // that says pending contradicts what this library knows. Going on would run the migration,
    // which admits unencrypted records, so the start stops here.
    start->migration = start->key->migration(start->marker);
    if (start->migration == CloudLibraryKey::Migration::pending &&
        flag("cipherMigrationComplete")) {
      throw AppError(std::string(encryptionStateChanged));
    }
    // Account, key ID and cursor change in one transaction. A new key ID stored beside an old
    // cursor would make the next reading skip the records before that cursor.
    library_.transaction([&] {
      ReplicaBookkeeping(library_).bindCloudAccount(start->account);
      library_.query("DELETE FROM cloud_local WHERE key='creatingContainer'");
      if (!start->pinned) {
        // A new key: the zone is read again from its beginning.
        library_.query("DELETE FROM cloud_local WHERE key='zoneCursor'");
        library_.setLocal("syncKeyID", start->key->id());
      }
    });
    // Set only after the transaction has gone through, and in both places: the layout seals and
    // opens with its copy, while `migrateCloudRecords` and `finishRecordPass` use the replica's.
    libraryKey_ = start->key;
    layout_.setLibraryKey(start->key);
    changed_.emit();
    update(paused_, false);
    library_.query("DELETE FROM cloud_gc");
    update(linked_, true);
    update(offer_, std::optional<CloudLibraryOffer>());
    update(account_, std::optional<std::string>(start->account));
  } catch (...) {
    return fail(std::current_exception());
  }
  // The engine starts at once only if the marker isn't pending and no import was asked for. A
  // pending marker, or an import under a complete one, goes through the record pass first.
  if (start->migration != CloudLibraryKey::Migration::pending && !start->importOlderRecords) {
    return startEngine(start);
  }
  update(status_, std::string(encryptingStatus));
  // The pass keeps only a pointer to this database. The callback holds `start`, and with it the
  // container that owns the database, for as long as the pass runs.
  migrateCloudRecords(start->container->privateDatabase(), start->marker, start->attempt,
                      [this, start, fail](std::exception_ptr failure) {
                        if (failure) return fail(failure);
                        if (!attemptIsCurrent(start->attempt)) return endStart(start);
                        // Cleared in the replica and in the layout, as each keeps its own flag,
                        // and only after the whole pass succeeded. After a failure
                        // `importLegacyWrites` can therefore still be called.
                        update(foundLegacyWrite_, false);
                        layout_.setFoundLegacyWrite(false);
                        startEngine(start);
                      });
}

void CloudReplica::startEngine(std::shared_ptr<StartAttempt> start) {
  auto fail = [this, start](std::exception_ptr error) {
    failStart(error, start->attempt, true, [this, start] { endStart(start); });
  };
  // Everything that may throw while the engine is built works on this local, so a failure leaves
  // `engine_` empty and the next start is not refused on its account.
  std::shared_ptr<CloudSyncEngine> engine;
  bool resumed = false;
  try {
    library_.transaction([&] {
      // Recorded before the engine exists, so that no engine runs for a library that would still
      // accept a pending marker.
      library_.setLocal("cipherMigrationComplete", "1");
      library_.query("DELETE FROM cloud_reseal");
    });
    std::optional<CloudSyncState> saved;
    if (const std::optional<std::string> text = library_.localValue("engine")) {
      saved = decodeJSON<CloudSyncState>(*text);
    }
    resumed = saved.has_value();
    CloudSyncEngine::Configuration configuration{&start->container->privateDatabase(),
                                                 start->container,
                                                 {zone_},
                                                 std::move(saved),
                                                 weak_from_this(),
                                                 environment_.automaticallySync};
    configuration.requestRecords = clouduploads::requestRecords;
    engine = CloudSyncEngine::make(scheduler_, std::move(configuration));
  } catch (...) {
    return fail(std::current_exception());
  }
  // The engine reads and writes through a database inside the container, so the two are set
  // together and are released together in `suspend`.
  engine_ = engine;
  engineContainer_ = start->container;
  changed_.emit();
  nextListCheck_ = scheduler_.now();
  installUploadObserver();
  update(generation_, std::int64_t{-1});
  update(needsRetry_, false);
  update(status_, std::string(connected));
  startPulse();
  if (start->accepted(CloudLibraryOffer::Action::restore)) update(restoredLibrary_, true);

  // From here on the start waits for the engine's callbacks. `suspend` uses this reference to end
  // the start itself, as a cancelled engine may never call back.
  engineStart_ = start;
  auto afterSend = whileAlive(weak_from_this(), [this, start, fail](std::exception_ptr failure) {
    if (failure) return fail(failure);
    endStart(start);
  });
  auto afterFetch = whileAlive(weak_from_this(),
                               [this, start, engine, fail, afterSend](std::exception_ptr failure) {
                                 if (failure) return fail(failure);
                                 // An automatic start is finished after its first fetch. One the
                                 // user asked for goes on to send, so its `done` comes only after
                                 // the first upload. A changed engine means a suspension happened
                                 // during the fetch, and there is nothing left to send with.
                                 if (engine_ != engine || !start->userInitiated())
                                   return endStart(start);
                                 poll();
                                 // Checked again because `poll` may itself suspend the replica,
                                 // after which this engine must not be given new work.
                                 if (engine_ != engine) return endStart(start);
                                 engine->sendChanges(CloudSendOptions{}, afterSend);
                               });
  // A saved engine state selects this branch whatever the offer was. The other one is left for an
  // accepted `create`, or a start without an offer, when no state was saved; it fetches just the
  // library's zone.
  if (resumed || start->accepted(CloudLibraryOffer::Action::restore) ||
      start->accepted(CloudLibraryOffer::Action::merge)) {
    fetchLibraryChanges(engine, true, afterFetch);
  } else {
    engine->fetchChanges(CloudFetchOptions{CloudFetchScope{std::set<std::string>{zone_}}},
                         afterFetch);
  }
}

void CloudReplica::installUploadObserver() {
  // Captured by reference so that the observer, which runs on the committing thread, never touches
  // the replica. The weak pointer is locked only on the main queue, so the replica can't be
  // destroyed on the committing thread either.
  Scheduler& scheduler = scheduler_;
  // Commits may come on any thread; the upload timer lives on the main queue.
  library_.observeUploads([&scheduler, weak = weak_from_this()] {
    scheduler.post([weak] {
      if (const auto self = weak.lock()) self->scheduleUpload();
    });
  });
}

// The first beat goes through the scheduler with no delay instead of being called directly, and
// `pulse_` holds it so that `suspend` and the destructor can cancel it.
void CloudReplica::startPulse() {
  pulse_ = scheduler_.after(Duration::zero(), [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->beat();
  });
}

void CloudReplica::beat() {
  // Remembered before `poll`, which may suspend. If another start has put up a new engine
  // meanwhile, that one has its own pulse, and the comparison below keeps this beat from adding a
  // second.
  const std::shared_ptr<CloudSyncEngine> engine = engine_;
  poll();
  checkVisibleChatList();
  // A suspension during this beat has already cancelled the pulse; it must not come back.
  if (!engine || engine_ != engine) return;
  // The next beat is requested only when this one is done, so beats don't overlap and the interval
  // counts from the end of the work.
  pulse_ = scheduler_.after(cloudpolling::pulseInterval, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->beat();
  });
}

// ---- Moving into the current container ---------------------------------------------------------

void CloudReplica::migrateContainer(std::shared_ptr<CloudContainer> container, std::string account,
                                    std::string attempt, bool userInitiated,
                                    std::function<void(std::exception_ptr)> done) {
  // No server keeps the older container on this system: the user it knows is the current
  // container's, and it holds no zone, so the move records this device's copy in the current
  // container without staging anything.
  struct Move {
    // The account name read at the beginning of the move; it is compared with a second reading
    // just before the library is changed.
    std::string olderAccount;
    bool newZoneExists = false;
    // The account this library was linked to before, or empty if it never was.
    std::optional<std::string> stored;
  };
  auto move = std::make_shared<Move>();
  offMain(
      [container, move] { move->olderAccount = signedInUser(*container); },
      [this, container, account, attempt, userInitiated, done, move](std::exception_ptr failure) {
        if (failure) return done(failure);
        try {
          move->stored = library_.localValue("account");
          if (move->stored && *move->stored != move->olderAccount) {
            throw AppError(std::string(otherMoveAccount));
          }
        } catch (...) {
          return done(std::current_exception());
        }
        offMain([container, move,
                 zone = zone_] { move->newZoneExists = zoneExistsIn(*container, zone); },
                [this, container, account, attempt, userInitiated, done,
                 move](std::exception_ptr zoneFailure) {
                  if (zoneFailure) return done(zoneFailure);
                  try {
                    // Comes after the account and zone checks, so the early returns above have no
                    // table to clean up.
                    library_.script(createImportTable);
                  } catch (...) {
                    return done(std::current_exception());
                  }
                  // From here every ending drops the staging table first.
                  auto end = [this, done](std::exception_ptr outcome) {
                    dropImport(library_);
                    done(outcome);
                  };
                  // A library linked before whose previous zone is gone moves its own copy only
                  // when the user asked for it, or the command line says the copy was verified.
                  const bool flagged =
                      std::find(environment_.arguments.begin(), environment_.arguments.end(),
                                migrateVerifiedLocalLibrary) != environment_.arguments.end();
                  // For instance, a library with a stored account that starts by itself without
                  // the argument stops here and asks for a retry. The same library passes when the
                  // user resumes it, and one that was never linked passes in any case.
                  if (move->stored && !userInitiated && !flagged) {
                    return end(std::make_exception_ptr(AppError(std::string(previousUnavailable))));
                  }
                  // The account is read a second time because the user may have signed in
                  // differently while the zone was being looked up.
                  auto user = std::make_shared<std::string>();
                  offMain(
                      [container, user] { *user = signedInUser(*container); },
                      [this, account, attempt, move, user, end](std::exception_ptr userFailure) {
                        if (userFailure) return end(userFailure);
                        try {
                          // Three readings have to agree: the one from the start, the one from the
                          // beginning of the move and this one. Otherwise the library would be
                          // bound to an account that is no longer signed in.
                          if (*user != move->olderAccount || *user != account) {
                            throw AppError(std::string(accountChangedDuringMove));
                          }
                          // A cancellation ends the move without a message, since `failStart`
                          // shows nothing for a stale attempt.
                          if (!attemptIsCurrent(attempt)) throw CloudError::cancelled();
                          // Asked immediately before the library is changed, with nothing
                          // asynchronous in between, so the answer still holds when
                          // `finishContainerMigration` runs.
                          if (!beforeReceive()) throw AppError(std::string(finishDraftFirst));
                          ReplicaBookkeeping(library_).finishContainerMigration(
                              move->olderAccount, account, !move->newZoneExists);
                          // Set before the start continues, because `startConnect` reads `linked_`
                          // when there is no offer.
                          update(linked_, true);
                          update(paused_, false);
                          update(storageFull_, false);
                          afterReceive();
                        } catch (...) {
                          return end(std::current_exception());
                        }
                        // Stays outside the `try`: an exception thrown by the rest of the start
                        // would otherwise call `end` a second time.
                        end(nullptr);
                      });
                });
      });
}

// ---- Encrypting older records ------------------------------------------------------------------

struct CloudReplica::RecordPass {
  // Not owned. The caller's `done` has to keep the database's container alive until the pass ends.
  CloudDatabase* database = nullptr;
  CloudRecord marker;
  std::string attempt;
  std::function<void(std::exception_ptr)> done;
  // Rewrites records on the background work with the key of the start and its own attempt;
  // staleness is checked here, on the main queue, before each record.
  std::shared_ptr<CloudRecordLayout> layout;
  // Empty for the first page, which reads the zone from its beginning; afterwards it is the change
  // token of the page just finished.
  std::optional<std::string> token;
  CloudDatabase::ZoneChanges page;
  // The records of the current page that still have to be encrypted, in page order.
  std::vector<CloudRecordID> unsealed;
};

void CloudReplica::migrateCloudRecords(CloudDatabase& database, CloudRecord marker,
                                       std::string attempt,
                                       std::function<void(std::exception_ptr)> done) {
  auto pass = std::make_shared<RecordPass>();
  pass->database = &database;
  pass->marker = std::move(marker);
  pass->attempt = std::move(attempt);
  pass->done = std::move(done);
  // A layout of its own keeps the background work away from `layout_`, which the main queue may
  // change at any time. The copied key also lets a record being rewritten be finished after
  // `suspend` has dropped the replica's key.
  pass->layout = std::make_shared<CloudRecordLayout>(zone_, staging_);
  pass->layout->setLibraryKey(libraryKey_);
  pass->layout->setConnectionID(pass->attempt);
  migrateRecordPage(pass);
}

void CloudReplica::migrateRecordPage(std::shared_ptr<RecordPass> pass) {
  offMain(
      [pass, zone = zone_] {
        // Asking for "format" alone avoids downloading payloads just to find out which records are
        // unencrypted.
        pass->page = pass->database->recordZoneChanges(
            zone, pass->token, std::vector<std::string>{"format"}, recordPassPage);
      },
      [this, pass](std::exception_ptr failure) {
        if (failure) return pass->done(failure);
        // One unreadable record stops the whole pass before anything on this page is rewritten.
        // Skipping it would let the marker say complete while that record's format is unknown.
        if (!pass->page.failed.empty()) {
          return pass->done(std::make_exception_ptr(pass->page.failed.front().second));
        }
        pass->unsealed.clear();
        for (const CloudRecord& record : pass->page.changed) {
          // The marker is not a library record and is written separately by `finishRecordPass`.
          if (record.id == pass->marker.id) continue;
          // Encrypted records carry 100 plus their version, so 104 is passed over while 3, or a
          // record without a number here, is taken for encryption.
          const std::optional<double> format = cloudNumber(record.field("format"));
          if (format && *format >= 100) continue;
          pass->unsealed.push_back(record.id);
        }
        migrateRecordAt(pass, 0);
      });
}

void CloudReplica::migrateRecordAt(std::shared_ptr<RecordPass> pass, std::size_t index) {
  // Tested before each record, and also before the next page and the final marker, since those are
  // reached through here. A suspension thus stops the pass after at most the one record already in
  // progress.
  if (!attemptIsCurrent(pass->attempt)) {
    return pass->done(std::make_exception_ptr(CloudError::cancelled()));
  }
  if (index < pass->unsealed.size()) {
    // Records are rewritten one at a time. Each next step arrives through the scheduler, so a long
    // page doesn't deepen the call stack.
    offMain(
        [pass, id = pass->unsealed[index]] {
          pass->layout->migrateCloudRecord(id, *pass->database, pass->attempt);
        },
        [this, pass, index](std::exception_ptr failure) {
          if (failure) return pass->done(failure);
          migrateRecordAt(pass, index + 1);
        });
    return;
  }
  // The token moves on only when every record of this page has been rewritten. A rewritten record
  // that comes back as a change on a later page already has a format of at least 100 and is
  // skipped.
  if (pass->page.moreComing) {
    pass->token = pass->page.changeToken;
    return migrateRecordPage(pass);
  }
  finishRecordPass(pass);
}

void CloudReplica::finishRecordPass(std::shared_ptr<RecordPass> pass) {
  // The replica's key is gone after a suspension, and the marker can't be updated without it.
  if (!libraryKey_) {
    return pass->done(
        std::make_exception_ptr(AppError(std::string(CloudRecordLayout::keyUnavailable))));
  }
  const CloudLibraryKey key = *libraryKey_;
  // A working copy that goes both ways: it is sent as the changed marker and then replaced by the
  // version the server holds.
  auto standing = std::make_shared<CloudRecord>(pass->marker);
  try {
    key.setMigration(CloudLibraryKey::Migration::complete, *standing);
  } catch (...) {
    return pass->done(std::current_exception());
  }
  // The marker is saved last. If it was pending, a pass that stops halfway leaves it pending, and
  // the next start repeats the pass, passing over the records already encrypted.
  offMain([pass, standing] { *standing = CloudLibraryKey::saveMarker(*standing, *pass->database); },
          [pass, standing, key](std::exception_ptr failure) {
            if (!failure) {
              try {
                // Another device's newer version may stand on the server; only its flag counts.
                if (key.migration(*standing) != CloudLibraryKey::Migration::complete) {
                  throw AppError(std::string(unfinishedEncryption));
                }
              } catch (...) {
                failure = std::current_exception();
              }
            }
            pass->done(failure);
          });
}

} // namespace quorl
