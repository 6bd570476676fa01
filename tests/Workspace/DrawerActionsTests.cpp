/*
 * Exercises the drawer's Return and Space actions through a real window, then the recipe edits
 * beneath them without opening a drawer. A drawer test seeds the draft and the store, opens a
 * drawer, puts the highlight on a row, and calls the toggle or commit; it then reads the draft,
 * the notice or the stored copy. The Return label is usually checked just before the commit,
 * because it names what Return is about to do. The highlight is an index into the current rows, so
 * it has to be set after the drawer opens or the query changes.
 */
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DrawerHints.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include "tests/Workspace/DrawerTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

// Shared by the drawer tests below and by the stored tool edits. GoogleTest builds a new instance
// for each test, so ticks, favourites and servers set in one test don't reach the next.
class DrawerActionsTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  DrawerActionsTest() {
    window = startOnOneChat();
    // A fresh catalogue: opening the models drawer fetches nothing.
    window->store().setCatalogDate(Date::now());
    // The three ids give the tests rows to highlight, and leave at least one model unticked
    // whatever `models` puts in the draft.
    window->store().setCatalog(
        {CatalogModel{.id = "a/one"}, CatalogModel{.id = "b/two"}, CatalogModel{.id = "c/three"}});
  }
  // Replaces the whole list of ticked models. It edits a copy and hands it back through
  // `setDraft`, so the other recipe fields keep their values.
  void models(std::vector<std::string> ids) {
    Draft next = window->draft().get();
    next.recipe.models = std::move(ids);
    window->setDraft(std::move(next));
  }
  // Reads the draft from the library on every call, not from the window, so a test can tell an
  // edit that was saved from one that only changed memory. The result is empty when no such draft
  // is stored, hence the assertion before it is dereferenced.
  std::optional<Draft> storedDraft() {
    return LocalDrafts(window->store().library()).draft("A", "composer");
  }
  // Opens the models drawer on the whole catalogue with the highlight on `id`.
  void openModels(const std::string& id) {
    window->drawers().openDrawer(Drawer{.kind = Kind::models});
    highlight(id);
  }
  // Turns a row id into the index the picker works with, looking it up in the rows as they stand
  // now. A failed ASSERT leaves only this helper, not the calling test, so the test goes on with
  // the old highlight and may report further failures.
  void highlight(const std::string& id) {
    const auto rows = window->drawers().choices();
    const auto found = std::ranges::find(rows, id, &ChoiceRow::id);
    ASSERT_NE(found, rows.end()) << id;
    window->picker().setRow(static_cast<int>(found - rows.begin()));
  }
  std::string returnLabel() { return window->drawers().returnHint().label; }
  std::shared_ptr<Workspace> window;
};

// On a fresh drawer, where nothing has been toggled yet, Return on an unticked model replaces the
// selection: a/one and b/two give way to c/three instead of being joined by it.
TEST_F(DrawerActionsTest, ReturnOnAFreshModelsDrawerUsesOnlyTheHighlightedModel) {
  models({"a/one", "b/two"});
  openModels("c/three");
  EXPECT_EQ(returnLabel(), "Use only");
  window->drawers().commitChoice(false);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->draft().get().recipe.models, (std::vector<std::string>{"c/three"}));
  // The commit must reach the library as well as the window. `recipeSelected` is checked with it,
  // since the stored draft also records that a recipe was chosen.
  ASSERT_TRUE(storedDraft());
  EXPECT_TRUE(storedDraft()->recipeSelected);
  EXPECT_EQ(storedDraft()->recipe.models, (std::vector<std::string>{"c/three"}));
}

// The highlighted row is already ticked, so Return has nothing to change. Without this case,
// Return could reduce a two-model selection to the highlighted one.
TEST_F(DrawerActionsTest, ReturnOnATickedModelOnlyCloses) {
  models({"a/one", "b/two"});
  openModels("b/two");
  EXPECT_EQ(returnLabel(), "Close");
  window->drawers().commitChoice(false);
  EXPECT_EQ(window->draft().get().recipe.models, (std::vector<std::string>{"a/one", "b/two"}));
}

// Once Space has ticked something, the drawer is no longer fresh and Return stops replacing the
// selection. On a ticked row it reads "Done"; on an unticked row found by a new query it adds that
// row to the others.
TEST_F(DrawerActionsTest, AfterSpaceANewQueryMakesReturnAddAndClose) {
  models({"a/one"});
  openModels("b/two");
  window->drawers().toggleChoice(false);
  EXPECT_EQ(window->draft().get().recipe.models, (std::vector<std::string>{"a/one", "b/two"}));
  EXPECT_EQ(returnLabel(), "Done");
  // The highlight followed the ticked row, which moved nowhere here.
  EXPECT_EQ(window->drawers().choices()[static_cast<std::size_t>(window->picker().row().get())].id,
            "b/two");
  // "three" matches c/three alone, so row 0 is an unticked model. The row is set after the query
  // because the index counts the filtered rows.
  window->picker().setQuery("three");
  window->picker().setRow(0);
  EXPECT_EQ(returnLabel(), "Add and close");
  window->drawers().commitChoice(false);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->draft().get().recipe.models,
            (std::vector<std::string>{"a/one", "b/two", "c/three"}));
}

// The highlight is on an unticked model, where a plain Return would have replaced the selection.
// Passing true closes the drawer and leaves a/one as the only model.
TEST_F(DrawerActionsTest, CommandReturnClosesWithoutTicking) {
  models({"a/one"});
  openModels("c/three");
  window->drawers().commitChoice(true);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->draft().get().recipe.models, (std::vector<std::string>{"a/one"}));
}

// Here the models drawer answers an existing prompt instead of editing the draft. Ticks gather
// apart from the draft's own models, and Return runs them.
TEST_F(DrawerActionsTest, AddModelsRunsTheTickedModelsForThePromptAndLeavesTheDraft) {
  models({"a/one"});
  window->drawers().addModels("A-p");
  EXPECT_EQ(window->sending().answering().get(), "A-p");
  highlight("b/two");
  // Nothing is ticked yet, so the label carries no count. It gains one after b/two and c/three are
  // ticked.
  EXPECT_EQ(returnLabel(), "Run");
  window->drawers().toggleChoice(false);
  highlight("c/three");
  window->drawers().toggleChoice(false);
  EXPECT_EQ(returnLabel(), "Run with 2 models");
  // The request counter is the draft's, and absent while answering.
  EXPECT_EQ(DrawerHints(*window).requestCounter(), std::nullopt);
  // Taken before the commit, because the run itself grows the tree: two ticked models add two
  // entries, while the draft still holds a/one alone.
  const std::size_t before = window->tree().get().size();
  window->drawers().commitChoice(false);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->draft().get().recipe.models, (std::vector<std::string>{"a/one"}));
  EXPECT_EQ(window->tree().get().size(), before + 2);

  // Nothing in the Trash.
  testing::moveToTrash(*window, "A");
  // The same call that opened the drawer above must leave it closed now that the chat is in the
  // Trash.
  window->drawers().addModels("A-p");
  EXPECT_FALSE(window->drawer().get());
}

// Saved instructions and a custom one exclude each other, so ticking Terse must drop the custom
// text in the same edit. Row 0 is None and row 1 is Terse, the only saved instruction.
TEST_F(DrawerActionsTest, InstructionTicksReplaceTheCustomInstructionAndNoneEmpties) {
  const Instruction terse{.id = "t", .name = "Terse", .body = "Be brief"};
  window->store().setSavedInstructions({terse});
  Draft next = window->draft().get();
  next.recipe.customInstruction = Instruction::custom("Rhyme");
  window->setDraft(next);
  window->drawers().openDrawer(Drawer{.kind = Kind::instructions});
  window->picker().setRow(1);
  // A custom instruction in use: Return only closes on a fresh drawer.
  EXPECT_EQ(returnLabel(), "Close");
  // Two fields change together: the custom instruction is unset and the saved one takes its place.
  // Checking just one would miss a recipe that carries both.
  window->drawers().toggleChoice(false);
  EXPECT_FALSE(window->draft().get().recipe.customInstruction);
  EXPECT_EQ(window->draft().get().recipe.instructions, (std::vector<Instruction>{terse}));
  // Toggling None is how the list is emptied from the keyboard; it doesn't become an instruction
  // of its own in the recipe.
  window->picker().setRow(0);
  window->drawers().toggleChoice(false);
  EXPECT_TRUE(window->draft().get().recipe.instructions.empty());

  // Clearing empties the query too.
  window->picker().setQuery("ter");
  window->drawers().clearChoices();
  EXPECT_EQ(window->picker().query().get(), "");
}

// Two servers, one with an empty tool list and one with two tools, show both sides: the first
// can't be switched on, and a choice made in the second's tool list leads back to the server list.
TEST_F(DrawerActionsTest, ServersWithoutToolsAreNotSwitchedOnAndToolListsReturnToTheServers) {
  MCPRegistry& registry = window->store().mcp();
  registry.configure(MCPServer::make("E", "Empty", MCPServer::Kind::stdio, "/bin/cat"), {});
  registry.configure(MCPServer::make("T", "Tools", MCPServer::Kind::stdio, "/bin/cat", {}, {},
                                     false, {MCPTool{.name = "x"}, MCPTool{.name = "y"}}),
                     {});
  window->drawers().openDrawer(Drawer{.kind = Kind::mcp});
  highlight("E");
  // With no tools to enable, the toggle posts a notice and leaves the recipe's generation unset,
  // so no empty settings object is created by the attempt.
  window->drawers().toggleChoice(false);
  EXPECT_EQ(window->notice().get(), "Fetch this server’s tools in Settings → Connections.");
  EXPECT_FALSE(window->draft().get().recipe.generation);

  window->drawers().openDrawer(Drawer{.kind = Kind::serverTools, .server = "T"});
  highlight("T/y");
  // Return on a tool ticks it but does not close the drawer. It goes back one level, with the
  // highlight on the server the tool belongs to, so the user can carry on from there.
  window->drawers().commitChoice(false);
  ASSERT_TRUE(window->drawer().get());
  EXPECT_EQ(window->drawer().get()->kind, Kind::mcp);
  EXPECT_EQ(window->drawers().choices()[static_cast<std::size_t>(window->picker().row().get())].id,
            "T");
  EXPECT_EQ(window->draft().get().recipe.generation->toolIDs, (std::vector<std::string>{"T/y"}));
  // The tick made in the tool list still counts after the return, so the server list isn't treated
  // as freshly opened.
  EXPECT_EQ(returnLabel(), "Done");
}

// Ticked and unticked favourites are shown as separate groups, so moving up must skip rows of the
// other group in the stored order.
TEST_F(DrawerActionsTest, AFavouriteMovesUpPastTheNearestWithTheSameTick) {
  window->store().setFavorites({"a/one", "b/two", "c/three"});
  models({"b/two"});
  window->drawers().openDrawer(Drawer{.kind = Kind::models});
  EXPECT_FALSE(window->picker().allModels().get());
  // The lead (b/two) stands first; c/three moves above a/one, the nearest unticked row.
  highlight("c/three");
  window->drawers().moveFavoriteUp();
  // The stored order goes from a, b, c to c, b, a: c/three and a/one trade places, and the ticked
  // b/two keeps its middle slot. The highlight follows the moved model.
  EXPECT_EQ(window->store().favorites().get(),
            (std::vector<std::string>{"c/three", "b/two", "a/one"}));
  EXPECT_EQ(window->drawers().choices()[static_cast<std::size_t>(window->picker().row().get())].id,
            "c/three");
  // The ticked lead has no ticked row above it: nothing moves.
  highlight("b/two");
  window->drawers().moveFavoriteUp();
  EXPECT_EQ(window->store().favorites().get(),
            (std::vector<std::string>{"c/three", "b/two", "a/one"}));
}

// Checks the selection rules on plain values, with no window or registry. A selection holds two
// sets: the tools in use, then the tools remembered for servers that are switched off.
TEST(ToolSelectionTest, Edits) {
  using Set = std::set<std::string>;
  // One edit with the selection before and after it. `what` states the rule and is printed on
  // failure, since the loop would otherwise not show which case broke.
  struct Case {
    const char* what;
    ToolSelection before;
    std::function<void(ToolSelection&)> edit;
    ToolSelection after;
  };
  // Stands outside the table because the edits capture it by reference. A server falls back on
  // these only when it has nothing in use and nothing remembered.
  const std::vector<std::string> initial{"s/i1", "s/i2"};
  // In both toggles the last flag is the new state and the one before it means "only this one".
  // Server ids are compared up to the slash, so switching off "s" moves s/a to the remembered set
  // but leaves st/b in use. "Only" differs by level: for a server it remembers the other servers'
  // tools, for a tool it drops its siblings and leaves other servers alone.
  const std::vector<Case> cases{
      {"a server never used starts with its initial tools",
       {},
       [&](ToolSelection& t) { t.toggleServer("s", initial, false, true); },
       {Set{"s/i1", "s/i2"}, {}}},
      {"off remembers, on restores exactly those",
       {Set{"s/a", "t/b"}, {}},
       [&](ToolSelection& t) {
         // Both calls act on the same selection. The second must bring back s/a from memory, not
         // s/i1 and s/i2 from the initial list.
         t.toggleServer("s", initial, false, false);
         t.toggleServer("s", initial, false, true);
       },
       {Set{"s/a", "t/b"}, {}}},
      {"switching off keeps them remembered",
       {Set{"s/a", "t/b"}, {}},
       [&](ToolSelection& t) { t.toggleServer("s", initial, false, false); },
       {Set{"t/b"}, Set{"s/a"}}},
      {"only a server remembers every other server's tools",
       {Set{"s/a", "t/b", "u/c"}, {}},
       [&](ToolSelection& t) { t.toggleServer("s", initial, true, true); },
       {Set{"s/a"}, Set{"t/b", "u/c"}}},
      {"a server whose id prefixes another's is its own",
       {Set{"s/a", "st/b"}, {}},
       [&](ToolSelection& t) { t.toggleServer("s", initial, false, false); },
       {Set{"st/b"}, Set{"s/a"}}},
      {"a tool of a switched-off server joins what it restores",
       {{}, Set{"s/a"}},
       [&](ToolSelection& t) { t.toggleTool("s/b", false, true); },
       {{}, Set{"s/a", "s/b"}}},
      {"unticking a tool takes it out of both",
       {Set{"s/a"}, Set{"s/a"}},
       [&](ToolSelection& t) { t.toggleTool("s/a", false, false); },
       {{}, {}}},
      {"only a tool drops the server's others, other servers untouched",
       {Set{"s/a", "s/b", "t/c"}, Set{"t/d"}},
       [&](ToolSelection& t) { t.toggleTool("s/b", true, true); },
       {Set{"s/b", "t/c"}, Set{"t/d"}}},
      {"clearing a server forgets its remembered tools too",
       {Set{"t/c"}, Set{"s/a", "t/d"}},
       [&](ToolSelection& t) { t.clearServer("s"); },
       {Set{"t/c"}, Set{"t/d"}}},
  };
  for (const Case& c : cases) {
    // The edit changes its argument, and the table is const, so it works on a copy.
    ToolSelection selection = c.before;
    c.edit(selection);
    EXPECT_EQ(selection, c.after) << c.what;
  }
}

// Server b is configured and ticked before a, so an order that merely followed the edits would
// give b/x first and fail.
TEST_F(DrawerActionsTest, ToolEditsAreStoredSortedAndUnsetWhenEmpty) {
  MCPRegistry& registry = window->store().mcp();
  registry.configure(MCPServer::make("b", "B", MCPServer::Kind::stdio, "/bin/cat", {}, {}, false,
                                     {MCPTool{.name = "x"}}),
                     {});
  registry.configure(MCPServer::make("a", "A", MCPServer::Kind::stdio, "/bin/cat", {}, {}, false,
                                     {MCPTool{.name = "y"}}),
                     {});
  DraftRecipe recipe(*window);
  // Fetches an offered tool by its full id, server and name joined by a slash. The id must belong
  // to a configured server, because the search result is dereferenced directly.
  const auto tool = [&](const std::string& id) {
    const auto& offered = registry.offered();
    return *std::ranges::find_if(offered, [&](const OfferedTool& t) { return t.id() == id; });
  };
  recipe.toggleTool(tool("b/x"), false, true);
  recipe.toggleTool(tool("a/y"), false, true);
  EXPECT_EQ(window->draft().get().recipe.generation->toolIDs,
            (std::vector<std::string>{"a/y", "b/x"}));
  ASSERT_TRUE(storedDraft());
  EXPECT_EQ(storedDraft()->recipe.generation->toolIDs, (std::vector<std::string>{"a/y", "b/x"}));
  // Clearing the last setting must unset the whole generation, not leave one with an empty tool
  // list. The effort below follows the same rule.
  recipe.clearTools();
  EXPECT_FALSE(window->draft().get().recipe.generation);

  // The effort's Default leaves no generation behind.
  recipe.setEffort("high");
  EXPECT_EQ(window->draft().get().recipe.generation->effort, "high");
  recipe.setEffort("");
  EXPECT_FALSE(window->draft().get().recipe.generation);
}

// The summary appears only when more than one request would be sent, and shows the multiplication
// only when both factors exceed one. No instructions counts as one, so four models with none still
// make 4 requests.
TEST(RequestSummaryTest, CountsModelsTimesInstructions) {
  const auto recipe = [](std::size_t models, std::size_t instructions) {
    Recipe r;
    for (std::size_t i = 0; i < models; ++i) r.models.push_back("m/" + std::to_string(i));
    for (std::size_t i = 0; i < instructions; ++i)
      r.instructions.push_back(Instruction{.id = std::to_string(i), .name = "I"});
    return r;
  };
  EXPECT_EQ(DraftRecipe::requestSummary(recipe(1, 1)), std::nullopt);
  EXPECT_EQ(DraftRecipe::requestSummary(recipe(1, 2)), "2 requests");
  EXPECT_EQ(DraftRecipe::requestSummary(recipe(2, 2)), "2 × 2 = 4 requests");
  EXPECT_EQ(DraftRecipe::requestSummary(recipe(2, 3)), "2 × 3 = 6 requests");
  EXPECT_EQ(DraftRecipe::requestSummary(recipe(4, 1)), "4 requests");
  EXPECT_EQ(DraftRecipe::requestSummary(recipe(4, 0)), "4 requests");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
