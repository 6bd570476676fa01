/*
 * Drives the drawers of one window through Drawers and checks the outcome in the picker, the
 * workspace and the library. Many tests follow one path: open a drawer, set a query and search,
 * highlight a row by its index, then act on it. That order matters, because the index is taken
 * from the rows the last search left in the picker. Previews of chats that are not open, and
 * refreshed lists, arrive through the manual scheduler, so a test has to run it before looking at
 * them.
 */
#include "tests/Workspace/DrawerTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;
using testing::addTalk;
using testing::listedChats;
using testing::trashAt;

// The three prompts share the word "orchard", so one query finds every chat that the open drawer
// may list, whatever else their texts say.
class DrawersTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  // "A" (shown), "B" and "C", each about an orchard.
  void SetUp() override {
    addTalk(*library, "A", "Apples", "apples in the orchard", "ripe apples");
    addTalk(*library, "B", "Berries", "berries by the orchard", "sweet berries");
    addTalk(*library, "C", "Cherries", "cherries of the orchard", "dark cherries");
    // Written before start(), because the window picks the chat it shows from this setting while
    // it starts.
    library->set("last", std::string("A"));
    window = start();
  }
  Library& lib() { return window->store().library(); }
  Drawers& drawers() { return window->drawers(); }
  PickerState& picker() { return window->picker(); }
  void open(Kind kind) { drawers().openDrawer(Drawer{.kind = kind}); }
  // Searches in the foreground: the rows are there when this returns, so rowOf can follow at once
  // without finishSearches.
  void search(const std::string& text) {
    picker().setQuery(text);
    window->search().runSearch({});
  }
  // Gives the number of rows when the chat is not listed, an index one past the last row, so a
  // test has to search for the chat first.
  int rowOf(const std::string& chat) {
    const auto chats = listedChats(*window);
    return static_cast<int>(std::ranges::find(chats, chat) - chats.begin());
  }

  std::shared_ptr<Workspace> window;
};

TEST_F(DrawersTest, AChatInTheTrashOpensOnlyTheDrawersThatLeaveItAsItIs) {
  trashAt(*window, "A", 100);
  // The refused kinds come first, while no drawer is open. A refusal shows as a drawer that is
  // still empty, which one left open by the second loop would hide.
  for (Kind kind : {Kind::serverTools, Kind::models, Kind::instructions, Kind::mcp, Kind::effort,
                    Kind::rename, Kind::instructionEditor}) {
    open(kind);
    EXPECT_FALSE(window->drawer().get()) << static_cast<int>(kind);
  }
  for (Kind kind : {Kind::tags, Kind::chats, Kind::favoriteChats, Kind::trash, Kind::find,
                    Kind::commands, Kind::palette}) {
    open(kind);
    // Asserted rather than expected, since the next check dereferences the drawer. The number
    // names the kind that failed in the loop.
    ASSERT_TRUE(window->drawer().get()) << static_cast<int>(kind);
    EXPECT_EQ(window->drawer().get()->kind, kind);
  }
  // The trashed chat also blocks the inspector toggle, so the value must equal the one read before
  // it.
  const bool shown = window->inspector().get();
  drawers().toggleInspector();
  EXPECT_EQ(window->inspector().get(), shown);
}

TEST_F(DrawersTest, MovingAmongTheChatListsKeepsTheFieldAndAnyOtherChangeReopensIt) {
  open(Kind::chats);
  // The opening count rises by one each time the field is made anew, so an equal count means the
  // field on screen was kept.
  const std::int64_t opened = picker().opening().get();
  ASSERT_TRUE(picker().keysAwaitingField());
  // A marker: the held key stays in the list as long as the field does and is gone once another
  // drawer replaces it.
  picker().keysAwaitingField()->push_back(HeldKey{});

  // Without an argument the switch goes from the chats to the favourites, and below from the Trash
  // back to the chats.
  drawers().switchDrawer();
  EXPECT_EQ(window->drawer().get()->kind, Kind::favoriteChats);
  drawers().switchDrawer(Drawer{.kind = Kind::trash});
  EXPECT_EQ(window->drawer().get()->kind, Kind::trash);
  drawers().switchDrawer();
  EXPECT_EQ(window->drawer().get()->kind, Kind::chats);
  open(Kind::trash);
  EXPECT_EQ(picker().opening().get(), opened);
  EXPECT_EQ(picker().keysAwaitingField()->size(), 1u);

  open(Kind::models);
  EXPECT_EQ(picker().opening().get(), opened + 1);
  // A drawer with a new field starts with an empty list of held keys, while the command grid below
  // has no list at all.
  EXPECT_TRUE(picker().keysAwaitingField()->empty());
  // Switching works only among the chat lists.
  drawers().switchDrawer();
  EXPECT_EQ(window->drawer().get()->kind, Kind::models);
  open(Kind::commands);
  EXPECT_EQ(picker().opening().get(), opened + 2);
  EXPECT_FALSE(picker().keysAwaitingField());
  drawers().closeDrawer();
  // Closing counts as a change too: models, commands and closing make three.
  EXPECT_EQ(picker().opening().get(), opened + 3);
  EXPECT_FALSE(window->drawer().get());
}

TEST_F(DrawersTest, TheCommandGridOpenedFromTheTrashReturnsToItsQueryTicksAndHighlight) {
  trashAt(*window, "B", 100);
  trashAt(*window, "C", 200);
  open(Kind::trash);
  search("orchard");
  ASSERT_EQ(listedChats(*window).size(), 2u);
  // The tick is on C and the highlight on B, so the return has to bring back each of them
  // separately.
  picker().setSearchSelections({"C"});
  drawers().highlightRow(rowOf("B"));

  open(Kind::commands);
  ASSERT_TRUE(picker().origin().get());
  EXPECT_EQ(picker().origin().get()->kind.kind, Kind::trash);
  // The grid starts with an empty query. The text "orchard" is kept in the origin until the
  // return.
  EXPECT_TRUE(picker().query().get().empty());

  drawers().restorePickerOrigin();
  EXPECT_EQ(window->drawer().get()->kind, Kind::trash);
  EXPECT_EQ(picker().query().get(), "orchard");
  EXPECT_EQ(picker().searchSelections().get(), std::set<std::string>{"C"});
  EXPECT_EQ(picker().selectedSearchRow()->chat, "B");
  // The return point is used up by the return, so a second one would find nothing to restore.
  EXPECT_FALSE(picker().origin().get());

  // Only a chat-listing drawer leaves a return point.
  open(Kind::models);
  open(Kind::commands);
  EXPECT_FALSE(picker().origin().get());
}

TEST_F(DrawersTest, OpeningTheRecentChatsSavesTheDraftOfAWindowOnAChatWithoutMessages) {
  // A second window on the same library, with no chat given, so its chat has no messages and is
  // known only by its draft.
  auto other = Workspace::further(*window, std::nullopt);
  testing::type(*other, "half a thought");
  ASSERT_TRUE(other->draftSaving().draftSavePending());
  open(Kind::chats);
  // The drawer was opened in the first window, yet the save waiting in the other one is done at
  // once, without running the scheduler.
  EXPECT_FALSE(other->draftSaving().draftSavePending());
  EXPECT_EQ(testing::storedText(lib(), other->editor().get().chat.id), "half a thought");
}

TEST_F(DrawersTest, AnActionAppliesToTheTickedChatsElseTheHighlightedOneElseTheOpenChat) {
  // No drawer is open yet, so the action falls to the open chat.
  EXPECT_EQ(drawers().selectedDrawerChats(), std::vector<std::string>{"A"});
  open(Kind::chats);
  search("orchard");
  drawers().highlightRow(rowOf("A"));
  EXPECT_EQ(drawers().selectedDrawerChats(), std::vector<std::string>{"A"});
  picker().setSearchSelections({"B", "C"});
  const std::vector<std::string> ticked = drawers().selectedDrawerChats();
  // Compared as a set because the order of ticked chats is not part of the rule. The size check
  // catches a duplicate that the set would swallow.
  EXPECT_EQ(std::set<std::string>(ticked.begin(), ticked.end()), (std::set<std::string>{"B", "C"}));
  EXPECT_EQ(ticked.size(), 2u);
  // Results for older text answer nothing.
  picker().setQuery("orchards");
  EXPECT_TRUE(drawers().selectedDrawerChats().empty());
  open(Kind::models);
  // This drawer lists no chats, so the open chat is the answer again.
  EXPECT_EQ(drawers().selectedDrawerChats(), std::vector<std::string>{"A"});
}

TEST_F(DrawersTest, PinsGoToTheEndOfTheFavouritesAndTheTrashKeepsItsChatsAsTheyAre) {
  // C is pinned before B, against the alphabet: C gets pin 1 and B gets pin 2, and the list has to
  // follow the pins.
  drawers().togglePin("C");
  drawers().togglePin("B");
  std::vector<std::string> favourites;
  for (const Chat& chat : drawers().listedChats())
    favourites.push_back(chat.id + std::to_string(*chat.pin));
  EXPECT_EQ(favourites, (std::vector<std::string>{"C1", "B2"}));
  EXPECT_EQ(ChatStore(lib()).chat("B")->pin, 2);

  trashAt(*window, "A", 100);
  drawers().togglePin("A");
  // The toggle leaves a trashed chat without a pin, in the library as well.
  EXPECT_FALSE(ChatStore(lib()).chat("A")->pin);
  // A pinned chat leaves the favourites while it lies in the Trash.
  trashAt(*window, "C", 100);
  ASSERT_EQ(drawers().listedChats().size(), 1u);
  // B is the last favourite listed, so taking its pin away empties the list.
  drawers().togglePin("B");
  EXPECT_TRUE(drawers().listedChats().empty());
}

TEST_F(DrawersTest, EqualPinsAreListedByIdentifier) {
  // Put straight into the store's list in the order Z, Y, X. Pin 1 puts X first, then Y and Z
  // share pin 3 and their identifiers decide.
  window->store().setChats(ChatList(std::vector<Chat>{{.id = "Z", .title = "z", .pin = 3},
                                                      {.id = "Y", .title = "y", .pin = 3},
                                                      {.id = "X", .title = "x", .pin = 1}}));
  std::vector<std::string> ids;
  for (const Chat& chat : drawers().listedChats()) ids.push_back(chat.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"X", "Y", "Z"}));
}

TEST_F(DrawersTest, PinningFromTheFavouritesListRefreshesIt) {
  drawers().togglePin("B");
  open(Kind::favoriteChats);
  EXPECT_EQ(listedChats(*window), std::vector<std::string>{"B"});
  search("orchard");
  drawers().togglePinOfHighlighted();
  // The refreshed rows come from a background search, so the worker and then the main queue have
  // to finish before the list is read.
  testing::finishSearches(*window, scheduler);
  EXPECT_TRUE(listedChats(*window).empty());
}

TEST_F(DrawersTest, SteppingThroughARowsMatchesWrapsAround) {
  open(Kind::chats);
  // The query has to equal the one in the results set below, because rows found for other text are
  // not acted on.
  picker().setQuery("x");
  SearchRow row{.first = {.chat = "A", .message = "A-p"}};
  // Only the middle passage is in the reply, so a preview of "A-r" proves that the step landed on
  // index 1.
  row.passages = {{.chat = "A", .message = "A-p"},
                  {.chat = "A", .message = "A-r"},
                  {.chat = "A", .message = "A-p"}};
  picker().setSearch(SearchResults{.query = "x", .rows = {row}});
  picker().setRow(0);
  // With three passages the index wraps both ways: 0 - 1 gives 2, 2 + 1 gives 0, and 0 + 7 gives
  // 1, the remainder of 7 by 3.
  drawers().stepMatch(-1);
  EXPECT_EQ(picker().matchIndex().get().at("A"), 2);
  drawers().stepMatch(1);
  EXPECT_EQ(picker().matchIndex().get().at("A"), 0);
  drawers().stepMatch(7);
  EXPECT_EQ(picker().matchIndex().get().at("A"), 1);
  EXPECT_EQ(picker().preview().get()->hit.message, "A-r");
}

TEST_F(DrawersTest, RenamingTakesTheTrimmedTextAndIgnoresBlankText) {
  open(Kind::rename);
  // The rename drawer starts with the current title in the field, ready to be edited.
  EXPECT_EQ(picker().query().get(), "Apples");
  picker().setQuery(" \n\t ");
  drawers().commitChoice(false);
  // Blank text commits nothing, and the drawer stays open for another try.
  EXPECT_EQ(window->drawer().get()->kind, Kind::rename);
  EXPECT_EQ(ChatStore(lib()).chat("A")->title, "Apples");

  picker().setQuery("  Orchard notes\n");
  drawers().commitChoice(false);
  EXPECT_FALSE(window->drawer().get());
  // The title is held in three places, the library, the open editor and the store's chat list, and
  // a rename has to reach them all.
  EXPECT_EQ(ChatStore(lib()).chat("A")->title, "Orchard notes");
  EXPECT_EQ(window->editor().get().chat.title, "Orchard notes");
  const auto& chats = *window->store().chats().get();
  EXPECT_EQ(std::ranges::find_if(chats, [](const Chat& c) { return c.id == "A"; })->title,
            "Orchard notes");
}

TEST_F(DrawersTest, TheOpenChatIsPreviewedFromItsTreeAndAnotherFromTheLibraryLater) {
  open(Kind::chats);
  search("orchard");
  drawers().highlightRow(rowOf("A"));
  // Built at once from the open tree: no load is waiting.
  EXPECT_FALSE(drawers().previewLoading());
  ASSERT_TRUE(picker().preview().get());
  EXPECT_EQ(picker().preview().get()->tree->size(), window->tree().get().size());

  // Empties the main queue first, so that the counts below concern only the preview of B.
  scheduler.runUntilIdle();
  drawers().highlightRow(rowOf("B"));
  EXPECT_TRUE(drawers().previewLoading());
  // Read off the main queue, which only takes the result: a long chat holds no keystroke.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  scheduler.runBackground();
  // The background read alone does not end the loading. Its result waits as one task on the main
  // queue, and only running that shows the preview.
  EXPECT_TRUE(drawers().previewLoading());
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.runUntilIdle();
  EXPECT_FALSE(drawers().previewLoading());
  ASSERT_TRUE(picker().preview().get());
  EXPECT_EQ(picker().preview().get()->hit.chat, "B");
  EXPECT_EQ(picker().preview().get()->tree->size(), 2u);
  // The preview's cursor starts on the message that matched, not simply at the end of the chat.
  EXPECT_EQ(picker().preview().get()->cursor, picker().preview().get()->hit.message);

  // A load that a newer highlight replaced leaves nothing behind.
  drawers().highlightRow(rowOf("C"));
  // A is previewed at once from the open tree while C is still loading, so the late result for C
  // must not replace it.
  drawers().highlightRow(rowOf("A"));
  scheduler.runUntilIdle();
  EXPECT_EQ(picker().preview().get()->hit.chat, "A");
  EXPECT_TRUE(window->notice().get().empty());
}

TEST_F(DrawersTest, ATapBesideAPreviewedRowOpensItAndElsewhereCloses) {
  open(Kind::chats);
  search("orchard");
  drawers().highlightRow(rowOf("B"));
  // The preview of B has to arrive before the tap, because it decides whether the tap opens a chat
  // or only closes the drawer.
  scheduler.runUntilIdle();
  drawers().dismissDrawer();
  EXPECT_EQ(window->editor().get().chat.id, "B");
  EXPECT_FALSE(window->drawer().get());

  open(Kind::models);
  drawers().dismissDrawer();
  EXPECT_FALSE(window->drawer().get());
}

TEST_F(DrawersTest, TheInspectorToggleIsStoredInTheLibrary) {
  const bool shown = window->inspector().get();
  drawers().toggleInspector();
  EXPECT_EQ(window->inspector().get(), !shown);
  // The old value is passed as the fallback, so a setting that was never stored would read as
  // unchanged and fail here.
  EXPECT_EQ(lib().setting<bool>("inspector", shown), !shown);
}

TEST_F(DrawersTest, OpeningARowInANewTabNeedsItsChatStillInTheList) {
  std::vector<std::string> opened;
  // Records which chat a new tab was asked for. It returns no workspace, so no second window is
  // made.
  testing::install(*window, &WindowHooks::openTab,
                   [&](std::optional<std::string> chat, std::optional<std::string>,
                       std::vector<std::string>, bool) -> std::shared_ptr<Workspace> {
                     opened.push_back(*chat);
                     return nullptr;
                   });
  trashAt(*window, "C", 100);
  open(Kind::trash);
  search("orchard");
  drawers().highlightRow(rowOf("C"));
  // Restored from another window meanwhile.
  window->store().setPlace("C", Place{});
  // The row from the earlier search is still highlighted, but C's place no longer matches the
  // Trash, so no tab is asked for.
  drawers().openHighlightedChat(true);
  EXPECT_TRUE(opened.empty());
  drawers().commitChoice(false);
  EXPECT_EQ(window->notice().get(), "That chat is no longer in this list");

  open(Kind::chats);
  search("orchard");
  drawers().highlightRow(rowOf("B"));
  // True asks for a new tab, so the choice reaches the hook with the highlighted chat.
  drawers().commitChoice(true);
  EXPECT_EQ(opened, std::vector<std::string>{"B"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
