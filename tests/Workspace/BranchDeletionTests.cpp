/*
 * Drives branch deletion and restoring through a window's pruning() and checks the stored result
 * as well as what the window shows. A test arms the fake alerts with a button index, calls
 * deleteBranch, and reads the question, the notice and the undo entry straight afterwards, because
 * the answer is handled before the call returns. Deleting hides a branch rather than erasing it,
 * so the tests follow it from the tree into the list of pruned roots and back.
 */
#include "Quorl/Workspace/Pruning.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::messageNamed;

// The chat "T": p1 → r1 → p2, which has the replies r2 (→ p3 → r4) and r3.
class BranchDeletionTest : public ::testing::Test, public testing::WorkspaceFixture {
 protected:
  // Parents are inserted before their children. "last" is set before start(), and the tests rely
  // on T being the open chat from then on.
  BranchDeletionTest() {
    ChatStore chats(*library);
    chats.save(Chat{.id = "T", .title = "Tree"}, true, TitleSource::manual);
    for (const Message& m :
         {messageNamed("p1", std::nullopt, Role::user), messageNamed("r1", "p1", Role::assistant),
          messageNamed("p2", "r1", Role::user), messageNamed("r2", "p2", Role::assistant),
          messageNamed("p3", "r2", Role::user, RunState::complete, "Third ask"),
          messageNamed("r4", "p3", Role::assistant), messageNamed("r3", "p2", Role::assistant)}) {
      chats.insert(m, "T");
    }
    library->set("last", std::string("T"));
    window = start();
    install(*window);
  }
  // The hook takes the base interface, while the fixture keeps its FakeAlerts pointer to arm
  // answers and read what was asked.
  void install(Workspace& w) {
    testing::install(w, &WindowHooks::alerts, std::static_pointer_cast<Alerts>(alerts));
  }
  // The id must be in the window's tree at the time of the call. The copy stays valid when a
  // deletion reloads the tree.
  Message node(const std::string& id) { return *window->tree().get().find(id); }
  // Reads the library instead of the window, so it shows what was really stored. A root inside
  // another pruned branch is not listed.
  std::vector<std::string> prunedRoots() {
    std::vector<std::string> ids;
    for (const Message& m : PrunedBranches(window->store().library()).prunedRoots("T"))
      ids.push_back(m.id);
    return ids;
  }

  // Declared before the window: it exists when the constructor body installs it, and it is
  // destroyed after the window.
  std::shared_ptr<testing::FakeAlerts> alerts = std::make_shared<testing::FakeAlerts>();
  std::shared_ptr<Workspace> window;
};

TEST_F(BranchDeletionTest, TheQuestionAndTheNoticeCountTheBranchsMessages) {
  struct Case {
    const char* root;
    const char* named;
    const char* notice;
  };
  // The question counts what lies beneath the root, the notice counts the root too. For p2 that is
  // r2, p3, r4 and r3, so 4 beneath and 5 deleted.
  for (const Case& c :
       {Case{"r4", "this message", "Deleted 1 message"},
        Case{"p3", "this message and the reply beneath it", "Deleted 2 messages"},
        Case{"p2", "this message and all 4 messages beneath it", "Deleted 5 messages"}}) {
    SCOPED_TRACE(c.root);
    alerts->press(1);
    window->pruning().deleteBranch(node(c.root));
    const Alert& asked = alerts->asked.back();
    EXPECT_EQ(asked.message, "Delete this branch?");
    EXPECT_EQ(asked.informative,
              std::string("This hides ") + c.named +
                  " from the chat and search. You can restore the branch later.");
    EXPECT_EQ(window->notice().get(), c.notice);
    EXPECT_EQ(window->pruneUndo().get(), (PruneUndo{.chat = "T", .root = c.root}));
    EXPECT_FALSE(window->tree().get().find(c.root));
    // Back for the next case.
    window->pruning().restoreBranch(*window->pruneUndo().get());
  }
}

TEST_F(BranchDeletionTest, ReturnCancelsAndNothingButTheSecondButtonDeletes) {
  // No button is armed here. The later lookups of p3 succeed only if this call deleted nothing.
  window->pruning().deleteBranch(node("p3"));
  const Alert& asked = alerts->asked.back();
  ASSERT_EQ(asked.buttons.size(), 2U);
  EXPECT_EQ(asked.buttons[0], (Alert::Button{.title = "Cancel"}));
  EXPECT_EQ(asked.buttons[1], (Alert::Button{.title = "Delete branch", .destructive = true}));
  EXPECT_EQ(asked.returnButton, 0U);
  alerts->press(0);
  window->pruning().deleteBranch(node("p3"));
  EXPECT_TRUE(window->tree().get().find("p3"));
  EXPECT_TRUE(prunedRoots().empty());
  EXPECT_EQ(window->notice().get(), "");
}

TEST_F(BranchDeletionTest, ABranchThatChangedWhileTheQuestionWasUpIsNotDeleted) {
  alerts->press(1);
  // A reply arrives beneath the branch between the question and the answer.
  alerts->beforeAnswer = [this] {
    // Written straight to the store after the question was put, so the branch has grown from two
    // messages to three by the time Delete is pressed.
    ChatStore(window->store().library()).insert(messageNamed("r5", "p3", Role::assistant), "T");
  };
  window->pruning().deleteBranch(node("p3"));
  EXPECT_EQ(window->notice().get(), "The branch changed. Review it and try again.");
  EXPECT_TRUE(prunedRoots().empty());
  EXPECT_FALSE(window->pruneUndo().get());
}

TEST_F(BranchDeletionTest, NothingIsAskedInTheTrashOrForAMessageOutsideTheTree) {
  window->pruning().deleteBranch(messageNamed("elsewhere", std::nullopt, Role::user));
  testing::moveToTrash(*window, "T");
  // p3 is still found in the tree, so it is the Trash that keeps the question away here, not a
  // missing message.
  window->pruning().deleteBranch(node("p3"));
  EXPECT_TRUE(alerts->asked.empty());
}

TEST_F(BranchDeletionTest, UndoRestoresWhileTheNoticeShowsAndTheListOffersTheBranchLater) {
  alerts->press(1);
  window->pruning().deleteBranch(node("p3"));
  window->pruning().restoreBranch(*window->pruneUndo().get());
  EXPECT_TRUE(window->tree().get().find("r4"));
  // Restoring moves the cursor to the root of the branch that came back.
  EXPECT_EQ(window->editor().get().cursor, "p3");
  EXPECT_EQ(window->notice().get(), "Restored branch");
  EXPECT_FALSE(window->pruneUndo().get());

  alerts->press(1);
  window->pruning().deleteBranch(node("p3"));
  // After seven seconds the undo offer is gone, but the branch stays stored as pruned and can
  // still be restored from the list.
  advance(7s);
  EXPECT_FALSE(window->pruneUndo().get());
  EXPECT_EQ(prunedRoots(), std::vector<std::string>{"p3"});
  // Button 0 is Restore, and choice 0 is the first branch in the list.
  alerts->press(0, 0);
  window->pruning().restoreDeletedBranch();
  const Alert& list = alerts->asked.back();
  EXPECT_EQ(list.message, "Restore deleted branch");
  EXPECT_EQ(list.buttons[0].title, "Restore");
  EXPECT_EQ(list.choices, std::vector<std::string>{"1  You \u00b7 Third ask"});
  EXPECT_TRUE(window->tree().get().find("p3"));
  EXPECT_TRUE(prunedRoots().empty());

  window->pruning().restoreDeletedBranch();
  EXPECT_EQ(window->notice().get(), "No deleted branches in this chat");
}

TEST_F(BranchDeletionTest, ABranchInsideADeletedOneComesBackOnlyAfterItsParent) {
  alerts->press(1);
  // p3 goes first, so it is already pruned on its own when p2, which contains it, is deleted.
  window->pruning().deleteBranch(node("p3"));
  alerts->press(1);
  window->pruning().deleteBranch(node("p2"));
  EXPECT_EQ(
      testing::messageOf([&] { window->pruning().restoreBranch({.chat = "T", .root = "p3"}); }),
      "Restore the parent branch first");
  // Only the outer branch is offered; after it, the inner one.
  EXPECT_EQ(prunedRoots(), std::vector<std::string>{"p2"});
  alerts->press(0, 0);
  window->pruning().restoreDeletedBranch();
  // Restoring p2 brings back only what was deleted with it. p3 keeps its own pruned mark and
  // becomes the root on offer.
  EXPECT_TRUE(window->tree().get().find("r3"));
  EXPECT_FALSE(window->tree().get().find("p3"));
  EXPECT_EQ(prunedRoots(), std::vector<std::string>{"p3"});
}

TEST_F(BranchDeletionTest, EveryWindowOnTheChatReloadsAndClosesWhatPointedIntoTheBranch) {
  auto other = Workspace::further(*window, std::string("T"));
  // r4 lies beneath p3 and the panel's name carries p3, so both lose their message when the first
  // window deletes the branch.
  other->setInfoFor(std::string("r4"));
  other->setPanel(std::string("collect-p3"));
  alerts->press(1);
  window->pruning().deleteBranch(node("p3"));
  EXPECT_FALSE(other->tree().get().find("p3"));
  EXPECT_FALSE(other->infoFor().get());
  EXPECT_FALSE(other->panel().get());

  window->pruning().restoreBranch({.chat = "T", .root = "p3"});
  EXPECT_TRUE(other->tree().get().find("r4"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
