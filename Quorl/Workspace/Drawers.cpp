// Opening, closing and switching the tab's drawer, and the drawer's actions on chats.

#include "Quorl/Workspace/Drawers.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/EditorDocuments.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/Panel.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {
namespace drawers_detail {

// Opens, switches and closes a window's drawer and carries out what is chosen in it. openDrawer
// resets the shared picker state through preparePicker; chat lists and find then get their rows
// from DrawerSearch, while the other drawers rebuild theirs through choices() at every call.
// commitChoice branches on the drawer's kind: picks change the draft's recipe, the tags or the
// models asked for one prompt, and hits are opened. Closing clears the picker state, so what is
// needed afterwards is copied first. Previews of other chats load in the background under a token
// that cancelPreview revokes.
bool changesChat(Drawer::Kind kind) {
  using Kind = Drawer::Kind;
  return kind == Kind::serverTools || kind == Kind::models || kind == Kind::instructions ||
         kind == Kind::mcp || kind == Kind::effort || kind == Kind::rename ||
         kind == Kind::instructionEditor;
}

// Wider than isChatList(): find counts too, because its rows also come from the picker's search
// results and not from choices().
bool listsChats(const std::optional<Drawer>& drawer) {
  return drawer && (drawer->isChatList() || drawer->kind == Drawer::Kind::find);
}

} // namespace drawers_detail

// ---- Opening, closing and switching

void Drawers::openDrawer(const Drawer& next) {
  using Kind = Drawer::Kind;
  // A chat in the trash cannot be edited, so drawers that would change its recipe or title do not
  // open.
  if (frame_.isInTrash() && drawers_detail::changesChat(next.kind)) return;
  if (next.kind == Kind::chats || next.kind == Kind::favoriteChats) {
    // A chat without messages lives only in its draft: the list must not lose it.
    for (const auto& session : store_.liveSessions()) {
      // Chats with messages are passed over, as are drafts with no save waiting.
      if (!session->tree().get().empty() || !session->draftSaving().draftSavePending()) continue;
      try {
        session->draftSaving().saveDraft();
      } catch (const std::exception& e) {
        frame_.showNotice(e.what());
        // If a draft cannot be saved the drawer stays shut, since its list would lack that chat.
        return;
      }
    }
  }
  std::optional<PickerState::Origin> origin;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (drawers_detail::listsChats(open) &&
      (next.kind == Kind::commands || next.kind == Kind::palette)) {
    // Commands and the palette opened over a chat list remember its text, ticks and highlighted
    // hit, so restorePickerOrigin can bring the list back. Taken before preparePicker, which wipes
    // all of these.
    origin = frame_.picker().origin(*open);
  }
  preparePicker(next);
  // Has to follow preparePicker, which clears the origin.
  frame_.picker().setOrigin(std::move(origin));
  if (drawers_detail::listsChats(next)) {
    // Chat lists are searched in place, so their rows are there when this returns; find goes to
    // the background.
    frame_.search().runSearch({.inBackground = next.kind == Kind::find});
  }
}

// Clears what the former drawer left in the picker and sets the starting text and row. It starts
// no search: openDrawer and restorePickerOrigin do that after it, the latter once its old text is
// back.
void Drawers::preparePicker(const Drawer& next) {
  using Kind = Drawer::Kind;
  PickerState& picker = frame_.picker();
  picker.setTagDeletion(std::nullopt);
  // A search or preview still running for the old drawer must not deliver into the new one.
  frame_.search().cancel();
  cancelPreview();
  picker.setOrigin(std::nullopt);
  picker.setPreview(std::nullopt);
  picker.setListFocus(false);
  picker.setSearchSelections({});
  picker.setMatchIndex({});
  picker.setAnswering(std::nullopt);
  picker.setAsked({});
  const Recipe& recipe = frame_.draft().get().recipe;
  // The ids chosen at the moment of opening. Later ticks change the recipe but not this list.
  std::vector<std::string> lead;
  if (next.kind == Kind::models) {
    lead = recipe.models;
  } else if (next.kind == Kind::instructions) {
    for (const Instruction& instruction : recipe.instructions) lead.push_back(instruction.id);
  } else if (next.kind == Kind::mcp) {
    for (const MCPServer& server : DraftRecipe(frame_).activeServers()) lead.push_back(server.id);
  }
  picker.setLead(std::move(lead));
  picker.setSelection(PickerSelection::opening());
  picker.setShowsExport(false);
  picker.setShowsKeys(false);
  // The drawer and the query are set before choices() is called below, since the rows are built
  // from the window's present state.
  frame_.setDrawer(next);
  picker.setQuery(next.kind == Kind::rename ? frame_.editor().get().chat.title : std::string());
  picker.setRow(0);
  if (next.kind == Kind::models) {
    // With no favorites yet, the drawer starts on the whole catalogue rather than on a list with
    // nothing in it.
    picker.setAllModels(store_.favorites().get().empty());
    frame_.catalog().refreshCatalogIfNeeded(true);
  } else if (next.kind == Kind::serverTools || next.kind == Kind::instructions ||
             next.kind == Kind::effort || next.kind == Kind::mcp) {
    const std::vector<ChoiceRow> rows = choices();
    // Highlights the first row that is on, or row 0 when none is: with rows off, off, on the
    // highlight starts at 2.
    const auto on = std::ranges::find_if(rows, [](const ChoiceRow& row) { return row.on; });
    picker.setRow(on == rows.end() ? 0 : static_cast<int>(on - rows.begin()));
  }
  frame_.bumpFocus();
}

// Clears the picker along with the drawer, including the prompt being answered and the models
// asked for it. Callers that still need those copy them beforehand, as finishDrawer does.
void Drawers::closeDrawer() {
  PickerState& picker = frame_.picker();
  picker.setTagDeletion(std::nullopt);
  frame_.search().cancel();
  cancelPreview();
  picker.setOrigin(std::nullopt);
  // Read before setDrawer clears it. The composer takes the focus back only if a drawer really
  // closed, so a needless call does not pull it from elsewhere.
  const bool wasOpen = frame_.drawer().get().has_value();
  frame_.setDrawer(std::nullopt);
  picker.setPreview(std::nullopt);
  picker.setQuery("");
  picker.setAnswering(std::nullopt);
  picker.setAsked({});
  picker.setSelection(PickerSelection::opening());
  frame_.bumpFocus();
  if (!wasOpen) return;
  if (const auto composer = frame_.hooks().composer.lock()) composer->takeFocus();
}

// Moves between chat lists and keeps the typed text, which going through preparePicker would
// clear. Without a target it goes from chats to favorites, and from favorites or the trash to
// chats.
void Drawers::switchDrawer(const std::optional<Drawer>& to) {
  using Kind = Drawer::Kind;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open || !open->isChatList()) return;
  if (to && !to->isChatList()) return;
  // Worked out before setDrawer, because open refers to the very value that call replaces.
  const Drawer next =
      to ? *to : Drawer{.kind = open->kind == Kind::chats ? Kind::favoriteChats : Kind::chats};
  frame_.setDrawer(next);
  PickerState& picker = frame_.picker();
  picker.setSearchSelections({});
  picker.setMatchIndex({});
  // The old list's rows go at once, so none of them can be opened or ticked while the new search
  // runs.
  picker.setSearch(SearchResults{});
  picker.setPreview(std::nullopt);
  // With no text the list is filled in place; typed text is searched in the background.
  frame_.search().runSearch({.inBackground = !picker.query().get().empty()});
}

// Returns to the chat list from which another drawer was opened, with its text, ticks, matches and
// highlight as far as they still exist.
void Drawers::restorePickerOrigin() {
  // Copied, because preparePicker clears the stored origin.
  const std::optional<PickerState::Origin> origin = frame_.picker().origin().get();
  if (!origin) return;
  PickerState& picker = frame_.picker();
  preparePicker(origin->kind);
  picker.setQuery(origin->text);
  // In place, since the rows are read just below.
  frame_.search().runSearch({});
  picker.setMatchIndex(origin->matches);
  const SearchResults& results = picker.search().get();
  // A chat may have left the list meanwhile, so only ticks whose chat is still among the rows come
  // back.
  std::set<std::string> still;
  for (const SearchRow& row : results.rows) {
    if (origin->selected.contains(row.first.chat)) still.insert(row.first.chat);
  }
  picker.setSearchSelections(std::move(still));
  if (!origin->hit()) return;
  const auto position = results.position(*origin->hit());
  if (!position) return;
  // The passage may have a new index in the fresh rows. For a hit found at row 4, passage 2, the
  // chat's match becomes 2 and row 4 is highlighted.
  if (position->second && *position->second != 0) {
    std::map<std::string, int> matches = picker.matchIndex().get();
    matches[origin->hit()->chat] = static_cast<int>(*position->second);
    picker.setMatchIndex(std::move(matches));
  }
  // Comes last, because it loads the preview, which depends on the match index set above.
  highlightRow(static_cast<int>(position->first));
}

void Drawers::toggleAllModels() {
  PickerState& picker = frame_.picker();
  // The two lists differ in their rows, so the highlight returns to the top afterwards.
  picker.setAllModels(!picker.allModels().get());
  // The whole catalogue is worth a look at the sources that are due.
  if (picker.allModels().get()) frame_.catalog().refreshCatalogIfNeeded(true);
  picker.setListFocus(false);
  highlightRow(0);
}

void Drawers::toggleInspector() {
  if (frame_.isInTrash()) return;
  const bool shown = !frame_.inspector().get();
  // The window changes before the setting is stored; if storing fails, the inspector keeps its new
  // state and a notice appears.
  frame_.setInspector(shown);
  try {
    store_.library().set("inspector", shown);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Drawers::dismissDrawer() {
  // When a preview is up or on its way, dismissing the drawer goes to the highlighted hit, the
  // same as committing. Without one it just closes.
  if (frame_.drawerListsChats() && (frame_.picker().preview().get() || previewLoading_)) {
    commitChoice(false);
    return;
  }
  closeDrawer();
}

// ---- The rows

std::vector<ChoiceRow> Drawers::choices() const {
  // Built anew at every call, so an index from an earlier call may be out of date after a change;
  // callers find their row again by id.
  return DrawerRows(frame_, store_, modelChoices_).rows();
}

std::vector<std::string> Drawers::pickedModels() const {
  const PickerState& picker = frame_.picker();
  // While models are being picked for an existing prompt, the picks live in the picker and the
  // draft's recipe stays untouched. setPickedModels makes the same split.
  if (picker.answering().get()) return picker.asked().get();
  return frame_.draft().get().recipe.models;
}

void Drawers::setPickedModels(std::vector<std::string> models) {
  PickerState& picker = frame_.picker();
  if (picker.answering().get()) {
    picker.setAsked(std::move(models));
    return;
  }
  // The draft is copied, changed and set as a whole, so the change goes through setDraft.
  Draft next = frame_.draft().get();
  next.recipe.models = std::move(models);
  frame_.setDraft(std::move(next));
}

// Clamps the row to the list, so callers may step past either end: with 5 rows, 7 becomes 4 and -1
// becomes 0.
void Drawers::highlightRow(int row) {
  PickerState& picker = frame_.picker();
  const bool listing = frame_.drawerListsChats();
  const std::size_t count = listing ? picker.search().get().rows.size() : choices().size();
  const int last = std::max(0, static_cast<int>(count) - 1);
  // Moving the highlight ends the opening state, after which Return uses the highlighted row even
  // where it would have closed the drawer before.
  if (picker.selection().get().isOpening()) picker.setSelection(PickerSelection::browsing());
  picker.setRow(std::clamp(row, 0, last));
  if (listing) loadDrawerPreview();
}

namespace drawers_detail {

bool ticks(Drawer::Kind kind) {
  using Kind = Drawer::Kind;
  return kind == Kind::models || kind == Kind::instructions || kind == Kind::mcp ||
         kind == Kind::serverTools;
}

// The row's index among `rows` by id; 0 when it is gone.
int indexOf(const std::vector<ChoiceRow>& rows, const std::string& id) {
  const auto found = std::ranges::find(rows, id, &ChoiceRow::id);
  return found == rows.end() ? 0 : static_cast<int>(found - rows.begin());
}

// Gives a copy of the row, or nothing when the list is empty or the index lies outside it.
std::optional<ChoiceRow> highlighted(const std::vector<ChoiceRow>& rows, int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return std::nullopt;
  return rows[static_cast<std::size_t>(row)];
}

} // namespace drawers_detail

void Drawers::saveChosenRecipe() {
  Draft next = frame_.draft().get();
  // Marks the recipe as chosen by hand before saving. If saving fails, the window's draft still
  // holds the choice.
  next.recipeSelected = true;
  frame_.setDraft(std::move(next));
  try {
    frame_.draftSaving().saveDraft();
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

// Applies the highlighted row. With commit it becomes the one choice, or for tags is turned on;
// without it the row flips between on and off and the others stay.
void Drawers::toggleChoice(bool commit) {
  using Kind = Drawer::Kind;
  // A copy, since closing the drawer or restoring the origin below replaces the window's own
  // value.
  const std::optional<Drawer> open = frame_.drawer().get();
  if (!open) return;
  PickerState& picker = frame_.picker();
  const std::vector<ChoiceRow> rows = choices();
  const std::optional<ChoiceRow> row = drawers_detail::highlighted(rows, picker.row().get());
  if (!row) return;
  const bool on = commit || !row->on;
  switch (open->kind) {
  case Kind::tags: {
    Library& library = store_.library();
    try {
      // A row without an id stands for the typed text: its tag is applied by name instead of being
      // looked up among the existing ones.
      if (!row->id.empty()) {
        const std::vector<ChatTag> available = store_.tagIndex().get().available();
        const auto tag = std::ranges::find(available, row->id, &ChatTag::id);
        if (tag == available.end()) {
          frame_.showNotice("This tag no longer exists.");
          return;
        }
        TagEditor(library).setTag(*tag, open->chats, on);
      } else {
        TagEditor(library).applyTag(ChatTag::inputName(picker.query().get()), open->chats);
      }
      frame_.reloading().reloadTags();
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
      return;
    }
    if (commit) {
      // A tag drawer opened over a chat list goes back to that list; otherwise it closes.
      if (picker.origin().get()) {
        restorePickerOrigin();
      } else {
        closeDrawer();
      }
    } else {
      picker.setSelection(PickerSelection::ticking(picker.query().get()));
    }
    return;
  }
  case Kind::mcp: {
    const auto& servers = store_.mcp().servers();
    const auto server = std::ranges::find(servers, row->id, &MCPServer::id);
    if (server == servers.end()) return;
    // A server whose tools have not been fetched has nothing to offer, so it is not turned on.
    // Turning one off needs no such check.
    if (on && server->catalog.empty()) {
      frame_.showNotice("Fetch this server’s tools in Settings → Connections.");
    } else {
      DraftRecipe(frame_).toggleServer(*server, commit, on);
    }
    break;
  }
  case Kind::serverTools: {
    const auto& offered = store_.mcp().offered();
    const auto tool =
        std::ranges::find_if(offered, [&](const OfferedTool& t) { return t.id() == row->id; });
    if (tool == offered.end()) return;
    DraftRecipe(frame_).toggleTool(*tool, commit, on);
    break;
  }
  case Kind::instructions: {
    const auto& saved = store_.savedInstructions().get();
    const auto found = std::ranges::find(saved, row->id, &Instruction::id);
    Draft next = frame_.draft().get();
    Recipe& recipe = next.recipe;
    // A custom instruction and saved ones exclude each other, so touching any row here first drops
    // the custom one and starts from an empty list.
    if (recipe.customInstruction) {
      recipe.customInstruction.reset();
      recipe.instructions.clear();
    }
    // With A and B chosen, committing C leaves just C, while ticking C gives A, B, C. A row that
    // matches no saved instruction clears the list either way.
    if (commit) {
      recipe.instructions.clear();
      if (found != saved.end()) recipe.instructions.push_back(*found);
    } else if (found == saved.end()) {
      recipe.instructions.clear();
    } else if (on) {
      recipe.instructions.push_back(*found);
    } else {
      std::erase_if(recipe.instructions,
                    [&](const Instruction& instruction) { return instruction.id == row->id; });
    }
    frame_.setDraft(std::move(next));
    break;
  }
  case Kind::models: {
    std::vector<std::string> models = pickedModels();
    // With m1 and m2 picked, committing m3 leaves m3 alone, ticking m3 gives all three, and
    // unticking m2 leaves m1.
    if (commit) {
      models = {row->id};
    } else if (on) {
      models.push_back(row->id);
    } else {
      std::erase(models, row->id);
    }
    setPickedModels(std::move(models));
    break;
  }
  default:
    return;
  }
  // Picks for an existing prompt are not part of the recipe, so nothing is saved for them. The
  // tool drawers are left out too, as they make their changes through DraftRecipe.
  afterTick(commit, row->id,
            !picker.answering().get() && open->kind != Kind::mcp &&
                open->kind != Kind::serverTools);
}

void Drawers::afterTick(bool commit, const std::string& id, bool saves) {
  PickerState& picker = frame_.picker();
  if (!commit) {
    // Remembers the text at the time of the tick; returnHint compares it with the present text to
    // see whether the user has typed on.
    picker.setSelection(PickerSelection::ticking(picker.query().get()));
  } else if (picker.selection().get().isOpening()) {
    picker.setSelection(PickerSelection::browsing());
  }
  if (saves) saveChosenRecipe();
  // A tick can reorder the rows, so the highlight follows the id and not the old index.
  picker.setRow(drawers_detail::indexOf(choices(), id));
}

// Says what Return does now and how to label it; commitChoice acts on the same answer, so label
// and effect agree. The action is exclusive (this row alone), plain (add this row) or none (just
// finish).
ReturnHint Drawers::returnHint() const {
  using Action = ReturnHint::Action;
  const PickerState& picker = frame_.picker();
  const bool answering = picker.answering().get().has_value();
  const std::vector<ChoiceRow> rows = choices();
  const std::optional<ChoiceRow> row = drawers_detail::highlighted(rows, picker.row().get());
  const PickerSelection& selection = picker.selection().get();
  if (row) {
    if (selection.isOpening()) {
      if (answering) return {Action::exclusive, "Run"};
      const bool custom = frame_.drawer().get() &&
                          frame_.drawer().get()->kind == Drawer::Kind::instructions &&
                          frame_.draft().get().recipe.customInstruction.has_value();
      // Just after opening, a highlighted row that is already on means there is nothing to change.
      // A custom instruction counts as well, so that a quick Return does not replace it.
      if (row->on || custom) return {Action::none, "Close"};
      return {Action::exclusive, "Use only"};
    }
    if (std::holds_alternative<PickerSelection::Browsing>(selection.state)) {
      return {Action::exclusive, answering ? "Run" : "Use only"};
    }
    // Opening and browsing have returned above, which leaves ticking as the state to read here.
    const auto& ticking = std::get<PickerSelection::Ticking>(selection.state);
    const std::string& query = picker.query().get();
    // Text typed after the last tick means the highlighted row is wanted too. Ticked under "ab"
    // and now at "cd" on a row that is off, Return adds it; with the text still "ab" it is done.
    if (!row->on && !query.empty() && query != ticking.query) {
      return {Action::plain, answering ? "Add and run" : "Add and close"};
    }
  }
  if (!answering) {
    return {Action::none,
            std::holds_alternative<PickerSelection::Ticking>(selection.state) ? "Done" : "Close"};
  }
  // Counts the models picked for the prompt. With none, Return closes the drawer and finishDrawer
  // sends nothing.
  const std::size_t asked = picker.asked().get().size();
  if (asked == 0) return {Action::none, "Close"};
  if (asked == 1) return {Action::none, "Run with 1 model"};
  return {Action::none, "Run with " + std::to_string(asked) + " models"};
}

// Used for tags: Return also closes when nothing has been typed or touched since opening, so the
// first row is not applied by accident.
bool Drawers::returnCloses() const {
  const PickerState& picker = frame_.picker();
  return returnHint().action == ReturnHint::Action::none ||
         (picker.selection().get().isOpening() && picker.query().get().empty());
}

// Carries out Return for the open drawer; alternate asks for its second action, which depends on
// the drawer's kind.
void Drawers::commitChoice(bool alternate) {
  using Kind = Drawer::Kind;
  const std::optional<Drawer> open = frame_.drawer().get();
  if (!open) return;
  PickerState& picker = frame_.picker();
  switch (open->kind) {
  case Kind::models:
  case Kind::instructions:
  case Kind::mcp:
  case Kind::serverTools:
    // The alternate form finishes with the picks as they stand and ignores the highlighted row.
    if (!alternate) {
      switch (returnHint().action) {
      case ReturnHint::Action::exclusive:
        toggleChoice(true);
        break;
      case ReturnHint::Action::plain:
        toggleChoice(false);
        break;
      case ReturnHint::Action::none:
        break;
      }
    }
    // Runs after the toggle, so a row added just now is among the models that are sent.
    finishDrawer();
    return;
  case Kind::tags:
    if (alternate || returnCloses()) {
      if (picker.origin().get()) {
        restorePickerOrigin();
      } else {
        closeDrawer();
      }
    } else {
      toggleChoice(true);
    }
    return;
  case Kind::effort: {
    const std::vector<ChoiceRow> rows = choices();
    if (const auto row = drawers_detail::highlighted(rows, picker.row().get()))
      DraftRecipe(frame_).setEffort(row->id);
    closeDrawer();
    return;
  }
  case Kind::instructionEditor: {
    const std::optional<Instruction> editing = frame_.instructions().editingInstruction().get();
    // Nothing is being edited, so there is nothing to save and the drawer stays as it is.
    if (!editing) return;
    // A saved instruction is stored through the instructions; a custom one goes into the draft and
    // must have more than blanks in its body.
    if (!editing->isCustom.value_or(false)) {
      frame_.instructions().saveEditingInstruction(*editing);
    } else if (trimmedSpace(editing->body).empty()) {
      frame_.showNotice("Enter a system instruction");
    } else {
      try {
        // May throw while saving the draft. The editor then stays open with its text, because the
        // drawer is closed last.
        saveCustomInstruction(*editing);
      } catch (const std::exception& e) {
        frame_.showNotice(e.what());
      }
    }
    return;
  }
  case Kind::commands:
    return;
  case Kind::rename:
    commitRename();
    return;
  case Kind::palette: {
    const std::vector<ChoiceRow> rows = choices();
    const auto row = drawers_detail::highlighted(rows, picker.row().get());
    // The row's id is the command's name for the callback, which may not be set.
    if (row && runCommand_) runCommand_(row->id);
    return;
  }
  case Kind::find:
    // In find the alternate action pins or unpins the hit's chat, while in the chat lists it opens
    // the chat in a new tab.
    if (alternate) {
      togglePinOfHighlighted();
    } else {
      openHighlighted();
    }
    return;
  case Kind::chats:
  case Kind::favoriteChats:
  case Kind::trash:
    if (alternate) {
      openHighlightedChat(true);
    } else {
      openHighlighted();
    }
    return;
  }
}

void Drawers::finishDrawer() {
  const std::optional<Drawer> open = frame_.drawer().get();
  if (open && open->kind == Drawer::Kind::serverTools) {
    // The tools of one server lead back to the list of servers, with that server highlighted,
    // instead of closing.
    openMCP(open->server);
    return;
  }
  const PickerState& picker = frame_.picker();
  // The prompt, the models and the flag are copied here, because closeDrawer clears the picker's
  // answering state.
  std::optional<Message> prompt;
  if (const auto& answering = picker.answering().get()) {
    if (const Message* found = frame_.tree().get().find(*answering)) prompt = *found;
  }
  const std::vector<std::string> asked = picker.asked().get();
  const bool useCurrent = picker.useCurrentInstructions().get();
  closeDrawer();
  // Sends nothing if the prompt has left the tree or no model was picked.
  if (prompt && !asked.empty()) {
    frame_.sending().retry(*prompt, {.models = asked, .useCurrentInstructions = useCurrent});
  }
}

void Drawers::clickChoice() {
  const std::optional<Drawer> open = frame_.drawer().get();
  if (!open) return;
  const std::vector<ChoiceRow> rows = choices();
  if (drawers_detail::highlighted(rows, frame_.picker().row().get())) toggleChoice(true);
  // A click on a tag is already finished: toggleChoice(true) has closed the drawer or gone back to
  // the list. The kind comes from the copy above, since the window's drawer may have changed by
  // now.
  if (open->kind != Drawer::Kind::tags) finishDrawer();
}

// Removes the choices of the open drawer: the whole recipe part, or for serverTools just the tools
// of that server.
void Drawers::clearChoices() {
  using Kind = Drawer::Kind;
  const std::optional<Drawer> open = frame_.drawer().get();
  if (!open) return;
  PickerState& picker = frame_.picker();
  switch (open->kind) {
  case Kind::models:
    setPickedModels({});
    break;
  case Kind::instructions: {
    Draft next = frame_.draft().get();
    next.recipe.customInstruction.reset();
    next.recipe.instructions.clear();
    frame_.setDraft(std::move(next));
    picker.setQuery("");
    break;
  }
  case Kind::mcp:
    DraftRecipe(frame_).clearTools();
    break;
  case Kind::serverTools:
    DraftRecipe(frame_).clearServerTools(open->server);
    break;
  default:
    return;
  }
  const bool tools = open->kind == Kind::mcp || open->kind == Kind::serverTools;
  // After clearing tools the state is ticking, so Return means done. For models and instructions
  // it is browsing, so Return takes the highlighted row.
  picker.setSelection(tools ? PickerSelection::ticking(picker.query().get())
                            : PickerSelection::browsing());
  // As in toggleChoice, models picked for an existing prompt stay out of the saved draft.
  if (!tools && !picker.answering().get()) saveChosenRecipe();
  picker.setRow(0);
}

void Drawers::toggleSearchSelection() {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!drawers_detail::listsChats(open)) return;
  PickerState& picker = frame_.picker();
  const auto& rows = picker.search().get().rows;
  const int at = picker.row().get();
  if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return;
  // Rows left over from an earlier text cannot be ticked in a chat list. Find is not held to this.
  if (open->isChatList() && !picker.resultsAnswerQuery()) return;
  const std::string& chat = rows[static_cast<std::size_t>(at)].first.chat;
  std::set<std::string> ticked = picker.searchSelections().get();
  // erase returns 0 when the chat was not ticked, and then it is added; otherwise the tick is
  // gone.
  if (!ticked.erase(chat)) ticked.insert(chat);
  picker.setSearchSelections(std::move(ticked));
}

void Drawers::openMCP(const std::string& server) {
  openDrawer(Drawer{.kind = Drawer::Kind::mcp});
  // openDrawer refuses for a chat in the trash, and the rows below would then belong to another
  // drawer.
  if (!frame_.drawer().get() || frame_.drawer().get()->kind != Drawer::Kind::mcp) return;
  PickerState& picker = frame_.picker();
  picker.setRow(drawers_detail::indexOf(choices(), server));
  // Starts in the ticking state, so that with no text Return finishes instead of making the
  // highlighted server the only one.
  picker.setSelection(PickerSelection::ticking(picker.query().get()));
}

void Drawers::openHighlightedServerTools() {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open || open->kind != Drawer::Kind::mcp) return;
  const std::vector<ChoiceRow> rows = choices();
  const auto row = drawers_detail::highlighted(rows, frame_.picker().row().get());
  // The server's id is passed on in the drawer, from which finishDrawer later takes the way back.
  if (row) openDrawer(Drawer{.kind = Drawer::Kind::serverTools, .server = row->id});
}

void Drawers::addModels(const std::string& prompt) {
  if (frame_.isInTrash()) return;
  // Opened first, because opening clears the answering state and takes the recipe's models as the
  // lead; the lines below replace both for this prompt.
  openDrawer(Drawer{.kind = Drawer::Kind::models});
  PickerState& picker = frame_.picker();
  picker.setAnswering(prompt);
  picker.setUseCurrentInstructions(false);
  picker.setLead({});
  picker.setSelection(PickerSelection::opening());
}

void Drawers::openManualTool() {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open || open->kind != Drawer::Kind::serverTools) return;
  const std::vector<ChoiceRow> rows = choices();
  const auto row = drawers_detail::highlighted(rows, frame_.picker().row().get());
  if (!row) return;
  const auto& offered = store_.mcp().offered();
  const auto tool =
      std::ranges::find_if(offered, [&](const OfferedTool& t) { return t.id() == row->id; });
  if (tool == offered.end()) return;
  // Copied out of the store's list, so the panel keeps its tool whatever becomes of that list.
  const OfferedTool chosen = *tool;
  closeDrawer();
  frame_.setPanel(Panel{Panel::ManualTool{chosen}}.id());
}

std::optional<ChatTag> Drawers::highlightedTag() const {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open || open->kind != Drawer::Kind::tags) return std::nullopt;
  const std::vector<ChoiceRow> rows = choices();
  const auto row = drawers_detail::highlighted(rows, frame_.picker().row().get());
  // The row for typed text has no id and stands for no existing tag.
  if (!row || row->id.empty()) return std::nullopt;
  for (const ChatTag& tag : store_.tagIndex().get().available()) {
    if (tag.id == row->id) return tag;
  }
  return std::nullopt;
}

void Drawers::toggleFavoriteOfHighlighted() {
  const std::vector<ChoiceRow> rows = choices();
  const auto row = drawers_detail::highlighted(rows, frame_.picker().row().get());
  if (!row) return;
  frame_.instructions().toggleFavoriteModel(row->id);
  // Changing a favorite can move its row, so the highlight is set again by id.
  const int at = drawers_detail::indexOf(choices(), row->id);
  frame_.picker().setRow(at);
}

void Drawers::moveFavoriteUp() {
  const std::vector<ChoiceRow> rows = choices();
  const int r = frame_.picker().row().get();
  const auto row = drawers_detail::highlighted(rows, r);
  if (!row) return;
  std::optional<ChoiceRow> above;
  // Looks for the nearest row above in the same on or off state and skips the others: in A on, B
  // off, C on, moving C up pairs it with A.
  for (int i = r - 1; i >= 0; --i) {
    if (rows[static_cast<std::size_t>(i)].on == row->on) {
      above = rows[static_cast<std::size_t>(i)];
      break;
    }
  }
  if (!above) return;
  std::vector<std::string> favorites = store_.favorites().get();
  const auto mine = std::ranges::find(favorites, row->id);
  const auto theirs = std::ranges::find(favorites, above->id);
  if (mine == favorites.end() || theirs == favorites.end()) return;
  // Swaps the two places in the stored order: from A, B, C, moving C past A gives C, B, A. Rows
  // that are not favorites have returned above.
  std::iter_swap(mine, theirs);
  // The window shows the new order before it is saved; a failed save gives a notice and does not
  // take the order back.
  store_.setFavorites(favorites);
  try {
    SharedSettings(store_.library()).saveFavorites(favorites);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
  frame_.picker().setRow(drawers_detail::indexOf(choices(), row->id));
}

// ---- The instruction editor

void Drawers::editInstruction(bool isNew) {
  if (isNew) {
    // The typed text becomes the new instruction's name, so a search without a match can turn
    // straight into a new entry.
    openInstructionEditor(Instruction{.id = newID(), .name = frame_.picker().query().get()});
    return;
  }
  const std::vector<ChoiceRow> rows = choices();
  const auto row = drawers_detail::highlighted(rows, frame_.picker().row().get());
  if (!row) return;
  const auto& saved = store_.savedInstructions().get();
  const auto found = std::ranges::find(saved, row->id, &Instruction::id);
  if (found != saved.end()) openInstructionEditor(*found);
}

void Drawers::editCustomInstruction() {
  if (std::optional<Instruction> current = currentCustomInstruction()) {
    openInstructionEditor(std::move(*current));
    return;
  }
  const auto& chosen = frame_.draft().get().recipe.instructions;
  // With no custom instruction yet, a single chosen one supplies the starting text. With none or
  // several chosen the editor starts empty.
  openInstructionEditor(Instruction::custom(chosen.size() == 1 ? chosen.front().body : ""));
}

void Drawers::openInstructionEditor(Instruction instruction) {
  frame_.instructions().setEditingInstruction(std::move(instruction));
  // Drops the document of the former edit before the editor opens.
  frame_.instructionDocument().reset();
  frame_.picker().setListFocus(false);
  // Sets the drawer directly and not through openDrawer, so the picker's text and row are left
  // alone.
  frame_.setDrawer(Drawer{.kind = Drawer::Kind::instructionEditor});
}

std::optional<Instruction> Drawers::currentCustomInstruction() const {
  // The draft's custom instruction comes first. Otherwise the reading path is walked from its end,
  // so the latest message with a custom instruction decides.
  if (const auto& custom = frame_.draft().get().recipe.customInstruction) return custom;
  const Tree::Path path = frame_.navigation().readingNodes();
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const auto& instruction = (*it)->instruction;
    if (instruction && instruction->isCustom.value_or(false)) return instruction;
  }
  return std::nullopt;
}

void Drawers::saveCustomInstruction(const Instruction& edited) {
  const std::optional<Instruction> current = currentCustomInstruction();
  // An unchanged body keeps the existing instruction; a changed one becomes a new custom
  // instruction.
  Instruction chosen =
      current && current->body == edited.body ? *current : Instruction::custom(edited.body);
  Draft next = frame_.draft().get();
  next.recipe.customInstruction = std::move(chosen);
  next.recipeSelected = true;
  frame_.setDraft(std::move(next));
  frame_.draftSaving().saveDraft();
  closeDrawer();
}

// ---- Actions on chats

std::vector<Chat> Drawers::listedChats() const {
  std::vector<Chat> listed;
  const ChatTagIndex& tags = store_.tagIndex().get();
  for (const Chat& chat : store_.chats().get()) {
    // Pinned chats only, without those in the trash or hidden by a tag.
    if (chat.pin && !frame_.chatInTrash(chat.id) && !tags.isHidden(chat.id)) listed.push_back(chat);
  }
  // Orders by pin number, then id for equal numbers: pins 3, 1, 2 come out as 1, 2, 3. Both pins
  // can be read because chats without one were left out above.
  std::ranges::sort(listed, [](const Chat& a, const Chat& b) {
    return std::tie(*a.pin, a.id) < std::tie(*b.pin, b.id);
  });
  return listed;
}

// The chats an action applies to: the ticked ones, else the highlighted one, else none. Outside a
// listing drawer it is the open chat.
std::vector<std::string> Drawers::selectedDrawerChats() const {
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!drawers_detail::listsChats(open)) return {frame_.editor().get().chat.id};
  const PickerState& picker = frame_.picker();
  const SearchResults& results = picker.search().get();
  // Rows that belong to an earlier text must not decide what an action hits, so a chat list gives
  // nothing until its results catch up.
  if (open->isChatList() && (!picker.resultsAnswerQuery() || results.rows.empty())) return {};
  const std::set<std::string>& ticked = picker.searchSelections().get();
  if (!ticked.empty()) {
    // In the order the list shows them.
    std::vector<std::string> chats;
    // A chat can have several rows in find, so it is added at its first one and skipped later.
    for (const SearchRow& row : results.rows) {
      if (ticked.contains(row.first.chat) &&
          std::ranges::find(chats, row.first.chat) == chats.end())
        chats.push_back(row.first.chat);
    }
    // Ticked chats that the present rows do not show still count and follow at the end, in order
    // of id.
    for (const std::string& chat : ticked) {
      if (std::ranges::find(chats, chat) == chats.end()) chats.push_back(chat);
    }
    return chats;
  }
  const int row = picker.row().get();
  if (row >= 0 && static_cast<std::size_t>(row) < results.rows.size()) {
    return {results.rows[static_cast<std::size_t>(row)].first.chat};
  }
  return {};
}

void Drawers::stepMatch(int delta) {
  PickerState& picker = frame_.picker();
  const auto& rows = picker.search().get().rows;
  const int at = picker.row().get();
  if (at < 0 || static_cast<std::size_t>(at) >= rows.size()) return;
  const SearchRow& row = rows[static_cast<std::size_t>(at)];
  // No passages, nothing to step through; this also keeps n from being 0 in the remainder below.
  if (row.passages.empty()) return;
  const auto n = static_cast<int>(row.passages.size());
  const auto i = static_cast<int>(picker.preview(row).first);
  std::map<std::string, int> matches = picker.matchIndex().get();
  // Wraps both ways. With 3 passages at index 0, a delta of -1 gives (-1 + 3) % 3 = 2, and from
  // index 2 a delta of 1 gives 0.
  matches[row.first.chat] = ((i + delta % n) + n) % n;
  picker.setMatchIndex(std::move(matches));
  loadDrawerPreview();
}

void Drawers::cancelPreview() {
  previewLoad_.cancel();
  // Reset here, because the cancelled load returns early and does not do it itself.
  previewLoading_ = false;
}

void Drawers::showPreview(const SearchHit& hit, std::shared_ptr<const Tree> tree) {
  // Picks where the preview stands: the hit's own message, else the cursor of the chat open in
  // this window, else the place saved for that chat.
  std::optional<std::string> cursor = hit.message;
  const ChatEditor& editor = frame_.editor().get();
  if (!cursor && hit.chat == editor.chat.id) {
    cursor = editor.cursor;
  } else if (!cursor) {
    try {
      cursor = LocalDrafts(store_.library()).savedEditor(hit.chat).cursor;
    } catch (const std::exception&) {
      // Without a stored place the preview starts at its own default.
      cursor.reset();
    }
  }
  frame_.picker().setPreview(
      ChatPreview{.id = newID(), .hit = hit, .tree = std::move(tree), .cursor = std::move(cursor)});
}

// Tries the cheapest source first: the tree already previewed, the open chat's tree in memory, and
// last the library.
void Drawers::loadDrawerPreview() {
  cancelPreview();
  PickerState& picker = frame_.picker();
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit) {
    picker.setPreview(std::nullopt);
    return;
  }
  // Stepping through matches of one chat keeps its tree and changes just the hit and the cursor.
  if (const auto& shown = picker.preview().get(); shown && shown->hit.chat == hit->chat) {
    showPreview(*hit, shown->tree);
    return;
  }
  if (hit->chat == frame_.editor().get().chat.id) {
    showPreview(*hit, std::make_shared<const Tree>(frame_.tree().get()));
    return;
  }
  const std::optional<std::filesystem::path>& path = store_.library().path();
  // A library without a path cannot be opened a second time, so its messages are read here on the
  // present connection.
  if (!path) {
    try {
      showPreview(*hit,
                  std::make_shared<const Tree>(ChatStore(store_.library()).messages(hit->chat)));
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
    }
    return;
  }
  CancellationToken token;
  previewLoad_ = token;
  previewLoading_ = true;
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  // Read off the main queue on a connection of its own: a long chat takes as long to read as to
  // open, and the highlight moves on at once; only the last highlight's chat is shown.
  Scheduler& scheduler = store_.scheduler();
  scheduler.background([weak, token, hit = *hit, path = *path, &scheduler] {
    if (token.isCancelled()) return;
    std::shared_ptr<const Tree> tree;
    std::optional<std::string> failure;
    try {
      CancellationScope scope(token);
      const auto reader = Library::openReadOnly(path);
      tree = std::make_shared<const Tree>(ChatStore(*reader).messages(hit.chat));
    } catch (const std::exception& e) {
      // Kept as text, so the failure can be shown from the scheduler's queue, where the window may
      // be touched.
      failure = e.what();
    }
    scheduler.post([weak, token, hit, tree = std::move(tree), failure = std::move(failure)] {
      const auto workspace = weak.lock();
      // A newer highlight may have cancelled this load after it was read. Then previewLoading_ is
      // left alone, as it belongs to the newer load.
      if (!workspace || token.isCancelled()) return;
      Drawers& drawers = workspace->drawers();
      drawers.previewLoading_ = false;
      if (failure) {
        workspace->picker().setPreview(std::nullopt);
        workspace->showNotice(*failure);
        return;
      }
      drawers.showPreview(hit, tree);
    });
  });
}

void Drawers::openHighlighted() {
  // A copy is needed: openSearchHit takes the drawer by reference and closes it on the way, yet
  // looks at its kind again at the end.
  const std::optional<Drawer> open = frame_.drawer().get();
  const PickerState& picker = frame_.picker();
  // A hit found for an earlier text is not opened while the new results are still due.
  if (!open || !picker.resultsAnswerQuery()) return;
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit) return;
  frame_.search().openSearchHit(*hit, open, picker.query().get());
}

// Checks the chat against the present state of the lists, as the row may be out of date. A drawer
// must be open, since its kind is read without a check; kinds other than the chat lists accept the
// chat.
bool Drawers::stillListed(const std::string& chat) const {
  using Kind = Drawer::Kind;
  const Drawer::Kind kind = frame_.drawer().get()->kind;
  const bool trashed = frame_.chatInTrash(chat);
  if (kind == Kind::trash) return trashed;
  if (kind == Kind::chats) return !trashed;
  if (kind == Kind::favoriteChats) {
    const Chat* found = store_.chats().get().find(chat);
    return !trashed && found && found->pin.has_value();
  }
  return true;
}

void Drawers::openHighlightedChat(bool inNewTab) {
  const PickerState& picker = frame_.picker();
  if (!frame_.drawer().get() || !picker.resultsAnswerQuery()) return;
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit || !stillListed(hit->chat)) return;
  const WindowHooks& hooks = frame_.hooks();
  // Opens in a new tab or in a window of its own through the window's hooks; a hook that is not
  // set makes this do nothing.
  if (inNewTab) {
    if (!hooks.openTab) return;
    try {
      hooks.openTab(hit->chat, hit->message, hit->matchedText, true);
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
    }
  } else if (hooks.showWindow) {
    hooks.showWindow(hit->chat, hit->message, hit->matchedText);
  }
}

void Drawers::commitRename() {
  if (frame_.isInTrash()) return;
  const std::string title(trimmedSpace(frame_.picker().query().get()));
  // A blank title is ignored and the drawer stays open for another try.
  if (title.empty()) return;
  try {
    rename(title);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Drawers::rename(const std::string& title) {
  Library& library = store_.library();
  const std::string chat = frame_.editor().get().chat.id;
  // The title is stored first. If that throws, the window and the chat list keep the old one and
  // commitRename shows the error with the drawer still open.
  library.transaction([&] { ChatStore(library).setTitle(title, chat, TitleSource::manual); });
  // The editor holds its own copy of the chat, so it is changed apart from the store's list.
  ChatEditor renamed = frame_.editor().get();
  renamed.chat.title = title;
  frame_.setEditor(std::move(renamed));
  store_.setChats(ChatStore(library).chatList());
  closeDrawer();
}

void Drawers::togglePinOfHighlighted() {
  const PickerState& picker = frame_.picker();
  if (!picker.resultsAnswerQuery()) return;
  const std::optional<SearchHit> hit = picker.selectedSearchRow();
  if (!hit) return;
  try {
    togglePin(hit->chat);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Drawers::togglePin(const std::string& chat) {
  Library& library = store_.library();
  // Works on the chat as stored now; one that is gone or in the trash is left alone.
  std::optional<Chat> row = ChatStore(library).chat(chat);
  if (!row || frame_.chatInTrash(chat)) return;
  if (row->pin) {
    row->pin.reset();
  } else {
    // A new pin goes behind the others: with pins 1 and 4 in use it gets 5, and the first pin of
    // all gets 1. Gaps left by unpinning are not closed.
    std::int64_t greatest = 0;
    for (const Chat& listed : store_.chats().get()) {
      if (listed.pin) greatest = std::max(greatest, *listed.pin);
    }
    row->pin = greatest + 1;
  }
  // Saves and reads the list back in one transaction, so the list handed to the store matches this
  // change. If it throws, the store keeps its old list.
  ChatList chats = library.transaction([&] {
    ChatStore(library).save(*row, false, TitleSource::manual);
    return ChatStore(library).chatList();
  });
  store_.setChats(std::move(chats));
  // The pin concerns every window that shows favorites, so each of them searches again and keeps
  // its highlighted hit where it is still listed.
  for (const auto& session : store_.liveSessions()) {
    const auto& open = session->drawer().get();
    if (!open || open->kind != Drawer::Kind::favoriteChats) continue;
    session->search().runSearch(
        {.inBackground = !session->picker().query().get().empty(), .keepHighlight = true});
  }
}

} // namespace quorl
