/*
 * Checks the search behind the chat lists, the Trash and Find, from typed text to highlighted row.
 * A library is filled with small chats before the window starts, then a test opens a drawer and
 * searches in one of two ways: `search` runs it at once, while `typeQuery` leaves it pending until
 * `finishSearches` lets the scheduler run. The second way is what shows dropped and outdated
 * results. The outcome is read from the picker's search result, the window's notice and the
 * editor's cursor.
 */
#include "tests/Workspace/DrawerTestSupport.hpp"

#include "QuorlCore/Store/TagStore.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;
using testing::addTalk;
using testing::finishSearches;
using testing::listedChats;
using testing::messageNamed;
using testing::trashAt;
using testing::typeQuery;

// The chats are written in `SetUp` because they must be in the library before the window starts
// and reads it.
class DrawerSearchTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  // "A" (shown), "B" and "C" about an orchard, "T" with a branch, and an untouched scratch chat.
  void SetUp() override {
    // "orchard" occurs in all three chats, while each fruit occurs in one. A test can so choose
    // between a query that matches them all and one that picks a single chat.
    addTalk(*library, "A", "Apples", "apples in the orchard", "ripe apples");
    addTalk(*library, "B", "Berries", "berries by the orchard", "sweet berries");
    addTalk(*library, "C", "Cherries", "cherries of the orchard", "dark cherries");
    // T: p1 → r1 → p2 on the path, and r1b, a sibling of r1, off it.
    ChatStore store(*library);
    store.save(Chat{.id = "T", .title = "Tree"}, true, TitleSource::manual);
    // The second argument names the parent, so messages are inserted from the root down. "alpha"
    // stands in p1, p2 and the off-path r1b, which is what separates a search of the path from one
    // of the tree.
    store.insert(messageNamed("p1", std::nullopt, Role::user, RunState::complete, "alpha one"),
                 "T");
    store.insert(messageNamed("r1", "p1", Role::assistant, RunState::complete, "beta"), "T");
    store.insert(messageNamed("r1b", "p1", Role::assistant, RunState::complete, "alpha elsewhere"),
                 "T");
    store.insert(messageNamed("p2", "r1", Role::user, RunState::complete, "alpha two tag:urgent"),
                 "T");
    store.save(Chat{.id = "N"}, true, TitleSource::manual);
    // Makes the window open on A, which tests rely on when they expect A to be highlighted.
    library->set("last", std::string("A"));
    window = start();
  }
  Library& lib() { return window->store().library(); }
  PickerState& picker() { return window->picker(); }
  void open(Kind kind) { window->drawers().openDrawer(Drawer{.kind = kind}); }
  // Runs the search directly, so the result can be read on the next line without the scheduler.
  void search(const std::string& text) {
    picker().setQuery(text);
    window->search().runSearch({});
  }
  // Revealing p2 fixes the shown path as p1, r1, p2. r1b then lies off it.
  void showTree() {
    window->opening().showChat(*ChatStore(lib()).chat("T"));
    window->navigation().reveal(*window->tree().get().find("p2"), {}, std::nullopt);
  }
  // Message ids in result order; "-" stands for a row that names a chat without a message.
  std::vector<std::string> foundMessages() {
    std::vector<std::string> ids;
    for (const SearchRow& row : picker().search().get().rows)
      ids.push_back(row.first.message.value_or("-"));
    return ids;
  }

  std::shared_ptr<Workspace> window;
};

// The three lists share one store but must not overlap wrongly: trashed chats leave the recent
// list, and favourites are those with a pin.
TEST_F(DrawerSearchTest, EachChatListListsItsOwnChatsWithoutAText) {
  trashAt(*window, "B", 100);
  trashAt(*window, "C", 200);
  ChatStore(lib()).save(Chat{.id = "T", .title = "Tree", .pin = 2}, false, TitleSource::manual);
  ChatStore(lib()).save(Chat{.id = "A", .title = "Apples", .pin = 2}, false, TitleSource::manual);
  // The pins were saved directly to the library, so the store is given the new list before a
  // drawer reads it.
  window->store().setChats(ChatStore(lib()).chatList());

  open(Kind::chats);
  // Sorted because this test is about which chats are listed, not their order.
  std::vector<std::string> recent = listedChats(*window);
  std::ranges::sort(recent);
  // No scratch chat, nothing from the Trash; the open chat highlighted.
  EXPECT_EQ(recent, (std::vector<std::string>{"A", "T"}));
  EXPECT_EQ(picker().selectedSearchRow()->chat, "A");
  open(Kind::trash);
  // The latest to be trashed comes first: C at 200, then B at 100.
  EXPECT_EQ(listedChats(*window), (std::vector<std::string>{"C", "B"}));
  open(Kind::favoriteChats);
  EXPECT_EQ(listedChats(*window), (std::vector<std::string>{"A", "T"}));
}

// A chat with a hidden tag shows up in the plain Trash, but a text search leaves it out unless the
// query names the tag. The name matches in lower case too.
TEST_F(DrawerSearchTest, TheTrashListsHiddenChatsOnlyWithoutAText) {
  TagStore tags(lib());
  const ChatTag secret = ChatTag::make("Secret", true, "");
  lib().transaction([&] {
    tags.storeTag(secret);
    tags.storeMembership(true, "B", secret.id);
  });
  trashAt(*window, "B", 100);
  open(Kind::trash);
  EXPECT_EQ(listedChats(*window), std::vector<std::string>{"B"});
  search("orchard");
  EXPECT_TRUE(listedChats(*window).empty());
  search("orchard tag:secret");
  EXPECT_EQ(listedChats(*window), std::vector<std::string>{"B"});
  // A query of tag filters alone lists the chats without a full-text search.
  search("tag:secret");
  EXPECT_EQ(listedChats(*window), std::vector<std::string>{"B"});
  // No text was searched for, so there is no message to point at; the row stands for the chat as a
  // whole.
  EXPECT_FALSE(picker().search().get().rows[0].first.message);
}

// "orchard berries" matches B in full and A only by "orchard", so A is marked partial and comes
// after it. C matches just as well as A but is in the Trash, and appears only there.
TEST_F(DrawerSearchTest, RecalledChatsStayInTheirListAndPartialMatchesComeLast) {
  trashAt(*window, "C", 100);
  open(Kind::chats);
  search("orchard berries");
  ASSERT_EQ(listedChats(*window), (std::vector<std::string>{"B", "A"}));
  const auto& rows = picker().search().get().rows;
  EXPECT_FALSE(rows[0].partial);
  EXPECT_TRUE(rows[1].partial);
  EXPECT_TRUE(rows[0].first.message);
  // Opening the row leads to its best passage, so both must name the same message.
  EXPECT_EQ(rows[0].first.message, rows[0].passages.front().message);
  open(Kind::trash);
  search("orchard");
  EXPECT_EQ(listedChats(*window), std::vector<std::string>{"C"});
}

// Five texts are typed before the scheduler runs, and the result must change once, for "berries".
// Counting the changes catches an outdated result that is applied and then overwritten, which the
// final state would hide.
TEST_F(DrawerSearchTest, RapidTypingAppliesOnlyTheLastTextsResult) {
  open(Kind::chats);
  int applied = 0;
  ScopedConnection watch = picker().search().changed.connect([&](const auto&) { ++applied; });
  for (const char* text : {"b", "be", "ber", "berr", "berries"}) typeQuery(*window, text);
  finishSearches(*window, scheduler);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(picker().search().get().query, "berries");
  EXPECT_EQ(listedChats(*window), std::vector<std::string>{"B"});

  // A result that ends after the drawer closed, or switched, is dropped.
  typeQuery(*window, "cherries");
  // Closing comes before the search finishes, so the earlier "berries" result must stand.
  window->drawers().closeDrawer();
  finishSearches(*window, scheduler);
  EXPECT_EQ(picker().search().get().query, "berries");
  open(Kind::chats);
  typeQuery(*window, "cherries");
  // The drawer changes underneath the running search without cancelling it.
  window->setDrawer(Drawer{.kind = Kind::favoriteChats});
  const int before = applied;
  // The pending search was started for the recent chats. Applying it now would show its rows in
  // the favourites list.
  finishSearches(*window, scheduler);
  EXPECT_EQ(applied, before);
}

// Text that isn't valid search syntax must still produce a result for exactly that text, through
// both ways of searching, and never an error notice.
TEST_F(DrawerSearchTest, UnusualTextGetsTheQueryLanguagesAnswerAndNoNotice) {
  open(Kind::chats);
  // The length is given because a C string would end at the zero byte; all 8 characters have to
  // reach the query.
  const std::string nul("orch\0ard", 8);
  for (const std::string& text : {std::string(100 * 1024, 'q'), nul, std::string("\"orchard"),
                                  std::string("\"\"\" ) OR ( NEAR(")}) {
    typeQuery(*window, text);
    finishSearches(*window, scheduler);
    EXPECT_EQ(picker().search().get().query, text);
    search(text);
    EXPECT_EQ(picker().search().get().query, text);
  }
  EXPECT_TRUE(window->notice().get().empty());
  // An unclosed quote is searched as the word itself and finds the three fruit chats.
  search("\"orchard");
  EXPECT_EQ(listedChats(*window).size(), 3u);
}

// Find without a text lists the path in order. With a text it keeps to the path and reports
// matches elsewhere as a number: "elsewhere" is only in r1b, so no rows and a count of 1.
TEST_F(DrawerSearchTest, FindListsThePathAndCountsWhatLiesElsewhere) {
  showTree();
  open(Kind::find);
  finishSearches(*window, scheduler);
  EXPECT_EQ(foundMessages(), (std::vector<std::string>{"p1", "r1", "p2"}));
  search("alpha");
  EXPECT_EQ(foundMessages(), (std::vector<std::string>{"p1", "p2"}));
  search("elsewhere");
  EXPECT_TRUE(foundMessages().empty());
  EXPECT_EQ(picker().search().get().offPathMatches, 1);
  // "tag:" is only a word here.
  search("tag:urgent");
  EXPECT_EQ(foundMessages(), std::vector<std::string>{"p2"});

  // With the whole tree searched, r1b becomes a row and nothing is left to count as off the path.
  window->search().setSearchInTree(true);
  picker().setQuery("elsewhere");
  window->search().runSearch({});
  EXPECT_EQ(foundMessages(), std::vector<std::string>{"r1b"});
  EXPECT_EQ(picker().search().get().offPathMatches, 0);

  // In a chat list the same text is a tag filter. No chat carries that tag, so the word in p2
  // doesn't count.
  open(Kind::chats);
  search("tag:urgent");
  EXPECT_TRUE(listedChats(*window).empty());
}

// Find Again reuses the last committed text without opening the drawer. Before there is one, it
// opens Find instead of reporting no matches.
TEST_F(DrawerSearchTest, FindAgainStepsThroughTheMatchesAndWraps) {
  showTree();
  window->search().findAgain(false);
  // Nothing found yet: the drawer waits for a text.
  EXPECT_EQ(window->drawer().get()->kind, Kind::find);
  EXPECT_TRUE(window->notice().get().empty());

  search("alpha");
  // The commit does three things the later steps need: it closes the drawer, puts the cursor on p1
  // and remembers "alpha".
  window->drawers().commitChoice(false);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->editor().get().cursor, "p1");
  EXPECT_EQ(window->search().lastFind().get(), "alpha");

  window->search().findAgain(false);
  EXPECT_EQ(window->editor().get().cursor, "p2");
  // p2 is the last match on the path, so the next step wraps to p1. Going backwards from p1 wraps
  // to p2 in the same way.
  window->search().findAgain(false);
  EXPECT_EQ(window->editor().get().cursor, "p1");
  window->search().findAgain(true);
  EXPECT_EQ(window->editor().get().cursor, "p2");
  EXPECT_FALSE(window->drawer().get());

  window->opening().showChat(*ChatStore(lib()).chat("A"));
  // The remembered text carries over to another chat. A has no "alpha", so a notice appears and
  // the drawer stays closed.
  window->search().findAgain(false);
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->notice().get(), "No matches");
}

// A hit can outlive what it points to. If only the message is gone, the chat still opens with a
// notice; if the chat is gone, the notice says that instead.
TEST_F(DrawerSearchTest, AHitWhoseMessageIsGoneSaysSo) {
  open(Kind::chats);
  const auto shown =
      window->search().openSearchHit(SearchHit{.chat = "B", .title = "Berries", .message = "gone"},
                                     Drawer{.kind = Kind::chats}, "x");
  EXPECT_FALSE(shown);
  EXPECT_EQ(window->notice().get(), "That message is no longer in this chat");
  EXPECT_EQ(window->editor().get().chat.id, "B");

  EXPECT_FALSE(window->search().openSearchHit(SearchHit{.chat = "nowhere"}, std::nullopt, ""));
  EXPECT_EQ(window->notice().get(), "That chat is no longer in this list");
}

// The highlight follows the chat, not the index: when row 0 is trashed, the kept chat goes from
// row 2 to row 1.
TEST_F(DrawerSearchTest, ARefreshKeepsTheHighlightedHitWhereItSurvives) {
  open(Kind::chats);
  search("orchard");
  const auto rows = listedChats(*window);
  ASSERT_EQ(rows.size(), 3u);
  window->drawers().highlightRow(2);
  const std::string kept = rows[2];
  // The first row goes to the Trash: the kept hit moves up a row.
  trashAt(*window, rows[0], 100);
  window->search().runSearch({.keepHighlight = true});
  EXPECT_EQ(picker().selectedSearchRow()->chat, kept);
  EXPECT_EQ(picker().row().get(), 1);
  // The highlighted chat itself goes: the highlight stays at its index, within the rows.
  trashAt(*window, kept, 100);
  // One row is left, so index 1 no longer exists and the highlight is held at 0.
  window->search().runSearch({.keepHighlight = true});
  EXPECT_EQ(picker().row().get(), 0);
}

// A sync refresh must repeat the open drawer's search with its current text, or a newly arrived
// match would stay out of the list until the user typed again.
TEST_F(DrawerSearchTest, TheSyncRefreshRunsTheOpenDrawersSearchAgain) {
  open(Kind::chats);
  typeQuery(*window, "orchard");
  finishSearches(*window, scheduler);
  ASSERT_EQ(listedChats(*window).size(), 3u);
  // Another device's chat arrives.
  addTalk(lib(), "D", "Dates", "dates near the orchard", "dried dates");
  // The new chat was written straight to the library. The refresh only starts the search, so it
  // has to be finished before the fourth row can be counted.
  window->reloading().syncRefresh();
  finishSearches(*window, scheduler);
  EXPECT_EQ(listedChats(*window).size(), 4u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
