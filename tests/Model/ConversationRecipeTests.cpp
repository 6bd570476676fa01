/*
 * Checks how a tree of messages gives back recipes: for running a message again, for taking over a
 * reply's settings, and for showing what a prompt was sent with. Each test builds small trees from
 * a prompt with id "p" and replies that name "p" as parent, asks the tree, and compares whole
 * recipes or single fields. The constants and builders at the top are shared and hold no changing
 * state.
 */
#include "QuorlCore/Model/Tree.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const Instruction x{.id = "x", .name = "X", .body = "bx"};
const Instruction y{.id = "y", .name = "Y", .body = "by"};

// The id is fixed at "p" because replyTo uses "p" as the parent; changing one alone would cut the
// replies off from their prompt.
Message promptWith(std::optional<Recipe> recipe) {
  Message m{.id = "p", .role = Role::user};
  m.info.recipe = std::move(recipe);
  return m;
}

Message replyTo(std::string id, std::string model, std::optional<Instruction> instruction,
                std::optional<Generation> generation = std::nullopt) {
  Message m{.id = std::move(id),
            .parent = "p",
            .role = Role::assistant,
            .model = std::move(model),
            .instruction = std::move(instruction)};
  m.info.generation = std::move(generation);
  return m;
}

TEST(ConversationRecipeTest, RepeatingAReplyKeepsItsVeryOptions) {
  // All three options are set so that the two calls below can differ: repeatRecipe returns {low,
  // 512, true} whole, while recipeForReply keeps just the effort and gives {low}.
  Generation options{.effort = "low", .outputTokenLimit = 512, .trim = true};
  Message reply = replyTo("r", "a/m", x, options);
  // The prompt stores no recipe, so whatever the results hold can only come from the reply.
  Tree tree({promptWith(std::nullopt), reply});
  Recipe again = tree.repeatRecipe(reply);
  EXPECT_EQ(again.models, std::vector<std::string>{"a/m"});
  EXPECT_EQ(again.instructions, std::vector<Instruction>{x});
  EXPECT_EQ(again.generation, options);
  Recipe adopted = tree.recipeForReply(reply);
  EXPECT_EQ(adopted.generation, (Generation{.effort = "low"}));
  EXPECT_FALSE(adopted.customInstruction);
}

TEST(ConversationRecipeTest, RepeatingAPromptUsesItsStoredRecipeOrNothing) {
  Recipe sent{
      .models = {"a"}, .instructions = {x}, .generation = Generation{.outputTokenLimit = 9}};
  // The dereference below relies on promptWith having put "p" into the tree.
  Tree tree({promptWith(sent)});
  EXPECT_EQ(tree.repeatRecipe(*tree.find("p")), sent);
  // With neither a stored recipe nor a reply to draw on, repeatRecipe yields a default Recipe, not
  // an empty optional.
  Tree bare({promptWith(std::nullopt)});
  EXPECT_EQ(bare.repeatRecipe(*bare.find("p")), Recipe{});
}

TEST(ConversationRecipeTest, AdoptingACustomReplyBringsBackThePromptsInstructions) {
  Instruction custom = Instruction::custom("Be brief.");
  Message reply = replyTo("r", "a/m", custom);
  // Adoption reads two messages here: x and y come from the prompt's recipe, the custom
  // instruction from the reply.
  Tree tree({promptWith(Recipe{.models = {"a/m"}, .instructions = {x, y}}), reply});
  Recipe adopted = tree.recipeForReply(reply);
  EXPECT_EQ(adopted.models, std::vector<std::string>{"a/m"});
  EXPECT_EQ(adopted.instructions, (std::vector<Instruction>{x, y}));
  EXPECT_EQ(adopted.customInstruction, custom);
  // Without the prompt in the tree the saved instructions are unknown.
  Tree alone({reply});
  EXPECT_TRUE(alone.recipeForReply(reply).instructions.empty());
  EXPECT_EQ(alone.recipeForReply(reply).customInstruction, custom);
}

TEST(ConversationRecipeTest, APromptsRecipeIsRebuiltFromItsReplies) {
  Tree empty({promptWith(std::nullopt)});
  // Unlike repeatRecipe, this returns an optional, which is empty when there is nothing to rebuild
  // from.
  EXPECT_FALSE(empty.recipeForPrompt(*empty.find("p")));
  // Replies 1 and 3 agree in model and instruction, so duplicates must collapse: models a, b, a
  // become a, b, and instructions x, none, x become x.
  Tree tree({promptWith(std::nullopt), replyTo("1", "a", x), replyTo("2", "b", std::nullopt),
             replyTo("3", "a", x)});
  auto rebuilt = tree.recipeForPrompt(*tree.find("p"));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->models, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rebuilt->instructions, std::vector<Instruction>{x});
  EXPECT_FALSE(rebuilt->generation);
  // A stored generation with just trim set comes back as no generation at all, whereas
  // repeatRecipe returns a stored recipe unchanged.
  Tree stored({promptWith(Recipe{.models = {"c"}, .generation = Generation{.trim = true}})});
  EXPECT_EQ(stored.recipeForPrompt(*stored.find("p")), (Recipe{.models = {"c"}}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
