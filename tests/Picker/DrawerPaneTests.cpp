/*
 * Checks what a picker drawer shows and does, mostly without building a widget: titles, prompts,
 * empty sentences, row looks, hover, row menus, the instruction editor and the answering bar. Many
 * of the calls read a real workspace window, so a test first sets the picker, store, draft or
 * drawer and then asks for the answer. The picker keeps what it was last given, which makes the
 * order of steps within a test matter. Row looks and hover work from plain rows and points
 * instead.
 */
#include "Quorl/Picker/DrawerPane.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Generation.hpp"

#include "tests/Workspace/DrawerTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

class DrawerPaneTest : public ::testing::Test {
 protected:
  testing::WorkspaceFixture fixture;
  // Must stay below the fixture member: members are initialised in declaration order, and this
  // initialiser calls into the fixture. A new object is made for each test, so changes to the
  // window do not reach the next one.
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
};

TEST_F(DrawerPaneTest, TitlesAndPromptsByKind) {
  struct Case {
    Drawer drawer;
    bool all;
    std::string title;
    std::string prompt;
  };
  // The flag in the second column separates the two models cases, favorites and the full catalog.
  // One tagged chat gives "Tag chat", while three give the counted "Tag 3 chats".
  const std::vector<Case> cases = {
      {{.kind = Kind::tags, .chats = {"A"}}, false, "Tag chat", "Find or create a tag"},
      {{.kind = Kind::tags, .chats = {"A", "B", "C"}},
       false,
       "Tag 3 chats",
       "Find or create a tag"},
      {{.kind = Kind::serverTools, .server = "gone"}, false, "Server tools", "Search Server tools"},
      {{.kind = Kind::chats}, false, "Recent chats", "Search chats"},
      {{.kind = Kind::favoriteChats}, false, "Favorite chats", "Search favorite chats"},
      {{.kind = Kind::models}, false, "Favorites", "Search favorites"},
      {{.kind = Kind::models}, true, "Model catalog", "Search the catalog"},
      {{.kind = Kind::effort}, false, "Reasoning effort", "Reasoning effort"},
      {{.kind = Kind::find}, false, "Find in path", "Find in path"},
      {{.kind = Kind::palette}, false, "Commands", "Run a command"},
      {{.kind = Kind::rename}, false, "Rename chat", "Chat title"},
      {{.kind = Kind::trash}, false, "Trash", "Search the trash"},
  };
  for (const Case& c : cases) {
    // Set on each pass, so a case does not inherit the catalog setting from the one before it.
    window->picker().setAllModels(c.all);
    EXPECT_EQ(DrawerPane::title(*window, c.drawer), c.title) << c.title;
    EXPECT_EQ(DrawerPane::prompt(*window, c.drawer), c.prompt) << c.title;
  }
  // Adding models to a sent prompt says so, whether or not the prompt still exists.
  window->picker().setAnswering("gone");
  // The answering id set above stays in place for both checks; only the catalog flag changes
  // between them.
  window->picker().setAllModels(false);
  EXPECT_EQ(DrawerPane::prompt(*window, {.kind = Kind::models}), "Add models");
  window->picker().setAllModels(true);
  EXPECT_EQ(DrawerPane::prompt(*window, {.kind = Kind::models}), "Add models from the catalog");
}

TEST_F(DrawerPaneTest, GroupsFieldKindsFocusAndLimits) {
  // The trash and favorite chats answer with the same field kind as the recent chats, while models
  // keep their own.
  EXPECT_EQ(DrawerPane::fieldKind(Kind::trash), Kind::chats);
  EXPECT_EQ(DrawerPane::fieldKind(Kind::favoriteChats), Kind::chats);
  EXPECT_EQ(DrawerPane::fieldKind(Kind::models), Kind::models);
  EXPECT_TRUE(DrawerPane::choosing(Kind::effort));
  EXPECT_FALSE(DrawerPane::choosing(Kind::find));
  // The list may take the keyboard from the field only in the short-list kinds.
  EXPECT_FALSE(DrawerPane::fieldWantsFocus(Kind::find, true));
  EXPECT_TRUE(DrawerPane::fieldWantsFocus(Kind::models, true));
  // The palette's list has a finite limit; the models list answers infinity, so code that does
  // arithmetic with the limit must cope with that value.
  EXPECT_EQ(DrawerPane::listLimit(Kind::palette), 262);
  EXPECT_EQ(DrawerPane::listLimit(Kind::models), std::numeric_limits<double>::infinity());
  EXPECT_EQ(DrawerPane::symbol(Kind::trash), "trash");
  EXPECT_EQ(DrawerPane::symbol(Kind::models), "magnifyingglass");
}

TEST_F(DrawerPaneTest, EmptySentences) {
  // Stores the query in the picker before asking, because the sentence depends on it: the trash
  // says "Trash is empty" for an empty query but "No matches" for "x". The query stays set after
  // the call.
  const auto text = [&](Kind kind, const std::string& query) {
    window->picker().setQuery(query);
    return DrawerPane::emptyText(*window, kind);
  };
  EXPECT_EQ(text(Kind::chats, ""), "No matches");
  EXPECT_EQ(text(Kind::trash, ""), "Trash is empty");
  EXPECT_EQ(text(Kind::trash, "x"), "No matches");
  EXPECT_EQ(text(Kind::favoriteChats, ""), "Star a chat in Recent (⌘D) to find it here.");
  EXPECT_EQ(text(Kind::serverTools, ""), "Fetch tools in Settings → Connections");
  EXPECT_EQ(text(Kind::serverTools, "x"), "No matching tools");
  EXPECT_EQ(text(Kind::instructions, "x"), "No matching instructions · ⌘N to create");
  window->picker().setAllModels(false);
  EXPECT_EQ(text(Kind::models, ""), "Star a model in the catalog (Tab) to add it here.");
  // With a favorite stored, it is the query that leaves the list empty, so the sentence speaks of
  // matches and no longer tells the user to star a model.
  window->store().setFavorites({"openai/gpt-4o"});
  EXPECT_EQ(text(Kind::models, "zz"), "No matching models");
  window->picker().setAllModels(true);
  EXPECT_EQ(text(Kind::models, "zz"), "No matching models");
  // Asked with the catalog still open and "zz" still the query, left over from the checks above.
  EXPECT_EQ(DrawerPane::elsewhereButton(*window, Kind::models), std::nullopt);
}

TEST_F(DrawerPaneTest, RowParts) {
  // An empty writing value is distinct from false, so a row can carry no run state at all.
  const auto row = [](bool listed, bool favorite, bool partial, std::optional<bool> writing) {
    ChoiceRow r;
    r.id = "r";
    r.title = "T";
    r.detail = "D";
    r.listed = listed;
    r.favorite = favorite;
    r.partial = partial;
    r.writing = writing;
    return r;
  };
  // A listed chat row hides its tick and star until active; a run shows in the tick's place.
  std::vector<ChoiceRow> rows = {row(true, false, false, true), row(true, true, false, {})};
  // The whole list and an index go in, not a single row, because headings depend on the row
  // before. The last two arguments say whether this row is active and whether any chat is ticked.
  RowLook idle = RowLook::of(Kind::chats, rows, 0, false, false);
  EXPECT_EQ(idle.mark, RowLook::Mark::tick);
  EXPECT_EQ(idle.markOpacity, 0);
  EXPECT_TRUE(idle.runIndicator);
  EXPECT_EQ(idle.starOpacity, 0);
  EXPECT_EQ(idle.minHeight, 30);
  EXPECT_FALSE(idle.detailLine);
  RowLook active = RowLook::of(Kind::chats, rows, 0, true, false);
  EXPECT_EQ(active.markOpacity, 1);
  EXPECT_FALSE(active.runIndicator);
  // While any chat is ticked every tick shows, and no run indicator.
  EXPECT_FALSE(RowLook::of(Kind::chats, rows, 0, false, true).runIndicator);
  // This row is a favorite, so its star shows even while idle, unlike that of row 0.
  EXPECT_EQ(RowLook::of(Kind::chats, rows, 1, false, false).starOpacity, 1);
  // Partial headings mark only the first of a run.
  rows = {row(false, false, false, {}), row(false, false, true, {}), row(false, false, true, {})};
  EXPECT_FALSE(RowLook::of(Kind::find, rows, 0, false, false).partialHeading);
  // The partial flags run false, true, true. Row 1 follows an unflagged row and gets the heading;
  // row 2 follows a flagged one and does not.
  EXPECT_TRUE(RowLook::of(Kind::find, rows, 1, false, false).partialHeading);
  EXPECT_FALSE(RowLook::of(Kind::find, rows, 2, false, false).partialHeading);
  EXPECT_EQ(RowLook::of(Kind::find, rows, 0, false, false).mark, RowLook::Mark::none);
  // Models: an icon, a star in secondary, a detail line.
  RowLook model = RowLook::of(Kind::models, rows, 0, false, false);
  EXPECT_TRUE(model.icon && model.star && !model.starAccent && model.detailLine);
  EXPECT_EQ(RowLook::of(Kind::effort, rows, 0, false, false).mark, RowLook::Mark::effort);
  // The palette puts the shortcut in a key cap, not a second line.
  RowLook palette = RowLook::of(Kind::palette, rows, 0, false, false);
  EXPECT_TRUE(palette.keyCap);
  EXPECT_FALSE(palette.detailLine);
  rows[1].day = "Today";
  // A day heading further down gets 14 above it; one on the first row, checked below, gets only 6.
  EXPECT_EQ(RowLook::of(Kind::chats, rows, 1, false, false).dayHeadingTop, 14);
  rows[0].day = "Today";
  EXPECT_EQ(RowLook::of(Kind::chats, rows, 0, false, false).dayHeadingTop, 6);
}

TEST_F(DrawerPaneTest, HoverAndTheParkedPointer) {
  const RowHover::Point resting{100, 200};
  // Starts with the pointer parked at {100, 200}. The calls that follow build on each other's
  // state, so they cannot be reordered.
  RowHover hover(resting);
  // In a chat list a pointer still where it was parked hovers nothing; moved by a point, it does.
  EXPECT_FALSE(hover.changed(true, "a", Kind::chats, resting));
  EXPECT_TRUE(hover.changed(true, "a", Kind::chats, {101, 200}));
  // Answers false although the pointer moved, since "a" is already the hovered row and nothing
  // changed.
  EXPECT_FALSE(hover.changed(true, "a", Kind::chats, {102, 200}));
  // Leaving another row clears nothing.
  EXPECT_FALSE(hover.changed(false, "b", Kind::chats, {102, 200}));
  EXPECT_EQ(hover.hoveredRow(), "a");
  // A highlight the pointer made is not scrolled to; a keyboard move is, and parks the pointer.
  std::vector<ChoiceRow> rows(3);
  rows[0].id = "a";
  rows[1].id = "b";
  // Row 0 is the hovered "a", so no scroll is asked for. The call still clears the hover and parks
  // the pointer at {102, 200}, which is why entering "b" at that same point answers false just
  // below.
  EXPECT_FALSE(hover.highlightMoved(Kind::chats, rows, 0, {102, 200}));
  EXPECT_EQ(hover.hoveredRow(), std::nullopt);
  EXPECT_FALSE(hover.changed(true, "b", Kind::chats, {102, 200}));
  EXPECT_TRUE(hover.highlightMoved(Kind::chats, rows, 1, {102, 200}));
  // Index 7 is past the three rows, and the answer is false instead of a read beyond the list.
  EXPECT_FALSE(hover.highlightMoved(Kind::chats, rows, 7, {102, 200}));
  // Outside the chat lists the parked pointer does not matter.
  EXPECT_TRUE(hover.changed(true, "b", Kind::models, {102, 200}));
  EXPECT_EQ(RowHover::dwellTarget(*window, Kind::models, "b"), std::nullopt);
}

TEST_F(DrawerPaneTest, RowMenus) {
  ChoiceRow row;
  row.id = "new";
  const auto titles = [&](Kind kind, bool canTakeKey) {
    // Opens a drawer of the same kind first, so the window and the kind passed to the menu agree.
    window->setDrawer(Drawer{.kind = kind});
    std::vector<std::string> out;
    for (const auto& item :
         RowActions::menu(*window, kind, row, [&](const std::string&) { return canTakeKey; })) {
      out.push_back(item.title);
    }
    return out;
  };
  EXPECT_EQ(titles(Kind::chats, false),
            (std::vector<std::string>{"Open in New Tab", "Open in New Window"}));
  EXPECT_EQ(titles(Kind::find, false), std::vector<std::string>{"Open in New Window"});
  EXPECT_EQ(titles(Kind::palette, true), std::vector<std::string>{"Assign ⌘K key…"});
  // The palette's only item hangs on the callback: when the row cannot take a key, the menu is
  // empty.
  EXPECT_TRUE(titles(Kind::palette, false).empty());
  EXPECT_EQ(titles(Kind::models, false), std::vector<std::string>{"Copy model ID"});
}

TEST_F(DrawerPaneTest, InstructionEditorButtons) {
  window->instructions().setEditingInstruction(Instruction{.id = "n", .name = "New"});
  InstructionEditorLook look = InstructionEditorLook::of(*window);
  EXPECT_FALSE(look.custom);
  EXPECT_EQ(look.saveLabel, "Save instruction");
  EXPECT_FALSE(look.deletes);
  // Saving an instruction under the id being edited is what makes deletion available; before this
  // the store held none with that id.
  window->store().setSavedInstructions({Instruction{.id = "n", .name = "New", .body = "b"}});
  EXPECT_TRUE(InstructionEditorLook::of(*window).deletes);
  window->instructions().setEditingInstruction(Instruction::custom("Be brief."));
  look = InstructionEditorLook::of(*window);
  EXPECT_TRUE(look.custom);
  EXPECT_EQ(look.saveLabel, "Use in this chat");
  // Editing a custom instruction is not enough to offer clearing it. The draft's recipe must hold
  // one, as it does after the edit below.
  EXPECT_FALSE(look.clearCustom);
  window->editDraft([](Draft& draft) {
    draft.recipe.customInstruction = Instruction::custom("Be brief.");
    return true;
  });
  EXPECT_TRUE(InstructionEditorLook::of(*window).clearCustom);
  // Opens the editor's drawer so that the check for a closed drawer at the end has something to
  // prove.
  window->setDrawer(Drawer{.kind = Kind::instructionEditor});
  // One call has three effects, checked below: the custom instruction leaves the draft, the recipe
  // counts as selected, and the drawer closes.
  InstructionEditorLook::clearCustomInstruction(*window);
  EXPECT_FALSE(window->draft().get().recipe.customInstruction);
  EXPECT_TRUE(window->draft().get().recipeSelected.value_or(false));
  EXPECT_FALSE(window->drawer().get());
}

TEST_F(DrawerPaneTest, AnsweringBarNamesTheInstructions) {
  const std::string prompt = window->tree().get()[0].id;
  window->picker().setAnswering(prompt);
  std::optional<AnsweringBar> bar = AnsweringBar::of(*window);
  // Stops the test here if there is no bar, since the lines below dereference it.
  ASSERT_TRUE(bar);
  // No instruction either side: plain "none", no menu, no run button without models.
  EXPECT_EQ(bar->chosenNames, "none");
  EXPECT_FALSE(bar->menu);
  EXPECT_EQ(bar->runButton, std::nullopt);
  window->editDraft([](Draft& draft) {
    draft.recipe.models = {"a/one", "b/two"};
    draft.recipe.instructions = {Instruction{.id = "1", .name = "Terse", .body = "x"},
                                 Instruction{.id = "2", .name = "Cite", .body = "y"},
                                 Instruction{.id = "3", .name = "Warm", .body = "z"}};
    return true;
  });
  bar = AnsweringBar::of(*window);
  EXPECT_TRUE(bar->menu);
  // Two models times three instructions make the 6 requests in the label.
  EXPECT_EQ(bar->runButton, "Run with composer selection (6)");
  EXPECT_EQ(bar->currentItem, "Current selection · Terse, Cite, Warm");
  EXPECT_EQ(bar->perModel, std::nullopt);
  window->picker().setUseCurrentInstructions(true);
  // The count per model appears only once the current instructions are in use: three instructions,
  // so three requests for each model.
  EXPECT_EQ(AnsweringBar::of(*window)->perModel, "3 requests per model");
  window->picker().setAnswering("gone");
  // An id that is not in the tree gives no bar at all, though the models prompt still says "Add
  // models" for such an id.
  EXPECT_EQ(AnsweringBar::of(*window), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
