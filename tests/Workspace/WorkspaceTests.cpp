#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Store/DraftMove.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::storedText;
using testing::type;

class WorkspaceTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override { workspace = startOnThreeChats(); }
  Library& lib() { return workspace->store().library(); }
  const std::string& shown() const { return workspace->editor().get().chat.id; }
  void open(const std::string& chat) {
    workspace->opening().openChat(workspace->opening().resolve(ChatDestination{
        ChatDestination::Stored{*ChatStore(workspace->store().library()).chat(chat)}}));
  }
  void openBlank() { testing::openBlank(*workspace); }
  void moveToTrash(const std::string& chat) { testing::moveToTrash(*workspace, chat); }
  // The chat of the entry a step would open, or "blank", or "none".
  std::string next(int step) {
    const auto index = workspace->visits().nextVisit(step);
    if (!index) return "none";
    const auto& entry = workspace->visits().entries().get()[*index];
    return entry ? entry->editor.chat.id : "blank";
  }

  std::shared_ptr<Workspace> workspace;
};

TEST_F(WorkspaceTest, BackAndForwardWalkTheVisitsSkippingWhatCannotBeShown) {
  ASSERT_EQ(shown(), "A");
  EXPECT_EQ(next(-1), "none");
  open("B");
  openBlank();
  const std::string blank = shown();
  open("C");
  // The blank chat was discarded and gave its history slot to C.
  EXPECT_FALSE(ChatStore(lib()).chat(blank));
  EXPECT_EQ(workspace->visits().entries().get().size(), 3u);
  EXPECT_EQ(next(-1), "B");
  workspace->visits().stepVisit(-1);
  EXPECT_EQ(shown(), "B");
  workspace->visits().stepVisit(-1);
  EXPECT_EQ(shown(), "A");
  EXPECT_EQ(next(-1), "none");
  EXPECT_EQ(next(+1), "B");
  // Reopening the open chat leaves the history alone.
  const auto visits = workspace->visits().entries().get();
  open("A");
  EXPECT_EQ(workspace->visits().entries().get(), visits);
  EXPECT_EQ(workspace->visits().index().get(), 0u);

  // B goes to the Trash, C is hidden by a tag: forward finds nothing to show.
  moveToTrash("B");
  TagStore(lib()).storeTag(ChatTag{.id = "h", .name = "private", .hidden = true});
  lib().transaction([&] { TagStore(lib()).setTag("h", {"C"}, true); });
  workspace->store().refreshTagIndex();
  EXPECT_EQ(next(+1), "none");
  lib().transaction([&] { TagStore(lib()).setTag("h", {"C"}, false); });
  workspace->store().refreshTagIndex();
  EXPECT_EQ(next(+1), "C");
  workspace->visits().stepVisit(+1);
  EXPECT_EQ(shown(), "C");
  EXPECT_EQ(next(-1), "A");

  // A chat deleted for good is skipped too.
  lib().transaction([&] { ChatStore(lib()).removeConversation("A", false); });
  workspace->store().setChats(ChatStore(lib()).chatList());
  EXPECT_EQ(next(-1), "none");
}

TEST_F(WorkspaceTest, AChatLeftAndOpenedAgainStandsWhereItsTranscriptStood) {
  // The transcript hands back its anchor as the window leaves a chat.
  std::optional<TranscriptBookmark> anchor =
      TranscriptBookmark{.anchor = ReadingAnchor::forMessage("A-r"), .fraction = 0.5};
  testing::install(*workspace, &WindowHooks::captureBookmark, [&] { return anchor; });
  workspace->rememberScroll("A", 340);
  const TranscriptRequest::Destination stood = TranscriptPosition{
      .offset = 340,
      .bookmark = TranscriptBookmark{.anchor = ReadingAnchor::forMessage("A-r"), .fraction = 0.5}};
  const TranscriptRequest::Destination end = TranscriptRequest::End{};

  open("B");
  ASSERT_TRUE(workspace->visits().entries().get().at(0));
  EXPECT_EQ(workspace->visits().entries().get()[0]->position, stood);
  // Never scrolled in this window, B opens at the end.
  EXPECT_EQ(workspace->transcriptRequest().get().destination, end);

  anchor.reset();
  open("A");
  EXPECT_EQ(workspace->transcriptRequest().get().destination, stood);
  ASSERT_TRUE(workspace->visits().entries().get().at(1));
  EXPECT_EQ(workspace->visits().entries().get()[1]->position, end);
}

TEST_F(WorkspaceTest, GoingForwardToADiscardedBlankChatOpensANewOne) {
  openBlank();
  const std::string blank = shown();
  workspace->visits().stepVisit(-1);
  EXPECT_EQ(shown(), "A");
  // Left by a history step, the blank chat is gone and its entry is absent.
  EXPECT_FALSE(ChatStore(lib()).chat(blank));
  EXPECT_EQ(next(+1), "blank");
  workspace->visits().stepVisit(+1);
  EXPECT_NE(shown(), "A");
  EXPECT_NE(shown(), blank);
  EXPECT_EQ(workspace->editor().get().chat.title, "New chat");
  EXPECT_TRUE(workspace->isBlankChat());
}

TEST_F(WorkspaceTest, ATrashedChatVisitedInTheTrashIsNotSkipped) {
  moveToTrash("B");
  open("B");
  open("C");
  EXPECT_EQ(next(-1), "B");
  workspace->visits().stepVisit(-1);
  EXPECT_EQ(shown(), "B");
  EXPECT_TRUE(workspace->isInTrash());
}

TEST_F(WorkspaceTest, ThreeKeystrokesWriteTheDraftOnce) {
  const std::string before = storedText(lib(), "A");
  type(*workspace, "a");
  advance(100ms);
  type(*workspace, "ab");
  advance(100ms);
  type(*workspace, "abc");
  advance(19ms);
  EXPECT_EQ(storedText(lib(), "A"), before);
  advance(1ms);
  EXPECT_EQ(storedText(lib(), "A"), "abc");
  advance(1s);
  const auto revision = DraftStore(lib()).selectedDraftRevision("A", "composer");
  ASSERT_TRUE(revision);
  // One revision on this device's lane: one write.
  EXPECT_EQ(revision->clock.at(lib().replicaID()), 1);
  // The stored draft holds the run as an undo step; the composer's run stays open.
  EXPECT_TRUE(LocalDrafts(lib()).draft("A", "composer")->past);
  EXPECT_TRUE(workspace->editBase());
  EXPECT_FALSE(workspace->draftSaving().draftSavePending());
}

TEST_F(WorkspaceTest, OpeningAnotherChatWritesThePendingDraftAtOnceAndOnlyOnce) {
  type(*workspace, "note");
  advance(100ms);
  open("B");
  EXPECT_EQ(storedText(lib(), "A"), "note");
  const auto written = DraftStore(lib()).selectedDraftID("A", "composer");
  advance(1s);
  EXPECT_EQ(DraftStore(lib()).selectedDraftID("A", "composer"), written);
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(WorkspaceTest, NothingOfATrashedChatIsWritten) {
  moveToTrash("A");
  type(*workspace, "lost on purpose");
  workspace->draftSaving().savePlaceLater();
  advance(1s);
  workspace->draftSaving().saveDraft();
  workspace->draftSaving().savePlace();
  EXPECT_EQ(storedText(lib(), "A"), "(none)");
  EXPECT_FALSE(SharedSettings(lib()).desktopPlace());
}

TEST_F(WorkspaceTest, ADraftChosenElsewhereMeanwhileIsNotOverwritten) {
  type(*workspace, "mine");
  // Another revision becomes the chosen one before the save falls due.
  lib().transaction(
      [&] { DraftStore(lib()).saveDraft(Draft{.text = "theirs"}, "A", "composer", std::nullopt); });
  advance(220ms);
  EXPECT_EQ(workspace->notice().get(), "The draft changed before this edit could be saved");
  EXPECT_EQ(storedText(lib(), "A"), "theirs");
}

TEST_F(WorkspaceTest, MovingTheDraftRightAfterTypingNeverReportsAChangedDraft) {
  type(*workspace, "follow-up");
  // Reply on another message at once: the move writes the slot itself.
  const Message prompt = *workspace->tree().get().find("A-p");
  DraftMove move(DraftMove::Reply{}, prompt, prompt.id, workspace->editor().get(),
                 workspace->draft().get(), false);
  std::optional<DraftMove::Saved> saved;
  workspace->draftSaving().writeDraftSlot(
      [&] { saved = move.save(lib(), [] { return Recipe{}; }); });
  workspace->setEditor(saved->editor);
  if (saved->draft) workspace->setDraft(*saved->draft);
  type(*workspace, "follow-up!");
  advance(220ms);
  EXPECT_EQ(workspace->notice().get(), "");
  EXPECT_EQ(storedText(lib(), "A"), "follow-up!");

  // Without typing after it, the pending save goes on from the move's revision.
  type(*workspace, "again");
  workspace->draftSaving().writeDraftSlot([&] {
    DraftStore(lib()).saveDraft(workspace->draft().get(), "A", "composer", std::nullopt);
  });
  advance(220ms);
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(WorkspaceTest, MarkedTextHoldsTheDebouncedWrite) {
  struct Composing final : ComposerView {
    bool marked = true;
    bool hasMarkedText() const override { return marked; }
  };
  auto view = std::make_shared<Composing>();
  testing::install(*workspace, &WindowHooks::composer, view);
  const std::string before = storedText(lib(), "A");
  type(*workspace, "かな");
  advance(220ms);
  EXPECT_EQ(storedText(lib(), "A"), before);
  view->marked = false;
  type(*workspace, "仮名");
  advance(220ms);
  EXPECT_EQ(storedText(lib(), "A"), "仮名");
}

TEST_F(WorkspaceTest, TheReadingPlaceIsSavedAfterCursorMovesAndOnlyByTheFrontWindowAsMacPlace) {
  workspace->setEditor([&] {
    ChatEditor moved = workspace->editor().get();
    moved.cursor = "A-p";
    return moved;
  }());
  workspace->rememberBranch("A-p");
  workspace->draftSaving().savePlaceLater();
  advance(349ms);
  EXPECT_TRUE(ChatStore(lib()).storedPlace("A").remembered.empty());
  advance(1ms);
  EXPECT_EQ(ChatStore(lib()).storedPlace("A").remembered.at("root"), "A-p");
  EXPECT_FALSE(ChatStore(lib()).storedPlace("A").runs);
  ASSERT_TRUE(SharedSettings(lib()).desktopPlace());
  EXPECT_EQ(SharedSettings(lib()).desktopPlace()->chat, "A");

  auto other = Workspace::further(*workspace, "B");
  workspace->store().front() = workspace;
  other->draftSaving().savePlace();
  EXPECT_EQ(SharedSettings(lib()).desktopPlace()->chat, "A");
}

TEST_F(WorkspaceTest, ANoticeLastsSevenSecondsAfterTheLatestAndWithdrawsUndoOffers) {
  workspace->setTrashUndo(TrashUndo{.ids = {"B"}, .neighbor = "C"});
  workspace->showNotice("first");
  EXPECT_FALSE(workspace->trashUndo().get());
  advance(5s);
  workspace->showNotice("second");
  advance(6999ms);
  EXPECT_EQ(workspace->notice().get(), "second");
  advance(1ms);
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(WorkspaceTest, AFailedTagReadAfterTheOpeningCommittedStillShowsTheOpenedChat) {
  openBlank();
  const std::string blank = shown();
  // The resolver's chat commits, and the tag index can no longer be read afterwards.
  workspace->opening().openChat([&] {
    ChatDestination::Resolved resolved =
        ChatDestination{ChatDestination::Stored{*ChatStore(lib()).chat("B")}}.resolve(lib());
    resolved.place = Place{};
    lib().script("ALTER TABLE tag RENAME COLUMN key TO gone");
    return resolved;
  });
  EXPECT_EQ(shown(), "B");
  EXPECT_FALSE(ChatStore(lib()).chat(blank));
  EXPECT_NE(workspace->notice().get(), "");
}

TEST_F(WorkspaceTest, AReloadMovesAWindowOffAChatDeletedElsewhere) {
  type(*workspace, "draft in a doomed chat");
  // Another device purged the chat while this window showed it.
  lib().transaction([&] { ChatStore(lib()).removeConversation("A", true); });
  workspace->reloading().reload();
  EXPECT_EQ(shown(), "C");
  EXPECT_EQ(workspace->tree().get().size(), 2u);
  // And the window can leave it again.
  open("B");
  EXPECT_EQ(shown(), "B");
}

TEST_F(WorkspaceTest, AWindowCanLeaveAChatDeletedElsewhereBeforeAnyReload) {
  type(*workspace, "typed");
  workspace->draftSaving().savePlaceLater();
  lib().transaction([&] { ChatStore(lib()).removeConversation("A", true); });
  open("B");
  EXPECT_EQ(shown(), "B");
  advance(1s);
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(WorkspaceTest, TwoWorkspacesShareOneStoreAndNeverOneDraftSlot) {
  auto second = Workspace::further(*workspace, "A");
  WorkspaceStore& store = workspace->store();
  EXPECT_EQ(&second->store(), &store);
  // The chat's saved editor has no cursor: the scope is the first free one under root.
  EXPECT_EQ(second->editor().get().draftScope, "root/1");
  const std::string side = second->editor().get().draftKey();
  EXPECT_EQ(store.session("A"), workspace);
  EXPECT_EQ(store.liveSessions().size(), 2u);

  type(*workspace, "main");
  type(*second, "side");
  advance(220ms);
  EXPECT_EQ(storedText(lib(), "A"), "main");
  EXPECT_EQ(storedText(lib(), "A", side), "side");
  // The second window never saves a reading place.
  second->draftSaving().savePlace();

  // A message saved once reaches every window on the chat.
  Message more = testing::messageNamed("A-q", "A-r", Role::user);
  store.appendMessages({more}, "A");
  EXPECT_TRUE(workspace->tree().get().find("A-q"));
  EXPECT_TRUE(second->tree().get().find("A-q"));

  // A renamed chat reaches both editors.
  std::vector<Chat> chats = *store.chats().get();
  for (Chat& chat : chats) {
    if (chat.id == "A") chat.title = "Renamed";
  }
  store.setChats(ChatList(chats));
  EXPECT_EQ(second->editor().get().chat.title, "Renamed");
  EXPECT_EQ(workspace->editor().get().chat.title, "Renamed");

  // Both windows' drafts and places are saved at quit.
  type(*second, "side 2");
  store.saveSessions();
  EXPECT_EQ(storedText(lib(), "A", side), "side 2");

  second.reset();
  EXPECT_EQ(store.liveSessions().size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
