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
  if (!isNew) return;

  selection.customInstruction.reset();
  if (adding || selection.instructions.size() > 1) {
    selection.instructions.push_back(saved);
  } else {
    selection.instructions = {saved};
  }
}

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
    if (result.generation->empty()) result.generation.reset();
  }
  return result;
}

Recipe Recipe::forNewChat() const {
  Recipe result = kept();
  result.customInstruction.reset();
  if (result.generation) {
    result.generation->toolIDs.reset();
    result.generation->disabledToolIDs.reset();
    if (result.generation->empty()) result.generation.reset();
  }
  return result;
}

void writeJSON(JSONWriter& w, const Instruction& value) {
  JSONObjectWriter(w)
      .field("id", value.id)
      .field("name", value.name)
      .field("body", value.body)
      .field("archived", value.archived)
      .field("isCustom", value.isCustom);
}

void readJSON(const JSONValue& v, Instruction& out) {
  JSONObjectReader(v)
      .field("id", out.id)
      .field("name", out.name)
      .field("body", out.body)
      .field("archived", out.archived)
      .field("isCustom", out.isCustom);
}

void writeJSON(JSONWriter& w, const Generation& value) {
  JSONObjectWriter(w)
      .field("effort", value.effort)
      .field("outputTokenLimit", value.outputTokenLimit)
      .field("web", value.web)
      .field("trim", value.trim)
      .field("toolIDs", value.toolIDs)
      .field("disabledToolIDs", value.disabledToolIDs);
}

void readJSON(const JSONValue& v, Generation& out) {
  JSONObjectReader(v)
      .field("effort", out.effort)
      .field("outputTokenLimit", out.outputTokenLimit)
      .field("web", out.web)
      .field("trim", out.trim)
      .field("toolIDs", out.toolIDs)
      .field("disabledToolIDs", out.disabledToolIDs);
}

void writeJSON(JSONWriter& w, const Recipe& value) {
  JSONObjectWriter(w)
      .field("models", value.models)
      .field("instructions", value.instructions)
      .field("generation", value.generation)
      .field("customInstruction", value.customInstruction);
}

void readJSON(const JSONValue& v, Recipe& out) {
  // "models" and "instructions" are required: null reads as a mistyped list and fails.
  JSONObjectReader(v)
      .field("models", out.models)
      .field("instructions", out.instructions)
      .field("generation", out.generation)
      .field("customInstruction", out.customInstruction);
}

} // namespace quorl
