#pragma once

// The state every window shares: the one writer library and the long-lived services on it, the
// application-wide observable lists the windows show, and the registry of open workspaces through
// which a change reaches every window that shows the chat it concerns.
//
// Invariants kept here:
// - Windows are held weakly (`sessions`); a workspace holds the store strongly. Visits of every
//   window take a snapshot of the live ones in registration order (`liveSessions`).
// - `titleSources` never survives an assignment of the chat list (`setChats`), nor
//   `compactNames` one of the catalogue (`setCatalog`); both empty even when the value is equal.
// - After a summary refresh, a chat without a modification date has no summary and no
//   `summarized` date. Only the newest refresh applies its result (`summaryGeneration_`).
// - The run queue's callbacks hold the store weakly and do nothing once it is gone.
// - At most one title task per chat (`titleTasks`): starting one cancels the chat's earlier task,
//   a cancelled task neither applies its title nor touches `titleTasks` (`startTitleTask`), and
//   the store cancels them all when it goes.
// - At most one catalogue refresh runs (`catalogRefresh`); a cancelled one changes nothing more.

#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Preferences.hpp"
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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;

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
  // The null form when none is given.
  std::shared_ptr<ExternalDrafts> externalDrafts;
};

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
  RunQueue& runQueue() { return *runQueue_; }
  // Where replies, chats and drafts announce their changes; every window subscribes.
  ChangeHub& changes() { return *changes_; }
  MCPRegistry& mcp() { return *mcp_; }
  const std::shared_ptr<MCPRegistry>& sharedMCP() const { return mcp_; }
  Thumbnails& thumbnails() { return *thumbnails_; }
  CatalogDiscovery& discovery() { return *discovery_; }
  ExternalDrafts& externalDrafts() { return *externalDrafts_; }

  // ---- The window registry

  // What the store asks of a registered window, given by the window.
  struct SessionHooks {
    // The editor the window shows.
    std::function<const ChatEditor&()> editor;
    // Saves the window's draft and reading place unless its chat is in the Trash; throws.
    std::function<void()> save;
  };
  void addSession(const std::shared_ptr<Workspace>& workspace, SessionHooks hooks);
  void removeSession(const Workspace& workspace);
  // The open workspaces in registration order.
  std::vector<std::shared_ptr<Workspace>> liveSessions() const;
  // The front window, else the first one; none without windows.
  std::shared_ptr<Workspace> frontOrFirst() const;

  // ---- Plain state

  // The workspace most recently made current.
  std::weak_ptr<Workspace> front;
  std::map<std::string, std::optional<TitleSource>> titleSources;
  std::map<std::string, Date> summarized;
  std::map<std::string, CompactModelName> compactNames;
  ScopedCancellable trashSweep;
  ScopedCancellable compaction;
  // Posts the notification of finished replies; the application installs the notifier's poster.
  std::function<void(const std::vector<RunQueue::Ended>&, Workspace&)> announce = [](auto&, auto&) {
  };
  // Whether the user is looking at the application.
  std::function<bool()> inFront = [] { return true; };
  // Builds the library's replica when the first window starts it.
  std::function<std::shared_ptr<CloudReplica>(Library&)> makeReplica = [](Library&) {
    return std::make_shared<CloudReplica>();
  };
  // Makes the given preferences (zoom applied) the application's look; installed by the
  // application.
  std::function<void(const Preferences&)> applyLook = [](const Preferences&) {};
  // Told after the preferences were saved or replaced from the library.
  Signal<> preferencesPosted;

  // ---- Observable state; assign through the setters where one is named

  Observable<std::int64_t> assetRevision{0};
  // Assign with `setChats`. Shared with the connection's kept list: an opening hands it over
  // without a copy, and an unchanged list compares equal at once.
  Observable<ChatList> chats;
  Observable<std::map<std::string, ChatSummary>> summaries;
  Observable<std::map<std::string, Date>> modified;
  Observable<ChatTagIndex> tagIndex;
  Published<std::map<std::string, Place>> places;
  Observable<Preferences> prefs;
  Observable<double> zoomOffset{0};
  Observable<std::int64_t> costRevision{0};
  Observable<std::vector<std::string>> favorites;
  Observable<std::vector<Instruction>> savedInstructions;
  // Assign with `setCatalog`.
  Observable<std::vector<CatalogModel>> catalog;
  Observable<std::optional<Date>> catalogDate;
  Observable<std::vector<CatalogModel>> transcribers;
  Observable<std::vector<ChatConnection>> connections;
  Observable<std::map<std::string, Date>> endpointDates;
  Observable<std::map<std::string, std::string>> endpointErrors;
  // The grant that authorises agent sends.
  Observable<std::optional<std::string>> agentSendGrant;
  Observable<std::shared_ptr<CloudReplica>> cloud;

  // Stores the list, forgets the cached title sources, and brings every window's editor chat in
  // line with it.
  void setChats(ChatList list);
  // Stores the catalogue and forgets the cached compact names.
  void setCatalog(std::vector<CatalogModel> models);

  // ---- Title tasks, the catalogue refresh and the look

  // A running title generation; cancelling it drops its title and any notice.
  struct TitleTask {
    CancellationToken cancel;
  };
  // The running OpenRouter catalogue refresh.
  struct CatalogRefresh {
    CancellationToken cancel;
    bool quiet = false;
  };
  // At most one per chat.
  std::map<std::string, std::shared_ptr<TitleTask>> titleTasks;
  // Compared by identity; none when idle.
  Observable<std::shared_ptr<CatalogRefresh>> catalogRefresh;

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

  // ---- Routing the replies of a send

  // The service of a custom connection, with its key read from the keychain now.
  std::shared_ptr<Transport> endpoint(const ChatConnection& connection);
  // Routes one queued reply of `chat`, whose messages `tree` holds, with the store's catalogue,
  // connections and tools; throws the refusal of a reply that cannot run.
  QueuedRun routedRun(const Message& reply, const std::string& chat, const Tree& tree,
                      RunAttachments& attachments);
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
  // The live windows with what the store asks of them, in registration order.
  std::vector<std::pair<std::shared_ptr<Workspace>, const SessionHooks*>> liveHooks() const;

  std::unique_ptr<Library> library_;
  Transport& transport_;
  Scheduler& scheduler_;
  HTTPClient& endpointSession_;
  std::string endpointKeyService_;
  std::unique_ptr<CatalogDiscovery> discovery_;
  std::shared_ptr<ExternalDrafts> externalDrafts_;
  std::unique_ptr<Thumbnails> thumbnails_;
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<MCPRegistry> mcp_;
  std::shared_ptr<ChangeHub> changes_ = std::make_shared<ChangeHub>();
  std::unique_ptr<RunQueue> runQueue_;
  ScopedConnection runsWatch_;
  std::vector<Session> sessions_;
  std::uint64_t summaryGeneration_ = 0;
};

} // namespace quorl
