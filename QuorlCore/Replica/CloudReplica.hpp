#pragma once

// The replica of the open library: it links the library to the user's zone on the sync server,
// keeps it in step through the sync engine, a once-a-second poll and a debounced upload, and
// holds the state the cloud setup views show (status line, linked, storage full, the offer).
// The application makes one per open library and keeps it for the life of the process.
//
// Invariants kept here:
// - Everything runs on the scheduler's main queue; server calls run on its background work and
//   post their outcome back. An operation that can be overtaken copies `connectionID` when it
//   begins and drops its outcome when the replica's has changed meanwhile.
// - `suspend` is the one way sync stops: it forgets the engine, the key, the tasks and the
//   staged records at once, and leaves the library's dirty flags for the next start.
// - Machine-local facts live in `cloud_local`, never replicated; a flag is set only when its
//   value is exactly "1". The persisted facts are read once, at creation.
// - The bookkeeping of saved records may wait for later batches' (`awaiting_`), and is committed
//   before anything else reads or writes `cloud_system`: before records are received, before a
//   send run answers that nothing is left, with any batch that failed or deleted something, and
//   when sync stops. What a crash loses of it is settled on the next send, whose save of the same
//   record conflicts with the server's equal one (`handleSentRecordZoneChanges`).
// - A record handed over to the engine is handed over again only after the engine reported its
//   batch (`handedOver_`, forgotten at every report and at the start and end of a send).
// - `changed` is emitted after an observed property took a different value (offers compare by
//   action, attachment bytes and account); the engine, the key and the staged map notify on
//   every assignment.

#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Replica/CloudContainer.hpp"
#include "QuorlCore/Replica/CloudLibraryKey.hpp"
#include "QuorlCore/Replica/CloudLibraryOffer.hpp"
#include "QuorlCore/Replica/CloudRecord.hpp"
#include "QuorlCore/Replica/CloudRecordLayout.hpp"
#include "QuorlCore/Replica/CloudSyncEngine.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Replica/ReplicaRecord.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

class CloudReplica : public CloudSyncDelegate, public std::enable_shared_from_this<CloudReplica> {
 public:
  static constexpr std::string_view currentContainer = currentCloudContainer;
  static constexpr std::string_view olderContainer = olderCloudContainer;
  static constexpr std::string_view migrateVerifiedLocalLibrary =
      "--migrate-verified-local-library";

  // Status sentences.
  static constexpr std::string_view syncOff = "Sync is off";
  static constexpr std::string_view syncPaused = "Sync is paused on this device";
  static constexpr std::string_view storageFullStatus =
      "iCloud storage is full. Changes are saved on this device.";
  static constexpr std::string_view connecting = "Connecting to iCloud";
  static constexpr std::string_view connected = "Connected to iCloud";
  static constexpr std::string_view signIn = "Sign in to iCloud to sync this library.";

  // What the replica needs of its surroundings besides the library.
  struct Environment {
    // The container of an identifier; none when no server is set up for it, which counts as
    // signed out. May throw AppError when the server's settings can't be read: the sentence
    // becomes the status.
    CloudContainerFactory containers;
    CloudKeyring keyring;
    // The process's arguments, for the flag `migrateVerifiedLocalLibrary`.
    std::vector<std::string> arguments;
    // Where the staging folder goes; the system's temporary directory when empty.
    std::filesystem::path temporaryDirectory;
    // How the engine runs: tests turn its automatic fetches and sends off and step it by hand.
    bool automaticallySync = true;
  };

  // Never fails; starts nothing.
  static std::shared_ptr<CloudReplica> make(Library& library, Scheduler& scheduler,
                                            std::string containerID, Environment environment);
  ~CloudReplica() override;
  CloudReplica(const CloudReplica&) = delete;
  CloudReplica& operator=(const CloudReplica&) = delete;

  // ---- Observed state ------------------------------------------------------------------------

  Signal<>& changed() { return changed_; }
  bool needsRetry() const { return needsRetry_; }
  bool foundLegacyWrite() const { return foundLegacyWrite_; }
  const std::string& status() const { return status_; }
  const std::optional<CloudLibraryOffer>& offer() const { return offer_; }
  bool checking() const { return checking_; }
  bool keptLocal() const { return keptLocal_; }
  bool storageFull() const { return storageFull_; }
  bool linked() const { return linked_; }
  bool starting() const { return starting_; }
  bool restoredLibrary() const { return restoredLibrary_; }
  const std::optional<CloudLibraryKey>& libraryKey() const { return libraryKey_; }

  // Not kept local, not linked, and the library has a file.
  bool showsSetup() const;
  // The offer when the setup shows and it is worth a prompt.
  std::optional<CloudLibraryOffer> prompt() const;
  // Linked and not paused.
  bool wasEnabled() const { return linked_ && !paused_; }
  // Linked, not paused, storage not full.
  bool shouldStartAtLaunch() const { return linked_ && !paused_ && !storageFull_; }

  Library& library() const { return library_; }
  const std::string& containerID() const { return containerID_; }
  const std::string& zone() const { return zone_; }
  // The running engine, for tests and the application's wake-up; none while stopped.
  const std::shared_ptr<CloudSyncEngine>& engine() const { return engine_; }

  // ---- Callbacks the application installs (each reads the current one when called) ---------

  // Asked before received records are applied and before a move is finished; false holds them.
  std::function<bool()> beforeReceive = [] { return true; };
  // Called before an offer is computed, so typed drafts are stored and counted.
  std::function<void()> savePendingDrafts = [] {};
  // Called after received records were applied.
  std::function<void()> afterReceive = [] {};
  // Whether a window shows a chat list now.
  std::function<bool()> isChatListVisible = [] { return false; };

  // ---- Operations (main queue; outcomes arrive in the state; `done` runs at the end) -------
  // A refresh whose engine is stopped meanwhile never ends: its `done` goes with the engine's work.

  void discover(std::function<void()> done = {});
  void keepLocal();
  void pause();
  void start(std::optional<CloudLibraryOffer> accepting, bool resuming,
             std::function<void()> done = {});
  void importLegacyWrites(std::function<void()> done = {});
  // Takes the library key typed (or read from a key file) on a computer that waits for it: checks
  // it against the zone's key record and stores it in the keyring, then starts again (retrying a
  // linked library, or accepting the offer shown). `done` gets the failure's sentence, or none.
  void enterLibraryKey(std::string text, std::function<void(std::optional<std::string>)> done);
  // The key this computer holds for the linked library, to show and carry to another computer:
  // the one in use, or the one in the keyring while sync is stopped; none before the first link.
  std::optional<CloudLibraryKey> storedLibraryKey() const;
  void foreground(std::function<void()> done = {});
  void refresh(bool userInitiated, std::function<void()> done = {});

  // ---- Engine delegate ---------------------------------------------------------------------

  void handleEvent(const CloudSyncEvent& event, CloudSyncEngine& engine) override;
  std::optional<CloudChangeBatch> nextRecordZoneChangeBatch(const CloudSendContext& context,
                                                            CloudSyncEngine& engine) override;
  CloudFetchOptions nextFetchChangesOptions(const CloudFetchContext& context,
                                            CloudSyncEngine& engine) override;

  // ---- Pieces the tests drive directly -----------------------------------------------------

  // One poll round (the pulse's), skipped while another thread holds the library.
  void poll();
  void checkVisibleChatList();
  // Runs or joins the foreground fetch pass of `engine`.
  void fetchLibraryChanges(const std::shared_ptr<CloudSyncEngine>& engine, bool collectAssets,
                           std::function<void(std::exception_ptr)> done);
  // Receives fetched records and deletions: applied at once or queued in the inbox.
  void receiveFetched(const std::vector<CloudRecord>& records,
                      const std::vector<CloudRecordID>& deletions);
  void drainInbox();
  // True when it dealt with the error itself (full storage, removed zone).
  bool handleServiceError(std::exception_ptr error);
  // Whether the library holds changes ready to send (drafts inside their typing delay aside).
  bool hasReadyUploads();
  // The next batch for the engine's scope; none when nothing is to be sent now. `handingOver`: the
  // engine takes it, and the batches it asks for before reporting this one leave it out.
  std::optional<CloudChangeBatch> pendingCloudBatch(const CloudSendScope& scope,
                                                    bool handingOver = false);
  // The record as last known from the server (system fields only), or a fresh one.
  CloudRecord cloudRecord(const CloudRecordID& id);
  // The same for each of `ids`, in their order, read at once.
  std::vector<CloudRecord> cloudRecords(const std::vector<CloudRecordID>& ids);
  std::size_t stagedCount() const { return staged_.size(); }

 private:
  CloudReplica(Library& library, Scheduler& scheduler, std::string containerID,
               Environment environment);

  // pendingCloudBatch's work, inside the transaction it opens; `staged` tells whether it staged a
  // record.
  std::optional<CloudChangeBatch> assembleCloudBatch(const CloudSendScope& scope, bool handingOver,
                                                     bool& staged);
  // Runs `work` on background work and `then` on the main queue with its failure, if any;
  // `then` is dropped when the replica is gone.
  void offMain(std::function<void()> work, std::function<void(std::exception_ptr)> then);
  // The container `containers` makes for `identifier`; throws the sign-in sentence when there
  // is none.
  static std::shared_ptr<CloudContainer> openContainer(const CloudContainerFactory& containers,
                                                       const std::string& identifier);
  // Sets a property and emits `changed` when its value differs.
  // The value is stored either way: an offer may differ in what its equality leaves out.
  template <class T> void update(T& property, T value) {
    const bool same = property == value;
    property = std::move(value);
    if (!same) changed_.emit();
  }
  bool flag(std::string_view key);
  bool attemptIsCurrent(const std::string& attempt) const { return attempt == connectionID_; }
  static std::string newConnectionID();

  // ---- State, discovery, linking (CloudReplica.cpp) ----------------------------------------

  void suspend(std::string_view status);
  // Whether the zone exists in the container's database; blocking, off the main queue.
  bool zoneExists(CloudContainer& container);
  // The setup offer for the container and account; the blocking part runs off the main queue.
  void lookup(std::shared_ptr<CloudContainer> container, std::string account,
              std::function<void(std::exception_ptr, std::optional<CloudLibraryOffer>)> done);
  void startFlow(std::optional<CloudLibraryOffer> accepting, bool resuming, bool importOlderRecords,
                 std::function<void()> done);
  // Records the library in the current container (there is no older one to read on this
  // system); throws the move's sentences, or `CloudError::cancelled` when the attempt went stale.
  void migrateContainer(std::shared_ptr<CloudContainer> container, std::string account,
                        std::string attempt, bool userInitiated,
                        std::function<void(std::exception_ptr)> done);
  // Encrypts records older builds left unencrypted, then marks the key record complete.
  void migrateCloudRecords(CloudDatabase& database, CloudRecord marker, std::string attempt,
                           std::function<void(std::exception_ptr)> done);
  void startPulse();
  // Ends a failed start: reports unless stale or handled.
  void failStart(std::exception_ptr error, const std::string& attempt, bool viaServiceErrors,
                 std::function<void()> done);
  // The steps of a start once the account is known, each handing over to the next.
  struct StartAttempt;
  void startMove(std::shared_ptr<StartAttempt> start);
  void startConnect(std::shared_ptr<StartAttempt> start);
  void startLink(std::shared_ptr<StartAttempt> start);
  void startEngine(std::shared_ptr<StartAttempt> start);
  // Ends a start once, whichever of its endings comes first.
  void endStart(const std::shared_ptr<StartAttempt>& start);
  // The pages of the older-records pass and the records of one page.
  struct RecordPass;
  void migrateRecordPage(std::shared_ptr<RecordPass> pass);
  void migrateRecordAt(std::shared_ptr<RecordPass> pass, std::size_t index);
  void finishRecordPass(std::shared_ptr<RecordPass> pass);
  // Commits hand their uploads to the upload timer on the main queue; also empties the schedule.
  void installUploadObserver();
  // A new attempt token: whatever runs under the old one drops its outcome.
  void renewConnectionID();
  // One beat of the pulse: a poll, the chat-list check, and the next beat a second later.
  void beat();

  // ---- Polling, refresh, service errors (CloudReplicaPolling.cpp) --------------------------

  void pollEngine(CloudSyncEngine& engine);
  void requestMissingAsset(std::string id, std::shared_ptr<CloudSyncEngine> engine);
  void zoneRemoved();
  // The writer connection's total changes less those of machine-local settings.
  std::int64_t changeCount();

  // ---- Receiving (CloudReplicaReceiving.cpp) -----------------------------------------------

  struct ForegroundFetch;
  void readLibraryChanges(std::shared_ptr<CloudSyncEngine> engine,
                          std::function<void(std::exception_ptr)> done);
  void receiveFetchedRecords(const std::vector<CloudRecord>& records,
                             const std::vector<CloudRecordID>& deletions);
  void persist(bool deliver, const std::vector<CloudRecord>& records,
               const std::vector<CloudRecordID>& deletions);
  // Inside the caller's transaction.
  void forgetCloudRecord(const std::string& name);
  void cancelForegroundFetch();

  // ---- Uploads and engine events (CloudReplicaUploads.cpp, CloudReplicaEvents.cpp) ----------

  void scheduleUpload();
  void sendScheduledUpload();
  std::optional<ReplicaRecord> finishUpload(const CloudRecord& record);
  // The bookkeeping of one saved record: its system fields, references and acknowledgement.
  void recordSaved(const CloudRecord& record, const std::optional<ReplicaRecord>& staged);
  // Commits the bookkeeping of the saved records that wait for it, inside the caller's
  // transaction or one of its own. The list is emptied even when that fails.
  void acknowledgeAwaited();
  // The engine holds nothing of ours in a request being gathered.
  void forgetHandedOver() {
    handedOver_ = {};
    handOverClosed_ = false;
  }
  CloudRecordLayout::Unpacked index(const CloudRecord& record);
  void indexDeferredAsset(const CloudRecord& record);
  // `indexed`: the record's attachment references were just indexed (CloudAssets).
  void storeSystemFields(const CloudRecord& record, const std::optional<std::string>& chat,
                         bool indexed);
  void handleSentRecordZoneChanges(const cloudsync::SentRecordZoneChanges& sent);

  // ---- Stored properties ---------------------------------------------------------------------

  Library& library_;
  Scheduler& scheduler_;
  std::string containerID_;
  Environment environment_;
  Signal<> changed_;

  bool needsRetry_ = false;
  bool foundLegacyWrite_ = false;
  std::string status_{syncOff};
  std::optional<CloudLibraryOffer> offer_;
  bool checking_ = false;
  bool keptLocal_ = false;
  bool paused_ = false;
  bool storageFull_ = false;
  bool linked_ = false;
  bool starting_ = false;
  bool restoredLibrary_ = false;
  std::string zone_;
  std::shared_ptr<CloudSyncEngine> engine_;
  // The container the running engine talks to; kept alive with it.
  std::shared_ptr<CloudContainer> engineContainer_;
  std::optional<std::string> account_;
  std::optional<CloudLibraryKey> libraryKey_;
  // The running missing-attachment request; cancelling it drops its outcome.
  std::optional<CancellationToken> fetchingAsset_;
  Instant lastAssetAttempt_ = Instant::min();
  bool hasMissingAsset_ = false;
  ScopedCancellable pulse_;
  ScopedCancellable uploadTimer_;
  bool uploading_ = false;
  std::string connectionID_;
  std::int64_t generation_ = -1;
  std::shared_ptr<ForegroundFetch> foregroundFetch_;
  Instant nextListCheck_;
  // Record name, ":" and stamp → the staged record and its sealed staging file.
  std::map<std::string, std::pair<ReplicaRecord, std::optional<std::filesystem::path>>> staged_;
  // Saved records whose bookkeeping waits to be committed with that of later batches, in the
  // order saved, and what the next batches leave out meanwhile.
  std::vector<std::pair<CloudRecord, std::optional<ReplicaRecord>>> awaiting_;
  AwaitedRecords awaited_;
  // Handed over to the engine and not reported yet: the engine gathers several batches into one
  // request, and the later ones leave these out. A batch of records that can't be left out this
  // way (attachment work, deletions) closes the request instead.
  AwaitedRecords handedOver_;
  bool handOverClosed_ = false;
  std::filesystem::path staging_;
  // Seals and opens records with the key in use; its staging folder is `staging_`.
  CloudRecordLayout layout_;
  // The start under way, while it waits on the engine's first fetch and send (which a
  // suspension cancels without an answer).
  std::shared_ptr<StartAttempt> engineStart_;
};

} // namespace quorl
