/*
 * Carries out a command in a workspace. Control enters at Command::perform, which records the
 * event, drops unwired commands and settles the cases that depend on the open drawer, a search
 * behind the picker or the trash. What remains goes to run, which maps each command to one
 * operation of the workspace, its store or the window's hooks. The order of the checks in perform
 * matters, because each may return early or change which drawer is open. Standard exceptions
 * thrown on the way end as a notice in the window.
 */
#include "Quorl/Commands/CommandDispatch.hpp"

#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Commands/MessageCommands.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/LibraryTransfer.hpp"
#include "Quorl/Workspace/Panel.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Pruning.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Visits.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"

#include <algorithm>
#include <exception>
#include <string>

namespace quorl {

// The commands whose operations arrive with views not built yet, and which therefore do nothing
// and are disabled: find again (the find bar), pin and the Trash moves (the chats drawer's
// operations), fork, copying Markdown (export), collect and info (the
// detail panel's checklist and information), copy and copyLink (the message's copy operations),
// prune and restoreBranch (branch deletion), web (the picker), voice (dictation) and
// externalDraft (the external editor).
bool Command::isWired() const {
  // Turns off copyMarkdown, collect and info; any other value counts as wired. A command listed
  // here is disabled through isEnabled and ignored by perform, so it leaves this list only once
  // run has a case for it.
  switch (value_) {
  case copyMarkdown:
  case collect:
  case info:
    return false;
  default:
    return true;
  }
}

double zoomedOffset(Command command, double fontSize, double offset) {
  if (command == Command::actualSize) return 0;
  // Clamps the size in use before stepping, so that a step from beyond the range shows at once.
  // With font size 28 and offset 5, the shown size is 30; one step smaller gives 29, so the new
  // offset is 1. Without this clamp the step would go from 33 to 32 and still show 30.
  const double shown = std::clamp(fontSize + offset, 9.0, 30.0);
  const double next = std::clamp(shown + (command == Command::larger ? 1 : -1), 9.0, 30.0);
  return next - fontSize;
}

namespace {

// Back to the search the grid or palette was opened over, while the picker still holds it.
void returnToOrigin(Workspace& window) {
  if (window.picker().origin().get()) window.drawers().restorePickerOrigin();
}

// Which face the ⌘K drawer shows: the window's flags for its keys, and the picker's, which the
// drawer's grid reads.
void showLeaderFace(Workspace& window, const CommandWindow& around, bool keys, bool exports) {
  // A tab may have no ⌘K drawer, so the pointer is checked; the picker's flags are set either way,
  // and both sets must agree.
  if (around.leaderDrawer) {
    around.leaderDrawer->setShowsKeys(keys);
    around.leaderDrawer->setShowsExport(exports);
  }
  window.picker().setShowsKeys(keys);
  window.picker().setShowsExport(exports);
}

void openDrawer(Workspace& window, Drawer::Kind kind) {
  window.drawers().openDrawer(Drawer{.kind = kind});
}

void openBlank(Workspace& window) {
  window.opening().openChat(window.opening().resolve(ChatDestination{ChatDestination::Blank{}}));
}

// Reads the font size preference but changes only the offset, which is why actualSize can return
// to the preferred size by setting the offset to 0.
void zoom(Workspace& window, Command command) {
  WorkspaceStore& store = window.store();
  store.setZoomOffset(
      zoomedOffset(command, store.prefs().get().fontSize, store.zoomOffset().get()));
  store.hooks().applyLook(window.preferences().zoomedPreferences());
}

// The table: one operation per command, after the preamble.
void run(Workspace& window, Command command, const CommandWindow& around) {
  // Expects perform to have done its checks. The cursor message can be null, and the commands that
  // act on it then do nothing.
  const WindowHooks& hooks = window.hooks();
  const Message* cursor = window.navigation().cursorMessage();
  switch (command.value()) {
  case Command::new_:
    // A chat that is still blank is reused: only the composer takes the focus.
    if (window.isBlankChat()) {
      window.navigation().focusComposer();
    } else {
      openBlank(window);
    }
    break;
  case Command::newTab:
    // Without a tab hook the blank chat replaces the one shown here. A new window has no such
    // fallback and does nothing without its hook.
    if (hooks.openTab) {
      hooks.openTab(std::nullopt, std::nullopt, {}, true);
    } else {
      openBlank(window);
    }
    break;
  case Command::newWindow:
    if (hooks.showWindow) hooks.showWindow(std::nullopt, std::nullopt, {});
    break;
  case Command::search:
    openDrawer(window, Drawer::Kind::chats);
    break;
  case Command::back:
    window.visits().stepVisit(-1);
    break;
  case Command::forward:
    window.visits().stepVisit(1);
    break;
  case Command::newerChat:
    // Negative steps lead to newer chats and positive ones to older chats.
    window.opening().openRecentChat(-1);
    break;
  case Command::olderChat:
    window.opening().openRecentChat(1);
    break;
  case Command::find:
    openDrawer(window, Drawer::Kind::find);
    break;
  case Command::rename:
    openDrawer(window, Drawer::Kind::rename);
    break;
  case Command::models:
    openDrawer(window, Drawer::Kind::models);
    break;
  case Command::instructions:
    openDrawer(window, Drawer::Kind::instructions);
    break;
  case Command::effort:
    openDrawer(window, Drawer::Kind::effort);
    break;
  case Command::mcp:
    openDrawer(window, Drawer::Kind::mcp);
    break;
  case Command::voice:
    window.dictation().toggleVoiceInput();
    break;
  case Command::send:
    window.sending().send();
    break;
  case Command::stop:
    window.sending().stopReplies();
    break;
  case Command::retry:
    window.sending().retry();
    break;
  case Command::externalDraft:
    window.store().externalDrafts().open(window);
    break;
  case Command::another:
    if (cursor) window.sending().addModels(*cursor);
    break;
  case Command::editPrompt:
    window.draftTargets().editLastPrompt();
    break;
  case Command::reply:
    if (cursor) window.draftTargets().reply(*cursor);
    break;
  case Command::latest:
    window.draftTargets().retargetToLatest();
    break;
  case Command::previousReply:
    // The first argument is the direction. The second tells the reply commands, which pass true,
    // from the message commands, which pass false.
    window.navigation().stepBranch(-1, true);
    break;
  case Command::nextReply:
    window.navigation().stepBranch(1, true);
    break;
  case Command::previousMessage:
    window.navigation().stepBranch(-1, false);
    break;
  case Command::nextMessage:
    window.navigation().stepBranch(1, false);
    break;
  case Command::inspector:
    window.drawers().toggleInspector();
    break;
  case Command::palette:
    openDrawer(window, Drawer::Kind::palette);
    break;
  case Command::keys:
    openDrawer(window, Drawer::Kind::commands);
    showLeaderFace(window, around, true, false);
    break;
  case Command::nexttab:
    if (around.selectAdjacentTab) around.selectAdjacentTab(1);
    break;
  case Command::prevtab:
    if (around.selectAdjacentTab) around.selectAdjacentTab(-1);
    break;
  case Command::larger:
  case Command::smaller:
  case Command::actualSize:
    zoom(window, command);
    break;
  case Command::fitReadingWidth:
    if (around.exists && around.fitReadingWidth) around.fitReadingWidth();
    break;
  case Command::settings:
    if (hooks.showSettings) hooks.showSettings();
    break;
  case Command::copyCode:
    copyCodeBlock(window, around);
    break;
  case Command::bin:
    openDrawer(window, Drawer::Kind::trash);
    break;
  case Command::findNext:
  case Command::findPrevious:
    // True searches backwards.
    window.search().findAgain(command.value() == Command::findPrevious);
    break;
  case Command::pin:
    window.drawers().togglePin(window.editor().get().chat.id);
    break;
  case Command::fork:
    window.forks().fork();
    break;
  case Command::web:
    DraftRecipe(window).toggleWebSearch();
    break;
  case Command::prune:
    if (cursor) window.pruning().deleteBranch(*cursor);
    break;
  case Command::restoreBranch:
    window.pruning().restoreDeletedBranch();
    break;
  case Command::copy:
    if (cursor) window.forks().copyMessage(*cursor);
    break;
  case Command::copyLink:
    if (cursor) window.forks().copyPublicLink(cursor->id);
    break;
  case Command::backup:
    window.transfer().transferLibrary(false);
    break;
  case Command::import_:
    window.transfer().transferLibrary(true);
    break;
  case Command::reindex:
    // The notice follows the rebuild, so if that throws, perform shows the error in its place.
    RecallIndex(window.store().library()).reindex();
    window.showNotice("Search index rebuilt");
    break;
  case Command::markdown:
    window.exports().export_(ExportKind::markdown);
    break;
  case Command::html:
    window.exports().export_(ExportKind::html);
    break;
  case Command::gist:
    window.exports().export_(ExportKind::gist);
    break;
  case Command::instructionLibrary:
    window.setPanel(Panel{Panel::InstructionLibrary{}}.id());
    break;
  case Command::cleanup:
    // The sessions are saved before unused images are collected. If saving throws, the collection
    // does not start.
    window.store().saveSessions();
    AssetCollection(window.store().library()).collectAssets();
    window.showNotice("Unused images cleared");
    break;
  // Reached by no command that comes through perform: tagChats, hideChats, export_, commands,
  // trash and restore are finished there, and the unwired ones are stopped earlier.
  default:
    break;
  }
}

} // namespace

void Command::perform(Workspace& window, const CommandWindow& around) const {
  // Recorded before the wiring check, so a command that does nothing still leaves an event.
  PerformanceTrace::shared().event("command." + std::string(rawValue()),
                                   {.place = [&] { return std::optional(window.surface()); }});
  if (!isWired()) return;
  try {
    if (value_ == tagChats || value_ == hideChats) {
      // The qualifier is needed because inside Command the plain name means the enumerator, which
      // cannot be called.
      quorl::tagChats(window, value_ == hideChats);
      return;
    }
    const auto& drawer = window.drawer().get();
    // Kept as a bool taken before any drawer is opened or closed below.
    const bool inLeader = drawer && drawer->kind == Drawer::Kind::commands;
    if (value_ == export_) {
      // If the ⌘K drawer is already open, only its face changes to the export formats.
      if (!inLeader) window.drawers().openDrawer(Drawer{.kind = Drawer::Kind::commands});
      showLeaderFace(window, around, false, true);
      return;
    }
    if (value_ == commands) {
      // The command toggles: given again in the ⌘K drawer it closes it, otherwise it opens the
      // drawer on its plain face.
      if (inLeader) {
        window.closeDrawer();
      } else {
        window.drawers().openDrawer(Drawer{.kind = Drawer::Kind::commands});
        showLeaderFace(window, around, false, false);
      }
      return;
    }
    // A command given from the grid or palette opened over a search acts on that search.
    if (const std::optional<PickerState::Origin> origin = window.picker().origin().get()) {
      // The origin is held as a copy, so it can still be read after returnToOrigin. Without a hit
      // there is no chat to act on, and the user is only taken back to the search.
      if (followsSearchHit()) {
        if (!origin->hit()) {
          returnToOrigin(window);
          return;
        }
        const std::shared_ptr<Workspace> shown =
            window.search().openSearchHit(*origin->hit(), origin->kind, origin->text);
        if (!shown) {
          returnToOrigin(window);
          return;
        }
        if (shown.get() != &window) {
          // The hit may be shown in another workspace. The command then starts over there, so that
          // workspace's own drawer and trash checks apply, and a second event is recorded. When
          // the hit opens in this window, control falls through to the checks below.
          perform(*shown, around);
          return;
        }
      } else if (value_ == pin) {
        returnToOrigin(window);
        // The search is restored first, and the hit is toggled only if that search still lists it.
        if (origin->hit() && window.picker().search().get().position(*origin->hit())) {
          window.drawers().togglePin(origin->hit()->chat);
        }
        return;
      } else if (value_ == trash || value_ == restore) {
        returnToOrigin(window);
        // Acts on all chats the origin names, not only on the hit.
        window.trash().moveChats(origin->chatIDs(), value_ == trash, Date::now());
        return;
      } else {
        // Other commands go back to the search and then carry on below like any command.
        returnToOrigin(window);
      }
    }
    // While a drawer lists chats, pin means the highlighted row; otherwise run toggles the chat in
    // the editor.
    if (value_ == pin && window.drawerListsChats()) {
      window.drawers().togglePinOfHighlighted();
      return;
    }
    // Restore gets past this check because its row does not ask for an active chat; otherwise a
    // chat in the trash could not be restored from its own window.
    if (needsActiveChat() && window.isInTrash()) {
      window.showNotice("Restore this chat first");
      return;
    }
    if (value_ == trash || value_ == restore) {
      // Both values are read before the move, which can change what the drawer lists. A drawer
      // that lists chats stays open for further moves.
      const bool listing = window.drawerListsChats();
      const std::vector<std::string> chats = window.drawers().selectedDrawerChats();
      window.trash().moveChats({chats.begin(), chats.end()}, value_ == trash, Date::now());
      if (!listing) window.closeDrawer();
      return;
    }
    // Read afresh, since the search handling above may have changed the drawer. For example, web
    // leaves the models drawer open but closes the palette.
    const auto& current = window.drawer().get();
    if (!keepsDrawer() || (current && (current->kind == Drawer::Kind::commands ||
                                       current->kind == Drawer::Kind::palette))) {
      // Must come before run: rename, find and others open a drawer of their own there, and
      // closing afterwards would shut it.
      window.closeDrawer();
    }
    run(window, *this, around);
  } catch (const std::exception& e) {
    window.showNotice(e.what());
  }
}

} // namespace quorl
