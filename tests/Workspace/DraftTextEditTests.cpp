/*
 * Checks text changes to the draft through draftText(): range replacement, typing, quoting, and
 * undo and redo. Range replacements are recorded at once as steps in the draft's past, while
 * typing through replaceDraftText gathers in an open run that begins at editBase. Undo moves a
 * step from past to future and redo moves it back. Carets are counted in UTF-16 units.
 */
#include "Quorl/Workspace/Workspace.hpp"

#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::storedText;

class DraftTextEditTest : public testing::BranchFixture {
 protected:
  // Refers to the window's current draft, so a test that wants to alter it takes a copy first.
  const Draft& draft() { return workspace->draft().get(); }
  std::size_t steps(bool redo) {
    const auto& list = redo ? draft().future : draft().past;
    return list ? list->size() : 0;
  }
};

TEST_F(DraftTextEditTest, EachRangeReplacementIsOneUndoStepAndRedoGoesBackOverIt) {
  workspace->setDraft(Draft{.text = "Hello world"});
  // The range is start and length, followed by the new text and the caret. Replacing the 6 units
  // from 5 gives "Hello, there", with the caret at its end, 5 + 7 = 12.
  workspace->draftText().replaceDraft({5, 6}, ", there", 12);
  workspace->draftText().replaceDraft({0, 5}, "Good day", 8);
  EXPECT_EQ(draft().text, "Good day, there");
  EXPECT_EQ(steps(false), 2u);

  // Undo once: the text between the two, the caret where the change was.
  workspace->draftText().stepDraftHistory(false);
  EXPECT_EQ(draft().text, "Hello, there");
  EXPECT_EQ(draft().caret, 0);
  EXPECT_EQ(draft().selectionLength, 0);
  EXPECT_EQ(steps(false), 1u);
  EXPECT_EQ(steps(true), 1u);
  workspace->draftText().stepDraftHistory(false);
  EXPECT_EQ(draft().text, "Hello world");
  EXPECT_EQ(draft().caret, 5);
  workspace->draftText().stepDraftHistory(false); // nothing left to undo
  EXPECT_EQ(draft().text, "Hello world");

  workspace->draftText().stepDraftHistory(true);
  EXPECT_EQ(draft().text, "Hello, there");
  EXPECT_EQ(steps(true), 1u);
  // A new text makes redo impossible.
  workspace->draftText().replaceDraftText("Hello, there!");
  EXPECT_EQ(steps(true), 0u);
  workspace->draftText().stepDraftHistory(true);
  EXPECT_EQ(draft().text, "Hello, there!");

  // The debounced save writes the result with its history.
  advance(220ms);
  EXPECT_EQ(storedText(lib(), "T"), "Hello, there!");
  EXPECT_TRUE(LocalDrafts(lib()).draft("T", "composer")->past);
}

TEST_F(DraftTextEditTest, UndoTakesTheOpenTypingRunFirstAndCountsInUTF16) {
  workspace->setDraft(Draft{.text = "🙂 a"});
  workspace->draftText().replaceDraftText("🙂 ab");
  workspace->draftText().replaceDraftText("🙂 abc");
  // Both replacements belong to one typing run, so the base is still the text before the first,
  // and one undo goes back over both.
  EXPECT_EQ(workspace->editBase(), "🙂 a");
  workspace->draftText().stepDraftHistory(false);
  EXPECT_EQ(draft().text, "🙂 a");
  // After the emoji's two UTF-16 units, the space and the "a".
  EXPECT_EQ(draft().caret, 4);
  EXPECT_FALSE(workspace->editBase());
}

TEST_F(DraftTextEditTest, AStepThatNoLongerFitsTheTextIsKept) {
  workspace->setDraft(Draft{.text = "abc"});
  workspace->draftText().replaceDraft({3, 0}, "def", 6);
  // The text changed underneath the history (another device's draft, say).
  Draft elsewhere = draft();
  elsewhere.text = "xyz";
  workspace->setDraft(elsewhere);
  // The step expects "def" at offset 3, which "xyz" doesn't have. It is neither applied nor
  // dropped, and nothing is added to the redo list.
  workspace->draftText().stepDraftHistory(false);
  EXPECT_EQ(draft().text, "xyz");
  EXPECT_EQ(steps(false), 1u);
  EXPECT_EQ(steps(true), 0u);
}

TEST_F(DraftTextEditTest, AnEditWithdrawsTheUndoOfferOfTheNoticeLine) {
  // Either kind of offer must go together with its notice, since the line would otherwise announce
  // an undo that is no longer available.
  for (bool trash : {true, false}) {
    SCOPED_TRACE(trash);
    workspace->showNotice("Deleted 2 messages");
    if (trash) {
      workspace->setTrashUndo(TrashUndo{.ids = {"T"}, .neighbor = "E"});
    } else {
      workspace->setPruneUndo(PruneUndo{.chat = "T", .root = "p2"});
    }
    workspace->draftText().replaceDraftText("typed");
    EXPECT_FALSE(workspace->trashUndo().get());
    EXPECT_FALSE(workspace->pruneUndo().get());
    EXPECT_EQ(workspace->notice().get(), "");
  }
  // Without an offer, the notice stays.
  workspace->showNotice("Saved");
  workspace->draftText().replaceDraftText("typed more");
  EXPECT_EQ(workspace->notice().get(), "Saved");
}

TEST_F(DraftTextEditTest, QuotingAPassagePutsTheCaretAfterItInInsertMode) {
  workspace->setDraft(Draft{.text = "See", .caret = 3});
  workspace->setMode(Mode::normal);
  const auto focus = workspace->focusTicket().get();
  const auto selection = workspace->draftText().selectionTicket().get();
  workspace->draftText().quotePassage("  quoted line\n\nnext  ");
  // Each line is trimmed and gets "> ", and the empty line between becomes a bare ">". Blank lines
  // set the quote off from "See" and from what is typed next.
  EXPECT_EQ(draft().text, "See\n\n> quoted line\n>\n> next\n\n");
  EXPECT_EQ(draft().caret, static_cast<std::int64_t>(utf16Length(draft().text)));
  EXPECT_EQ(draft().selectionLength, 0);
  EXPECT_EQ(workspace->mode().get(), Mode::insert);
  EXPECT_EQ(draft().editMode, Mode::insert);
  // Each ticket goes up by exactly one per quote, so the quote of white space below must leave the
  // focus ticket at this value.
  EXPECT_EQ(workspace->focusTicket().get(), focus + 1);
  EXPECT_EQ(workspace->draftText().selectionTicket().get(), selection + 1);

  // White space alone quotes nothing.
  workspace->draftText().quotePassage(" \n ");
  EXPECT_EQ(workspace->focusTicket().get(), focus + 1);
}

TEST_F(DraftTextEditTest, ATrashedChatsDraftTextDoesNotChange) {
  workspace->setDraft(Draft{.text = "keep", .caret = 4});
  moveToTrash("T");
  workspace->draftText().replaceDraftText("changed");
  workspace->draftText().replaceDraft({0, 4}, "changed", 7);
  workspace->draftText().quotePassage("quoted");
  // Comparing whole drafts also shows that no history step was recorded, and the unset base shows
  // that no typing run was opened.
  EXPECT_EQ(draft(), (Draft{.text = "keep", .caret = 4}));
  EXPECT_FALSE(workspace->editBase());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
