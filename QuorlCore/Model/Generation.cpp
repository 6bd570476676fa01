/*
 * Holds the rules for choosing what to run: how an edited instruction enters the library and the
 * current selection, how a recipe expands into single runs, and which settings survive into later
 * recipes. combinations() crosses the models with activeInstructions(), where a custom instruction
 * displaces the list. kept() strips the per-run limits, and forNewChat() builds on it to strip
 * more.
 */
#include "QuorlCore/Model/Generation.hpp"

#include "QuorlCore/Platform/Crypto.hpp"

#include <algorithm>

namespace quorl {

Instruction Instruction::custom(std::string body) {
  return Instruction{newID(), "Custom", std::move(body), std::nullopt, true};
}

void Instruction::save(std::vector<Instruction>& list, Recipe& selection, bool adding) const {
  // `*this` may live in either vector, which the steps below grow or overwrite.
  const Instruction saved = *this;

  bool isNew = true;
  for (auto& entry : list) {
    if (entry.id == saved.id) {
      entry = saved;
      isNew = false;
      break;
    }
  }
  if (isNew) list.push_back(saved);

  for (auto& chosen : selection.instructions) {
    if (chosen.id == saved.id) {
      chosen = saved;
      return;
    }
  }
  // An edit to a known instruction that is not selected updates the library alone and leaves the
  // selection as it was.
  if (!isNew) return;

  // A custom instruction left in place would hide the new one from activeInstructions().
  selection.customInstruction.reset();
  // Not adding, a selection of {A} becomes {new}, but {A, B} becomes {A, B, new}: a multiple
  // choice is extended, not thrown away.
  if (adding || selection.instructions.size() > 1) {
    selection.instructions.push_back(saved);
  } else {
    selection.instructions = {saved};
  }
}

// kept() and forNewChat() discard a generation for which this is true, so a new field must be
// tested here or its value would be lost with the rest.
bool Generation::empty() const {
  return !effort && !outputTokenLimit && !web && !trim && !toolIDs && !disabledToolIDs;
}

std::vector<Instruction> Recipe::activeInstructions() const {
  if (customInstruction) return {*customInstruction};
  return instructions;
}

std::vector<Recipe::Combination> Recipe::combinations() const {
  std::vector<Combination> result;
  if (models.empty()) return result;
  const std::vector<Instruction> active = activeInstructions();
  // Without instructions each model still runs once, hence the minimum of 1: two models give 2
  // runs with no instruction and 6 with three.
  result.reserve(models.size() * std::max<std::size_t>(1, active.size()));
  for (const auto& model : models) {
    if (active.empty()) {
      result.push_back(Combination{model, std::nullopt});
    } else {
      for (const auto& instruction : active) result.push_back(Combination{model, instruction});
    }
  }
  return result;
}

Recipe Recipe::kept() const {
  Recipe result = *this;
  if (result.generation) {
    result.generation->outputTokenLimit.reset();
    result.generation->trim.reset();
    // A generation that held only an outputTokenLimit ends up absent, not present and blank.
    if (result.generation->empty()) result.generation.reset();
  }
  return result;
}

Recipe Recipe::forNewChat() const {
  Recipe result = kept();
  result.customInstruction.reset();
  // Tested afresh because kept() may already have dropped the generation. The tool choices go,
  // while effort and web carry over.
  if (result.generation) {
    result.generation->toolIDs.reset();
    result.generation->disabledToolIDs.reset();
    if (result.generation->empty()) result.generation.reset();
  }
  return result;
}

constexpr auto instructionFields = [](auto&& f, auto& r) {
  f.field("id", r.id)
      .field("name", r.name)
      .field("body", r.body)
      .field("archived", r.archived)
      .field("isCustom", r.isCustom);
};
QUORL_JSON_FIELDS(Instruction, instructionFields);

constexpr auto generationFields = [](auto&& f, auto& r) {
  f.field("effort", r.effort)
      .field("outputTokenLimit", r.outputTokenLimit)
      .field("web", r.web)
      .field("trim", r.trim)
      .field("toolIDs", r.toolIDs)
      .field("disabledToolIDs", r.disabledToolIDs);
};
QUORL_JSON_FIELDS(Generation, generationFields);

// "models" and "instructions" are required: null reads as a mistyped list and fails.
constexpr auto recipeFields = [](auto&& f, auto& r) {
  f.field("models", r.models)
      .field("instructions", r.instructions)
      .field("generation", r.generation)
      .field("customInstruction", r.customInstruction);
};
QUORL_JSON_FIELDS(Recipe, recipeFields);

} // namespace quorl
