/*
 * Checks how an instruction is saved into a library list and a recipe's choice, which model and
 * instruction pairs a recipe expands to, what is left of a recipe when it is kept or carried to a
 * new chat, and how these values read and write JSON. The save tests share a fixture that the test
 * framework builds anew for each test, so they may change it in place. The other tests build their
 * own values and mostly compare whole objects. A recurring theme is that an absent optional
 * differs from one holding false, zero or an empty list.
 */
#include "QuorlCore/Model/Generation.hpp"

#include "QuorlCore/Platform/Crypto.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The name is built before the body is moved from, which is sound because a braced list is
// evaluated left to right. Equal arguments give equal instructions, and the tests rely on this
// when they rebuild an expected value instead of keeping a copy.
Instruction instruction(std::string id, std::string body = "Be brief.") {
  return Instruction{std::move(id), "Name " + body, std::move(body), std::nullopt, std::nullopt};
}

// Keeps order and repeats, so comparing the result also checks where an entry was put.
std::vector<std::string> ids(const std::vector<Instruction>& list) {
  std::vector<std::string> result;
  for (const auto& i : list) result.push_back(i.id);
  return result;
}

// ---- Saving instructions ---------------------------------------------------------------------

class InstructionSaveTest : public ::testing::Test {
 protected:
  // The three entries share name and body and differ by id alone.
  std::vector<Instruction> list{instruction("x"), instruction("y"), instruction("z")};
  Recipe selection{{"m"}, {}, std::nullopt, Instruction::custom("one-off")};
};

TEST_F(InstructionSaveTest, ListedButNotChosenChangesOnlyTheList) {
  selection.instructions = {list[0]};
  // A snapshot is needed because the custom instruction has a generated id, so an equal recipe
  // could not be rebuilt later.
  Recipe before = selection;
  Instruction edited = instruction("y", "Be thorough.");
  edited.save(list, selection, false);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(list[1], edited);
  EXPECT_EQ(selection, before);
}

TEST_F(InstructionSaveTest, ChosenInstructionIsReplacedInBothPlacesAndKeepsTheCustomOne) {
  selection.instructions = {list[0], list[1]};
  Instruction edited = instruction("y", "Be thorough.");
  // Adding is requested, yet y is already chosen, so it is replaced at its position and not
  // appended a second time.
  edited.save(list, selection, true);
  EXPECT_EQ(list[1], edited);
  EXPECT_EQ(selection.instructions, (std::vector<Instruction>{list[0], edited}));
  EXPECT_TRUE(selection.customInstruction);
}

TEST_F(InstructionSaveTest, NewInstructionJoinsTheChoiceByTheRules) {
  struct Case {
    std::vector<std::string> chosen;
    bool adding;
    std::vector<std::string> expected;
  };
  // Without adding, a choice of none or one is replaced by the new instruction, while a choice of
  // two already counts as multiple and grows: {x} becomes {new}, but {x, y} becomes {x, y, new}.
  // With adding, the new one is appended in both cases listed. The library list gains it at the
  // end whatever the choice.
  for (const Case& c : std::vector<Case>{
           {{}, false, {"new"}},
           {{"x"}, false, {"new"}},
           {{"x"}, true, {"x", "new"}},
           {{"x", "y"}, false, {"x", "y", "new"}},
           {{}, true, {"new"}},
       }) {
    // Copies keep the cases independent, since save changes both of its arguments.
    std::vector<Instruction> l = list;
    Recipe s = selection;
    for (const auto& id : c.chosen) s.instructions.push_back(instruction(id));
    instruction("new").save(l, s, c.adding);
    EXPECT_EQ(ids(l), (std::vector<std::string>{"x", "y", "z", "new"}));
    EXPECT_EQ(ids(s.instructions), c.expected) << c.chosen.size() << " " << c.adding;
    EXPECT_FALSE(s.customInstruction) << "a new instruction drops the one-off";
  }
}

TEST_F(InstructionSaveTest, SavingTheRecipesOwnCustomInstructionKeepsIt) {
  // Saving the one-off into the library removes the custom instruction it is read from.
  Instruction oneOff = *selection.customInstruction;
  // The object being saved lives inside the recipe that save changes. Once the optional is cleared
  // the object is gone, so save may not read from it after that point, and the test needs its own
  // copy to compare with.
  selection.customInstruction->save(list, selection, false);
  EXPECT_EQ(list.back(), oneOff);
  EXPECT_EQ(selection.instructions, std::vector<Instruction>{oneOff});
  EXPECT_FALSE(selection.customInstruction);
}

TEST(InstructionTest, CustomIsAFreshOneOff) {
  Instruction a = Instruction::custom("Answer in French.");
  Instruction b = Instruction::custom("Answer in French.");
  EXPECT_TRUE(isUUID(a.id));
  // The same text still yields two ids. Saving matches by id, so two one-offs with equal wording
  // stay separate entries.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "Custom");
  EXPECT_EQ(a.body, "Answer in French.");
  EXPECT_EQ(a.archived, std::nullopt);
  EXPECT_EQ(a.isCustom, true);
}

TEST(InstructionTest, JSONFormRequiresIdNameAndBody) {
  Instruction plain = decodeJSON<Instruction>(R"({"id":"I","name":"N","body":"B","extra":1})");
  EXPECT_EQ(plain, (Instruction{"I", "N", "B", std::nullopt, std::nullopt}));
  EXPECT_EQ(encodeJSON(plain), R"({"id":"I","name":"N","body":"B"})");

  // A flag set to false is written out, unlike an absent one, so the difference survives the round
  // trip.
  Instruction flagged{"I", "N", "B", true, false};
  EXPECT_EQ(encodeJSON(flagged),
            R"({"id":"I","name":"N","body":"B","archived":true,"isCustom":false})");
  EXPECT_EQ(decodeJSON<Instruction>(encodeJSON(flagged)), flagged);

  // Null does not satisfy a required key, and an optional flag that is present must still have the
  // right type.
  for (const char* bad : {R"({"id":"I","name":"N"})", R"({"id":"I","body":"B"})",
                          R"({"name":"N","body":"B"})", R"({"id":"I","name":"N","body":null})",
                          R"({"id":"I","name":"N","body":"B","archived":"yes"})"}) {
    EXPECT_THROW(decodeJSON<Instruction>(bad), JSONError) << bad;
  }
}

// ---- Recipes ---------------------------------------------------------------------------------

TEST(RecipeTest, CombinationsAreModelMajorOverTheInstructionsInEffect) {
  Instruction x = instruction("x"), y = instruction("y"), c = instruction("c");
  using C = Recipe::Combination;
  struct Case {
    Recipe recipe;
    std::vector<C> expected;
  };
  // Without instructions each model gives one pair with no instruction. A custom instruction
  // replaces the chosen ones, so two models give two pairs and not four. Repeats are not merged:
  // {a, a} with {x, x} gives 2 × 2 = 4 equal pairs. Without models there is nothing to run, custom
  // instruction or not.
  for (const Case& k : std::vector<Case>{
           {Recipe{{"a", "b"}, {}}, {{"a", std::nullopt}, {"b", std::nullopt}}},
           {Recipe{{"a", "b"}, {x, y}}, {{"a", x}, {"a", y}, {"b", x}, {"b", y}}},
           {Recipe{{"a", "b"}, {x, y}, std::nullopt, c}, {{"a", c}, {"b", c}}},
           {Recipe{{"a", "a"}, {x, x}}, {{"a", x}, {"a", x}, {"a", x}, {"a", x}}},
           {Recipe{{}, {x, y}, std::nullopt, c}, {}},
       }) {
    EXPECT_EQ(k.recipe.combinations(), k.expected) << encodeJSON(k.recipe);
  }
}

TEST(RecipeTest, ActiveInstructionsPreferTheCustomOneAndKeepArchivedOnes) {
  Instruction archived = instruction("x");
  // Archiving does not take an instruction out of a recipe that already chose it.
  archived.archived = true;
  Recipe recipe{{"a"}, {archived, instruction("y")}};
  EXPECT_EQ(recipe.activeInstructions(), recipe.instructions);
  recipe.customInstruction = instruction("c");
  EXPECT_EQ(recipe.activeInstructions(), std::vector<Instruction>{instruction("c")});
  EXPECT_TRUE(Recipe{}.activeInstructions().empty());
}

TEST(RecipeTest, KeptDropsTheOneSendChoices) {
  // The limit and the trim flag are dropped. Nothing else was set, so the generation becomes
  // absent and does not stay behind as an empty object.
  Recipe onlySendChoices{{"a"}, {}, Generation{.outputTokenLimit = 500, .trim = true}};
  EXPECT_EQ(onlySendChoices.kept().generation, std::nullopt);

  Recipe mixed{{"a"},
               {instruction("x")},
               Generation{.effort = "high", .outputTokenLimit = 500, .trim = true},
               instruction("c")};
  Recipe kept = mixed.kept();
  EXPECT_EQ(kept.generation, Generation{.effort = "high"});
  EXPECT_EQ(kept.models, mixed.models);
  EXPECT_EQ(kept.instructions, mixed.instructions);
  EXPECT_EQ(kept.customInstruction, mixed.customInstruction);

  // Turning web off is a setting in its own right, so false is kept along with both tool lists.
  Generation tools{.web = false,
                   .toolIDs = std::vector<std::string>{"s/t"},
                   .disabledToolIDs = std::vector<std::string>{"s/u"}};
  EXPECT_EQ((Recipe{{"a"}, {}, tools}.kept().generation), tools);
}

TEST(RecipeTest, ForNewChatKeepsModelsSavedInstructionsEffortAndWeb) {
  Recipe recipe{{"a", "b"},
                {instruction("x"), instruction("y")},
                Generation{.effort = "low",
                           .outputTokenLimit = 100,
                           .web = true,
                           .toolIDs = std::vector<std::string>{"s/t", "s/u"},
                           .disabledToolIDs = std::vector<std::string>{}},
                Instruction::custom("one-off")};
  Recipe fresh = recipe.forNewChat();
  // The output limit, both tool lists and the custom instruction are gone. Comparing with a fully
  // written recipe catches a leftover in any field the source had set.
  EXPECT_EQ(fresh, (Recipe{{"a", "b"},
                           {instruction("x"), instruction("y")},
                           Generation{.effort = "low", .web = true},
                           std::nullopt}));

  // Tool choices do not carry over, so a generation holding nothing else ends up absent.
  Recipe onlyTools{{"a"}, {}, Generation{.toolIDs = std::vector<std::string>{"s/t"}}};
  EXPECT_EQ(onlyTools.forNewChat().generation, std::nullopt);
}

TEST(GenerationTest, EffortsInIncreasingOrder) {
  EXPECT_EQ(
      std::vector<std::string_view>(Generation::efforts.begin(), Generation::efforts.end()),
      (std::vector<std::string_view>{"none", "minimal", "low", "medium", "high", "xhigh", "max"}));
}

TEST(GenerationTest, EmptyOnlyWhenEveryFieldIsAbsent) {
  EXPECT_TRUE(Generation{}.empty());
  // Present-but-falsy values still count as set.
  EXPECT_FALSE(Generation{.web = false}.empty());
  // Zero is a set limit here, so code that asks whether a generation is empty must test presence
  // and not truth.
  EXPECT_FALSE(Generation{.outputTokenLimit = 0}.empty());
  EXPECT_FALSE(Generation{.disabledToolIDs = std::vector<std::string>{}}.empty());
}

// ---- JSON forms ------------------------------------------------------------------------------

TEST(RecipeJSONTest, RoundTripsAndWritesTheListsEvenWhenEmpty) {
  // Both lists are written even when empty because the reader rejects a recipe that lacks either
  // key, while absent optional members are left out.
  EXPECT_EQ(encodeJSON(Recipe{}), R"({"models":[],"instructions":[]})");
  EXPECT_EQ(decodeJSON<Recipe>(R"({"models":[],"instructions":[]})"), Recipe{});

  Recipe full{{"a", "conn/b"},
              {instruction("x")},
              Generation{"high", 4096, true, false, std::vector<std::string>{"s/t"},
                         std::vector<std::string>{"s/u"}},
              Instruction::custom("one-off")};
  std::string json = encodeJSON(full);
  // The custom instruction's id differs on each run, so the text is checked by fixed fragments. A
  // find result of 0 pins the two lists to the start of the object.
  EXPECT_EQ(json.find(R"({"models":["a","conn/b"],"instructions":[)"), 0u) << json;
  EXPECT_NE(json.find(R"("generation":{"effort":"high","outputTokenLimit":4096,"web":true,)"
                      R"("trim":false,"toolIDs":["s/t"],"disabledToolIDs":["s/u"]})"),
            std::string::npos)
      << json;
  EXPECT_EQ(decodeJSON<Recipe>(json), full);
}

TEST(RecipeJSONTest, ReadingIsStrictAboutTheListsAndLenientAboutTheRest) {
  EXPECT_EQ(decodeJSON<Recipe>(R"({"instructions":[],"models":["a"],"generation":null,)"
                               R"("customInstruction":null,"other":{}})"),
            (Recipe{{"a"}, {}}));
  // An empty object reads as a generation that is present with nothing set, whereas null above
  // reads as no generation at all.
  EXPECT_EQ(decodeJSON<Recipe>(R"({"models":[],"instructions":[],"generation":{}})").generation,
            Generation{});
  // An effort outside the known list is kept as read, so code that uses it must cope with unknown
  // names.
  EXPECT_EQ(decodeJSON<Generation>(R"({"effort":"ludicrous"})").effort, "ludicrous");
  EXPECT_EQ(decodeJSON<Generation>(R"({"effort":null,"outputTokenLimit":null,"web":null,)"
                                   R"("trim":null,"toolIDs":null,"disabledToolIDs":null})"),
            Generation{});
  EXPECT_EQ(encodeJSON(Generation{}), "{}");

  // A fault at any depth shown here fails the whole recipe: a nested instruction without a body, a
  // fractional or quoted limit, or a number among the tool ids.
  for (const char* bad : {
           R"({"models":["a"]})",
           R"({"instructions":[]})",
           R"({"models":null,"instructions":[]})",
           R"({"models":[],"instructions":null})",
           R"({"models":"a","instructions":[]})",
           R"({"models":[],"instructions":[{"id":"x","name":"n"}]})",
           R"({"models":[],"instructions":[],"generation":{"outputTokenLimit":"100"}})",
           R"({"models":[],"instructions":[],"generation":{"outputTokenLimit":1.5}})",
           R"({"models":[],"instructions":[],"generation":{"toolIDs":[1]}})",
           R"({"models":[],"instructions":[],"generation":[]})",
       }) {
    EXPECT_THROW(decodeJSON<Recipe>(bad), JSONError) << bad;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
