#pragma once

// One tab's state and actions: the open chat with its tree, editor and draft, the back and
// forward history, the notice line, and the debounced saves of the draft and reading place.
// Views observe the public observables and call the methods; nothing here knows the toolkit.
//
// Invariants kept here:
// - The history entry at `visitIndex` belongs to the open chat and is filled in only when the
//   chat is left (`openChat`); an absent entry stands for a discarded blank chat.
// - Nothing of a chat in the Trash is written: draft, reading place and Mac place saves stop
//   first (`saveDraft`, `saveDraftLater`, `savePlace`, `rememberMacPlace`).
// - At most one debounced draft save and one place save are pending. A draft save falls due
//   0.22 s after the first change it has not written, and takes every later change along, so
//   typing without a pause still writes every 0.22 s (`saveDraftLater`); saving at once cancels
//   it. It writes only on the slot it was scheduled for, and only on the revision it was based
//   on: a write of this window's own to the slot (`writeDraftSlot`) re-bases it rather than
//   leaving it to refuse.
// - A notice clears 7 s after the last one; a newer notice cancels the older timer.
// - At most one charge recovery runs per window; the next `recoverCharges` or the window's end
//   cancels it, as it writes through the store's library.
// - The editor's target and the composer's draft change together only by a move of the draft
//   (`moveDraft`, `applyDraftMove`), a send and the opening of a chat; a move writes both slots
//   through `writeDraftSlot` and, when it fails, leaves editor, draft and slots as they were.

#include "Quorl/Workspace/LibraryOpening.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Transcript.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Restore.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Caution.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"
#include "QuorlCore/Store/DraftMove.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

// A tab's side drawer.
struct Drawer {
  enum class Kind {
    tags,
    serverTools,
    chats,
    favoriteChats,
    models,
    instructions,
    effort,
    mcp,
    instructionEditor,
    commands,
    rename,
    palette,
    find,
    trash
  };
  Kind kind = Kind::chats;
  // `tags`: the chats whose tags are edited.
  std::vector<std::string> chats;
  // `serverTools`: the tool server.
  std::string server;

  bool isChatList() const {
    return kind == Kind::chats || kind == Kind::favoriteChats || kind == Kind::trash;
  }
  friend bool operator==(const Drawer&, const Drawer&) = default;
};

// One back and forward history entry: the chat as it was left.
struct Visit {
  ChatEditor editor;
  TranscriptRequest::Destination position = TranscriptRequest::End{};
  bool inTrash = false;
  friend bool operator==(const Visit&, const Visit&) = default;
};

struct PruneUndo {
  std::string chat;
  std::string root;
  friend bool operator==(const PruneUndo&, const PruneUndo&) = default;
};
struct TrashUndo {
  std::set<std::string> ids;
  std::optional<std::string> previous;
  std::string neighbor;
  friend bool operator==(const TrashUndo&, const TrashUndo&) = default;
};
// Pictures shown full size, and the one in front.
struct PicturePreview {
  std::vector<std::string> pictures;
  std::size_t index = 0;
  friend bool operator==(const PicturePreview&, const PicturePreview&) = default;
};

class Workspace : public std::enable_shared_from_this<Workspace> {
 public:
  // What `openChat` is given to find the chat; runs inside the opening's library transaction.
  using Resolver = std::function<ChatDestination::Resolved()>;

  static constexpr auto draftDelay = std::chrono::milliseconds(220);
  static constexpr auto placeDelay = std::chrono::milliseconds(350);
  static constexpr auto noticeLife = std::chrono::seconds(7);

  // The first window's workspace, which builds the store from `services`, clears expired Trash,
  // reads the library's opening state and shows it.
  static std::shared_ptr<Workspace> first(WorkspaceStore::Services services);
  // A further workspace (a new window or tab) on the source's store that opens `chat`, or a new
  // blank chat without one, in a draft scope of its own when another window shows the chat, and
  // reveals `message` with `matches` highlighted. A failure leaves no workspace behind.
  static std::shared_ptr<Workspace> further(const Workspace& source,
                                            std::optional<std::string> chat,
                                            std::optional<std::string> message = std::nullopt,
                                            std::vector<std::string> matches = {});

  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  WorkspaceStore& store() const { return *store_; }
  const std::shared_ptr<WorkspaceStore>& sharedStore() const { return store_; }

  // ---- Installed by the window

  std::weak_ptr<WindowHost> window;
  std::weak_ptr<ComposerView> composer;
  std::function<std::shared_ptr<Workspace>(std::optional<std::string> chat,
                                           std::optional<std::string> message,
                                           std::vector<std::string> matches, bool select)>
      openTab;
  std::function<void(std::optional<std::string> chat, std::optional<std::string> message,
                     std::vector<std::string> matches)>
      showWindow;
  std::function<void()> showSettings;
  // Installed by the transcript: its current text anchor.
  std::function<std::optional<TranscriptBookmark>()> captureBookmark;

  // ---- Observable state

  Observable<std::vector<DraftRevision>> alternateDrafts;
  // Assign with `setEditor`.
  Published<ChatEditor> editor;
  Observable<std::optional<std::string>> pickedTurn;
  Published<Tree> tree;
  Observable<Draft> draft;
  // A paste import is loading into the draft.
  Observable<bool> pasting{false};
  Observable<Mode> mode{Mode::insert};
  Observable<std::optional<Drawer>> drawer;
  Observable<bool> inspector{true};
  Observable<std::string> notice;
  Published<std::optional<PruneUndo>> pruneUndo;
  Published<std::optional<TrashUndo>> trashUndo;
  Observable<std::set<std::string>> expandedPrompts;
  Published<BranchMemory> branches;
  Published<std::optional<std::string>> panel;
  Published<std::optional<std::pair<std::string, std::string>>> comparison;
  Published<std::optional<PicturePreview>> lightbox;
  Published<TranscriptRequest> transcriptRequest;
  Published<std::vector<std::optional<Visit>>> visits;
  Observable<std::size_t> visitIndex{0};
  Observable<std::int64_t> focusTicket{0};
  Observable<bool> warningsShown{false};
  Observable<std::optional<std::string>> sentPrompt;

  // ---- Plain state

  // The text before the current typing run began.
  std::optional<std::string> editBase;
  std::map<std::string, double> scrolls;
  std::map<std::string, TranscriptBookmark> bookmarks;
  ReadingPath readingPath;

  // ---- Lifecycle and the notice line

  void showNotice(const std::string& text);
  // Withdraws the agent grant, saves draft and place, retries held reply writes, interrupts the
  // runs and closes the tool servers; failures become notices.
  void prepareForTermination();
  PerformanceTrace::Place surface(const std::optional<std::string>& message = std::nullopt) const;
  bool isInTrash() const;
  std::set<std::string> trashedChatIDs() const;

  // ---- Opening chats

  void setEditor(ChatEditor next);
  void openChat(bool keepDrawer, std::optional<std::size_t> historyIndex, const Resolver& resolver);
  Resolver resolve(const ChatDestination& destination);
  // Brings the chat up, in the window that already shows it when there is one.
  std::shared_ptr<Workspace> showChat(const Chat& chat, bool keepDrawer);
  void openRecentChat(int step);
  void openInNewTab(const std::string& message);
  OpenedChat prepare(const ChatEditor& editor, bool inTrash,
                     const std::optional<std::string>& discarding);
  void present(OpenedChat opening, bool keepDrawer,
               std::optional<TranscriptRequest::Destination> destination);
  void apply(const LibraryOpening& opening);
  void closeDrawer();
  bool isBlankChat() const;
  Place placeOrDefault(const std::string& chat) const;
  void rememberBranch(const std::optional<std::string>& message);
  ChatEditor scopedEditor(const ChatEditor& base, const std::optional<std::string>& cursor);
  Recipe recipeForTarget(const Message& message) const;
  // The chat's drafts worth picking up that this window's slot does not show, without the slots
  // of other windows on the chat.
  void loadRecoverableDrafts();
  void cancelPastes(bool notify);
  // Re-reads what the window shows after the library changed underneath it; a window whose chat
  // is gone or in the Trash moves to the newest chat no window shows, else to a new blank chat.
  void reload();

  // ---- Back and forward

  std::optional<std::size_t> nextVisit(int step) const;
  ChatDestination::Resolved openingForVisit(std::size_t index);
  // The back (−1) or forward (+1) command; a failure becomes the notice.
  void stepVisit(int step);

  // ---- Draft and reading-place saving

  void saveDraft();
  void saveDraftLater();
  void saveEditedDraft(const ChatEditor& captured, const std::optional<std::string>& basedOn);
  // Runs a write of this window's own to the open draft slot (a move, a retry) in one library
  // transaction, then re-bases a pending debounced save on the revision the write chose.
  void writeDraftSlot(const std::function<void()>& write);
  bool draftSavePending() const { return saveTask_.isPending(); }
  void savePlace();
  void savePlaceLater();
  bool placeSavePending() const { return placeTask_.isPending(); }
  void rememberMacPlace();
  void closeEditStep();
  Place placeToSave() const;

  // ---- Library transfer, generated titles and catalogue entries

  // Where a generated title is applied: the chat, and its title when the title was requested.
  struct TitleContext {
    std::string chat;
    std::string title;
  };
  static constexpr std::string_view busyImport = "Finish active sends before importing";

  // Installed by the window.
  std::weak_ptr<FilePanels> filePanels;
  // A backup started from this window is being written.
  Observable<bool> backingUp{false};
  // The waits before a reply's or a title's cost is asked of the service again.
  std::vector<Duration> costWaits{std::chrono::seconds(0), std::chrono::seconds(60),
                                  std::chrono::seconds(300), std::chrono::seconds(900)};

  // Backs the library up (false) or imports a backup (true), the file chosen in a panel. The
  // backup is written off the main queue and ends in a notice; the import's count is the notice.
  // Throws a refusal or a failure of the import for the caller's notice.
  void transferLibrary(bool importing);
  // Merges a backup into the library and brings every window up to date: the chats added, and
  // what was passed over.
  RestoreResult importLibrary(const std::filesystem::path& file);
  RestoreResult importLibrary(ArchiveSource& source);
  // Exports the saved instructions (false), or adds those of a file whose ids are new (true).
  void transferInstructions(bool importing);
  // Renames the chat unless the user renamed, trashed or deleted it since the title was asked.
  void applyGeneratedTitle(const std::string& title, const TitleContext& context);
  // The catalogue entry of a model; a custom endpoint's model gets one named after it.
  std::optional<CatalogModel> catalogModel(std::string_view id) const;
  // Starts the OpenRouter catalogue refresh unless one runs; `quiet` keeps failures silent.
  void refreshCatalog(bool quiet);
  // Stops the catalogue refresh and every load, and forgets the endpoint errors.
  void cancelCatalogRefresh();
  void reloadTags();

  // ---- Branch navigation, draft targets and draft text edits

  // What a first click into a message's text changed, undone when it becomes a double click.
  struct FirstTextClick {
    std::string message;
    std::optional<std::string> cursor;
    std::optional<std::string> picked;
    std::vector<std::string> matches;
    friend bool operator==(const FirstTextClick&, const FirstTextClick&) = default;
  };
  // Set by the window's mouse-down monitor: the click only clears a text selection.
  bool clickClearsText = false;
  std::optional<FirstTextClick> firstTextClick;
  // Installed by the transcript: where a message's row stands now; none when not laid out.
  std::function<std::optional<TranscriptPosition>(const std::string& message)> positionAtRow;
  // Where the reader stood when each sibling was last left.
  std::map<std::string, TranscriptPosition> siblingOffsets;
  // Bumped to make the composer apply the draft's caret and selection.
  Observable<std::int64_t> selectionTicket{0};
  // Bumped to scroll the transcript to the edge `edgeBottom` names.
  Observable<std::int64_t> edgeTicket{0};
  Observable<bool> edgeBottom{true};

  // The reading path: the cursor's ancestors, then down through the remembered children.
  Tree::Path readingNodes();
  const Message* cursorMessage() const;
  const Message* targetMessage() const;
  // The target, unless it is a reply to the end of the reading path.
  const Message* visibleTargetMessage();
  bool isAtLatestTurn();
  // A different turn also clears the search highlights.
  void setPickedTurn(std::optional<std::string> turn);
  void moveCursor(const std::optional<std::string>& id, bool select);
  void showBranch(const Message& message, bool select);
  // Switches to a sibling branch keeping the screen steady: a clicked tab stays under the
  // pointer; a keyboard step lands where the sibling was last left.
  void selectBranch(const Message& sibling, bool select, std::optional<double> stripY);
  void stepBranch(int delta, bool replies);
  void returnToLatestTurn();
  void pickTurn(const std::string& id, bool byClick, bool firstClick);
  void undoFirstClick(const std::string& id);
  void scrollToEdge(bool bottom);
  void focusComposer();
  void compare(const Message& current, const Message& other);
  // The replies the reply checklist starts with ticked.
  std::set<std::string> visibleSiblings(const Message& message,
                                        const std::vector<std::vector<Message>>& runs) const;
  void quoteReplies(const std::vector<Message>& replies);

  // Moves the composer to another target; throws storage errors and then changes nothing.
  void moveDraft(const DraftMove::Intent& intent, const Message& to, const std::string& cursor,
                 bool reveal);
  // Installs the editor and (unless the composer kept its own) the draft of a move or retry.
  void applyDraftMove(ChatEditor next, std::optional<Draft> shown, bool reveal);
  DraftMove::Saved saveDraftMove(const DraftMove& move);
  void reply(const Message& to);
  void editLastPrompt();
  void retargetToLatest();

  void replaceDraftText(std::string text);
  // Replaces a UTF-16 range as one undo step and puts the caret at `caret`.
  void replaceDraft(UTF16Range range, std::string_view with, std::size_t caret);
  void quotePassage(std::string_view passage);
  void stepDraftHistory(bool redo);
  // The composer's mode, kept with the draft.
  void setDraftMode(Mode next);

  // ---- Further windows, preferences, library reload and recoverable drafts

  // The recipe a further window's first draft starts from: with another window on the chat, the
  // recipe of the message the editor aims at there, else that window's draft recipe without its
  // transient parts; otherwise the library's default.
  Recipe defaultRecipe(const ChatEditor& opening) const;
  // Brings `message` of the open chat into view with `terms` highlighted; a draft with work keeps
  // its target and only the cursor moves.
  void reveal(const Message& message, const std::vector<std::string>& terms,
              const std::optional<RenderedPassage>& passage);
  // The preferences as shown: the reading size moved by the store's zoom, kept within 9…30.
  Preferences zoomedPreferences() const;
  // Writes the store's preferences in one transaction, then applies the look and tells the
  // application, also when the write failed (its text becomes the notice).
  void savePreferences();
  // Builds the library's replica, installs its hooks, starts it when linked, and lists this
  // window's recoverable drafts; failures become the notice.
  void startCloud();
  // Re-reads what another device may have changed, publishes it in the store and reloads every
  // window; the first failure ends the pass.
  void syncRefresh();
  // Shows a listed recoverable draft in this window; one no longer listed does nothing.
  void resumeDraft(const DraftRevision& revision);
  // ---- Sending, retrying, stopping, send cautions and late charges

  // The message the models drawer chooses models for; none while it chooses the draft's.
  Observable<std::optional<std::string>> answering;

  // Sends the composer's draft; every refusal becomes the notice line.
  void send();
  // The send of `sending` once the window's own checks passed; `since` is the trace start.
  void sendPrepared(const Draft& sending, std::optional<double> since);
  // Hands a stored send's replies to the run queue and starts the chat's automatic title.
  void startRuns(PreparedExchange& exchange, const Chat& chat);
  // Asks a stored prompt again: `message` (else the cursor's), with `models` replacing the
  // recipe's, the draft's instructions, or the draft's whole recipe.
  void retry(const std::optional<Message>& message = std::nullopt,
             const std::optional<std::vector<std::string>>& models = std::nullopt,
             bool useCurrentInstructions = false, bool useDraftRecipe = false);
  void runRetry(const Message& message, const Recipe& recipe, bool consumingDraft);
  QueuedRun routedRun(const Message& reply, RunAttachments& attachments);
  void stopReply(const Message& message);
  void stopReplies();
  // The running replies this window answers for.
  std::vector<Message> activeReplies() const;
  // Opens the models drawer to choose models that answer `message` again.
  void addModels(const Message& message);

  // The last computed basis of the cautions; valid for one tree revision and prompt parent.
  std::optional<WarningBasis> warningBasis;
  std::vector<Caution> sendCautions();
  std::vector<Caution> cautions(const Draft& draft, const WarningBasis& history, bool agentSend);
  const WarningBasis& refreshWarningBasis();
  void applyRemedy(const Caution::Remedy& remedy);
  void leaveOutModels(const std::vector<std::string>& models);
  void setTrim(bool allow);

  // Starts (or restarts) the recovery of the shown chat's missing reply costs when one is due.
  void recoverCharges();

 private:
  void openModelsDrawer();

  std::optional<CancellationToken> costTask_;

 private:
  struct Private {};

 public:
  Workspace(Private, std::shared_ptr<WorkspaceStore> store);

 private:
  // Registers with the store and subscribes to the change notices of replies, chats and drafts.
  void join();
  void editorChanged(const ChatEditor& previous);
  std::optional<DraftTarget> draftAim(const ChatEditor& captured) const;
  // Whether the open chat is still in the library.
  bool chatStored() const;
  void newTranscriptRequest(TranscriptRequest::Destination destination);
  // Where the transcript of `chat` stood when this window last left it; the end when unknown.
  TranscriptRequest::Destination returnPosition(const std::string& chat) const;

  std::shared_ptr<WorkspaceStore> store_;
  ScopedCancellable saveTask_;
  ScopedCancellable placeTask_;
  ScopedCancellable noticeTask_;
  // What the pending debounced draft save writes on: the slot's chosen revision when it was
  // scheduled, or after this window's own later write to the slot.
  std::optional<std::string> pendingBase_;
  // The chat and slot the pending save writes.
  std::pair<std::string, std::string> pendingSlot_;
  std::uint64_t nextRequest_ = 1;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
