/*
 * Checks choosing replies to copy or quote together: which start chosen, which can be chosen, and
 * what inserting and copying do to the workspace's draft and notice. Of the fixture's replies, r1a
 * and r1b share a run and r1c is from another. Copying takes two steps: `copy` returns the
 * content, and the caller then reports `copied` or `copyFailed`, which decides whether the
 * checklist closes. The last test builds the compare menu from the same replies.
 */
#include "Quorl/Transcript/CompareMenu.hpp"
#include "Quorl/Transcript/ReplyChecklist.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::BranchFixture;

class ReplyChecklistTest : public BranchFixture {
 protected:
  // Counts the calls of the close callback given to `checklist`.
  int closes = 0;
  // r1c stands between two replies of one run, so `groupsOf` has to bring r1a and r1b together.
  std::vector<Message> siblings() { return {node("r1a"), node("r1c"), node("r1b")}; }
  ReplyChecklist checklist(const std::string& current) {
    // The callback captures the fixture, so the checklist must not outlive the test.
    return ReplyChecklist(*workspace, ReplyChecklist::groupsOf(siblings()), node(current),
                          [this] { ++closes; });
  }
  static Message pictureOnly(std::string id) {
    Message m = message(std::move(id), "p1", Role::assistant, "", "vendor/model-c");
    m.info.images = std::vector<std::string>{"pic"};
    return m;
  }
};

TEST_F(ReplyChecklistTest, StartsWithTheOtherRunsShownReplies) {
  // Several runs: the other run's shown reply, nothing of the current reply's own run.
  auto several = checklist("r1a");
  EXPECT_EQ(several.chosen(), (std::set<std::string>{"r1c"}));
  EXPECT_EQ(several.copyTitle(), "Copy 1 reply");
  ASSERT_EQ(several.rows().size(), 3u);
  // Rows follow the runs, not the order of `siblings`.
  EXPECT_EQ(several.rows()[1].reply.id, "r1b");

  // One run: its latest other reply with content.
  ReplyChecklist one(*workspace, {{node("r1a"), node("r1b"), pictureOnly("img")}}, node("r1b"), {});
  // A picture without text counts as content, so the later `img` wins over r1a.
  EXPECT_EQ(one.chosen(), (std::set<std::string>{"img"}));
  ReplyChecklist none(*workspace, {{node("r1a")}}, node("r1a"), {});
  EXPECT_TRUE(none.chosen().empty());
  EXPECT_EQ(none.copyTitle(), "Copy 0 replies");
  EXPECT_FALSE(none.canCopy());
}

TEST_F(ReplyChecklistTest, RepliesWithoutContentCannotBeChosen) {
  Message empty = message("e", "p1", Role::assistant, "", "vendor/model-c");
  empty.state = RunState::failed;
  ReplyChecklist list(*workspace, {{node("r1a")}, {empty}, {pictureOnly("img")}}, node("r1a"), {});
  // Ignored: "e" has neither text nor a picture. The same goes for "p1", which is in none of the
  // rows.
  list.setChosen("e", true);
  list.setChosen("img", true);
  list.setChosen("p1", true);
  ASSERT_EQ(list.chosenReplies().size(), 1u);
  EXPECT_EQ(list.chosenReplies()[0].id, "img");
  EXPECT_FALSE(list.rows()[1].enabled);
  EXPECT_TRUE(list.rows()[1].statusTrouble);
  // A picture alone can be copied but not inserted as text.
  EXPECT_EQ(list.rows()[2].detail, "Image");
  EXPECT_TRUE(list.canCopy());
  EXPECT_FALSE(list.canInsert());
  // Calling it anyway must leave the draft alone.
  list.insert();
  EXPECT_EQ(workspace->draft().get().text, "");
}

TEST_F(ReplyChecklistTest, InsertClosesThenQuotesAtTheCaret) {
  Draft draft = workspace->draft().get();
  draft.text = "ab";
  // The caret is between the two letters, so the quotes must split them.
  draft.caret = 1;
  workspace->setDraft(draft);
  auto list = checklist("r1a");
  // r1c is chosen from the start; r1b is added later but is quoted first, in row order.
  list.setChosen("r1b", true);
  ASSERT_TRUE(list.canInsert());
  list.insert();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(workspace->draft().get().text, "a\n\n<reply model=\"model-a\">\nanswer b\n</reply>\n\n"
                                           "<reply model=\"model-b\">\nanswer c\n</reply>\n\nb");
}

TEST_F(ReplyChecklistTest, CopyReportsAndClosesOnlyOnSuccess) {
  auto list = checklist("r1a");
  const auto copy = list.copy();
  EXPECT_EQ(copy.text, "<reply model=\"model-b\">\nanswer c\n</reply>");
  // After a failure the checklist stays open and the notice shows the reason.
  list.copyFailed("The clipboard refused the pictures.");
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(workspace->notice().get(), "The clipboard refused the pictures.");
  list.copied(copy);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(workspace->notice().get(), "Copied message");
}

TEST(ReplyChecklistNoticeTest, CopyNotices) {
  Message text;
  text.text = "t";
  Message picture;
  picture.info.images = std::vector<std::string>{"a"};
  Message pictures;
  pictures.info.images = std::vector<std::string>{"a", "b"};
  struct Case {
    std::vector<Message> messages;
    std::string text;
    std::string notice;
  };
  // The text passed in decides: when it is empty, pictures are counted, and when it is not,
  // messages are. A message with text of its own but no copied text and no picture still gives "No
  // message content to copy".
  for (const Case& c :
       {Case{{picture}, "", "Copied image"}, Case{{pictures}, "", "Copied 2 images"},
        Case{{picture}, "x", "Copied message"}, Case{{text, picture}, "x", "Copied 2 messages"},
        Case{{text}, "", "No message content to copy"},
        Case{{text, text, text}, "x", "Copied 3 messages"}}) {
    EXPECT_EQ(ReplyChecklist::copyNotice(c.messages, c.text), c.notice);
  }
}

TEST_F(ReplyChecklistTest, CompareMenuListsOtherRepliesWithExcerptsInLongerRuns) {
  const auto items = compareMenuItems(node("r1a"), siblings(), {});
  ASSERT_EQ(items.size(), 2u);
  // The current reply is left out. r1b gets an excerpt because its run has two replies; r1c is
  // alone in its run and gets none.
  EXPECT_EQ(items[0].reply.id, "r1b");
  EXPECT_TRUE(items[0].title.ends_with(" — answer b")) << items[0].title;
  EXPECT_EQ(items[1].reply.id, "r1c");
  EXPECT_EQ(items[1].title.find(" — "), std::string::npos) << items[1].title;

  EXPECT_TRUE(compareControlShows(node("r1a"), siblings(), false));
  // The third argument alone hides the control here.
  EXPECT_FALSE(compareControlShows(node("r1a"), siblings(), true));
  // A reply without siblings has nothing to compare with.
  EXPECT_FALSE(compareControlShows(node("r2"), {node("r2")}, false));
  EXPECT_TRUE(compareMenuItems(node("r2"), {node("r2")}, {}).empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
