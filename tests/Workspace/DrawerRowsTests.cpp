/*
 * Checks the rows a drawer lists: their order, titles, details and ticks, for instructions,
 * efforts, servers, tools, tags, models and chats. The tests fill the store and the draft's
 * recipe, set a drawer and a query, and read back the rows computed from them. Chat lists differ,
 * since they come from a search that has to finish before the rows can be read. Two further tests
 * cover when the model list is rebuilt and how the text filter matches.
 */
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DrawerRows.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include "tests/Workspace/DrawerTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

// Holds one window whose recipe the tests change step by step; rows are asked for again after a
// change, as those already returned are copies.
class DrawerRowsTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  DrawerRowsTest() {
    window = startOnOneChat();
    // A fresh catalogue: opening the models drawer fetches nothing.
    window->store().setCatalogDate(Date::now());
  }
  // Applies a change to a copy of the draft's recipe and puts the draft back. Fields the change
  // doesn't touch carry over, so later steps of a test build on earlier ones.
  void recipe(const std::function<void(Recipe&)>& change) {
    Draft next = window->draft().get();
    change(next.recipe);
    window->setDraft(std::move(next));
  }
  // Sets the query on every call, so leaving it out clears the one from the call before. The
  // drawer is set without the steps of opening it, which lets a test choose the lead itself.
  std::vector<ChoiceRow> rowsOf(Drawer drawer, const std::string& query = "") {
    window->setDrawer(std::move(drawer));
    window->picker().setQuery(query);
    return window->drawers().choices();
  }
  static std::vector<std::string> titles(const std::vector<ChoiceRow>& rows) {
    std::vector<std::string> out;
    for (const ChoiceRow& row : rows) out.push_back(row.title);
    return out;
  }
  // Registers a server with the given tool names; an empty list stands for a server whose tools
  // have not been fetched. The names are moved out of the by-value parameter, so the caller's list
  // is untouched.
  MCPServer server(const std::string& id, std::vector<std::string> tools) {
    std::vector<MCPTool> catalog;
    for (std::string& tool : tools) catalog.push_back(MCPTool{.name = std::move(tool)});
    return window->store().mcp().configure(MCPServer::make(id, "Server " + id,
                                                           MCPServer::Kind::stdio, "/bin/cat", {},
                                                           {}, false, std::move(catalog)),
                                           {});
  }
  std::shared_ptr<Workspace> window;
};

// No drawer at all and drawers that only edit text must give an empty list, not fail.
TEST_F(DrawerRowsTest, DrawersWithoutAListHaveNoRows) {
  window->setDrawer(std::nullopt);
  EXPECT_TRUE(window->drawers().choices().empty());
  EXPECT_TRUE(rowsOf(Drawer{.kind = Kind::rename}).empty());
  EXPECT_TRUE(rowsOf(Drawer{.kind = Kind::instructionEditor}).empty());
}

// An archived instruction is normally left out, but must stay visible while the recipe uses it, or
// the user could not untick it.
TEST_F(DrawerRowsTest, InstructionRowsStartWithNoneAndKeepTheChosenArchivedOne) {
  const Instruction terse{.id = "t", .name = "Terse", .body = "Be brief"};
  const Instruction cite{.id = "c", .name = "Cite", .body = "Give sources"};
  const Instruction old{.id = "o", .name = "Old", .body = "Archived", .archived = true};
  window->store().setSavedInstructions({terse, cite, old});

  std::vector<ChoiceRow> rows = rowsOf(Drawer{.kind = Kind::instructions});
  EXPECT_EQ(titles(rows), (std::vector<std::string>{"None", "Terse", "Cite"}));
  // With nothing chosen, None is the ticked row. It loses the tick as soon as an instruction is in
  // use.
  EXPECT_TRUE(rows[0].on);
  EXPECT_EQ(rows[0].detail, "No system instruction");

  // Old is chosen before Cite, yet is listed last: the recipe's order doesn't decide the rows.
  // Cite comes first because it is set as the lead.
  recipe([&](Recipe& r) { r.instructions = {old, cite}; });
  window->picker().setLead({"c"});
  rows = rowsOf(Drawer{.kind = Kind::instructions});
  // The lead first; the archived one still chosen is listed after the saved ones.
  EXPECT_EQ(titles(rows), (std::vector<std::string>{"None", "Cite", "Terse", "Old"}));
  EXPECT_FALSE(rows[0].on);
  EXPECT_TRUE(rows[1].on);
  EXPECT_TRUE(rows[3].on);

  // "no" keeps None first; "x" drops it.
  EXPECT_EQ(titles(rowsOf(Drawer{.kind = Kind::instructions}, "no")),
            (std::vector<std::string>{"None"}));
  EXPECT_EQ(titles(rowsOf(Drawer{.kind = Kind::instructions}, "sour")),
            (std::vector<std::string>{"Cite"}));

  // A custom instruction is the only active one.
  recipe([&](Recipe& r) { r.customInstruction = Instruction::custom("Rhyme"); });
  // The saved choices are still in the recipe here, but the custom instruction overrides them, so
  // neither they nor None may show a tick.
  for (const ChoiceRow& row : rowsOf(Drawer{.kind = Kind::instructions})) EXPECT_FALSE(row.on);
}

// An effort row warns when a chosen model can't follow it. The wording depends on the reason,
// either that the model always reasons or that it doesn't reason at all, and on how many models
// are named.
TEST_F(DrawerRowsTest, EffortRowsNameTheModelsThatSkipAnEffort) {
  // Builds a model that accepts the reasoning parameter; `mandatory` set to true means reasoning
  // can't be turned off.
  const auto reasoning = [](std::string id, std::optional<bool> mandatory) {
    return CatalogModel{.id = std::move(id),
                        .supported_parameters = std::vector<std::string>{"reasoning"},
                        .reasoning = CatalogModel::Reasoning{.mandatory = mandatory}};
  };
  window->store().setCatalog(
      {reasoning("a/alpha", true), reasoning("b/beta", true),
       CatalogModel{.id = "c/plain", .supported_parameters = std::vector<std::string>{"tools"}},
       CatalogModel{.id = "d/painter",
                    .supported_parameters = std::vector<std::string>{"tools"},
                    .architecture = CatalogModel::Architecture{
                        .output_modalities = std::vector<std::string>{"image", "text"}}}});

  std::vector<ChoiceRow> rows = rowsOf(Drawer{.kind = Kind::effort});
  // Default plus seven efforts. The indexes used below depend on this order, with "high" at 5.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].title, "Default");
  EXPECT_TRUE(rows[0].on);
  for (const ChoiceRow& row : rows) EXPECT_EQ(row.detail.find("Skipped"), std::string::npos);

  recipe([](Recipe& r) {
    // Four models cover the four outcomes: one that always reasons, one without reasoning, one
    // that outputs images, and one that isn't in the catalogue. The last two are named in neither
    // of the details checked.
    r.models = {"a/alpha", "c/plain", "d/painter", "@0F8FAD5B-D9CB-469F-A165-70867728950E/x"};
    r.generation = Generation{.effort = "high"};
  });
  rows = rowsOf(Drawer{.kind = Kind::effort});
  EXPECT_FALSE(rows[0].on);
  // Row 1 turns reasoning off, so it is skipped by the model that must reason; row 2 asks for
  // some, so it is skipped by the one that can't. Models are named by the part of the id after the
  // slash.
  EXPECT_EQ(rows[1].detail, "Skipped for alpha (always reasons)");
  EXPECT_EQ(rows[2].detail, "Skipped for plain (no reasoning)");
  EXPECT_TRUE(rows[5].on);
  EXPECT_EQ(rows[5].id, "high");

  // Two names are joined with "and", and the verb turns plural. The effort "high" stays set, as
  // only the models change.
  recipe([](Recipe& r) { r.models = {"a/alpha", "b/beta"}; });
  EXPECT_EQ(rowsOf(Drawer{.kind = Kind::effort})[1].detail,
            "Skipped for alpha and beta (always reason)");
  EXPECT_EQ(titles(rowsOf(Drawer{.kind = Kind::effort}, "min")),
            (std::vector<std::string>{"minimal"}));
}

// A server is ticked when one of its tools is in use. Remembered tools don't count for that, but
// they do show in the server's own list.
TEST_F(DrawerRowsTest, ServerAndToolRowsShowWhatIsEnabledAndRemembered) {
  server("S1", {});
  server("S2", {"one"});
  server("S3", {"a", "b", "c"});
  recipe([](Recipe& r) {
    r.generation = Generation{.toolIDs = std::vector<std::string>{"S2/one"},
                              .disabledToolIDs = std::vector<std::string>{"S3/b"}};
  });
  std::map<std::string, ChoiceRow> servers;
  // Keyed by id, so the assertions don't depend on the order of the servers.
  for (const ChoiceRow& row : rowsOf(Drawer{.kind = Kind::mcp})) servers[row.id] = row;
  EXPECT_EQ(servers["S1"].detail, "Fetch tools in Settings → Connections");
  EXPECT_EQ(servers["S2"].detail, "1 tool");
  EXPECT_EQ(servers["S3"].detail, "3 tools");
  EXPECT_TRUE(servers["S2"].on);
  EXPECT_FALSE(servers["S3"].on);

  // A remembered tool of a switched-off server shows ticked in its list.
  const std::vector<ChoiceRow> tools = rowsOf(Drawer{.kind = Kind::serverTools, .server = "S3"});
  // The tools keep the order a, b, c in which they were configured. S3 is off, yet b is ticked,
  // because that is what switching S3 on again would restore.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[1].id, "S3/b");
  EXPECT_TRUE(tools[1].on);
  EXPECT_FALSE(tools[0].on);
}

// A tag is ticked only when all the drawer's chats carry it. A partial tag shows how many do, and
// a complete one needs no count.
TEST_F(DrawerRowsTest, TagRowsCountTheDrawersChatsAndOfferToCreate) {
  Library& stored = window->store().library();
  for (const std::string id : {"B", "C", "D", "E"}) addChat(stored, id, id);
  TagEditor(stored).applyTag("work", {"A", "B"});
  TagEditor(stored).applyTag("all", {"A", "B", "C", "D", "E"});
  // The hidden tag is saved before it is given to chats, and goes through the tag's own value
  // because hiding is a property of the tag.
  ChatTag secret = ChatTag::make("secret", true, "");
  TagEditor(stored).saveTag(secret);
  TagEditor(stored).setTag(secret, {"A", "B"}, true);
  // The tags were written straight to the library, so the store's index has to be refreshed before
  // the rows can count them.
  window->store().refreshTagIndex();

  const Drawer five{.kind = Kind::tags, .chats = {"A", "B", "C", "D", "E"}};
  std::map<std::string, ChoiceRow> rows;
  for (const ChoiceRow& row : rowsOf(five)) rows[row.title] = row;
  EXPECT_EQ(rows["work"].detail, "2 of 5 chats");
  EXPECT_FALSE(rows["work"].on);
  EXPECT_EQ(rows["all"].detail, "");
  EXPECT_TRUE(rows["all"].on);
  EXPECT_EQ(rows["secret"].detail, "Hidden · 2 of 5 chats");

  // The spaces and the leading # are stripped before the name is offered. The Create row comes
  // last and has no id, as the tag doesn't exist yet.
  const std::vector<ChoiceRow> typed = rowsOf(five, "  #Trip ");
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed.back().title, "Create “Trip”");
  EXPECT_EQ(typed.back().id, "");
}

// Equal contents would not prove that the list was reused, so the test compares addresses: the
// stored list and its data must be the same objects after a second read.
TEST_F(DrawerRowsTest, TheModelListIsRebuiltOnlyWhenAnInputChanges) {
  window->store().setCatalog({CatalogModel{.id = "a/one"}, CatalogModel{.id = "b/two"}});
  window->setDrawer(Drawer{.kind = Kind::models});
  window->picker().setAllModels(true);
  const std::vector<ChoiceRow> first = window->drawers().choices();
  const auto* built = &window->drawers().modelChoices()->second;
  EXPECT_EQ(window->drawers().choices(), first);
  EXPECT_EQ(&window->drawers().modelChoices()->second, built);
  EXPECT_EQ(window->drawers().modelChoices()->second.data(), built->data());

  // The query is one of the inputs, so the stored list may not be reused here; b/two is the only
  // model left.
  window->picker().setQuery("two");
  EXPECT_EQ(window->drawers().choices().size(), 1u);
}

// Uses a local fixture instead of the class above because it needs three chats and the scheduler
// to finish their search.
TEST(ChatRowsTest, ListingsCarryHeadingsAndTheTrashItsDeletionDate) {
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnThreeChats();
  window->drawers().openDrawer(Drawer{.kind = Kind::chats});
  // Opening a chat drawer only starts the search. Reading the rows before it finishes would not
  // show its result.
  testing::finishSearches(*window, fixture.scheduler);
  std::vector<ChoiceRow> rows = window->drawers().choices();
  ASSERT_EQ(rows.size(), 3u);
  // One heading, on the first chat of its day; plain listing rows.
  EXPECT_TRUE(rows[0].day.has_value());
  EXPECT_FALSE(rows[1].day.has_value());
  for (const ChoiceRow& row : rows) EXPECT_TRUE(row.listed);

  // The Trash: "Deletes " and a date, no favourite mark, no headings.
  testing::trashAt(*window, "B", Date::now().sinceReferenceDate);
  window->drawers().openDrawer(Drawer{.kind = Kind::trash});
  testing::finishSearches(*window, fixture.scheduler);
  rows = window->drawers().choices();
  // Only B was moved to the Trash. Its row gives the deletion date in the detail, which the chat
  // list uses for other things.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].detail.starts_with("Deletes ")) << rows[0].detail;
  EXPECT_FALSE(rows[0].day.has_value());
  EXPECT_FALSE(rows[0].favorite);
}

// "tab" keeps row 1 by its title, row 2 because t, a and b occur in that order in "Toggle a bar",
// and row 3 by "Tab key" in its detail, whatever the case. "Settings" has no a and is dropped. An
// empty query keeps all four.
TEST_F(DrawerRowsTest, TheTextFilterTakesContainmentOrLettersInOrder) {
  const std::vector<ChoiceRow> rows{{.id = "1", .title = "New tab", .detail = "⌘T"},
                                    {.id = "2", .title = "Toggle a bar", .detail = ""},
                                    {.id = "3", .title = "Send", .detail = "Tab key"},
                                    {.id = "4", .title = "Settings", .detail = ""}};
  std::vector<std::string> kept;
  for (const ChoiceRow& row : DrawerRows::filtered(rows, "tab")) kept.push_back(row.id);
  EXPECT_EQ(kept, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(DrawerRows::filtered(rows, "").size(), 4u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
