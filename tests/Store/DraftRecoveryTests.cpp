/*
 * Tests which drafts of a chat are offered for picking up again and what resuming one changes. The
 * list draws on the heads of the chat's slots and leaves out what the asking slot shows, what
 * holds nothing to send or changes nothing, and what aims into a pruned branch. Resuming checks
 * the revision again, as it may have been replaced since it was listed. It then either just turns
 * the editor to the draft's aim, or moves the draft into the editor's slot and empties the old
 * one.
 */
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

class DraftRecoveryTest : public ::testing::Test {
 protected:
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  int made = 0;

  DraftRecoveryTest() {
    ChatStore(*library).save(Chat{.id = "C"}, false, TitleSource::manual);
    ChatStore(*library).insert(Message{.id = "P", .text = "the prompt"}, "C");
    ChatStore(*library).insert(
        Message{.id = "Q", .parent = "P", .role = Role::assistant, .text = "a reply"}, "C");
  }

  // A head received from another device, shown nowhere on this one.
  DraftRevision receive(const std::string& slot, const Draft& draft, const DraftTarget& aim,
                        const std::string& chat = "C") {
    // Braced members are initialised in order, so the id raises the counter before the clock reads
    // it: R1 stands at 1, R2 at 2. A second revision in the same slot would therefore cover the
    // first, so tests that need several heads give each its own slot.
    DraftRevision r{.id = "R" + std::to_string(++made),
                    .chat = chat,
                    .slot = slot,
                    .author = "other",
                    .lane = "other",
                    .clock = {{"other", made}},
                    .content = DraftContent(draft, aim)};
    library->transaction([&] {
      DraftStore(*library).merge(r, DraftStore(*library).draftRevisions(chat, slot), false);
    });
    return r;
  }
  // The slot names the asking editor and is not a filter: heads of other slots are listed too.
  std::vector<std::string> listed(const std::string& slot = "composer") {
    std::vector<std::string> ids;
    for (const DraftRevision& r : DraftRecovery(*library).recoverableDrafts("C", slot))
      ids.push_back(r.id);
    return ids;
  }
  // Marks just the given message; drafts further down the branch have to be matched through their
  // ancestors.
  void prune(const std::string& message) {
    library->transaction([&] {
      FieldStore(*library).record(SharedValue::Branch{"C", true}, message);
    });
  }
  // Reads the stored position on each call, so comparing with it checks what was saved, not just
  // what was returned.
  ChatEditor mainEditor() { return LocalDrafts(*library).savedEditor("C"); }
};

TEST_F(DraftRecoveryTest, ListsHeadsOfEverySlotButTheOneShownToTheAskingEditor) {
  // The edit arrives first and becomes R1, yet composer sorts before edit:P, so R2 leads the list.
  const DraftRevision edit =
      receive("edit:P", Draft{.text = "better prompt"}, DraftTarget::edit("P"));
  const DraftRevision main = receive("composer", Draft{.text = "next"}, DraftTarget::reply("Q"));
  // Ordered by slot, then id.
  EXPECT_EQ(listed(), (std::vector<std::string>{main.id, edit.id}));
  DraftStore(*library).chooseDraftRevision(main.id, "C", "composer");
  EXPECT_EQ(listed(), (std::vector<std::string>{edit.id}));
  // A head chosen in another slot is still offered to this one.
  EXPECT_EQ(listed("edit:P"), (std::vector<std::string>{main.id, edit.id}));
}

TEST_F(DraftRecoveryTest, LeavesOutDraftsThatHoldNothingToSendOrChangeNothing) {
  receive("composer", Draft{.text = " \n\t\u2028"}, DraftTarget::root());
  // A chosen recipe alone gives nothing to send, although it is enough to make an unchanged edit
  // count.
  receive("reply:view/a/composer", Draft{.recipeSelected = true}, DraftTarget::root());
  // The prompt as it stands: no edit at all, unless a recipe was chosen for it.
  receive("edit:P", Draft{.text = "the prompt", .images = std::vector<std::string>{}},
          DraftTarget::edit("P"));
  const DraftRevision recipe =
      receive("reply:view/b/edit:P", Draft{.text = "the prompt", .recipeSelected = true},
              DraftTarget::edit("P"));
  const DraftRevision picture = receive(
      "reply:view/c/edit:P", Draft{.text = "the prompt", .images = std::vector<std::string>{"pic"}},
      DraftTarget::edit("P"));
  // There is no prompt here to compare with, so the draft cannot be taken as unchanged and stays
  // listed.
  const DraftRevision missing =
      receive("edit:gone", Draft{.text = "for a prompt not here"}, DraftTarget::edit("gone"));
  const DraftRevision picturesOnly =
      receive("reply:view/d/composer", Draft{.images = std::vector<std::string>{"pic"}},
              DraftTarget::root());
  EXPECT_EQ(listed(),
            (std::vector<std::string>{missing.id, recipe.id, picture.id, picturesOnly.id}));
}

TEST_F(DraftRecoveryTest, DraftsOfPrunedBranchesAreNeitherListedNorResumed) {
  // It aims at Q, not at the pruned P, so it drops out only through Q's parent.
  const DraftRevision reply =
      receive("reply:view/s/composer", Draft{.text = "go on"}, DraftTarget::reply("Q"));
  const DraftRevision edit = receive("edit:P", Draft{.text = "other"}, DraftTarget::edit("P"));
  const DraftRevision root = receive("composer", Draft{.text = "fresh"}, DraftTarget::root());
  prune("P");
  EXPECT_EQ(listed(), (std::vector<std::string>{root.id}));
  for (const DraftRevision& r : {reply, edit}) {
    // A caller may still hold a revision listed before the pruning, so resuming has to refuse by
    // itself and cannot rely on the list.
    EXPECT_EQ(messageOf([&] { DraftRecovery(*library).resumeDraft(r, mainEditor()); }),
              "Restore this branch before resuming its draft");
  }
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "reply:view/s/composer"), std::nullopt);
}

TEST_F(DraftRecoveryTest, ResumingRefusesADraftThatCannotGoAnywhere) {
  DraftRevision r = receive("composer", Draft{.text = "x"}, DraftTarget::root());
  // Each copy breaks one condition: a chat other than the editor's, no content, and an aim that
  // differs from the stored form root by its capital letter.
  DraftRevision otherChat = r;
  otherChat.chat = "D";
  DraftRevision empty = r;
  empty.content.reset();
  DraftRevision badAim = r;
  badAim.content->aim = "Root";
  for (const DraftRevision& bad : {otherChat, empty, badAim}) {
    EXPECT_EQ(messageOf([&] { DraftRecovery(*library).resumeDraft(bad, mainEditor()); }),
              "Invalid draft destination");
  }
  EXPECT_EQ(DraftStore(*library).selectedDraftID("C", "composer"), std::nullopt);

  // Replaced between listing and resuming: nothing changes.
  DraftRevision later = r;
  // Lane other goes from 1 to 99, so later covers r and takes its place as the head.
  later.id = "later";
  later.clock = {{"other", 99}};
  library->transaction([&] {
    DraftStore(*library).merge(later, DraftStore(*library).draftRevisions("C", "composer"), false);
  });
  EXPECT_EQ(messageOf([&] { DraftRecovery(*library).resumeDraft(r, mainEditor()); }),
            "That draft was superseded");
  EXPECT_EQ(mainEditor().target, DraftTarget::root());
}

TEST_F(DraftRecoveryTest, ResumingTheShownDraftOfTheEditorsSlotOnlyTurnsTheEditor) {
  const DraftRevision r = receive("composer", Draft{.text = "go on"}, DraftTarget::reply("Q"));
  DraftStore(*library).chooseDraftRevision(r.id, "C", "composer");
  // The caret is set in the local draft but not in the revision, so losing it would show that
  // resuming rewrote the draft.
  LocalDrafts(*library).storeLocalDraft(Draft{.text = "go on", .caret = 2}, "C", "composer");

  ChatEditor resumed = DraftRecovery(*library).resumeDraft(r, mainEditor());
  EXPECT_EQ(resumed.target, DraftTarget::reply("Q"));
  EXPECT_EQ(resumed.cursor, "Q");
  EXPECT_EQ(mainEditor(), resumed);
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer")->caret, 2);
  // Resuming in place makes no new revision, so the slot still has its one head.
  EXPECT_EQ(DraftStore(*library).draftRevisions("C", "composer"), std::vector<DraftRevision>{r});
}

TEST_F(DraftRecoveryTest, ResumingADraftOfAnotherSlotMovesItIntoTheEditorsSlot) {
  DraftStore(*library).saveDraft(Draft{.text = "mine"}, "C", "composer", DraftTarget::root());
  const DraftRevision mine = *DraftStore(*library).selectedDraftRevision("C", "composer");
  const std::string scoped = "reply:view/s/composer";
  const DraftRevision r =
      receive(scoped, Draft{.text = "theirs", .recipeSelected = true}, DraftTarget::reply("Q"));

  ChatEditor resumed = DraftRecovery(*library).resumeDraft(r, mainEditor());
  EXPECT_EQ(resumed.target, DraftTarget::reply("Q"));
  EXPECT_EQ(resumed.cursor, "Q");
  EXPECT_EQ(mainEditor(), resumed);

  // The draft is the editor slot's new revision, made from no base: this device's earlier draft
  // stays beside it and is offered in turn.
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer"),
            (Draft{.text = "theirs", .recipeSelected = true}));
  const DraftRevision moved = *DraftStore(*library).selectedDraftRevision("C", "composer");
  EXPECT_EQ(moved.content->aim, "reply:Q");
  EXPECT_EQ(moved.author, library->replicaID());
  // Covering it would drop this device's earlier text from the heads, and it could not be offered
  // again.
  EXPECT_FALSE(moved.covers(mine));
  EXPECT_EQ(DraftStore(*library).draftRevisions("C", "composer").size(), 2u);
  EXPECT_EQ(listed(), (std::vector<std::string>{mine.id}));

  // The old slot holds a revision without content that replaced the resumed one, and no row.
  std::vector<DraftRevision> old = DraftStore(*library).draftRevisions("C", scoped);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_FALSE(old[0].content);
  // The slot is emptied by a revision that covers r, not by deleting r, so a device that receives
  // it drops its copy of r too.
  EXPECT_TRUE(old[0].covers(r));
  EXPECT_EQ(LocalDrafts(*library).draft("C", scoped), std::nullopt);
}

TEST_F(DraftRecoveryTest, ResumingIntoAScopedEditorLeavesTheChatsPositionAlone) {
  // Puts the main editor on an edit of P first, so that any change to the chat's position would
  // show.
  ChatStore(*library).savePosition(
      ChatEditor{.chat = Chat{.id = "C"}, .cursor = "P", .target = DraftTarget::edit("P")});
  const DraftRevision r = receive("composer", Draft{.text = "elsewhere"}, DraftTarget::reply("Q"));
  ChatEditor scopedEditor{.chat = Chat{.id = "C"}, .draftScope = "s"};
  ChatEditor resumed = DraftRecovery(*library).resumeDraft(r, scopedEditor);
  EXPECT_EQ(resumed.draftKey(), "reply:view/s/composer");
  EXPECT_EQ(resumed.cursor, "Q");
  EXPECT_EQ(LocalDrafts(*library).draft("C", "reply:view/s/composer")->text, "elsewhere");
  EXPECT_EQ(LocalDrafts(*library).draft("C", "composer"), std::nullopt);
  // Both values still point at P: a scoped editor gets its new cursor and target only in the
  // returned value.
  const ChatEditor stored = mainEditor();
  EXPECT_EQ(stored.cursor, "P");
  EXPECT_EQ(stored.target, DraftTarget::edit("P"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
