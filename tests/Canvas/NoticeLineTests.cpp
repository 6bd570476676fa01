/*
 * Checks the Undo button beside a notice: which action it offers, that pressing it runs that
 * action, and what happens when the action fails. The choice is read from the workspace, while the
 * operations themselves are handed in as callbacks, so the tests can record calls and provoke a
 * failure.
 */
#include "Quorl/Canvas/NoticeLine.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

TEST(NoticeLine, OffersTheBranchRestoreFirstThenTheTrashUndo) {
  EXPECT_EQ(NoticeLine::choose(false, false), NoticeLine::Undo::none);
  EXPECT_EQ(NoticeLine::choose(false, true), NoticeLine::Undo::undoTrash);
  EXPECT_EQ(NoticeLine::choose(true, false), NoticeLine::Undo::restoreBranch);
  EXPECT_EQ(NoticeLine::choose(true, true), NoticeLine::Undo::restoreBranch);
}

TEST(NoticeLine, UndoRunsTheOfferedActionAndShowsARestoreFailure) {
  WorkspaceFixture fixture;
  auto workspace = fixture.startOnThreeChats();
  std::vector<std::string> ran;
  // Captured by reference, so flipping it later makes the already built callback fail.
  bool restoreFails = false;
  const NoticeLine::Actions actions{.restoreBranch =
                                        [&](const PruneUndo& branch) {
                                          // Recorded before the throw, so a failed restore would
                                          // leave an entry too.
                                          ran.push_back("restore " + branch.root);
                                          if (restoreFails)
                                            throw std::runtime_error(
                                                "The branch could not be restored.");
                                        },
                                    .undoTrash = [&] { ran.push_back("trash"); }};

  // Nothing has been offered yet, so neither callback may run.
  NoticeLine::perform(*workspace, actions);
  EXPECT_TRUE(ran.empty());

  workspace->showNotice("Moved to the Trash");
  workspace->setTrashUndo(TrashUndo{.ids = {"B"}});
  EXPECT_EQ(NoticeLine::offered(*workspace), NoticeLine::Undo::undoTrash);
  NoticeLine::perform(*workspace, actions);
  // A branch restore outranks the trash undo, so this step gives the same result whether or not
  // the trash undo is still set.
  workspace->setPruneUndo(PruneUndo{.chat = "A", .root = "A-r"});
  NoticeLine::perform(*workspace, actions);
  EXPECT_EQ(ran, (std::vector<std::string>{"trash", "restore A-r"}));

  restoreFails = true;
  // No new offer is made here: running the restore did not withdraw it. The exception stays inside
  // the call and its text becomes the notice.
  NoticeLine::perform(*workspace, actions);
  EXPECT_EQ(workspace->notice().get(), "The branch could not be restored.");

  // Without the operations installed, Undo does nothing rather than fail.
  workspace->setPruneUndo(PruneUndo{.chat = "A", .root = "A-r"});
  // Both callbacks are empty here. The branch is still the chosen action, and the notice below
  // must stay as the earlier failure left it.
  NoticeLine::perform(*workspace, {});
  EXPECT_EQ(workspace->notice().get(), "The branch could not be restored.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
