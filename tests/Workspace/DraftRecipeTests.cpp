/*
 * Checks how DraftRecipe reads and changes the models, instructions and generation options of the
 * draft in a Workspace window. Each test builds one DraftRecipe over the fixture's window and puts
 * drafts in place with compose or setDraft. It then checks what is derived from the draft, such as
 * summary, narrowings, grouping and labels, or what is written back to the window and the store.
 * The DraftRecipe follows the live window, so a later compose shows in the same object.
 */
#include "Quorl/Workspace/DraftRecipe.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Only homeID is registered as a connection below. The store never learns of otherID, so a model
// under it gets the fallback label.
const std::string homeID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string otherID = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

class DraftRecipeTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  DraftRecipeTest() { window = startOnOneChat(); }
  // Works on a copy of the current draft, so fields other than models and instructions survive.
  // Leaving out the second argument clears the instructions.
  void compose(std::vector<std::string> models, std::vector<Instruction> instructions = {}) {
    Draft next = window->draft().get();
    next.recipe.models = std::move(models);
    next.recipe.instructions = std::move(instructions);
    window->setDraft(std::move(next));
  }
  // Reads through a new LocalDrafts over the store, so it shows what was saved and not what the
  // window holds in memory.
  std::optional<Draft> storedDraft() {
    return LocalDrafts(window->store().library()).draft("A", "composer");
  }
  std::shared_ptr<Workspace> window;
};

TEST_F(DraftRecipeTest, WebSearchTogglesBetweenOnAndUnsetAndIsSavedAtOnce) {
  Draft next = window->draft().get();
  next.recipe.generation = Generation{.web = false};
  window->setDraft(next);
  DraftRecipe recipe(*window);

  // A stored false turns on; on turns back to unset, which leaves no options at all.
  recipe.toggleWebSearch();
  EXPECT_EQ(window->draft().get().recipe.generation->web, true);
  // No clock is advanced since the toggle, so the toggle itself must have saved. The ASSERT ends
  // the test before an empty optional is dereferenced.
  ASSERT_TRUE(storedDraft());
  EXPECT_EQ(storedDraft()->recipe.generation->web, true);
  EXPECT_EQ(storedDraft()->recipeSelected, true);
  recipe.toggleWebSearch();
  EXPECT_FALSE(window->draft().get().recipe.generation);
  EXPECT_FALSE(storedDraft()->recipe.generation);

  // Nothing changes in the Trash.
  testing::moveToTrash(*window, "A");
  // The options are unset at this point, so a toggle that took effect would turn web search on and
  // be noticed.
  recipe.toggleWebSearch();
  EXPECT_FALSE(window->draft().get().recipe.generation);
}

TEST_F(DraftRecipeTest, NarrowingsAndSummary) {
  const Instruction terse{.id = "t", .name = "Terse"};
  const Instruction cite{.id = "c", .name = "Cite"};
  testing::openBlank(*window);
  DraftRecipe recipe(*window);

  compose({});
  EXPECT_TRUE(recipe.narrowings().empty());
  EXPECT_EQ(recipe.recipeSummary(), "0 models, no instruction");

  compose({"openai/gpt-4o"});
  EXPECT_EQ(recipe.recipeSummary(), "1 model, no instruction");
  ASSERT_EQ(recipe.narrowings().size(), 1u);
  EXPECT_EQ(recipe.narrowings()[0].id, "reply:openai/gpt-4o");

  // Without a reply in view the base is the first model with the first instruction; the other
  // models follow alone with the draft's instructions.
  compose({"openai/gpt-4o", "anthropic/claude-sonnet-4"}, {terse, cite});
  EXPECT_EQ(recipe.recipeSummary(), "2 models · 2 instructions");
  const std::vector<Narrowing> list = recipe.narrowings();
  ASSERT_EQ(list.size(), 2u);
  // Titles drop the part before the slash, and the base adds its one instruction: "openai/gpt-4o"
  // with Terse gives "gpt-4o · Terse".
  EXPECT_EQ(list[0].title, "gpt-4o · Terse");
  EXPECT_EQ(list[0].recipe.models, std::vector<std::string>{"openai/gpt-4o"});
  EXPECT_EQ(list[0].recipe.instructions, std::vector<Instruction>{terse});
  EXPECT_EQ(list[1].id, "anthropic/claude-sonnet-4");
  EXPECT_EQ(list[1].title, "claude-sonnet-4");
  EXPECT_EQ(list[1].recipe.instructions, (std::vector<Instruction>{terse, cite}));

  recipe.setDraftRecipe(list[1].recipe);
  EXPECT_EQ(window->draft().get().recipe.models,
            std::vector<std::string>{"anthropic/claude-sonnet-4"});
  EXPECT_EQ(window->draft().get().recipeSelected, true);
}

TEST_F(DraftRecipeTest, ModelsOfOneServiceStandTogetherUnderOneLabel) {
  const std::string x1 = "@" + homeID + "/x1";
  const std::string x2 = "@" + homeID + "/x2";
  const std::string y1 = "@" + otherID + "/y1";
  DraftRecipe recipe(*window);

  compose({"vendor/a", "vendor/b"});
  // No custom connection anywhere: no labels.
  EXPECT_FALSE(recipe.showsConnectionLabels());
  EXPECT_FALSE(recipe.connectionLabel("vendor/a", std::nullopt));

  window->store().setConnections({ChatConnection{.id = homeID, .name = "X"}});
  EXPECT_TRUE(recipe.showsConnectionLabels());
  compose({"vendor/a", x1, "vendor/b", y1, x2});
  const std::vector<std::string> grouped = recipe.groupedDraftModels();
  // Services keep the order of their first model, and models keep their draft order within a
  // service: x2 moves up beside x1, ahead of y1.
  EXPECT_EQ(grouped, (std::vector<std::string>{"vendor/a", "vendor/b", x1, x2, y1}));
  std::vector<std::optional<std::string>> labels;
  std::optional<std::string> previous;
  for (const std::string& model : grouped) {
    // A label appears only where the service differs from that of the previous model, so vendor/b
    // and x2 get none.
    labels.push_back(recipe.connectionLabel(model, previous));
    previous = model;
  }
  EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{
                        "OpenRouter", std::nullopt, "X", std::nullopt, "Unavailable connection"}));

  // A removed connection alone still labels its models, which are custom.
  window->store().setConnections({ChatConnection{.id = homeID, .name = "X", .removed = true}});
  compose({"vendor/a"});
  EXPECT_FALSE(recipe.showsConnectionLabels());
  compose({x1});
  EXPECT_TRUE(recipe.showsConnectionLabels());
  EXPECT_EQ(recipe.connectionLabel(x1, std::nullopt), "X");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
