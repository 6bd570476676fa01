/*
 * Checks the functions behind comparing two replies and the lookup that turns a panel id into
 * panel content. The tests that need messages build the same small tree with chat(), pass it in
 * with message ids, and compare the result as ids, so order counts as much as membership. The
 * layout tests need no tree: they pass plain widths and check the values on either side of a
 * limit.
 */
#include "Quorl/Picker/DetailPanel.hpp"
#include "Quorl/Picker/ReplyComparison.hpp"
#include "QuorlCore/Model/Tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Each reply hangs from "p", so all of them are siblings under one prompt. Only the id, the model
// and the state vary, and those are what the tests tell replies apart by.
Message reply(std::string id, std::string model, RunState state = RunState::complete) {
  return Message{.id = std::move(id),
                 .parent = std::string("p"),
                 .role = Role::assistant,
                 .text = "Answer",
                 .model = std::move(model),
                 .state = state};
}

// A prompt with two runs of one model, one of another, and a reply that is still arriving.
Tree chat() {
  return Tree({Message{.id = "p", .role = Role::user, .text = "Question"}, reply("r1", "a/one"),
               reply("r2", "a/one"), reply("r3", "b/two"),
               reply("r4", "c/three", RunState::streaming)});
}

std::vector<std::string> ids(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& message : messages) out.push_back(message.id);
  return out;
}

TEST(ReplyComparisonTest, TheComparisonKeepsWhatTheTreeHoldsAndClosesWithoutTwo) {
  const Tree tree = chat();
  struct Case {
    std::string current;
    std::string other;
    std::vector<std::string> shown;
    bool closes;
  };
  // The current reply comes first whatever its place in the tree, as the second case shows. An id
  // the tree does not hold is dropped, and with fewer than two replies left the comparison closes.
  const std::vector<Case> cases = {
      {"r1", "r3", {"r1", "r3"}, false},
      {"r3", "r1", {"r3", "r1"}, false},
      {"r1", "deleted", {"r1"}, true},
      {"elsewhere", "gone", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " " + c.other);
    const auto shown = ReplyComparison::shown(tree, c.current, c.other);
    EXPECT_EQ(ids(shown), c.shown);
    EXPECT_EQ(ReplyComparison::closes(shown), c.closes);
  }
}

TEST(ReplyComparisonTest, PanesStandSideBySideOnlyWhenEachHoldsFortyCharactersAndTheMargin) {
  // With 7-point characters a pane needs 40 × 7 + 32 = 312 points: a width of 625 gives 312.
  EXPECT_TRUE(ReplyComparison::sideBySide(625, 7));
  // Half of 624 is exactly 312, so refusing it shows that the panes do not share out the full
  // width between them.
  EXPECT_FALSE(ReplyComparison::sideBySide(624, 7));
  EXPECT_FALSE(ReplyComparison::sideBySide(0, 7));
}

TEST(ReplyComparisonTest, TheTextColumnIsThePaneLessItsMarginWithinTheReadingWidth) {
  struct Case {
    double pane;
    std::optional<double> reading;
    double column;
  };
  // 500 − 32 = 468. A reading width of 300 caps that, while 700 does not stretch it. For a pane of
  // 20 the margin would leave −12, so the column is held at 1.
  for (const Case& c : std::vector<Case>{{500, std::nullopt, 468},
                                         {500, 300, 300},
                                         {500, 700, 468},
                                         {20, std::nullopt, 1},
                                         {20, 300, 1}}) {
    EXPECT_EQ(ReplyComparison::columnWidth(c.pane, c.reading), c.column) << c.pane;
  }
}

TEST(ReplyComparisonTest, APaneHeaderCountsTheReplyInItsRunAndSaysWhatIsStillArriving) {
  const Tree tree = chat();
  EXPECT_EQ(ids(ReplyComparison::run(tree, *tree.find("r2"))),
            (std::vector<std::string>{"r1", "r2"}));
  const auto second = ReplyComparison::header(tree, *tree.find("r2"), std::string("One"));
  EXPECT_EQ(second.label, "One · 2/2");
  EXPECT_EQ(second.status, std::nullopt);
  // A run of one gets no count: the label is the bare name, not "Two · 1/1".
  const auto alone = ReplyComparison::header(tree, *tree.find("r3"), std::string("Two"));
  EXPECT_EQ(alone.label, "Two");
  const auto arriving = ReplyComparison::header(tree, *tree.find("r4"), std::nullopt);
  EXPECT_TRUE(arriving.status.has_value());
}

TEST(DetailPanelTest, TheChecklistStartsFromAReplyAmongItsSiblingRuns) {
  const Tree tree = chat();
  // The part after "collect-" is the id of the message to start from.
  const auto content = DetailPanel::content("collect-r3", tree);
  const auto* checklist = std::get_if<DetailPanel::Checklist>(&content);
  ASSERT_TRUE(checklist);
  EXPECT_EQ(checklist->current.id, "r3");
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : checklist->groups) groups.push_back(ids(group));
  // Groups follow the model, in tree order. The current reply stays in its group, and the
  // streaming r4 is listed too.
  EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{{"r1", "r2"}, {"r3"}, {"r4"}}));

  EXPECT_TRUE(std::holds_alternative<DetailPanel::Library>(
      DetailPanel::content("instructionLibrary", tree)));
  // A deleted message, or a kind without a view here, shows nothing.
  for (const char* panel : {"collect-deleted", "files/search", "shareGist"}) {
    EXPECT_TRUE(std::holds_alternative<DetailPanel::Nothing>(DetailPanel::content(panel, tree)))
        << panel;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
