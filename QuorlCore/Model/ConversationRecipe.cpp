/*
 * Derives a recipe from messages in the tree. repeatRecipe() hands back a user message's saved
 * recipe as it is and sends other roles through recipeForReply(), which builds a recipe of one
 * model and at most one active instruction. recipeForPrompt() prefers the prompt's saved recipe
 * and otherwise collects one from the replies.
 */
#include "QuorlCore/Model/Tree.hpp"

#include <algorithm>

// Recipes rebuilt from what a chat's tree already holds: to retry a run or adopt its choices.

namespace quorl {

Recipe Tree::repeatRecipe(const Message& message) const {
  if (message.role == Role::user) return message.info.recipe.value_or(Recipe{});
  Recipe recipe = recipeForReply(message);
  // recipeForReply() has passed through kept(), which drops outputTokenLimit and trim; a repeat
  // must run under the reply's full settings, so they are put back here.
  recipe.generation = message.info.generation;
  return recipe;
}

Recipe Tree::recipeForReply(const Message& reply) const {
  Recipe recipe;
  recipe.models = {reply.model};
  if (reply.instruction) recipe.instructions = {*reply.instruction};
  recipe.generation = reply.info.generation;
  recipe = recipe.kept();
  if (reply.instruction && reply.instruction->isCustom.value_or(false)) {
    recipe.customInstruction = reply.instruction;
    // The list gets the prompt's selection back, while activeInstructions() still runs the custom
    // one alone.
    recipe.instructions.clear();
    const Message* prompt = reply.parent ? find(*reply.parent) : nullptr;
    if (prompt && prompt->info.recipe) recipe.instructions = prompt->info.recipe->instructions;
  }
  return recipe;
}

std::optional<Recipe> Tree::recipeForPrompt(const Message& prompt) const {
  if (prompt.info.recipe) return prompt.info.recipe->kept();
  Children replies = children(prompt.id);
  if (replies.empty()) return std::nullopt;
  Recipe recipe;
  for (const Message& reply : replies) {
    // Keeps first-seen order: replies from m1, m2, m1 give {m1, m2}.
    if (std::find(recipe.models.begin(), recipe.models.end(), reply.model) == recipe.models.end()) {
      recipe.models.push_back(reply.model);
    }
    if (reply.instruction && std::find(recipe.instructions.begin(), recipe.instructions.end(),
                                       *reply.instruction) == recipe.instructions.end()) {
      recipe.instructions.push_back(*reply.instruction);
    }
  }
  return recipe;
}

} // namespace quorl
