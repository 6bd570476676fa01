#include "Quorl/Transcript/BranchTab.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

Message reply(std::string id, std::string model, std::optional<std::string> instruction = {},
              std::string instructionID = "") {
  Message m;
  m.id = std::move(id);
  m.parent = "p";
  m.role = Role::assistant;
  m.model = std::move(model);
  if (instruction) {
    m.instruction = Instruction{.id = instructionID.empty() ? *instruction : instructionID,
                                .name = *instruction,
                                .body = "Be brief."};
  }
  return m;
}

Message prompt(std::string id, std::string text) {
  Message m;
  m.id = std::move(id);
  m.role = Role::user;
  m.text = std::move(text);
  return m;
}

std::vector<std::string> names(const std::vector<BranchTab>& tabs) {
  std::vector<std::string> out;
  for (const auto& tab : tabs) out.push_back(tab.name);
  return out;
}

std::vector<std::string> segmentNames(const BranchTab& tab) {
  std::vector<std::string> out;
  for (const auto& segment : tab.segments) out.push_back(segment.name);
  return out;
}

TEST(BranchTabTest, RepliesGroupByModelThenByInstruction) {
  EXPECT_TRUE(BranchTab::tabs({}, 24, {}).empty());

  const std::map<std::string, std::string> labels{{"openai/gpt-4o", "GPT-4o"}};
  auto tabs = BranchTab::tabs({reply("a", "openai/gpt-4o", "Terse"), reply("b", "x/other"),
                               reply("c", "openai/gpt-4o", "Chatty")},
                              24, labels);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].name, "GPT-4o");
  EXPECT_EQ(segmentNames(tabs[0]), (std::vector<std::string>{"Terse", "Chatty"}));
  EXPECT_EQ(tabs[0].id(), "a");
  // A model without a label goes by its short name; its one run is one segment named "none".
  EXPECT_EQ(tabs[1].name, "other");
  EXPECT_EQ(segmentNames(tabs[1]), (std::vector<std::string>{"none"}));

  tabs = BranchTab::tabs({reply("a", "m/x"), reply("b", "m/x"), reply("c", "m/x")}, 24, {});
  ASSERT_EQ(tabs.size(), 1u);
  ASSERT_EQ(tabs[0].segments.size(), 1u);
  EXPECT_EQ(tabs[0].segments[0].runs.size(), 3u);
  EXPECT_EQ(tabs[0].allRuns().back().id, "c");
}

TEST(BranchTabTest, RepeatedSegmentNamesAreNumberedAroundTakenNames) {
  struct Case {
    std::vector<Message> runs;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      // An instruction itself named "none" and no instruction at all.
      {{reply("a", "m/x", "none", "i1"), reply("b", "m/x")}, {"none 1", "none 2"}},
      // "Terse 1" is taken by a run of its own, so the two "Terse" runs skip it.
      {{reply("a", "m/x", "Terse", "i1"), reply("b", "m/x", "Terse", "i2"),
        reply("c", "m/x", "Terse 1", "i3")},
       {"Terse 2", "Terse 3", "Terse 1"}},
  };
  for (const auto& c : cases) {
    const auto tabs = BranchTab::tabs(c.runs, 24, {});
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(segmentNames(tabs[0]), c.expected);
  }
}

TEST(BranchTabTest, PromptTabsSharingANameAreToldApart) {
  EXPECT_EQ(names(BranchTab::tabs({prompt("a", "Explain the difference between TCP and UDP"),
                                   prompt("b", "Explain the difference between threads and "
                                               "processes")},
                                  24, {})),
            (std::vector<std::string>{"…between TCP and UDP", "…between threads and proc…"}));

  // Equal texts cannot be excerpted apart: they are numbered by their place among the prompts,
  // which counts the prompt that kept its own name.
  EXPECT_EQ(
      names(BranchTab::tabs(
          {prompt("a", "Same words"), prompt("b", "Other"), prompt("c", "Same words")}, 24, {})),
      (std::vector<std::string>{"Variant 1", "Other", "Variant 3"}));
  // A prompt of a picture alone is named "image"; two of them have empty lines, which cannot be
  // excerpted apart.
  EXPECT_EQ(names(BranchTab::tabs({prompt("a", ""), prompt("b", "Hello")}, 24, {})),
            (std::vector<std::string>{"image", "Hello"}));
  EXPECT_EQ(names(BranchTab::tabs({prompt("a", ""), prompt("b", "")}, 24, {})),
            (std::vector<std::string>{"Variant 1", "Variant 2"}));
  // A negative limit counts as none.
  EXPECT_EQ(BranchTab::tabs({prompt("a", "Hello there")}, -3, {}),
            BranchTab::tabs({prompt("a", "Hello there")}, 0, {}));
  // A reply tab may bear a prompt's name and is never renamed.
  const std::map<std::string, std::string> labels{{"m/x", "Other"}};
  EXPECT_EQ(names(BranchTab::tabs({prompt("a", "Other"), reply("r", "m/x")}, 24, labels)),
            (std::vector<std::string>{"Other", "Other"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
