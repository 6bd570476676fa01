#pragma once

// The state every window shares: the one writer library and the long-lived services on it, the
// application-wide observable lists the windows show, and the registry of open workspaces through
// which a change reaches every window that shows the chat it concerns.
//
// Invariants kept here:
// - Windows are held weakly (`sessions_`); a workspace holds the store strongly. Visits of every
//   window take a snapshot of the live ones in registration order (`liveSessions`).
// - `titleSources_` never survives an assignment of the chat list (`setChats`), nor
//   `compactNames_` one of the catalogue (`setCatalog`); both empty even when the value is equal.
// - After a summary refresh, a chat without a modification date has no summary and no
//   `summarized` date. Only the newest refresh applies its result (`summaryGeneration_`).
// - The store's watch of settled runs (`runsWatch_`) ends with the store.
// - At most one title task per chat (`titleTasks`): starting one cancels the chat's earlier task,
//   a cancelled task neither applies its title nor touches `titleTasks` (`startTitleTask`), and
//   the store cancels them all before its services go.
// - At most one catalogue refresh runs (`catalogRefresh`); a cancelled one changes nothing more.
// - At most one Trash sweep is armed (`trashSweep_`): arming cancels the earlier one, and none is
//   armed without a library file or a dated chat in the Trash. At most one compaction is pending
//   (`compaction_`) until one succeeds; it runs only on its own queue and connection, and only its
//   own task may clear it, and it waits while chats are still being purged.
// - A chat waiting in `purging_` is in no list the store shows (`setChats`, `setPlaces`,
//   `mergePlaces`, `setPlace` leave it out); each purge step removes whole chats in one
//   transaction, and at most one step is armed (`purgeTask_`).

#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "Quorl/Workspace/ServerReplica.hpp"
#include "Quorl/Workspace/TitleTaskSet.hpp"
#include "QuorlCore/Archive/ImageOptimization.hpp"
#include "QuorlCore/Archive/Thumbnails.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/CompactModelName.hpp"
#include "QuorlCore/Providers/RequestBody.hpp"
#include "QuorlCore/Runs/ChangeHub.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"
#include "QuorlCore/Runs/RunAttachments.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
class AgentListener;
class SerialQueue;
class ExternalDrafts;
class Microphone;
class CloudReplica;

// What a store is built from; outside the store so that a window's header can name it alone.
struct WorkspaceServices {
  std::unique_ptr<Library> library;
  Transport* transport = nullptr;
  Scheduler* scheduler = nullptr;
  // The session of requests to custom endpoints and tool servers.
  HTTPClient* endpointSession = nullptr;
  std::string endpointKeyService{ChatConnection::keyService};
  std::optional<MCPServer> bundledLibrary;
  // The application's own defaults domain.
  std::shared_ptr<UserDefaults> standardDefaults;
  std::shared_ptr<Keychain> keychain;
  MCPLocalTransportFactory localTransport;
  // The registry of drafts open in an outside editor; when none is given the store makes one on
  // the library's machine-local defaults and this desktop.
  std::shared_ptr<ExternalDrafts> externalDrafts;
  // The desktop's picture reader for attachments; the null form when none is given.
  std::shared_ptr<const PictureReader> pictures;
  // Makes each window's own microphone for dictation; without it no window has a microphone.
  std::function<std::shared_ptr<Microphone>()> microphones;
};

class SearchWorker;

class WorkspaceStore : public std::enable_shared_from_this<WorkspaceStore> {
 public:
  using Services = WorkspaceServices;

  // Builds every service; the first failure ends construction and releases what was built.
  static std::shared_ptr<WorkspaceStore> create(Services services);
  ~WorkspaceStore();
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  // ---- Services, set once

  Library& library() { return *library_; }
  Scheduler& scheduler() { return scheduler_; }
  Transport& transport() { return transport_; }
  HTTPClient& endpointSession() { return endpointSession_; }
  const std::string& endpointKeyService() const { return endpointKeyService_; }
  // The secret store of endpoint and tool-server keys.
  const std::shared_ptr<Keychain>& keychain() const { return keychain_; }
  // The application's own defaults domain; none in tests that give none.
  const std::shared_ptr<UserDefaults>& standardDefaults() const { return standardDefaults_; }
  RunQueue& runQueue() { return *runQueue_; }
  // Where replies, chats and drafts announce their changes; every window subscribes.
  ChangeHub& changes() { return *changes_; }
  MCPRegistry& mcp() { return *mcp_; }
  const std::shared_ptr<MCPRegistry>& sharedMCP() const { return mcp_; }
  Thumbnails& thumbnails() { return *thumbnails_; }
  // The library's one image optimisation; it outlives the settings page that started it.
  ImageOptimization& imageOptimization() { return *imageOptimization_; }
  CatalogDiscovery& discovery() { return *discovery_; }
  ExternalDrafts& externalDrafts() { return *externalDrafts_; }
  // Where every window's drawer searches for typed text run, off the main thread; none for a
  // library without a file.
  SearchWorker* searchWorker();
  const std::shared_ptr<const PictureReader>& pictures() const { return pictures_; }
  // A new microphone for a window's dictation; none when the application gave no way to make one.
  std::shared_ptr<Microphone> makeMicrophone() const {
    return microphones_ ? microphones_() : nullptr;
  }

  // ---- The window registry

  // What the store asks of a registered window, given by the window.
  struct SessionHooks {
    // The editor the window shows.
    std::function<const ChatEditor&()> editor;
    // Saves the window's draft and reading place unless its chat is in the Trash; throws.
    std::function<void()> save;
    // Deletes the chats for good from this window (the Trash sweep acts through one); throws.
    std::function<void(const std::set<std::string>&)> deleteForever;
    // Shows a sentence in the window's notice line.
    std::function<void(const std::string&)> showNotice;
  };
  void addSession(const std::shared_ptr<Workspace>& workspace, SessionHooks hooks);
  void removeSession(const Workspace& workspace);
  // The open workspaces in registration order.
  std::vector<std::shared_ptr<Workspace>> liveSessions() const;
  // The front window, else the first one; none without windows.
  std::shared_ptr<Workspace> frontOrFirst() const;

  // ---- What the application installs

  struct Hooks {
    // Posts the notification of finished replies.
    std::function<void(const std::vector<RunQueue::Ended>&, Workspace&)> announce = [](auto&,
                                                                                       auto&) {};
    // Builds the library's replica when the first window starts it.
    std::function<std::shared_ptr<CloudReplica>(WorkspaceStore&)> makeReplica =
        [](WorkspaceStore& store) { return makeServerReplica(store); };
    // Makes the given preferences (zoom applied) the application's look.
    std::function<void(const Preferences&)> applyLook = [](const Preferences&) {};
    // The calendar date the Trash is measured against.
    std::function<Date()> today = [] { return Date::now(); };
    // How long ago the application last took an input event; none counts as idle.
    std::function<std::optional<Duration>()> sinceInput = [] { return std::optional<Duration>(); };
    // Shrinks the library file; runs off the main thread on a connection of its own.
    std::function<void(const std::filesystem::path&)> compact = Library::compactIfNeeded;
  };
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  const Hooks& hooks() const { return hooks_; }

  // The workspace most recently made current; none once it closed.
  std::shared_ptr<Workspace> front() const { return front_.lock(); }
  void setFront(const std::shared_ptr<Workspace>& window) { front_ = window; }

  // Makes `zoomed` the application's look, then tells `preferencesPosted`: after the preferences
  // were saved or replaced from the library.
  void postPreferences(const Preferences& zoomed);
  const Signal<>& preferencesPosted() const { return preferencesPosted_; }

  // ---- Observable state

  const Observable<std::int64_t>& assetRevision() const { return assetRevision_; }
  // Shared with the connection's kept list: an opening hands it over without a copy, and an
  // unchanged list compares equal at once.
  const Observable<ChatList>& chats() const { return chats_; }
  const Observable<std::map<std::string, ChatSummary>>& summaries() const { return summaries_; }
  const Observable<std::map<std::string, Date>>& modified() const { return modified_; }
  const Observable<ChatTagIndex>& tagIndex() const { return tagIndex_; }
  const Published<std::map<std::string, Place>>& places() const { return places_; }
  const Observable<Preferences>& prefs() const { return prefs_; }
  const Observable<double>& zoomOffset() const { return zoomOffset_; }
  const Observable<std::int64_t>& costRevision() const { return costRevision_; }
  const Observable<std::vector<std::string>>& favorites() const { return favorites_; }
  const Observable<std::vector<Instruction>>& savedInstructions() const {
    return savedInstructions_;
  }
  const Observable<std::vector<CatalogModel>>& catalog() const { return catalog_; }
  const Observable<std::optional<Date>>& catalogDate() const { return catalogDate_; }
  const Observable<std::vector<CatalogModel>>& transcribers() const { return transcribers_; }
  const Observable<std::vector<ChatConnection>>& connections() const { return connections_; }
  const Observable<std::map<std::string, Date>>& endpointDates() const { return endpointDates_; }
  const Observable<std::map<std::string, std::string>>& endpointErrors() const {
    return endpointErrors_;
  }
  // The grant that authorises agent sends.
  const Observable<std::optional<std::string>>& agentSendGrant() const { return agentSendGrant_; }
  // The listener on the agent socket; set once, kept while the store lives.
  const Observable<std::shared_ptr<AgentListener>>& agentListener() const { return agentListener_; }
  const Observable<std::shared_ptr<CloudReplica>>& cloud() const { return cloud_; }

  // Stores the list, forgets the cached title sources, and brings every window's editor chat in
  // line with it.
  void setChats(ChatList list);
  // Stores the catalogue and forgets the cached compact names.
  void setCatalog(std::vector<CatalogModel> models);
  // Reads the tag index again from the library.
  void refreshTagIndex();
  void setPlaces(std::map<std::string, Place> places);
  void setPlace(const std::string& chat, const Place& place);
  // One announcement for many chats: each given place replaces the chat's old one.
  void mergePlaces(const std::map<std::string, Place>& changed);
  void erasePlaces(const std::set<std::string>& chats);
  void setPrefs(Preferences next) { prefs_.set(std::move(next)); }
  void setZoomOffset(double offset) { zoomOffset_.set(offset); }
  // Tells the views that costs may have changed.
  void advanceCostRevision() { costRevision_.set(costRevision_.get() + 1); }
  // Tells the views that stored pictures may have changed.
  void advanceAssetRevision() { assetRevision_.set(assetRevision_.get() + 1); }
  void setFavorites(std::vector<std::string> ids) { favorites_.set(std::move(ids)); }
  void setSavedInstructions(std::vector<Instruction> list) {
    savedInstructions_.set(std::move(list));
  }
  void setCatalogDate(std::optional<Date> date) { catalogDate_.set(date); }
  void setTranscribers(std::vector<CatalogModel> models) { transcribers_.set(std::move(models)); }
  void setConnections(std::vector<ChatConnection> list) { connections_.set(std::move(list)); }
  void setEndpointDates(std::map<std::string, Date> dates) { endpointDates_.set(std::move(dates)); }
  void setEndpointErrors(std::map<std::string, std::string> errors) {
    endpointErrors_.set(std::move(errors));
  }
  void setAgentSendGrant(std::optional<std::string> grant) {
    agentSendGrant_.set(std::move(grant));
  }
  void setAgentListener(std::shared_ptr<AgentListener> listener) {
    agentListener_.set(std::move(listener));
  }
  void setCloud(std::shared_ptr<CloudReplica> replica) { cloud_.set(std::move(replica)); }

  // What `transcriptTitle` and `modelLabels` remember until the list or catalogue changes, and
  // the modification date each summary was read at.
  const std::map<std::string, std::optional<TitleSource>>& titleSources() const {
    return titleSources_;
  }
  const std::map<std::string, CompactModelName>& compactNames() const { return compactNames_; }
  const std::map<std::string, Date>& summarized() const { return summarized_; }

  // ---- Title tasks and the catalogue refresh

  TitleTaskSet& titleTasks() { return titleTasks_; }
  const TitleTaskSet& titleTasks() const { return titleTasks_; }

  // The running OpenRouter catalogue refresh.
  struct CatalogRefresh {
    CancellationToken cancel;
    bool quiet = false;
  };
  // Compared by identity; none when idle.
  const Observable<std::shared_ptr<CatalogRefresh>>& catalogRefresh() const {
    return catalogRefresh_;
  }
  void setCatalogRefresh(std::shared_ptr<CatalogRefresh> refresh) {
    catalogRefresh_.set(std::move(refresh));
  }

  // Generates the title of `chat` for the send whose prompt is `prompt`, cancelling the chat's
  // earlier title task; failures become notices of `window`.
  void startTitleTask(const std::shared_ptr<Workspace>& window, const std::string& chat,
                      std::string prompt, RequestBody request);
  // Generates `chat`'s title through `service`; `window` (none: the front window, else the first)
  // applies it while the chat still bears `titleAsked`. `ended` gets the outcome; without a window
  // nothing is asked.
  void generateTitle(Transport& service, std::shared_ptr<Workspace> window, const std::string& chat,
                     const std::string& titleAsked, std::string prompt, RequestBody request,
                     CancellationToken cancel, std::function<void(Result<void>)> ended);

  // ---- Operations

  // The window that shows the chat: the first one without a draft scope, else the one whose
  // scope sorts first.
  std::shared_ptr<Workspace> session(std::string_view showing) const;
  // Announce stored messages to the windows on the chat (`ChangeHub`).
  void appendMessages(const std::vector<Message>& messages, const std::string& chat);
  void updateMessage(const Message& message, const std::string& chat);
  // Saves draft and reading place of every window outside the Trash; stops at the first failure.
  void saveSessions();
  // Short display labels, distinct where they can be.
  std::map<std::string, std::string> modelLabels(const std::vector<std::string>& ids);
  std::optional<std::string> transcriptTitle(const Chat& chat);

  // ---- The Trash sweep and compaction, one of each for the whole application

  static constexpr auto sweepFloor = std::chrono::seconds(1);
  static constexpr auto sweepCap = std::chrono::seconds(86'400);
  static constexpr auto compactionStep = std::chrono::seconds(10);
  static constexpr auto idleAfter = std::chrono::seconds(5);
  static constexpr auto retryAfter = std::chrono::seconds(300);
  // The wait until `expiry`, at least `sweepFloor` and at most `sweepCap`.
  static Duration sweepDelay(Date expiry, Date now);
  // Re-arms the sweep for the earliest expiry in `places`; none without a library file or a dated
  // chat in the Trash. When it wakes, the front window (else the first) deletes the expired chats
  // and the sweep re-arms; a failure becomes that window's notice and re-arms 300 s later.
  void scheduleTrashSweep();
  bool trashSweepArmed() const { return trashSweep_.isPending(); }
  // Starts the compaction task unless one is pending: every 10 s it checks that no reply runs, no
  // title is made and the user left the input alone for 5 s, then compacts off the main thread.
  // A failure waits 300 s before checking again.
  void scheduleCompaction();
  bool compactionPending() const { return compaction_ != nullptr; }
  bool compactionRunning() const;
  // Whether the user left keyboard and mouse alone long enough for compaction.
  bool userIdle() const;
  // Messages one purge step removes at most (a single larger chat is one step of its own).
  static constexpr std::int64_t purgeStepMessages = 100;
  // Deletes the trashed chats among `chats` for good, a few at a time, so that emptying a large
  // Trash never holds the window: the first step runs now (its failure is thrown, and nothing is
  // left waiting), each further one on the main queue after the events that came meanwhile. A
  // later step's failure becomes the front window's notice and is tried again 300 s later. The
  // unused attachments are collected after the last step.
  void purgeChats(const std::set<std::string>& chats);
  bool purgesPending() const { return !purging_.empty(); }
  // Runs every step left at once; quitting does, so no deletion is left half done.
  void finishPurges();

  // ---- Routing the replies of a send

  // The service of a custom connection, with its key read from the keychain now.
  std::shared_ptr<Transport> endpoint(const ChatConnection& connection);
  // Routes one queued reply of `chat`, whose messages `tree` holds, with the store's catalogue,
  // connections and tools; throws the refusal of a reply that cannot run.
  QueuedRun routedRun(const Message& reply, const std::string& chat, const Tree& tree,
                      RunAttachments& attachments);
  // Goes on recovering the chat's missing reply costs for a window that closed or left the chat
  // while its recovery was pending, so that no cost it would have found is lost. The replies come
  // from the library; a window that starts its own recovery of the chat ends this one
  // (`endChargeRecovery`), as does the store's end. A storage error is a run report.
  void adoptChargeRecovery(const std::string& chat, std::vector<Duration> waits);
  void endChargeRecovery(const std::string& chat);
  bool recoversCharges(const std::string& chat) const { return chargeRecoveries_.contains(chat); }
  // Brings `modified`, `summaries` and `summarized` up to date, reading only what changed; a
  // library on disk is read off the main queue on a connection of its own.
  void refreshSummaries();

 private:
  WorkspaceStore(Services& services);
  void watchRuns();
  void applySummaries(const std::map<std::string, ChatSummary>& read,
                      const std::vector<std::string>& stale,
                      const std::map<std::string, Date>& dates);
  struct Session {
    std::weak_ptr<Workspace> window;
    SessionHooks hooks;
  };
  void sweepTrash();
  // Purges the next chats waiting (all of them when `all`), then arms the next step.
  void purgeStep(bool all);
  // The next step after `delay`; a failing one reports to the front window and waits 300 s.
  void armPurgeStep(Duration delay);
  struct Compaction;
  void waitToCompact(Duration delay);
  void compactWhenQuiet();
  // The live windows with what the store asks of them, in registration order.
  std::vector<std::pair<std::shared_ptr<Workspace>, const SessionHooks*>> liveHooks() const;

  std::unique_ptr<Library> library_;
  Transport& transport_;
  Scheduler& scheduler_;
  HTTPClient& endpointSession_;
  std::string endpointKeyService_;
  std::unique_ptr<CatalogDiscovery> discovery_;
  std::shared_ptr<ExternalDrafts> externalDrafts_;
  std::shared_ptr<const PictureReader> pictures_;
  std::function<std::shared_ptr<Microphone>()> microphones_;
  std::unique_ptr<Thumbnails> thumbnails_;
  std::unique_ptr<ImageOptimization> imageOptimization_;
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<UserDefaults> standardDefaults_;
  std::shared_ptr<MCPRegistry> mcp_;
  std::shared_ptr<ChangeHub> changes_ = std::make_shared<ChangeHub>();
  std::unique_ptr<RunQueue> runQueue_;
  ScopedConnection runsWatch_;
  std::vector<Session> sessions_;
  std::uint64_t summaryGeneration_ = 0;
  Hooks hooks_;
  std::weak_ptr<Workspace> front_;
  Signal<> preferencesPosted_;
  TitleTaskSet titleTasks_;
  std::map<std::string, std::optional<TitleSource>> titleSources_;
  std::map<std::string, Date> summarized_;
  std::map<std::string, CompactModelName> compactNames_;
  ScopedCancellable trashSweep_;
  // Chats deleted for good whose rows are still to be removed, with their message counts.
  std::map<std::string, std::int64_t> purging_;
  ScopedCancellable purgeTask_;
  std::shared_ptr<Compaction> compaction_;
  // Made at the first compaction; destroying it waits for a compaction under way.
  std::unique_ptr<SerialQueue> compactor_;
  struct AdoptedRecovery {
    std::uint64_t id = 0;
    CancellationToken cancel;
  };
  std::map<std::string, AdoptedRecovery> chargeRecoveries_;
  std::uint64_t nextRecovery_ = 0;

  Observable<std::int64_t> assetRevision_{0};
  Observable<ChatList> chats_;
  Observable<std::map<std::string, ChatSummary>> summaries_;
  Observable<std::map<std::string, Date>> modified_;
  Observable<ChatTagIndex> tagIndex_;
  Published<std::map<std::string, Place>> places_;
  Observable<Preferences> prefs_;
  Observable<double> zoomOffset_{0};
  Observable<std::int64_t> costRevision_{0};
  Observable<std::vector<std::string>> favorites_;
  Observable<std::vector<Instruction>> savedInstructions_;
  Observable<std::vector<CatalogModel>> catalog_;
  Observable<std::optional<Date>> catalogDate_;
  Observable<std::vector<CatalogModel>> transcribers_;
  Observable<std::vector<ChatConnection>> connections_;
  Observable<std::map<std::string, Date>> endpointDates_;
  Observable<std::map<std::string, std::string>> endpointErrors_;
  Observable<std::optional<std::string>> agentSendGrant_;
  Observable<std::shared_ptr<AgentListener>> agentListener_;
  Observable<std::shared_ptr<CloudReplica>> cloud_;
  Observable<std::shared_ptr<CatalogRefresh>> catalogRefresh_;
  // Last: its queued searches end before anything they could post to goes away.
  std::unique_ptr<SearchWorker> searchWorker_;
};

} // namespace quorl
