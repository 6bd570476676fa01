#pragma once

#include "QuorlCore/Platform/JSON.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct Recipe;

// A saved system instruction; `id` is its identity.
struct Instruction {
  std::string id;
  std::string name;
  std::string body;
  // Archived instructions stay listed; views show them only on request.
  std::optional<bool> archived;
  // True for a one-off instruction typed for a send rather than picked from the library.
  std::optional<bool> isCustom;

  // The one-off instruction of a send: a fresh id, the name "Custom".
  static Instruction custom(std::string body);

  // Saves this instruction into the instruction list and the recipe's choice of instructions.
  // A new instruction drops the recipe's custom one and joins the choice: appended when `adding`
  // or when more than one is already chosen, otherwise as the only choice. An already listed one
  // only replaces its copies.
  void save(std::vector<Instruction>& list, Recipe& selection, bool adding) const;

  friend bool operator==(const Instruction&, const Instruction&) = default;
};

// Generation options of a send; an absent field leaves the option to the provider or the run.
struct Generation {
  // Reasoning effort names in increasing order; offered in pickers, never used to validate.
  static constexpr std::array<std::string_view, 7> efforts{"none", "minimal", "low", "medium",
                                                           "high", "xhigh",   "max"};

  std::optional<std::string> effort;
  std::optional<std::int64_t> outputTokenLimit;
  std::optional<bool> web;
  std::optional<bool> trim;
  std::optional<std::vector<std::string>> toolIDs;
  std::optional<std::vector<std::string>> disabledToolIDs;

  // Whether every field is absent.
  bool empty() const;

  friend bool operator==(const Generation&, const Generation&) = default;
};

// What one send runs: every model with every instruction in effect, under one set of options.
struct Recipe {
  // One reply a send makes: a model and the instruction it runs with, if any.
  struct Combination {
    std::string model;
    std::optional<Instruction> instruction;
    friend bool operator==(const Combination&, const Combination&) = default;
  };

  std::vector<std::string> models;
  std::vector<Instruction> instructions;
  std::optional<Generation> generation;
  // A one-off instruction; while present it replaces `instructions` for running.
  std::optional<Instruction> customInstruction;

  // The custom instruction alone when there is one, else `instructions` unchanged.
  std::vector<Instruction> activeInstructions() const;
  // Model-major pairs: each model with each instruction in effect (or none when there is none).
  std::vector<Combination> combinations() const;
  // What carries over into the next draft: the output token limit and trimming are dropped.
  Recipe kept() const;
  // What a new chat starts with: `kept()` without the custom instruction and the tool choices.
  Recipe forNewChat() const;

  friend bool operator==(const Recipe&, const Recipe&) = default;
};

void writeJSON(JSONWriter& w, const Instruction& value);
void readJSON(const JSONValue& v, Instruction& out);
void writeJSON(JSONWriter& w, const Generation& value);
void readJSON(const JSONValue& v, Generation& out);
void writeJSON(JSONWriter& w, const Recipe& value);
void readJSON(const JSONValue& v, Recipe& out);

} // namespace quorl
