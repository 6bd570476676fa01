// The drawer's hint line: its hints by drawer kind and what each does.

#include "Quorl/Workspace/DrawerHints.hpp"

#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <exception>
#include <set>

namespace quorl {

// The picker's answering state is checked first, so the draft's recipe is summarised only when no
// sent prompt is being answered. `line` uses the result as the trailing text of the models and
// instructions drawers; an empty result there simply draws nothing.
std::optional<std::string> DrawerHints::requestCounter() const {
  if (frame_.picker().answering().get()) return std::nullopt;
  return DraftRecipe::requestSummary(frame_.draft().get().recipe);
}

// This only chooses the word for the Return hint. `perform` sends `commit` to
// `Drawers::commitChoice` whichever word is shown.
bool DrawerHints::tagsCommitIsDone() const {
  return frame_.drawers().returnCloses();
}

// Hints appear in the order of the `add` calls, so moving a call moves the hint on screen. Some
// hints are added disabled so that their place is kept, while others are left out entirely when
// they have no meaning in the current state.
DrawerHintLine DrawerHints::line() const {
  using Kind = Drawer::Kind;
  using A = DrawerHint::Action;
  DrawerHintLine line;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open) return line;
  const PickerState& picker = frame_.picker();
  Drawers& drawers = frame_.drawers();
  auto& hints = line.hints;
  const auto add = [&](std::string keys, std::string label, A action, bool enabled = true) {
    hints.push_back({std::move(keys), std::move(label), action, enabled});
  };
  // Wrapped in a lambda so that `Drawers` is asked for its Return hint only by the kinds that use
  // its wording.
  const auto returnLabel = [&] { return drawers.returnHint().label; };
  switch (open->kind) {
  case Kind::effort:
    add("↩", "Use", A::commit);
    add("⌫", "Default", A::defaultEffort);
    break;
  case Kind::tags:
    add("␣", "Add or remove", A::tick);
    add("↩", tagsCommitIsDone() ? "Done" : "Apply", A::commit);
    // Disabled while no tag is highlighted. `perform` looks the tag up again, because the
    // highlight may have changed since the line was built.
    add("⌘⌫", "Delete tag…", A::deleteTag, drawers.highlightedTag().has_value());
    // Three chats give "3 chats"; a drawer opened for a single chat gets no trailing text.
    if (open->chats.size() > 1)
      line.trailing = formatInteger(static_cast<std::int64_t>(open->chats.size())) + " chats";
    break;
  case Kind::chats:
  case Kind::favoriteChats: {
    // The same list that `perform` moves to the Trash, so the hint is enabled exactly when there
    // is a chat to move.
    const bool chosen = !drawers.selectedDrawerChats().empty();
    add("↩", "Open", A::commit);
    add("⌘↩", "New tab", A::newTab);
    add("⌥↩", "New window", A::newWindow);
    add("⌘D", "Favorite", A::favorite);
    add("⌘⌫", "Move to Trash", A::moveToTrash, chosen);
    // Tab hints name the list the key leads to, not the one on screen: the recent chats show
    // "Favorites" and the favourites show "Recent".
    add("⇥", open->kind == Kind::chats ? "Favorites" : "Recent", A::switchChatList);
    break;
  }
  case Kind::trash: {
    const bool chosen = !drawers.selectedDrawerChats().empty();
    add("↩", "Open", A::commit);
    add("⌘↩", "New tab", A::newTab);
    add("⌥↩", "New window", A::newWindow);
    add("⌘R", "Restore", A::restore, chosen);
    // No key is given, so the accessibility label is the label alone, without a leading blank.
    add("", "Delete Now…", A::deleteNow, chosen);
    break;
  }
  case Kind::rename:
    add("↩", "Save", A::save);
    break;
  case Kind::models:
    add("␣", "Add or remove", A::tick);
    add("↩", returnLabel(), A::commit);
    add("⌫", "Clear", A::clear);
    add("⇥", picker.allModels().get() ? "Favorites" : "Catalog", A::toggleAllModels);
    add("⌘D", "Favorite", A::favorite);
    // Left out, not disabled, while the whole catalogue is listed, because the move acts on the
    // order of the favourites.
    if (!picker.allModels().get()) add("", "Move up", A::moveUp);
    line.trailing = requestCounter();
    break;
  case Kind::instructions:
    add("␣", "Add or remove", A::tick);
    add("↩", returnLabel(), A::commit);
    add("⌫", "Clear", A::clear);
    add("⇥", picker.listFocus().get() ? "Search" : "Results", A::toggleListFocus);
    add("⌘E", "Edit", A::editInstruction);
    add("⌘⌫", "Delete", A::deleteInstruction);
    line.trailing = requestCounter();
    break;
  case Kind::mcp:
    add("␣", "Add or remove", A::tick);
    add("↩", returnLabel(), A::commit);
    add("⌫", "Clear", A::clear);
    // Needs a row to act on, so a filter that matches no server disables it.
    add("⇥", "Choose tools", A::chooseTools, !drawers.choices().empty());
    break;
  case Kind::serverTools:
    add("␣", "Add or remove", A::tick);
    add("↩", returnLabel(), A::commit);
    add("⌫", "Clear", A::clear);
    add("⇥", "Servers", A::servers);
    add("⌘R", "Run once and attach…", A::runOnce, !drawers.choices().empty());
    break;
  case Kind::palette: {
    add("↩", "Run", A::commit);
    // Palette rows carry the command's shortcut text as their detail: none means no shortcut.
    const std::vector<ChoiceRow> rows = drawers.choices();
    const int row = picker.row().get();
    // The highlighted row is a signed index that may lie outside the rows, for instance when the
    // filter leaves none. The test for a negative value must come before the cast, which would
    // turn -1 into a huge index. With 3 rows, row 2 passes and row 3 does not.
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size() &&
        rows[static_cast<std::size_t>(row)].detail.empty())
      add("⌘B", "Assign key", A::assignKey);
    break;
  }
  case Kind::find:
    add("↩", "Open", A::commit);
    add("⌘D", "Favorite", A::favorite);
    add("⇥", picker.listFocus().get() ? "Query" : "Results", A::toggleListFocus);
    // These are plain letters, so they are shown as keys only while the list has the focus, not
    // the query field.
    if (picker.listFocus().get()) line.trailing = "x mark · t trash";
    break;
  case Kind::instructionEditor:
  case Kind::commands:
    break;
  }
  return line;
}

// The hint's enabled flag is not known here, so `moveChats` and `deleteTag` test again that they
// have a target and otherwise do nothing.
void DrawerHints::perform(DrawerHint::Action action) {
  using A = DrawerHint::Action;
  // Copied, where `line` takes a reference: the actions below can close or replace the drawer
  // while `open->server` is still in use.
  const std::optional<Drawer> open = frame_.drawer().get();
  if (!open) return;
  PickerState& picker = frame_.picker();
  Drawers& drawers = frame_.drawers();
  // Serves both directions, true into the Trash and false out of it. The set drops repeated chat
  // ids, and an empty selection returns before the Trash is touched.
  const auto moveChats = [&](bool toTrash) {
    const std::vector<std::string> chosen = drawers.selectedDrawerChats();
    if (chosen.empty()) return;
    try {
      frame_.trash().moveChats(std::set<std::string>(chosen.begin(), chosen.end()), toTrash,
                               Date::now());
    } catch (const std::exception& e) {
      // A failed move ends as a notice in the window, so a standard exception does not reach the
      // view that called `perform`.
      frame_.showNotice(e.what());
    }
  };
  switch (action) {
  case A::commit:
    drawers.commitChoice(false);
    break;
  case A::tick:
    // The focus goes to the list first, so a tick made by clicking the hint leaves the keyboard in
    // the list as well.
    picker.setListFocus(true);
    drawers.toggleChoice(false);
    break;
  case A::defaultEffort:
    // Takes effect at once and closes the drawer, without passing through `commitChoice` or
    // depending on the highlighted row.
    DraftRecipe(frame_).setEffort("");
    drawers.closeDrawer();
    break;
  case A::deleteTag:
    if (const auto tag = drawers.highlightedTag()) {
      // Nothing is deleted here. Memberships are stored from chat to tags, so finding a tag's
      // chats means going through the whole index. The tag and its chats are then handed to the
      // picker as a pending deletion.
      const ChatTagIndex& index = frame_.store().tagIndex().get();
      std::set<std::string> chats;
      for (const auto& [chat, tags] : index.memberships) {
        if (tags.contains(tag->id)) chats.insert(chat);
      }
      picker.setTagDeletion(TagDeletion{*tag, std::move(chats)});
    }
    break;
  case A::newTab:
  case A::newWindow:
    drawers.openHighlightedChat(action == A::newTab);
    break;
  case A::favorite:
    // Models are starred and every other kind pins a chat, so a new drawer kind that offers
    // `favorite` gets the pin unless it is added here.
    if (open->kind == Drawer::Kind::models) {
      drawers.toggleFavoriteOfHighlighted();
    } else {
      drawers.togglePinOfHighlighted();
    }
    break;
  case A::moveToTrash:
  case A::restore:
    moveChats(action == A::moveToTrash);
    break;
  case A::switchChatList:
    drawers.switchDrawer();
    break;
  case A::save:
    drawers.commitRename();
    break;
  case A::clear:
    drawers.clearChoices();
    break;
  case A::toggleAllModels:
    drawers.toggleAllModels();
    break;
  case A::moveUp:
    drawers.moveFavoriteUp();
    break;
  case A::toggleListFocus:
    picker.setListFocus(!picker.listFocus().get());
    break;
  case A::editInstruction:
    drawers.editInstruction(false);
    break;
  case A::deleteInstruction:
    frame_.instructions().deleteInstruction();
    break;
  case A::chooseTools:
    drawers.openHighlightedServerTools();
    break;
  case A::servers:
    // Passes the server whose tools were listed, taken from the copy made above.
    drawers.openMCP(open->server);
    break;
  case A::runOnce:
    drawers.openManualTool();
    break;
  case A::deleteNow:
  case A::assignKey:
    // The view asks first: the window's confirmation, the command area's key question.
    break;
  }
}

} // namespace quorl
