/*
 * Works out what a picker drawer shows and what its controls and rows do, without painting. The
 * describing functions read the workspace's current state and return plain values; the acting ones
 * pass the work to the workspace's drawers, search, sending and other services. DrawerPane::group
 * sorts the drawer kinds into three groups, and row looks, hover, clicks and menus branch on it.
 * Row actions move the highlight first, because the drawer calls after it take no row and act on
 * the highlighted one.
 */
#include "Quorl/Picker/DrawerPane.hpp"

#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <exception>
#include <limits>

namespace quorl {

namespace {

using Kind = Drawer::Kind;

// With an original list, a name is marked when that list holds the same name with another body. An
// original "Brief" with body "a" against a current "Brief" with body "b" and a new "Formal" gives
// "Brief (revised), Formal": a name absent from the original gets no mark.
std::string joinedNames(const std::vector<Instruction>& instructions,
                        const std::vector<Instruction>* original = nullptr) {
  if (instructions.empty()) return "none";
  std::string out;
  for (const Instruction& instruction : instructions) {
    if (!out.empty()) out += ", ";
    out += instruction.name;
    if (!original) continue;
    const bool revised = std::any_of(original->begin(), original->end(), [&](const auto& before) {
      return before.name == instruction.name && before.body != instruction.body;
    });
    if (revised) out += " (revised)";
  }
  return out;
}

// The comparison includes order, so the same instructions in another order count as different.
bool sameInstructions(const std::vector<Instruction>& a, const std::vector<Instruction>& b) {
  return a == b;
}

} // namespace

DrawerGroup DrawerPane::group(Kind kind) {
  switch (kind) {
  case Kind::chats:
  case Kind::favoriteChats:
  case Kind::trash:
    return DrawerGroup::chatList;
  case Kind::tags:
  case Kind::serverTools:
  case Kind::models:
  case Kind::instructions:
  case Kind::mcp:
  case Kind::effort:
    return DrawerGroup::choosing;
  // Find, palette, rename, the command grid and the instruction editor land here, as does a kind
  // added without a case of its own.
  default:
    return DrawerGroup::other;
  }
}

bool DrawerPane::choosing(Kind kind) {
  return group(kind) == DrawerGroup::choosing;
}

// Recent chats, favorites and trash map to one kind, so switching among them leaves the field's
// kind unchanged.
Kind DrawerPane::fieldKind(Kind kind) {
  return group(kind) == DrawerGroup::chatList ? Kind::chats : kind;
}

std::string DrawerPane::symbol(Kind kind) {
  switch (kind) {
  case Kind::trash:
    return "trash";
  case Kind::palette:
    return "command";
  case Kind::effort:
    return "brain";
  case Kind::rename:
    return "pencil";
  default:
    return "magnifyingglass";
  }
}

std::string DrawerPane::title(const Workspace& window, const Drawer& drawer) {
  switch (drawer.kind) {
  case Kind::tags:
    // One chat gives "Tag chat" and three give "Tag 3 chats".
    return drawer.chats.size() == 1 ? "Tag chat"
                                    : "Tag " + std::to_string(drawer.chats.size()) + " chats";
  case Kind::serverTools: {
    // The drawer holds only the server's id, so the name is looked up on each call; an id that
    // matches no server falls through to the general title.
    for (const MCPServer& server : window.store().mcp().servers()) {
      if (server.id == drawer.server) return server.name + " tools";
    }
    return "Server tools";
  }
  case Kind::chats:
    return "Recent chats";
  case Kind::favoriteChats:
    return "Favorite chats";
  case Kind::models:
    return window.picker().allModels().get() ? "Model catalog" : "Favorites";
  case Kind::instructions:
    return "System instructions";
  case Kind::effort:
    return "Reasoning effort";
  case Kind::mcp:
    return "MCP servers";
  case Kind::instructionEditor:
    return "Name";
  case Kind::commands:
    return "Chat commands";
  case Kind::rename:
    return "Rename chat";
  case Kind::palette:
    return "Commands";
  case Kind::find:
    return window.search().searchInTree().get() ? "Find in tree" : "Find in path";
  case Kind::trash:
    return "Trash";
  }
  // The switch has no default, which lets the compiler warn about a kind left out; such a kind
  // gets an empty title.
  return {};
}

std::string DrawerPane::prompt(const Workspace& window, const Drawer& drawer) {
  const bool all = window.picker().allModels().get();
  switch (drawer.kind) {
  case Kind::tags:
    return "Find or create a tag";
  case Kind::serverTools:
    return "Search " + title(window, drawer);
  case Kind::chats:
    return "Search chats";
  case Kind::favoriteChats:
    return "Search favorite chats";
  // Two flags combine here: whether models are being added to an existing message, and whether the
  // catalog or the favorites are listed.
  case Kind::models:
    if (window.picker().answering().get())
      return all ? "Add models from the catalog" : "Add models";
    return all ? "Search the catalog" : "Search favorites";
  case Kind::instructions:
    return "Search instructions";
  case Kind::mcp:
    return "Search MCP servers";
  case Kind::instructionEditor:
    return "Instruction name";
  case Kind::rename:
    return "Chat title";
  case Kind::palette:
    return "Run a command";
  case Kind::trash:
    return "Search the trash";
  case Kind::effort:
  case Kind::commands:
  case Kind::find:
    return title(window, drawer);
  }
  return {};
}

// The kinds named here give up the field's focus once the list has it. For the rest, the chat
// lists and the model list among them, the field wants focus even then, so typing can go on while
// the list is in use.
bool DrawerPane::fieldWantsFocus(Kind fieldKind, bool listFocus) {
  switch (fieldKind) {
  case Kind::effort:
  case Kind::instructionEditor:
  case Kind::commands:
  case Kind::rename:
  case Kind::palette:
  case Kind::find:
    return !listFocus;
  default:
    return true;
  }
}

// The capped kinds are the same six that fieldWantsFocus() names; infinity means that this
// function sets no limit.
double DrawerPane::listLimit(Kind kind) {
  switch (kind) {
  case Kind::effort:
  case Kind::instructionEditor:
  case Kind::commands:
  case Kind::rename:
  case Kind::palette:
  case Kind::find:
    return 262;
  default:
    return std::numeric_limits<double>::infinity();
  }
}

std::string DrawerPane::emptyText(const Workspace& window, Kind kind) {
  // An empty query separates "there is nothing here" from "nothing matches". Servers and favorite
  // models test their source list instead, so with no servers the hint to add one shows even after
  // typing.
  const bool noQuery = window.picker().query().get().empty();
  WorkspaceStore& store = window.store();
  switch (kind) {
  case Kind::serverTools:
    return noQuery ? "Fetch tools in Settings → Connections" : "No matching tools";
  case Kind::mcp:
    return store.mcp().servers().empty() ? "Add a server in Settings → Connections"
                                         : "No matching servers";
  case Kind::find:
    return window.picker().search().get().offPathMatches >= 1 ? "No matches on this path"
                                                              : "No matches";
  case Kind::trash:
    return noQuery ? "Trash is empty" : "No matches";
  case Kind::favoriteChats:
    return noQuery ? "Star a chat in Recent (⌘D) to find it here." : "No matches";
  case Kind::models:
    if (!window.picker().allModels().get()) {
      return store.favorites().get().empty() ? "Star a model in the catalog (Tab) to add it here."
                                             : "No matching models";
    }
    // An empty catalog list counts as loading while a refresh runs or discovery still has loads,
    // so "No matching models" waits until both are done.
    return store.catalogRefresh().get() || !store.discovery().loads().empty()
               ? "Loading models…"
               : "No matching models";
  case Kind::instructions:
    return "No matching instructions · ⌘N to create";
  default:
    return "No matches";
  }
}

// The button is offered only in the find drawer and only when at least one match lies off the
// current path.
std::optional<std::string> DrawerPane::elsewhereButton(const Workspace& window, Kind kind) {
  const int elsewhere = window.picker().search().get().offPathMatches;
  if (kind != Kind::find || elsewhere < 1) return std::nullopt;
  return "Show " + SearchResults::elsewhereNote(elsewhere);
}

void DrawerPane::showElsewhere(Workspace& window) {
  // The scope must change before the search runs, or the run would cover only the current path
  // again.
  if (!window.search().searchInTree().get()) window.search().setSearchInTree(true);
  window.search().runSearch();
}

void DrawerPane::queryChanged(Workspace& window, Kind kind) {
  // The window's own state decides here, not the kind passed in. Drawers that list chats need a
  // new search; in the others the highlight returns to the first row, since the old index may now
  // stand for another row or none.
  if (window.drawerListsChats()) {
    window.search().runSearch();
  } else {
    window.drawers().highlightRow(0);
  }
  (void)kind;
}

// ---- The head's controls

std::vector<HeadControl> DrawerHead::controls(const Workspace& window, const Drawer& drawer) {
  using T = HeadControl::Type;
  using A = HeadControl::Action;
  std::vector<HeadControl> out;
  WorkspaceStore& store = window.store();
  const PickerState& picker = window.picker();
  switch (drawer.kind) {
  case Kind::chats:
  case Kind::favoriteChats:
    // With no tags the filter menu is left out rather than shown empty.
    if (!store.tagIndex().get().tags.empty()) {
      out.push_back({.type = T::menu,
                     .action = A::filterByTag,
                     .symbol = "tag",
                     .help = "Filter by tag",
                     .accessibility = "Filter by tag"});
    }
    out.push_back({.type = T::toggle,
                   .action = A::switchChatList,
                   .help = "Switch between recent and favorite chats (Tab)",
                   .left = "Recent",
                   .right = "Favorites",
                   .rightOn = drawer.kind == Kind::favoriteChats});
    out.push_back({.type = T::button,
                   .action = A::openTrash,
                   .symbol = "trash",
                   .help = "Open Trash",
                   .accessibility = "Open Trash"});
    break;
  case Kind::models:
    if (picker.allModels().get()) {
      // The date needs both a known catalog date and an empty list of connections; with even one
      // connection it is left out.
      if (const auto& date = store.catalogDate().get(); date && store.connections().get().empty()) {
        out.push_back({.type = T::text,
                       .text = Calendar::current().format(*date, "yMMMd"),
                       .help = "Catalog refresh date"});
      }
      // The button stays visible but disabled while a refresh is running.
      out.push_back({.type = T::button,
                     .action = A::refreshCatalog,
                     .symbol = "arrow.clockwise",
                     .help = "Refresh catalog",
                     .accessibility = "Refresh catalog",
                     .enabled = !store.catalogRefresh().get()});
    }
    out.push_back({.type = T::toggle,
                   .action = A::switchCatalog,
                   .help = "Switch between favorites and the catalog (Tab)",
                   .left = "Favorites",
                   .right = "Catalog",
                   .rightOn = picker.allModels().get()});
    break;
  case Kind::instructions: {
    // A custom instruction in the draft adds the tick to the label and puts its own text in the
    // tooltip.
    const auto& custom = window.draft().get().recipe.customInstruction;
    out.push_back({.type = T::button,
                   .action = A::customInstruction,
                   .text = custom ? "✓ Custom…" : "Custom…",
                   .key = "⌘U",
                   .help = custom ? custom->body : "Edit custom instructions for this chat",
                   .accessibility = custom ? "⌘U ✓ Custom…" : "⌘U Custom…"});
    out.push_back({.type = T::button,
                   .action = A::newInstruction,
                   .text = "New",
                   .key = "⌘N",
                   .accessibility = "⌘N New"});
    break;
  }
  case Kind::find:
    out.push_back({.type = T::toggle,
                   .action = A::switchTreeSearch,
                   .help = "Switch between this path and the whole tree (⇧Tab)",
                   .left = "Current path",
                   .right = "Whole tree",
                   .rightOn = window.search().searchInTree().get()});
    break;
  case Kind::trash: {
    // One count drives both controls: 1 reads "1 chat", while 0 reads "0 chats" and disables the
    // emptying button.
    const std::size_t count = window.trashedChatIDs().size();
    out.push_back(
        {.type = T::text, .text = count == 1 ? "1 chat" : std::to_string(count) + " chats"});
    out.push_back({.type = T::button,
                   .action = A::emptyTrash,
                   .text = "Empty Trash…",
                   .accessibility = "Empty Trash…",
                   .enabled = count > 0});
    out.push_back(
        {.type = T::button, .action = A::recentChats, .text = "Recent", .accessibility = "Recent"});
    break;
  }
  default:
    break;
  }
  return out;
}

void DrawerHead::perform(Workspace& window, HeadControl::Action action) {
  using A = HeadControl::Action;
  switch (action) {
  case A::switchChatList:
    window.drawers().switchDrawer();
    break;
  case A::openTrash:
    window.drawers().switchDrawer(Drawer{.kind = Kind::trash});
    break;
  case A::refreshCatalog:
    window.catalog().refreshCatalogIfNeeded(false);
    break;
  case A::switchCatalog:
    window.drawers().toggleAllModels();
    break;
  case A::customInstruction:
    window.drawers().editCustomInstruction();
    break;
  case A::newInstruction:
    window.drawers().editInstruction(true);
    break;
  case A::switchTreeSearch:
    // Flip the scope first, so that the search after it uses the new one.
    window.search().setSearchInTree(!window.search().searchInTree().get());
    window.search().runSearch();
    break;
  case A::recentChats:
    window.drawers().switchDrawer(Drawer{.kind = Kind::chats});
    break;
  // These do nothing here. Filtering needs the index of the chosen tag, which filterByTag() takes,
  // and emptyTrash has no effect through this call.
  case A::none:
  case A::filterByTag:
  case A::emptyTrash:
    break;
  }
}

// The names keep the order of the tag index, so a position in this list is the index that
// filterByTag() expects.
std::vector<std::string> DrawerHead::tagNames(const Workspace& window) {
  std::vector<std::string> names;
  for (const ChatTag& tag : window.store().tagIndex().get().tags) names.push_back(tag.name);
  return names;
}

void DrawerHead::filterByTag(Workspace& window, std::size_t index) {
  const std::vector<ChatTag>& tags = window.store().tagIndex().get().tags;
  // The tags are read again here, so an index from a longer, earlier list can be out of range and
  // is then ignored.
  if (index >= tags.size()) return;
  // The query has to be in place before the search that reads it.
  window.picker().setQuery(tags[index].filter());
  window.search().runSearch({.inBackground = true});
}

// ---- Rows

RowLook RowLook::of(Kind kind, const std::vector<ChoiceRow>& rows, std::size_t index, bool active,
                    bool searchSelecting) {
  RowLook look;
  // An index past the end gets the default look instead of reading outside the rows.
  if (index >= rows.size()) return look;
  const ChoiceRow& row = rows[index];
  const DrawerGroup group = DrawerPane::group(kind);
  if (kind == Kind::effort) {
    look.mark = Mark::effort;
  } else if (row.listed) {
    look.mark = Mark::tick;
    // A listed row has its tick at opacity 0 until the row is active or chats are being selected.
    // The writing indicator shows only while the tick is hidden: a row being written shows the
    // indicator, and once active it shows the tick instead.
    look.markOpacity = active || searchSelecting ? 1 : 0;
    look.runIndicator = look.markOpacity == 0 && row.writing.has_value();
  } else if (group != DrawerGroup::other) {
    look.mark = Mark::tick;
  }
  look.icon = kind == Kind::models;
  look.keyCap = kind == Kind::palette && !row.detail.empty();
  look.toolsButton = kind == Kind::mcp;
  look.star = kind == Kind::models || kind == Kind::chats || kind == Kind::favoriteChats;
  // Only a listed row that is neither a favorite nor active hides its star; a row that is not
  // listed keeps it at full opacity.
  look.starOpacity = !row.favorite && !active && row.listed ? 0 : 1;
  look.starAccent = kind != Kind::models;
  look.dayHeading = row.day.has_value();
  // The first row's heading has no row above to stand clear of, so it takes less space.
  look.dayHeadingTop = index == 0 ? 6 : 14;
  // Only the first of a run of partial rows carries the heading: flags false, true, true put it on
  // the row at index 1 alone.
  look.partialHeading = row.partial && (index == 0 || !rows[index - 1].partial);
  // The palette shows its detail as the key cap, so it is kept out of the detail line.
  look.detailLine = !row.listed && !row.detail.empty() && kind != Kind::palette;
  look.minHeight = row.listed ? 30 : 34;
  look.verticalPadding = row.listed ? 3 : 6;
  return look;
}

// ---- Hover

bool RowHover::changed(bool inside, const std::string& row, Kind kind, Point pointer) {
  if (!inside) {
    // Enter and leave can arrive in either order. If row B was entered before row A's leave comes
    // in, that leave must not clear B.
    if (hovered_ != row) return false;
    hovered_.reset();
    return true;
  }
  if (hovered_ == row) return false;
  // A pointer still at its parked position has not moved; the list moved under it, so the row
  // there does not take the hover.
  if (DrawerPane::group(kind) == DrawerGroup::chatList && pointer == parked_) return false;
  hovered_ = row;
  return true;
}

// Remembers where the pointer rested and drops the hover, so that changed() can tell a moved
// pointer from a moved list.
void RowHover::park(Point pointer) {
  parked_ = pointer;
  hovered_.reset();
}

bool RowHover::highlightMoved(Kind kind, const std::vector<ChoiceRow>& rows, int index,
                              Point pointer) {
  if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return false;
  if (DrawerPane::group(kind) != DrawerGroup::chatList) return true;
  // Compare before parking, because park() clears hovered_. The result is false when the highlight
  // moved to the row under the pointer, and true when something else, such as the keyboard, moved
  // it.
  const bool fromPointer = hovered_ == rows[static_cast<std::size_t>(index)].id;
  park(pointer);
  return !fromPointer;
}

std::optional<int> RowHover::dwellTarget(const Workspace& window, Kind kind,
                                         const std::string& row) {
  if (DrawerPane::group(kind) != DrawerGroup::chatList) return std::nullopt;
  const std::optional<Drawer>& open = window.drawer().get();
  // The drawer may have closed or changed kind since the pointer came to rest, and then there is
  // no target.
  if (!open || open->kind != kind) return std::nullopt;
  const std::vector<SearchRow>& rows = window.picker().search().get().rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id() != row) continue;
    // A row that is already highlighted needs no move. With row 2 highlighted, resting on row 2
    // gives nothing and resting on row 4 gives 4.
    if (static_cast<int>(i) == window.picker().row().get()) return std::nullopt;
    return static_cast<int>(i);
  }
  return std::nullopt;
}

// ---- Clicks, ticks, stars and menus

void RowActions::tapped(Workspace& window, Kind kind, int index, Keys keys) {
  Drawers& drawers = window.drawers();
  drawers.highlightRow(index);
  switch (DrawerPane::group(kind)) {
  case DrawerGroup::chatList:
    // Shift is tested before command, so a click with both keys toggles the selection and opens no
    // tab.
    if (keys.shift) {
      drawers.toggleSearchSelection();
    } else if (keys.command) {
      drawers.openHighlightedChat(true);
    } else {
      drawers.commitChoice(false);
    }
    return;
  case DrawerGroup::choosing:
    // Effort is a single choice, so a click commits it whatever keys are held.
    if (kind == Kind::effort) {
      drawers.commitChoice(false);
    } else if (keys.shift) {
      window.picker().setListFocus(true);
      drawers.toggleChoice(false);
    } else {
      drawers.clickChoice();
    }
    return;
  case DrawerGroup::other:
    // In the remaining kinds of this group a click only moves the highlight.
    if (kind == Kind::find || kind == Kind::palette) drawers.commitChoice(false);
    return;
  }
}

// Matches a shift-click in the chat lists and in the choosing drawers other than effort, where
// tapped() commits instead.
void RowActions::tick(Workspace& window, Kind kind, int index) {
  window.drawers().highlightRow(index);
  if (DrawerPane::group(kind) == DrawerGroup::chatList) {
    window.drawers().toggleSearchSelection();
    return;
  }
  window.picker().setListFocus(true);
  window.drawers().toggleChoice(false);
}

void RowActions::toggleFavorite(Workspace& window, Kind kind, const ChoiceRow& row) {
  if (kind == Kind::models) {
    window.instructions().toggleFavoriteModel(row.id);
    return;
  }
  if (kind != Kind::chats && kind != Kind::favoriteChats) return;
  const PickerState& picker = window.picker();
  // While results for an earlier query are still shown, the star does nothing, so it cannot act on
  // a stale row.
  if (!picker.resultsAnswerQuery()) return;
  // The row carries only an id, but pinning needs the chat itself, so it is taken from the search
  // hit with that id.
  for (const SearchRow& hit : picker.search().get().rows) {
    if (hit.id() != row.id) continue;
    try {
      window.drawers().togglePin(hit.first.chat);
    } catch (const std::exception& e) {
      window.showNotice(e.what());
    }
    return;
  }
}

std::vector<RowActions::MenuItem>
RowActions::menu(const Workspace& window, Kind kind, const ChoiceRow& row,
                 const std::function<bool(const std::string&)>& canTakeKey) {
  std::vector<MenuItem> items;
  if (DrawerPane::group(kind) == DrawerGroup::chatList) {
    items.push_back({"Open in New Tab", MenuItem::Action::newTab});
  }
  // This asks the window rather than the kind, so the two opening items can appear independently
  // of each other.
  if (window.drawerListsChats())
    items.push_back({"Open in New Window", MenuItem::Action::newWindow});
  // An empty std::function throws when called, so it is tested first; without one the item is left
  // out.
  if (kind == Kind::palette && canTakeKey && canTakeKey(row.id)) {
    items.push_back({"Assign ⌘K key…", MenuItem::Action::assignKey});
  }
  if (kind == Kind::models) items.push_back({"Copy model ID", MenuItem::Action::copyModelID});
  return items;
}

void RowActions::perform(Workspace& window, const MenuItem& item, int index) {
  // Other actions return before the highlight moves. Of the two handled here, a new tab passes
  // true and a new window false.
  if (item.action != MenuItem::Action::newTab && item.action != MenuItem::Action::newWindow) return;
  window.drawers().highlightRow(index);
  window.drawers().openHighlightedChat(item.action == MenuItem::Action::newTab);
}

// ---- Add models

std::optional<AnsweringBar> AnsweringBar::of(const Workspace& window) {
  const std::optional<std::string>& answering = window.picker().answering().get();
  if (!answering) return std::nullopt;
  const Tree& tree = window.tree().get();
  const Message* message = tree.find(*answering);
  if (!message) return std::nullopt;
  // The original side comes from the recipe that would repeat the message, the current side from
  // the composer's draft.
  const std::vector<Instruction> original = tree.repeatRecipe(*message).activeInstructions();
  const Recipe& recipe = window.draft().get().recipe;
  const std::vector<Instruction> current = recipe.activeInstructions();
  AnsweringBar bar;
  bar.useCurrent = window.picker().useCurrentInstructions().get();
  const std::string originalNames = joinedNames(original);
  // Only the current names are compared with the original, so "(revised)" can appear on this side
  // alone.
  const std::string currentNames = joinedNames(current, &original);
  bar.chosenNames = bar.useCurrent ? currentNames : originalNames;
  bar.menu = !sameInstructions(original, current);
  bar.originalItem = std::string(message->role == Role::user ? "Original prompt" : "This reply") +
                     " · " + originalNames;
  bar.currentItem = "Current selection · " + currentNames;
  if (!recipe.models.empty()) {
    bar.runButton =
        "Run with composer selection (" + std::to_string(recipe.combinations().size()) + ")";
  }
  const std::size_t chosen = bar.useCurrent ? current.size() : original.size();
  // Two chosen instructions give "2 requests per model"; with none or one the note stays unset.
  if (chosen >= 2) bar.perModel = std::to_string(chosen) + " requests per model";
  return bar;
}

void AnsweringBar::runWithComposerSelection(Workspace& window) {
  // Copied before the drawer closes, so the id survives whatever closing does to the picker's
  // state.
  const std::optional<std::string> answering = window.picker().answering().get();
  window.closeDrawer();
  if (!answering || window.isInTrash()) return;
  const Message* found = window.tree().get().find(*answering);
  if (!found) return;
  // The message and the recipe are copied too, so the retry does not depend on references into a
  // tree or draft that may change as it runs.
  const Message message = *found;
  const Recipe recipe = window.draft().get().recipe;
  // With no models in the composer there is nothing to run, so the drawer for adding models to
  // this message opens instead.
  if (recipe.models.empty()) {
    window.drawers().addModels(message.id);
    return;
  }
  // A message still in progress whose model is among the composer's models starts nothing; if its
  // model is not among them, the run goes ahead.
  const bool running =
      isActive(message.state) &&
      std::find(recipe.models.begin(), recipe.models.end(), message.model) != recipe.models.end();
  if (running) return;
  try {
    window.sending().runRetry(message, recipe, true);
  } catch (const std::exception& e) {
    window.showNotice(e.what());
  }
}

// ---- The instruction editor

InstructionEditorLook InstructionEditorLook::of(const Workspace& window) {
  InstructionEditorLook look;
  const std::optional<Instruction>& editing = window.instructions().editingInstruction().get();
  // A missing flag counts as not custom.
  look.custom = editing && editing->isCustom.value_or(false);
  look.saveLabel = look.custom ? "Use in this chat" : "Save instruction";
  look.clearCustom = look.custom && window.draft().get().recipe.customInstruction.has_value();
  if (editing) {
    const std::vector<Instruction>& saved = window.store().savedInstructions().get();
    // Deleting is offered only for an instruction whose id is already among the saved ones, so a
    // new one does not get it.
    look.deletes = std::any_of(saved.begin(), saved.end(),
                               [&](const Instruction& i) { return i.id == editing->id; });
  }
  return look;
}

void InstructionEditorLook::clearCustomInstruction(Workspace& window) {
  window.editDraft([](Draft& draft) {
    draft.recipe.customInstruction.reset();
    draft.recipeSelected = true;
    return true;
  });
  // The drawer closes only after the draft is saved; a failure shows a notice and leaves it open.
  try {
    window.draftSaving().saveDraft();
  } catch (const std::exception& e) {
    window.showNotice(e.what());
    return;
  }
  window.closeDrawer();
}

} // namespace quorl
