/*
 * Checks how a window's composer moves between draft slots when its target changes, and what the
 * store holds afterwards. Most tests set cursor, target and text with aim, make a move through
 * draftTargets(), then compare the window's editor and draft with the stored slots. The main
 * window uses bare slot names such as "composer" and "edit:p2", while a further window on the same
 * chat puts its own scope in front, which keeps their drafts apart. Typed text is saved with a
 * delay, so tests that type advance the clock before they read the store.
 */
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::storedText;
using testing::type;

class DraftSlotTest : public testing::BranchFixture {
 protected:
  // Puts a window's editor on a cursor and target, and its composer on a text.
  static void aim(Workspace& window, std::optional<std::string> at, DraftTarget target,
                  const std::string& text) {
    // Changing a copy keeps the other editor fields, among them the draft scope that scoped()
    // reads.
    ChatEditor moved = window.editor().get();
    moved.cursor = std::move(at);
    moved.target = std::move(target);
    window.setEditor(std::move(moved));
    // The draft is replaced whole and carries nothing but the text. A test that needs a certain
    // recipe has to set it after calling aim.
    window.setDraft(Draft{.text = text});
  }
  // The slot key `slot` takes in the window's scope.
  static std::string scoped(const Workspace& window, const std::string& slot) {
    // In a window with scope s, "composer" becomes "reply:view/s/composer"; without a scope the
    // slot name is used as it is.
    const auto& scope = window.editor().get().draftScope;
    return scope ? "reply:view/" + *scope + "/" + slot : slot;
  }
  // Sorted, so that comparisons don't depend on the order in which the window lists its
  // alternates.
  static std::vector<std::string> alternates(const Workspace& window) {
    std::vector<std::string> slots;
    for (const DraftRevision& revision : window.alternateDrafts().get()) {
      slots.push_back(revision.slot);
    }
    std::sort(slots.begin(), slots.end());
    return slots;
  }
};

// One row of the move table. The window starts with the cursor on r2, the target `from` and the
// text `text`; `intent`, `to` and `cursor` are the arguments of the move, and the remaining fields
// are expectations. Rows are filled by position, so a new field must be added to each of them in
// the same place.
struct MoveCase {
  const char* name;
  bool scopedWindow;
  DraftTarget from;
  const char* text;
  DraftMove::Intent intent;
  const char* to;
  const char* cursor;
  DraftTarget expectedTarget;
  const char* composer;
  // Slot (as in an unscoped window) and the text stored there afterwards.
  std::vector<std::pair<std::string, std::string>> stored;
};

// The parameter comes in through WithParamInterface because the fixture already brings the test
// base class; TestWithParam would bring in a second one.
class DraftMoveTableTest : public DraftSlotTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(DraftMoveTableTest, TheWindowAppliesTheMove) {
  const MoveCase& c = GetParam();
  std::shared_ptr<Workspace> window = workspace;
  if (c.scopedWindow) window = Workspace::further(*workspace, "T");
  // The main slot of the window holds a draft of its own.
  lib().transaction([&] {
    // Written straight to the store, in the slot of the window under test. The rows that leave an
    // edit expect this "kept" back in the composer, which shows that the slot was loaded and not
    // merely emptied.
    DraftStore(lib()).saveDraft(Draft{.text = "kept"}, "T", scoped(*window, "composer"),
                                std::nullopt);
  });
  aim(*window, "r2", c.from, c.text);
  window->draftTargets().moveDraft(c.intent, node(c.to), c.cursor);
  EXPECT_EQ(window->editor().get().target, c.expectedTarget);
  EXPECT_EQ(window->editor().get().cursor, c.cursor);
  EXPECT_EQ(window->draft().get().text, c.composer);
  // A row names only the slots it cares about, so an empty list leaves the stored text unchecked.
  for (const auto& [slot, text] : c.stored) {
    EXPECT_EQ(storedText(lib(), "T", scoped(*window, slot)), text) << slot;
  }
  EXPECT_EQ(window->notice().get(), "");
}

// The lambda turns each row's name into a test name suffix, so names must be unique and hold only
// letters, digits or underscores. To read a row, take replyFromEdit: "edited" belongs to edit:p2,
// so replying to r1c leaves it there and brings up "kept" from the composer slot. In
// replyCarriesWork both targets share the composer slot, so "draft" stays in view and only the
// target changes.
INSTANTIATE_TEST_SUITE_P(
    Moves, DraftMoveTableTest,
    ::testing::Values(
        // An edit always brings up the edit's own slot; the composer's text stays in its slot.
        MoveCase{"editWithWork",
                 false,
                 DraftTarget::reply("r2"),
                 "draft",
                 DraftMove::Edit{},
                 "p2",
                 "p2",
                 DraftTarget::edit("p2"),
                 "second question",
                 {{"composer", "draft"}, {"edit:p2", "second question"}}},
        // A reply takes the text along when there is some, from any reply target.
        MoveCase{"replyCarriesWork",
                 false,
                 DraftTarget::reply("r2"),
                 "draft",
                 DraftMove::Reply{},
                 "p1",
                 "p1",
                 DraftTarget::reply("p1"),
                 "draft",
                 {{"composer", "draft"}}},
        MoveCase{"replyWithoutWorkLoadsTheSlot",
                 false,
                 DraftTarget::reply("r2"),
                 "",
                 DraftMove::Reply{},
                 "p1",
                 "p1",
                 DraftTarget::reply("p1"),
                 "",
                 {}},
        // From an edit, the edit's text stays behind in its slot.
        MoveCase{"replyFromEdit",
                 false,
                 DraftTarget::edit("p2"),
                 "edited",
                 DraftMove::Reply{},
                 "r1c",
                 "r1c",
                 DraftTarget::reply("r1c"),
                 "kept",
                 {{"edit:p2", "edited"}, {"composer", "kept"}}},
        MoveCase{"browseFromEdit",
                 false,
                 DraftTarget::edit("p2"),
                 "edited",
                 DraftMove::Browse{},
                 "r1c",
                 "r1c",
                 DraftTarget::reply("r1c"),
                 "kept",
                 {{"edit:p2", "edited"}}},
        // Browsing with work: an unscoped window re-aims the text, a scoped one keeps its aim.
        MoveCase{"browseWithWork",
                 false,
                 DraftTarget::reply("r2"),
                 "draft",
                 DraftMove::Browse{},
                 "p5",
                 "p5",
                 DraftTarget::reply("p5"),
                 "draft",
                 {}},
        MoveCase{"browseWithWorkInAScope",
                 true,
                 DraftTarget::reply("r2"),
                 "draft",
                 DraftMove::Browse{},
                 "p5",
                 "p5",
                 DraftTarget::reply("r2"),
                 "draft",
                 {}},
        MoveCase{"editInAScope",
                 true,
                 DraftTarget::reply("r2"),
                 "side",
                 DraftMove::Edit{},
                 "p1",
                 "p1",
                 DraftTarget::edit("p1"),
                 "first question",
                 {{"composer", "side"}, {"edit:p1", "first question"}}}),
    [](const auto& param) { return std::string(param.param.name); });

// The target is already edit:p2, so no slot changes. The move still fills the empty text from the
// prompt, keeps the chosen model and switches to insert mode.
TEST_F(DraftSlotTest, AskingAgainToEditTheEditedPromptRefillsAnEmptiedComposer) {
  aim(*workspace, "p2", DraftTarget::edit("p2"), "");
  Draft emptied = workspace->draft().get();
  emptied.recipe.models = {"vendor/chosen"};
  workspace->setDraft(emptied);
  workspace->setMode(Mode::normal);
  workspace->draftTargets().moveDraft(DraftMove::Edit{}, node("p2"), "p2");
  EXPECT_EQ(workspace->draft().get().text, "second question");
  EXPECT_EQ(workspace->draft().get().recipe.models, std::vector<std::string>{"vendor/chosen"});
  EXPECT_EQ(workspace->mode().get(), Mode::insert);
  advance(220ms);
  EXPECT_EQ(storedText(lib(), "T", "edit:p2"), "second question");
}

// Each case types, moves away shortly after and types again, so two saves follow closely on each
// other across a change of target or slot. Neither text may be lost or end up in the wrong slot.
TEST_F(DraftSlotTest, TypingThenReplyingElsewhereAtOnceSavesWithoutComplaint) {
  struct Case {
    const char* name;
    bool scopedWindow;
    DraftTarget from;
    std::function<void(Workspace&)> act;
    // The slot left behind, and what it holds afterwards.
    const char* slot;
    const char* stored;
  };
  // A reply to another message stays in the composer slot and takes the text along, so the later
  // "!" lands there too. Moves into or out of an edit change the slot: the one left behind keeps
  // "follow-up", and the "!" goes to the new one.
  const Case cases[] = {
      {"reply", false, DraftTarget::reply("r2"),
       [&](Workspace& w) { w.draftTargets().reply(*w.tree().get().find("r1c")); }, "composer",
       "follow-up!"},
      {"replyInAScope", true, DraftTarget::reply("r2"),
       [&](Workspace& w) { w.draftTargets().reply(*w.tree().get().find("p1")); }, "composer",
       "follow-up!"},
      {"replyFromEdit", false, DraftTarget::edit("p2"),
       [&](Workspace& w) { w.draftTargets().reply(*w.tree().get().find("r1c")); }, "edit:p2",
       "follow-up"},
      {"editLastPrompt", false, DraftTarget::reply("r2"),
       [](Workspace& w) { w.draftTargets().editLastPrompt(); }, "composer", "follow-up"},
  };
  // The cases share one store, so slots written by an earlier case are still there for the later
  // ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Workspace> window = workspace;
    if (c.scopedWindow) window = Workspace::further(*workspace, "T");
    aim(*window, "r2", c.from, "");
    window->draftSaving().saveDraft();
    type(*window, "follow-up");
    // The move comes 100 ms after the typing, sooner than the 220 ms that other tests allow for
    // the delayed save.
    advance(100ms);
    c.act(*window);
    type(*window, window->draft().get().text + "!");
    advance(1s);
    EXPECT_EQ(window->notice().get(), "");
    EXPECT_EQ(storedText(lib(), "T", scoped(*window, c.slot)), c.stored);
    // Checks the slot the window is on now. After editLastPrompt that is the edit's slot, while
    // the line above checked the composer slot left behind.
    EXPECT_EQ(storedText(lib(), "T", window->editor().get().draftKey()),
              window->draft().get().text);
  }
}

// Replying to the current target is not a no-op while the draft is empty: vendor/other gives way
// to vendor/model-a, and both the window and the draft go to insert mode. Compare the repeated
// edit above, which keeps the chosen model.
TEST_F(DraftSlotTest, ReplyingWhereTheComposerAlreadyRepliesResetsAnEmptyDraftsRecipe) {
  aim(*workspace, "r2", DraftTarget::reply("r2"), "");
  Draft chosen = workspace->draft().get();
  chosen.recipe.models = {"vendor/other"};
  workspace->setDraft(chosen);
  workspace->setMode(Mode::visual);
  workspace->draftTargets().reply(node("r2"));
  EXPECT_EQ(workspace->draft().get().recipe.models, std::vector<std::string>{"vendor/model-a"});
  EXPECT_EQ(workspace->draft().get().editMode, Mode::insert);
  EXPECT_EQ(workspace->mode().get(), Mode::insert);
}

TEST_F(DraftSlotTest, EditLastPromptFindsThePromptAboveOrElseBelowTheCursor) {
  struct Case {
    const char* chat;
    std::optional<std::string> cursor;
    std::optional<DraftTarget> expected; // none: the notice
  };
  // From r2 the search finds p2, and from r1c it finds p1. Without a cursor the result is p2. In F
  // nothing above f0 qualifies, so f1 below it is taken, and E has no prompt to offer.
  const Case cases[] = {
      {"T", "r2", DraftTarget::edit("p2")},
      {"T", "r1c", DraftTarget::edit("p1")},
      {"T", std::nullopt, DraftTarget::edit("p2")},
      {"F", "f0", DraftTarget::edit("f1")},
      {"E", "e1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chat) + " " + c.cursor.value_or("none"));
    open(c.chat);
    // No case expects root as the result of a successful edit, so a match can't come from the
    // starting state.
    aim(*workspace, c.cursor, DraftTarget::root(), "");
    workspace->clearNotice();
    workspace->draftTargets().editLastPrompt();
    if (c.expected) {
      EXPECT_EQ(target(), *c.expected);
      EXPECT_EQ(workspace->notice().get(), "");
    } else {
      EXPECT_EQ(target(), DraftTarget::root());
      EXPECT_EQ(workspace->notice().get(), "No user prompt to edit on this branch");
    }
  }
}

TEST_F(DraftSlotTest, RetargetToLatestAimsAtTheEndOfThePathOnlyWhenItIsElsewhere) {
  aim(*workspace, "r2", DraftTarget::reply("r2"), "draft");
  workspace->draftSaving().saveDraft();
  // Noted so that the check after the call covers the stored selection too: a window already aimed
  // at the end of the path must not change it.
  const auto revision = DraftStore(lib()).selectedDraftID("T", "composer");
  workspace->draftTargets().retargetToLatest();
  EXPECT_EQ(target(), DraftTarget::reply("r2"));
  EXPECT_EQ(DraftStore(lib()).selectedDraftID("T", "composer"), revision);

  // Now the target p1 differs from the end of the path, r2. The target moves there and the text
  // comes along.
  aim(*workspace, "r2", DraftTarget::reply("p1"), "draft");
  workspace->draftTargets().retargetToLatest();
  EXPECT_EQ(target(), DraftTarget::reply("r2"));
  EXPECT_EQ(cursor(), "r2");
  EXPECT_EQ(workspace->draft().get().text, "draft");
}

TEST_F(DraftSlotTest, AFailedMoveLeavesEditorDraftAndSlotsAsTheyWere) {
  aim(*workspace, "r2", DraftTarget::reply("r2"), "draft");
  workspace->draftSaving().saveDraft();
  // Editor and draft are copied by value, so they still hold the earlier state when compared after
  // the failed moves.
  const ChatEditor editor = workspace->editor().get();
  const Draft draft = workspace->draft().get();
  // The trigger makes SQLite abort an UPDATE that sets chat.target, so a move fails while it is
  // being stored. Window and slots must then look as if it had not begun.
  lib().script("CREATE TRIGGER refuse BEFORE UPDATE OF target ON chat "
               "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  // The two calls report failure differently: reply lets the exception reach the caller, while
  // editLastPrompt turns it into a notice.
  EXPECT_THROW(workspace->draftTargets().reply(node("p1")), std::exception);
  workspace->draftTargets().editLastPrompt();
  EXPECT_NE(workspace->notice().get(), "");
  EXPECT_EQ(workspace->editor().get(), editor);
  EXPECT_EQ(workspace->draft().get(), draft);
  EXPECT_EQ(storedText(lib(), "T"), "draft");
  EXPECT_EQ(storedText(lib(), "T", "edit:p2"), "(none)");
}

TEST_F(DraftSlotTest, TwoWindowsOnOneChatNeverOfferEachOthersSlots) {
  auto side = Workspace::further(*workspace, "T");
  const std::string scope = "reply:view/" + *side->editor().get().draftScope + "/";
  lib().transaction([&] {
    DraftStore store(lib());
    // One slot belongs to the main window, two belong to the side window, and the last carries a
    // scope that neither window has.
    for (const std::string& slot : {std::string("edit:p1"), scope + "composer", scope + "edit:p2",
                                    std::string("reply:view/gone/1/composer")}) {
      store.saveDraft(Draft{.text = "in " + slot}, "T", slot, std::nullopt);
    }
  });
  aim(*workspace, "r2", DraftTarget::reply("r2"), "main");
  // Moving the main window to another slot recomputes what every window on the chat offers.
  workspace->draftTargets().moveDraft(DraftMove::Edit{}, node("p2"), "p2");
  // The main window is on edit:p2 now, so its composer slot becomes an alternate. The slot under
  // the "gone" scope is offered to both windows, but neither sees the other's.
  EXPECT_EQ(alternates(*workspace),
            (std::vector<std::string>{"composer", "edit:p1", "reply:view/gone/1/composer"}));
  EXPECT_EQ(alternates(*side),
            (std::vector<std::string>{"reply:view/gone/1/composer", scope + "edit:p2"}));

  // The side window now makes the same move within its own scope: its composer slot takes the
  // place of its edit:p2 among the alternates, and the main window's list stays the same.
  side->setDraft(Draft{.text = "side"});
  side->draftTargets().moveDraft(DraftMove::Edit{}, node("p2"), "p2");
  EXPECT_EQ(alternates(*side),
            (std::vector<std::string>{"reply:view/gone/1/composer", scope + "composer"}));
  EXPECT_EQ(alternates(*workspace),
            (std::vector<std::string>{"composer", "edit:p1", "reply:view/gone/1/composer"}));
}

TEST_F(DraftSlotTest, MovesInTheTrashDoNothing) {
  aim(*workspace, "r2", DraftTarget::reply("r2"), "draft");
  moveToTrash("T");
  workspace->draftTargets().moveDraft(DraftMove::Edit{}, node("p2"), "p2");
  workspace->draftTargets().reply(node("p1"));
  workspace->draftTargets().retargetToLatest();
  EXPECT_EQ(target(), DraftTarget::reply("r2"));
  EXPECT_EQ(workspace->draft().get().text, "draft");
  // "(none)" is expected where nothing was saved, so the refused edit has not created a slot
  // either.
  EXPECT_EQ(storedText(lib(), "T", "edit:p2"), "(none)");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
