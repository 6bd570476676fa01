#pragma once

// One tab's frame: the open chat with its tree, editor and draft, the notice line and the tab's
// life. Everything else a tab does is a topic the frame owns and hands out by reference
// (`opening()`, `visits()`, `draftSaving()`, `navigation()`, `draftTargets()`, `draftText()`,
// `attachments()`, `sending()`, `cautions()`, `transfer()`, `titles()`, `catalog()`,
// `reloading()`, `preferences()`, `drawers()`, `search()`, `trash()`, `forks()`, `pruning()`,
// `instructions()`, `dictation()`, `agentSending()`, `exports()`) and the drawer's `picker()`.
// Views read the values below and subscribe to their `changed` signals; they change them only
// through the methods.
// Nothing here knows the toolkit.
//
// Invariants kept here:
// - The editor's target and the composer's draft change together only by a move of the draft
//   (`DraftTargets`), a send and the opening of a chat.
// - A notice clears 7 s after the last one; a newer notice cancels the older timer.
// - Nothing of a chat in the Trash is written (`DraftSaving`).
// - Topics change the frame's values directly (they are its friends); each topic's own state is
//   private to it.

#include "Quorl/Workspace/SettingsPage.hpp"
#include "Quorl/Workspace/Transcript.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

class WindowHost;
class ComposerView;
class FilePanels;
class Clipboard;
class Alerts;
class WorkspaceStore;
struct WorkspaceServices;
struct LibraryOpening;

class ChatOpener;
class Visits;
class DraftSaving;
class BranchNavigation;
class DraftTargets;
class DraftTextEdits;
class DraftDocument;
class EditorDocument;
class InstructionDocument;
enum class Editing;
class DraftAttachments;
class Sending;
class Cautions;
class LibraryTransfer;
class TitleTasks;
class CatalogLookup;
class LibraryReload;
class WindowPreferences;
class Drawers;
class DrawerSearch;
class PickerState;
class Trash;
class Forks;
class Pruning;
class SavedInstructions;
class Dictation;
class FilePreviews;
class AgentSending;
class ChatExports;
class Workspace;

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

// What the window installs: its host and composer, and the ways back into the window and the
// transcript. Each may be left empty.
struct WindowHooks {
  std::weak_ptr<WindowHost> window;
  std::weak_ptr<ComposerView> composer;
  std::weak_ptr<FilePanels> filePanels;
  std::function<std::shared_ptr<Workspace>(std::optional<std::string> chat,
                                           std::optional<std::string> message,
                                           std::vector<std::string> matches, bool select)>
      openTab;
  std::function<void(std::optional<std::string> chat, std::optional<std::string> message,
                     std::vector<std::string> matches)>
      showWindow;
  std::function<void()> showSettings;
  // Where copies go, and the window's modal questions (branch deletion and restore, deleting a
  // saved instruction).
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Alerts> alerts;
  // The transcript's current text anchor.
  std::function<std::optional<TranscriptBookmark>()> captureBookmark;
  // Where a message's row stands now in the transcript; none when not laid out.
  std::function<std::optional<TranscriptPosition>(const std::string& message)> positionAtRow;
};

// What `Workspace::further` shows besides the chat: a message revealed with `matches`
// highlighted.
struct FurtherOptions {
  std::optional<std::string> message;
  std::vector<std::string> matches;
};

class Workspace : public std::enable_shared_from_this<Workspace> {
 public:
  static constexpr auto noticeLife = std::chrono::seconds(7);

  // The first window's workspace, which builds the store from `services`, clears expired Trash,
  // reads the library's opening state and shows it.
  static std::shared_ptr<Workspace> first(WorkspaceServices services);
  // A further workspace (a new window or tab) on the source's store that opens `chat`, or a new
  // blank chat without one, in a draft scope of its own when another window shows the chat, and
  // reveals the options' message with its matches highlighted. A failure leaves no workspace.
  static std::shared_ptr<Workspace>
  further(const Workspace& source, std::optional<std::string> chat, FurtherOptions options = {});

  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  WorkspaceStore& store() const;
  const std::shared_ptr<WorkspaceStore>& sharedStore() const { return store_; }

  // ---- The topics

  ChatOpener& opening() const { return *opening_; }
  Visits& visits() const { return *visits_; }
  DraftSaving& draftSaving() const { return *draftSaving_; }
  BranchNavigation& navigation() const { return *navigation_; }
  DraftTargets& draftTargets() const { return *draftTargets_; }
  DraftTextEdits& draftText() const { return *draftText_; }
  DraftAttachments& attachments() const { return *attachments_; }
  Sending& sending() const { return *sending_; }
  Cautions& cautions() const { return *cautions_; }
  LibraryTransfer& transfer() const { return *transfer_; }
  TitleTasks& titles() const { return *titles_; }
  CatalogLookup& catalog() const { return *catalog_; }
  LibraryReload& reloading() const { return *reloading_; }
  WindowPreferences& preferences() const { return *preferences_; }
  Drawers& drawers() const { return *drawers_; }
  DrawerSearch& search() const { return *search_; }
  // The drawer's text, rows, ticks, search results and preview.
  PickerState& picker() const { return *picker_; }
  Trash& trash() const { return *trash_; }
  Forks& forks() const { return *forks_; }
  Pruning& pruning() const { return *pruning_; }
  SavedInstructions& instructions() const { return *instructions_; }
  // The texts the modal text views edit, each made on first use and kept for the frame's life.
  DraftDocument& draftDocument() const;
  InstructionDocument& instructionDocument() const;
  EditorDocument& document(Editing editing) const;
  Dictation& dictation() const { return *dictation_; }
  // The attached file being previewed and its private copy.
  FilePreviews& filePreviews() const { return *filePreviews_; }
  // A coding agent's sends into this window's library.
  AgentSending& agentSending() const { return *agentSending_; }
  // The Markdown and HTML exports and the gist upload.
  ChatExports& exports() const { return *exports_; }

  // ---- Installed by the window

  const WindowHooks& hooks() const { return hooks_; }
  void setHooks(WindowHooks hooks) { hooks_ = std::move(hooks); }

  // ---- What the window shows

  const Published<ChatEditor>& editor() const { return editor_; }
  const Published<Tree>& tree() const { return tree_; }
  const Observable<Draft>& draft() const { return draft_; }
  // The composer's mode, kept with the draft.
  const Observable<Mode>& mode() const { return mode_; }
  const Observable<std::optional<Drawer>>& drawer() const { return drawer_; }
  const Observable<bool>& inspector() const { return inspector_; }
  const Observable<std::string>& notice() const { return notice_; }
  const Published<std::optional<PruneUndo>>& pruneUndo() const { return pruneUndo_; }
  const Published<std::optional<TrashUndo>>& trashUndo() const { return trashUndo_; }
  const Observable<std::set<std::string>>& expandedPrompts() const { return expandedPrompts_; }
  const Published<BranchMemory>& branches() const { return branches_; }
  const Published<std::optional<std::string>>& panel() const { return panel_; }
  const Published<std::optional<std::pair<std::string, std::string>>>& comparison() const {
    return comparison_;
  }
  const Published<std::optional<PicturePreview>>& lightbox() const { return lightbox_; }
  const Published<TranscriptRequest>& transcriptRequest() const { return transcriptRequest_; }
  // The message whose information popover is open.
  const Observable<std::optional<std::string>>& infoFor() const { return infoFor_; }
  // Bumped to focus the composer.
  const Observable<std::int64_t>& focusTicket() const { return focusTicket_; }
  // The chat's drafts worth picking up that this window's slot does not show.
  const Observable<std::vector<DraftRevision>>& alternateDrafts() const { return alternateDrafts_; }
  // The prompt of the send just made, until the window shows another chat.
  const Observable<std::optional<std::string>>& sentPrompt() const { return sentPrompt_; }
  // The settings page this window chose; kept while the window lives, never stored.
  const Observable<std::optional<SettingsPage>>& settingsPage() const { return settingsPage_; }
  // The text before the current typing run began.
  const std::optional<std::string>& editBase() const { return editBase_; }
  // The transcript's scroll offset of each chat this window showed.
  const std::map<std::string, double>& scrolls() const { return scrolls_; }
  // The waits before a reply's or a title's cost is asked of the service again.
  const std::vector<Duration>& costWaits() const { return costWaits_; }

  // ---- Changed by the views

  // Assigns the editor, then drops what belonged to the cursor or chat it leaves.
  void setEditor(ChatEditor next);
  void setTree(Tree next) { tree_.set(std::move(next)); }
  // Replaces the draft as it is; a typing run stays open.
  void setDraft(Draft next) { draft_.set(std::move(next)); }
  // Changes the draft in place; `change` answers whether it changed anything.
  template <class F> bool editDraft(F&& change) { return draft_.edit(std::forward<F>(change)); }
  // A keystroke's draft: opens a typing run on the text before it when none is open.
  void typeDraft(Draft next);
  // Forgets the open typing run without recording it.
  void discardTypingRun() { editBase_.reset(); }
  void setMode(Mode next) { mode_.set(next); }
  // Installs the drawer as it is; a change of kind (the three chat lists count as one) moves the
  // picker's `opening` on. Opening and closing go through `drawers()`.
  void setDrawer(std::optional<Drawer> next);
  void closeDrawer();
  // The open drawer lists chats: the chat lists and find.
  bool drawerListsChats() const;
  void setInspector(bool shown) { inspector_.set(shown); }
  void setPanel(std::optional<std::string> next) { panel_.set(std::move(next)); }
  void setComparison(std::optional<std::pair<std::string, std::string>> next) {
    comparison_.set(std::move(next));
  }
  void setLightbox(std::optional<PicturePreview> next) { lightbox_.set(std::move(next)); }
  void setTranscriptRequest(TranscriptRequest next) { transcriptRequest_.set(std::move(next)); }
  void setInfoFor(std::optional<std::string> message) { infoFor_.set(std::move(message)); }
  void setSettingsPage(std::optional<SettingsPage> page) { settingsPage_.set(page); }
  void setExpandedPrompts(std::set<std::string> next) { expandedPrompts_.set(std::move(next)); }
  void setBranches(BranchMemory next) { branches_.set(std::move(next)); }
  void setTrashUndo(std::optional<TrashUndo> next) { trashUndo_.set(std::move(next)); }
  void setPruneUndo(std::optional<PruneUndo> next) { pruneUndo_.set(std::move(next)); }
  void rememberScroll(const std::string& chat, double offset) { scrolls_[chat] = offset; }
  // Asks the window's views to give the composer the keyboard focus again.
  void bumpFocus() { focusTicket_.set(focusTicket_.get() + 1); }

  // ---- Lifecycle and the notice line

  void showNotice(const std::string& text);

  void clearNotice() { notice_.set(""); }
  // Withdraws the agent grant, saves draft and place, retries held reply writes, interrupts the
  // runs and closes the tool servers; failures become notices.
  void prepareForTermination();
  PerformanceTrace::Place surface(const std::optional<std::string>& message = std::nullopt) const;
  bool isInTrash() const;
  bool chatInTrash(const std::string& chat) const;
  std::set<std::string> trashedChatIDs() const;
  // An untitled, unpinned, untagged chat with nothing in it that no other window shows.
  bool isBlankChat() const;
  // The other windows that show `chat`, in registration order.
  std::vector<std::shared_ptr<Workspace>> othersShowing(const std::string& chat) const;
  Place placeOrDefault(const std::string& chat) const;
  Recipe recipeForTarget(const Message& message) const;
  void rememberBranch(const std::optional<std::string>& message);
  // Lists the chat's drafts worth picking up that this window's slot does not show, without the
  // slots of other windows on the chat.
  void loadRecoverableDrafts();

 private:
  struct Private {};

 public:
  Workspace(Private, std::shared_ptr<WorkspaceStore> store);

 private:
  friend class ChatOpener;
  friend class Visits;
  friend class DraftSaving;
  friend class BranchNavigation;
  friend class DraftTargets;
  friend class DraftTextEdits;
  friend class DraftAttachments;
  friend class Sending;
  friend class Cautions;
  friend class LibraryTransfer;
  friend class TitleTasks;
  friend class CatalogLookup;
  friend class LibraryReload;
  friend class WindowPreferences;
  friend class Trash;
  friend class Forks;
  friend class Pruning;
  friend class SavedInstructions;
  friend class AgentSending;

  // Registers with the store and subscribes to the change notices of replies, chats and drafts.
  void join();
  void editorChanged(const ChatEditor& previous);
  void newTranscriptRequest(TranscriptRequest::Destination destination);
  // Where the transcript of `chat` stood when this window last left it; the end when unknown.
  TranscriptRequest::Destination returnPosition(const std::string& chat) const;

  std::shared_ptr<WorkspaceStore> store_;
  WindowHooks hooks_;

  Published<ChatEditor> editor_;
  Published<Tree> tree_;
  Observable<Draft> draft_;
  Observable<Mode> mode_{Mode::insert};
  Observable<std::optional<Drawer>> drawer_;
  Observable<bool> inspector_{true};
  Observable<std::string> notice_;
  Published<std::optional<PruneUndo>> pruneUndo_;
  Published<std::optional<TrashUndo>> trashUndo_;
  Observable<std::set<std::string>> expandedPrompts_;
  Published<BranchMemory> branches_;
  Published<std::optional<std::string>> panel_;
  Published<std::optional<std::pair<std::string, std::string>>> comparison_;
  Published<std::optional<PicturePreview>> lightbox_;
  Published<TranscriptRequest> transcriptRequest_;
  Observable<std::optional<std::string>> infoFor_;
  Observable<std::int64_t> focusTicket_{0};
  Observable<std::vector<DraftRevision>> alternateDrafts_;
  Observable<std::optional<std::string>> sentPrompt_;
  Observable<std::optional<SettingsPage>> settingsPage_;
  std::optional<std::string> editBase_;
  std::map<std::string, double> scrolls_;
  std::map<std::string, TranscriptBookmark> bookmarks_;
  std::vector<Duration> costWaits_{std::chrono::seconds(0), std::chrono::seconds(60),
                                   std::chrono::seconds(300), std::chrono::seconds(900)};
  ScopedCancellable noticeTask_;
  std::uint64_t nextRequest_ = 1;

  // Declared last: a topic's destructor may still reach the frame's values.
  std::unique_ptr<ChatOpener> opening_;
  std::unique_ptr<Visits> visits_;
  std::unique_ptr<DraftSaving> draftSaving_;
  std::unique_ptr<BranchNavigation> navigation_;
  std::unique_ptr<DraftTargets> draftTargets_;
  std::unique_ptr<DraftTextEdits> draftText_;
  std::unique_ptr<DraftAttachments> attachments_;
  std::unique_ptr<Sending> sending_;
  std::unique_ptr<Cautions> cautions_;
  std::unique_ptr<LibraryTransfer> transfer_;
  std::unique_ptr<TitleTasks> titles_;
  std::unique_ptr<CatalogLookup> catalog_;
  std::unique_ptr<LibraryReload> reloading_;
  std::unique_ptr<WindowPreferences> preferences_;
  std::unique_ptr<PickerState> picker_;
  std::unique_ptr<Drawers> drawers_;
  std::unique_ptr<DrawerSearch> search_;
  std::unique_ptr<Trash> trash_;
  std::unique_ptr<Forks> forks_;
  std::unique_ptr<Pruning> pruning_;
  std::unique_ptr<SavedInstructions> instructions_;
  mutable std::unique_ptr<DraftDocument> draftDocument_;
  mutable std::unique_ptr<InstructionDocument> instructionDocument_;
  std::unique_ptr<Dictation> dictation_;
  std::unique_ptr<FilePreviews> filePreviews_;
  std::unique_ptr<AgentSending> agentSending_;
  std::unique_ptr<ChatExports> exports_;
  // Last, so that no notice reaches a window being taken apart.
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
