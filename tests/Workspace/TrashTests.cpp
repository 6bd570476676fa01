/*
 * Moves chats to the Trash and back, lets them expire, deletes them for good and compacts the
 * library, checking the window, the shared store and the database after each step. Tests on the
 * main fixture call begin first: it installs hooks that replace the calendar, the time since the
 * last input and the compaction. Dates then follow the scheduler's virtual time, so thirty days
 * pass without waiting. Failures come from temporary database triggers or a flag in the compaction
 * hook. The two table tests that build a fixture for each case skip begin and use the real clock.
 */
#include "Quorl/Workspace/Trash.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/FieldStore.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::type;

// In seconds, the unit Date::adding takes here.
constexpr double day = 86'400;

// The Trash's dates follow the scheduler's virtual time from a fixed start, and `jump` moves the
// calendar alone, as a machine waking from sleep would.
class TrashTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  static constexpr Date origin = Date{800'000'000};

  // Must run before the other helpers, which reach the store and the Trash through the workspace
  // set here.
  void begin(std::shared_ptr<Workspace> first) {
    workspace = std::move(first);
    // Starts from the hooks already in place, so those not replaced below keep working.
    WorkspaceStore::Hooks hooks = store().hooks();
    hooks.today = [this] { return today(); };
    hooks.sinceInput = [this] { return sinceInput; };
    hooks.compact = [this](const std::filesystem::path& path) {
      // Counted before anything can fail, so failed tries are included in the total.
      ++compactions;
      // exchange(false) clears the flag as it reads it: one setting makes exactly one try fail,
      // and the next goes on to the real compaction.
      if (failCompaction.exchange(false)) throw AppError("The disk is busy");
      if (beforeCompaction) beforeCompaction();
      Library::compactIfNeeded(path);
    };
    store().setHooks(std::move(hooks));
  }
  // For example, 10 seconds of virtual time and a jump of 30 days give origin + 10 + 2,592,000
  // seconds. Timers see only the first part, dates see both.
  Date today() const { return origin.adding(seconds(scheduler.now()) + jump); }
  WorkspaceStore& store() { return workspace->store(); }
  Library& lib() { return store().library(); }
  Trash& trash() { return workspace->trash(); }
  const std::string& shown(const Workspace& window) const { return window.editor().get().chat.id; }
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    // Reads the store's shared list rather than the library, so the two can be checked separately.
    for (const Chat& chat : *store().chats().get()) ids.push_back(chat.id);
    return ids;
  }
  // Files the chat as trashed at `at`, in the library and the store, behind the windows' backs.
  void trashedAt(const std::string& chat, Date at) {
    // Goes round moveChats, so a test can choose any date, even one long expired, and schedule the
    // sweep itself. Library and store are both written because a later step may consult either.
    Place place = workspace->placeOrDefault(chat);
    place.status = ChatStatus::trash;
    place.trashedAt = at;
    ChatStore(lib()).save(place, chat);
    store().setPlace(chat, place);
  }
  void open(Workspace& window, const std::string& chat) {
    // The chat must exist in the library, since the lookup's result is dereferenced unchecked.
    window.opening().openChat(window.opening().resolve(
        ChatDestination{ChatDestination::Stored{*ChatStore(lib()).chat(chat)}}));
  }
  // Makes every write to the table fail with `message` until `allowWrites`.
  void refuseWrites(const std::string& table, const std::string& message) {
    // SQLite ties a trigger to one kind of event, hence three of them, named like
    // refuse_INSERT_place. Being temporary, they exist only on this connection. ABORT undoes the
    // failing statement and passes the message on as its error. The message is pasted into the
    // SQL, so it must not contain a single quote.
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      lib().script(std::string("CREATE TEMP TRIGGER refuse_") + event + "_" + table + " BEFORE " +
                   event + " ON " + table + " BEGIN SELECT RAISE(ABORT,'" + message + "'); END");
    }
  }
  void allowWrites(const std::string& table) {
    // Must follow refuseWrites for the same table: dropping a trigger that does not exist is an
    // error.
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      lib().script(std::string("DROP TRIGGER refuse_") + event + "_" + table);
    }
  }

  std::shared_ptr<Workspace> workspace;
  // Seconds added to the calendar only; the scheduler's timers do not notice.
  double jump = 0;
  // What the hook reports as the time since the user's last input; unset means that no time is
  // known.
  std::optional<Duration> sinceInput;
  std::atomic<bool> failCompaction = false;
  std::atomic<int> compactions = 0;
  // Runs inside the hook just before the real compaction, and is skipped by a try that was made to
  // fail.
  std::function<void()> beforeCompaction;
};

// ---- Moving chats

TEST_F(TrashTest, AMoveCountsOnlyTheChatsWhoseFilingChanges) {
  begin(startOnThreeChats());
  ASSERT_EQ(listed(), (std::vector<std::string>{"C", "B", "A"}));
  // B is in the Trash beforehand, so of the four IDs passed below only A and C change: B is filed
  // already and "unknown" names no chat.
  trashedAt("B", today());

  trash().moveChats({"A", "B", "C", "unknown"}, true, today());
  EXPECT_EQ(workspace->notice().get(), "Moved 2 chats to Trash for 30 days");
  EXPECT_EQ(workspace->trashedChatIDs(), (std::set<std::string>{"A", "B", "C"}));
  const Place stored = ChatStore(lib()).storedPlace("A");
  EXPECT_EQ(stored.status, ChatStatus::trash);
  EXPECT_EQ(stored.trashedAt, today());
  // Every other chat is in the Trash: a new chat opens.
  EXPECT_EQ(workspace->editor().get().chat.title, "New chat");
  EXPECT_FALSE(workspace->isInTrash());
  ASSERT_TRUE(workspace->trashUndo().get());
  // Undo covers just the chats this move changed; B is left out, or undoing would restore a chat
  // that was trashed earlier.
  EXPECT_EQ(workspace->trashUndo().get()->ids, (std::set<std::string>{"A", "C"}));
  EXPECT_EQ(workspace->trashUndo().get()->previous, "A");
  // The neighbor is the chat the window went to, which lets undo tell later whether the window is
  // still there.
  EXPECT_EQ(workspace->trashUndo().get()->neighbor, shown(*workspace));

  // Moving again, or restoring what is active, does nothing and says nothing.
  workspace->clearNotice();
  trash().moveChats({"A"}, true, today());
  trash().moveChats({shown(*workspace)}, false, today());
  EXPECT_EQ(workspace->notice().get(), "");
  // A move that changes nothing leaves the earlier offer standing.
  EXPECT_TRUE(workspace->trashUndo().get());

  trash().moveChats({"A"}, false, today());
  EXPECT_EQ(workspace->notice().get(), "Restored chat");
  // A restore's notice ends the undo offer and sets none of its own.
  EXPECT_FALSE(workspace->trashUndo().get());
  trash().moveChats({"B", "C"}, false, today());
  EXPECT_EQ(workspace->notice().get(), "Restored 2 chats");
  EXPECT_EQ(ChatStore(lib()).storedPlace("C").trashedAt, std::nullopt);
  EXPECT_TRUE(workspace->trashedChatIDs().empty());
}

TEST_F(TrashTest, TheWindowMovesToTheNearestFreeChatBelowThenAbove) {
  // Each row lists what blocks a candidate. In the third, 2 is in the Trash and 1 is hidden, so
  // nothing is free below 3 and the nearest above, 4, is taken.
  struct Case {
    const char* name;
    std::string open;
    std::vector<std::string> inTrash;
    std::vector<std::string> hidden;
    std::vector<std::string> otherWindows;
    // Empty: a new chat.
    std::string expected;
  };
  // The list reads 5, 4, 3, 2, 1 (newest first).
  const std::vector<Case> cases = {
      {"the next one below", "3", {}, {}, {}, "2"},
      {"at the end, the nearest above", "1", {}, {}, {}, "2"},
      {"Trash and hidden chats are skipped", "3", {"2"}, {"1"}, {}, "4"},
      {"a chat another window shows is skipped", "3", {}, {}, {"2"}, "1"},
      {"none left: a new chat", "3", {"1", "2", "5"}, {}, {"4"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so one case's Trash, tags and windows can't affect the next.
    WorkspaceFixture fixture;
    for (const char* id : {"1", "2", "3", "4", "5"}) addChat(*fixture.library, id, id);
    // The stored "last" chat is the one the window opens with, so it has to be set before the
    // start.
    fixture.library->set("last", c.open);
    std::shared_ptr<Workspace> window = fixture.start();
    WorkspaceStore& shared = window->store();
    ASSERT_EQ(shown(*window), c.open);
    // This fixture has no calendar hook, so the real date is used and the chats are trashed as of
    // now.
    const Date now = Date::now();
    for (const std::string& chat : c.inTrash) window->trash().moveChats({chat}, true, now);
    Library& stored = shared.library();
    TagStore(stored).storeTag(ChatTag{.id = "h", .name = "private", .hidden = true});
    stored.transaction([&] { TagStore(stored).setTag("h", c.hidden, true); });
    // The tag was written directly to the library, so the store has to read its index again to
    // learn which chats are hidden.
    shared.refreshTagIndex();
    std::vector<std::shared_ptr<Workspace>> others;
    for (const std::string& chat : c.otherWindows)
      others.push_back(Workspace::further(*window, chat));

    window->trash().moveChats({c.open}, true, now);
    if (c.expected.empty()) {
      EXPECT_EQ(window->editor().get().chat.title, "New chat");
      // The new chat is a stored one, not just an empty view.
      EXPECT_TRUE(ChatStore(stored).chat(shown(*window)));
    } else {
      EXPECT_EQ(shown(*window), c.expected);
    }
    EXPECT_EQ(window->trashUndo().get()->neighbor, shown(*window));
  }
}

TEST_F(TrashTest, AnotherWindowKeepsItsTrashedChatAndIsReloadedOnRestore) {
  begin(startOnThreeChats());
  std::shared_ptr<Workspace> second = Workspace::further(*workspace, std::string("B"));
  type(*second, "unsent words");
  // The words are still waiting to be saved when the chat is trashed. Finding them in the library
  // below shows that the move saves them first, before the window becomes read-only.
  ASSERT_TRUE(second->draftSaving().draftSavePending());

  trash().moveChats({"B"}, true, today());
  EXPECT_EQ(shown(*workspace), "A");
  EXPECT_EQ(workspace->notice().get(), "Moved to Trash for 30 days");
  // This window did not show B, so undo has no earlier chat to reopen in it.
  EXPECT_EQ(workspace->trashUndo().get()->previous, std::nullopt);
  EXPECT_EQ(shown(*second), "B");
  EXPECT_TRUE(second->isInTrash());
  EXPECT_EQ(testing::storedText(lib(), "B"), "unsent words");
  EXPECT_EQ(second->notice().get(), "");

  // Read-only now: typing writes nothing.
  type(*second, "more words");
  scheduler.advance(1s);
  EXPECT_EQ(testing::storedText(lib(), "B"), "unsent words");

  trash().moveChats({"B"}, false, today());
  EXPECT_FALSE(second->isInTrash());
  // The restore loads the saved draft again, so the words typed while the chat was in the Trash do
  // not come back.
  EXPECT_EQ(second->draft().get().text, "unsent words");
  EXPECT_EQ(second->tree().get().size(), 2u);
}

TEST_F(TrashTest, RestoringAChatWhoseDaysRanOutDeletesItSilently) {
  begin(startOnThreeChats());
  // The Trash keeps a chat for 30 days, so 31 days ago is past the limit although no sweep has run
  // yet.
  trashedAt("C", today().adding(-31 * day));
  trash().moveChats({"C"}, false, today());
  EXPECT_EQ(workspace->notice().get(), "");
  EXPECT_FALSE(ChatStore(lib()).chat("C"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(store().places().get().contains("C"));
}

TEST_F(TrashTest, AFailedFilingMovesNothing) {
  begin(startOnThreeChats());
  refuseWrites("place", "The disk is full");
  // EXPECT_THROW checks only the type, so the inner handler checks the message and throws the same
  // exception on.
  EXPECT_THROW(
      {
        try {
          trash().moveChats({"A", "B"}, true, today());
        } catch (const AppError& e) {
          EXPECT_STREQ(e.what(), "The disk is full");
          throw;
        }
      },
      AppError);
  // The filing is refused before the window, the undo offer or the sweep are touched, so a failure
  // leaves no half-made move.
  EXPECT_TRUE(workspace->trashedChatIDs().empty());
  EXPECT_EQ(ChatStore(lib()).storedPlace("A").status, ChatStatus::active);
  EXPECT_EQ(shown(*workspace), "A");
  EXPECT_FALSE(workspace->trashUndo().get());
  EXPECT_FALSE(store().trashSweepArmed());
}

// ---- Undo

TEST_F(TrashTest, UndoReopensTheEarlierChatOnlyWhenTheWindowStayedPut) {
  struct Case {
    const char* name;
    // What happens in the window between the move and the undo.
    std::function<void(Workspace&)> meanwhile;
    // Whether undo should also bring the window back to A; the chat itself is restored in each
    // case.
    bool reopens;
  };
  const std::vector<Case> cases = {
      {"right after the move", [](Workspace&) {}, true},
      {"a drawer is open", [](Workspace& w) { w.setDrawer(Drawer{.kind = Drawer::Kind::models}); },
       false},
      {"the draft holds text",
       [](Workspace& w) {
         Draft draft = w.draft().get();
         draft.text = "half a thought";
         w.setDraft(std::move(draft));
       },
       false},
      {"the window went on to another chat",
       [](Workspace& w) {
         w.opening().openChat(w.opening().resolve(
             ChatDestination{ChatDestination::Stored{*ChatStore(w.store().library()).chat("C")}}));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceFixture fixture;
    for (const char* id : {"A", "B", "C"}) addChat(*fixture.library, id, id);
    fixture.library->set("last", std::string("A"));
    std::shared_ptr<Workspace> window = fixture.start();
    window->trash().moveChats({"A"}, true, Date::now());
    ASSERT_EQ(shown(*window), "B");
    c.meanwhile(*window);
    // Read after the step in between, since the last case has by then moved the window to C.
    const std::string before = shown(*window);

    window->trash().undoTrash();
    EXPECT_FALSE(window->chatInTrash("A"));
    EXPECT_EQ(shown(*window), c.reopens ? "A" : before);
    EXPECT_EQ(window->notice().get(), "Restored chat");
    // The restore's notice ended the offer: undoing again does nothing.
    EXPECT_FALSE(window->trashUndo().get());
    window->clearNotice();
    window->trash().undoTrash();
    EXPECT_EQ(window->notice().get(), "");
  }
}

TEST_F(TrashTest, TheUndoOfferEndsWithTypingAnotherNoticeOrTheNoticeClearing) {
  begin(startOnThreeChats());
  // Trashes whichever chat is on show, and the window then moves on. The three calls below
  // therefore use up the three chats, each with a new offer.
  const auto offered = [&] {
    trash().moveChats({shown(*workspace)}, true, today());
    return workspace->trashUndo().get().has_value();
  };
  ASSERT_TRUE(offered());
  workspace->draftText().replaceDraftText("x");
  EXPECT_FALSE(workspace->trashUndo().get());
  // Typing takes the move's own notice away together with the offer.
  EXPECT_EQ(workspace->notice().get(), "");

  ASSERT_TRUE(offered());
  workspace->showNotice("Copied link");
  EXPECT_FALSE(workspace->trashUndo().get());

  ASSERT_TRUE(offered());
  // The offer lasts as long as its notice, so letting the notice run out ends it too.
  scheduler.advance(Workspace::noticeLife);
  EXPECT_FALSE(workspace->trashUndo().get());
}

// ---- The sweep

TEST_F(TrashTest, TheSweepWakesAtTheEarliestExpiryWithinOneSecondAndOneDay) {
  begin(startOnThreeChats());
  EXPECT_FALSE(store().trashSweepArmed());

  // An expiry in the past waits one second, not zero.
  trashedAt("C", today().adding(-31 * day));
  trash().scheduleTrashSweep();
  // One millisecond short of the one-second floor, so the chat must still be there.
  scheduler.advance(999ms);
  EXPECT_TRUE(ChatStore(lib()).chat("C"));
  scheduler.advance(1ms);
  EXPECT_FALSE(ChatStore(lib()).chat("C"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A"}));
  EXPECT_FALSE(store().trashSweepArmed());

  // Ten seconds to go: it wakes then.
  trashedAt("B", today().adding(10 - Place::trashLifetime));
  trash().scheduleTrashSweep();
  scheduler.advance(9s);
  EXPECT_TRUE(ChatStore(lib()).chat("B"));
  scheduler.advance(1s);
  EXPECT_FALSE(ChatStore(lib()).chat("B"));

  // A move arms a sweep one day away, which re-arms: a calendar that jumped thirty days while
  // the machine slept is caught at the next daily wake, not thirty days of waiting later.
  trash().moveChats({"A"}, true, today());
  EXPECT_TRUE(store().trashSweepArmed());
  // Stops just before the daily wake and moves the calendar there. At the wake the chat's age is 1
  // + 30 = 31 days, so it is deleted after one day of timer time.
  scheduler.advance(std::chrono::seconds(86'400) - 1ms);
  jump = 30 * day;
  EXPECT_TRUE(ChatStore(lib()).chat("A"));
  scheduler.advance(1ms);
  EXPECT_FALSE(ChatStore(lib()).chat("A"));
  // With the Trash empty there is no expiry left to wait for, so no new wake is set.
  EXPECT_FALSE(store().trashSweepArmed());
}

TEST_F(TrashTest, TheSweepDelayIsClamped) {
  const Date now{1000};
  // The delay is the time to the expiry held between 1 second and 1 day: -5 and 0 become 1, 90
  // stays 90, and 30 days become 86,400 seconds.
  EXPECT_EQ(WorkspaceStore::sweepDelay(now.adding(-5), now), Duration(1s));
  EXPECT_EQ(WorkspaceStore::sweepDelay(now, now), Duration(1s));
  EXPECT_EQ(WorkspaceStore::sweepDelay(now.adding(90), now), Duration(90s));
  EXPECT_EQ(WorkspaceStore::sweepDelay(now.adding(30 * day), now), Duration(86'400s));
  // An expiry at the very moment counts as expired.
  const Place place{.status = ChatStatus::trash, .trashedAt = now};
  EXPECT_TRUE(place.expired(*place.expiresAt()));
}

TEST_F(TrashTest, AFailedSweepSaysSoAndTriesAgainFiveMinutesLater) {
  begin(startOnThreeChats());
  trashedAt("C", today().adding(-31 * day));
  // Deleting a chat has to remove its messages, so refusing writes to that table makes the sweep
  // fail midway.
  refuseWrites("message", "The disk is full");
  trash().scheduleTrashSweep();
  scheduler.advance(1s);
  EXPECT_EQ(workspace->notice().get(), "The disk is full");
  // Both messages are still there: a failed deletion leaves the chat whole.
  EXPECT_EQ(ChatStore(lib()).messages("C").size(), 2u);
  allowWrites("message");
  // 300 seconds is the pause after a failure. The sweep is then scheduled anew with an expiry in
  // the past, which adds the floor of 1 second, so the chat goes 301 seconds after the failure.
  scheduler.advance(300s);
  // Re-armed after the pause, it waits its floor second once more.
  EXPECT_TRUE(ChatStore(lib()).chat("C"));
  scheduler.advance(1s);
  EXPECT_FALSE(ChatStore(lib()).chat("C"));
}

TEST_F(TrashTest, ALibraryWithoutAFileStartsNeitherTask) {
  // Replaces the fixture's library before the window starts, as the store is built on whatever
  // library is there then.
  library = Library::open(std::nullopt);
  begin(startOnThreeChats());
  trash().moveChats({"B"}, true, today());
  trash().scheduleCompaction();
  EXPECT_FALSE(store().trashSweepArmed());
  EXPECT_FALSE(store().compactionPending());
}

// ---- Permanent deletion

TEST_F(TrashTest, DeletingForeverMovesEveryWindowToADifferentFreeChat) {
  for (const char* id : {"A", "B", "C", "D"}) addChat(*library, id, id);
  library->set("last", std::string("A"));
  begin(start());
  std::shared_ptr<Workspace> second = Workspace::further(*workspace, std::string("B"));
  ASSERT_EQ(listed(), (std::vector<std::string>{"D", "C", "B", "A"}));
  trashedAt("A", today());
  trashedAt("B", today());
  second->setPanel(std::string("info"));

  // Active chats are never deleted, and nothing is asked of compaction.
  EXPECT_TRUE(trash().deleteForever({"C"}).empty());
  EXPECT_TRUE(ChatStore(lib()).chat("C"));
  EXPECT_FALSE(store().compactionPending());

  // The result names the chats deleted; C was active and gave an empty set above.
  EXPECT_EQ(trash().deleteForever({"A", "B"}), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(shown(*workspace), "D");
  // The two windows end on different chats: the one already taken by the first is not free for the
  // second.
  EXPECT_EQ(shown(*second), "C");
  // The panel belonged to the deleted chat, so it closes with it.
  EXPECT_EQ(second->panel().get(), std::nullopt);
  EXPECT_EQ(listed(), (std::vector<std::string>{"D", "C"}));
  EXPECT_FALSE(store().places().get().contains("A"));
  EXPECT_FALSE(ChatStore(lib()).chat("B"));
  // A mark of the deletion stays in the library after the chat itself is gone.
  EXPECT_TRUE(FieldStore(lib()).isPurged("A"));
  EXPECT_TRUE(store().compactionPending());

  // No free chat left outside the Trash: each window gets a blank chat of its own.
  trash().moveChats({"C", "D"}, true, today());
  // Moving C and D drove both windows away, so the trashed chats are opened again to be on show
  // when they are deleted.
  open(*workspace, "D");
  open(*second, "C");
  trash().deleteForever({"C", "D"});
  EXPECT_NE(shown(*workspace), shown(*second));
  EXPECT_EQ(workspace->editor().get().chat.title, "New chat");
  EXPECT_EQ(second->editor().get().chat.title, "New chat");
}

TEST_F(TrashTest, ConfirmingAsksWithTheCountAndCancelDeletesNothing) {
  begin(startOnThreeChats());
  trashedAt("B", today());
  trashedAt("C", today());
  std::vector<DeletionQuestion> asked;
  bool answer = false;
  // Stands in for the dialog: it records each question and gives whatever answer is set at that
  // moment.
  const auto ask = [&](const DeletionQuestion& question) {
    asked.push_back(question);
    return answer;
  };

  // With false, only the chats passed in are considered. A is active and drops out, so the
  // question counts 1 chat and not 2.
  trash().confirmDeleteForever(false, {"A", "C"}, ask);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            (DeletionQuestion{"Permanently delete 1 chat?",
                              "This removes the messages and drafts from this library. "
                              "Attachments used by other chats are kept. This can’t be undone.",
                              "Delete Now"}));
  EXPECT_TRUE(ChatStore(lib()).chat("C"));
  EXPECT_EQ(workspace->notice().get(), "");

  // Nothing selected in the Trash: nothing is asked.
  trash().confirmDeleteForever(false, {"A"}, ask);
  EXPECT_EQ(asked.size(), 1u);

  answer = true;
  // With true the whole Trash is meant and the empty selection does not matter: B and C are
  // counted.
  trash().confirmDeleteForever(true, {}, ask);
  EXPECT_EQ(asked.back().message, "Permanently delete 2 chats?");
  EXPECT_EQ(asked.back().confirm, "Empty Trash");
  EXPECT_EQ(workspace->notice().get(), "Permanently deleted 2 chats");
  EXPECT_EQ(listed(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(workspace->trashedChatIDs().empty());
}

TEST_F(TrashTest, DeletingChatsAnotherProcessDeletedOrRestoredSaysSoAndLosesNothingElse) {
  begin(startOnThreeChats());
  for (const char* chat : {"B", "C"}) trashedAt(chat, today());
  // Behind this store's back: B deleted, C restored.
  ChatStore(lib()).purgeTrash({"B"});
  // Both changes skip the store, which goes on believing that B and C are in the Trash until the
  // deletion consults the library.
  ChatStore(lib()).save(Place{}, "C");
  const auto yes = [](const DeletionQuestion&) { return true; };

  trash().confirmDeleteForever(true, {}, yes);
  EXPECT_EQ(workspace->notice().get(), "Those chats are no longer in the Trash");
  // The store's lists are brought in line as well: B disappears and C is back among the active
  // chats.
  EXPECT_EQ(listed(), (std::vector<std::string>{"C", "A"}));
  EXPECT_FALSE(workspace->chatInTrash("C"));
  EXPECT_EQ(ChatStore(lib()).messages("C").size(), 2u);
  EXPECT_EQ(ChatStore(lib()).messages("A").size(), 2u);
  // Nothing was deleted by this call, so there is no space to win back.
  EXPECT_FALSE(store().compactionPending());

  // Of two, one is already gone: the notice counts the one deleted now.
  trash().moveChats({"C"}, true, today());
  addChat(lib(), "D", "D");
  // addChat writes only to the library here, so the store's list is read again to include D before
  // it is trashed.
  store().setChats(ChatStore(lib()).chatList());
  trashedAt("D", today());
  ChatStore(lib()).purgeTrash({"C"});
  trash().confirmDeleteForever(true, {}, yes);
  EXPECT_EQ(workspace->notice().get(), "Permanently deleted 1 chat");
  EXPECT_EQ(listed(), (std::vector<std::string>{"A"}));
}

// Trashed chats of 60 messages: each purge step takes one, the first at once.
TEST_F(TrashTest, ALargeTrashEmptiesInStepsAndNoStepLeavesAChatHalfDeleted) {
  begin(startOnThreeChats());
  const auto addTrashed = [&](const std::set<std::string>& ids) {
    for (const std::string& id : ids) {
      ChatStore(lib()).save(Chat{.id = id, .title = id}, true, TitleSource::manual);
      std::optional<std::string> parent;
      // Each message answers the one before, so a chat is one chain of 60, with the user at even
      // positions and the assistant at odd ones.
      for (int i = 0; i < 60; ++i) {
        Message message = testing::messageNamed(id + "-" + std::to_string(i), parent,
                                                i % 2 ? Role::assistant : Role::user);
        ChatStore(lib()).insert(message, id);
        parent = message.id;
      }
    }
    store().setChats(ChatStore(lib()).chatList());
    for (const std::string& id : ids) trashedAt(id, today());
  };
  // The chats still in the library, each with every message it had.
  const auto inLibrary = [&](const std::set<std::string>& ids) {
    std::set<std::string> left;
    for (const std::string& id : ids) {
      if (!ChatStore(lib()).chat(id)) continue;
      // Checked on each call, so a chat that a step left partly deleted fails the test wherever it
      // is noticed.
      EXPECT_EQ(ChatStore(lib()).messages(id).size(), 60u) << id;
      left.insert(id);
    }
    return left;
  };
  const std::set<std::string> large{"L1", "L2", "L3", "L4"};
  addTrashed(large);

  // The call reports all four and the lists drop them at once, although only the first has left
  // the library: 4 - 1 = 3 remain.
  EXPECT_EQ(trash().deleteForever(large), large);
  EXPECT_EQ(listed(), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(workspace->trashedChatIDs().empty());
  EXPECT_EQ(inLibrary(large).size(), 3u);
  ASSERT_TRUE(store().purgesPending());
  // Reading the lists again meanwhile brings none of them back.
  store().setChats(ChatStore(lib()).chatList());
  store().setPlaces(ChatStore(lib()).places());
  EXPECT_EQ(listed(), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(workspace->trashedChatIDs().empty());

  // A failing step is shown and tried again five minutes later; compaction waits for the last.
  refuseWrites("message", "The disk is full");
  scheduler.runUntilIdle();
  EXPECT_EQ(workspace->notice().get(), "The disk is full");
  EXPECT_EQ(inLibrary(large).size(), 3u);
  allowWrites("message");
  // Well inside the five-minute pause, so nothing may have been tried even though writes work
  // again.
  scheduler.advance(60s);
  EXPECT_EQ(inLibrary(large).size(), 3u);
  EXPECT_EQ(compactions, 0);
  // 60 + 240 = 300 seconds complete the pause, and the three remaining chats are then purged.
  scheduler.advance(240s);
  EXPECT_TRUE(inLibrary(large).empty());
  EXPECT_FALSE(store().purgesPending());
  for (const std::string& id : large) EXPECT_TRUE(FieldStore(lib()).isPurged(id)) << id;
  EXPECT_EQ(ChatStore(lib()).messages("A").size(), 2u);

  // Quitting removes what is left at once.
  const std::set<std::string> more{"L5", "L6"};
  addTrashed(more);
  trash().deleteForever(more);
  EXPECT_EQ(inLibrary(more).size(), 1u);
  // Does the waiting steps now, without the scheduler: L5 and L6 are two chats, of which the first
  // call took one.
  store().finishPurges();
  EXPECT_FALSE(store().purgesPending());
  EXPECT_TRUE(inLibrary(more).empty());
}

TEST_F(TrashTest, DeletingAChatOfTheLastMoveEndsItsUndoOffer) {
  begin(startOnThreeChats());
  trash().moveChats({"A"}, true, today());
  ASSERT_TRUE(workspace->trashUndo().get());
  // Once the chat is gone it can't be restored, so an offer naming it has to end.
  trash().deleteForever({"A"});
  EXPECT_FALSE(workspace->trashUndo().get());
}

// ---- Compaction

// A library with more than 16 MiB free once a trashed chat is deleted for good.
class CompactionTest : public TrashTest {
 protected:
  void SetUp() override {
    begin(startOnThreeChats());
    lib().script("CREATE TABLE filler(b BLOB)");
    // 20 * 16 = 320 rows of 65,536 bytes make 20 MiB, above the 16 MiB mark. Dropping the table
    // puts its pages on the free list and does not shrink the file, which leaves something for
    // compaction to do.
    lib().transaction([&] {
      for (int i = 0; i < 20 * 16; ++i) lib().query("INSERT INTO filler VALUES(zeroblob(65536))");
    });
    lib().script("DROP TABLE filler");
    trash().moveChats({"C"}, true, today());
  }
  // Needs the sqlite3 program and a library on disk. Trailing newlines are cut, so results compare
  // as plain text.
  std::string sqlite(const std::string& statement) {
    // The command-line program, on a connection of its own, as another process would read.
    auto program =
        Process::spawn({{"sqlite3", lib().path()->string(), statement}, inheritableEnvironment()});
    std::string out;
    // Ends at the end of the output, or when 5 seconds pass without data, and returns what has
    // arrived by then.
    while (program->read(out, 1 << 16, 5000ms) == Process::ReadStatus::data) {
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Lets a compaction under way finish and answer on the main queue.
  void settle() {
    // At most 100 waits of 100 ms, about 10 seconds. A compaction that hangs then fails a later
    // expectation instead of blocking the run.
    for (int i = 0; i < 100 && store().compactionRunning(); ++i) {
      scheduler.waitForWork(100ms);
      scheduler.runUntilIdle();
    }
  }
};

TEST_F(CompactionTest, WaitsForRepliesAndAQuietUserThenLeavesNoFreePages) {
  Draft next = workspace->draft().get();
  next.text = "Still thinking";
  next.recipe.models = {"vendor/a"};
  workspace->setDraft(std::move(next));
  workspace->sending().send();
  scheduler.runUntilIdle();
  ASSERT_TRUE(store().runQueue().busy());

  trash().deleteForever({"C"});
  ASSERT_TRUE(store().compactionPending());
  // There are free pages before the compaction, so finding 0 afterwards means something.
  EXPECT_NE(sqlite("PRAGMA freelist_count"), "0");
  scheduler.advance(30s);
  // The reply is still open, and 30 seconds of waiting do not start a compaction over it.
  EXPECT_FALSE(store().compactionRunning());

  finishStreams();
  ASSERT_FALSE(store().runQueue().busy() || store().runQueue().titling());
  // Input two seconds ago, and still every ten seconds after: it keeps waiting.
  sinceInput = 2s;
  scheduler.advance(30s);
  EXPECT_FALSE(store().compactionRunning());
  EXPECT_EQ(compactions, 0);

  // Five seconds without input is quiet enough where two were not, and the next ten-second check
  // starts the work.
  sinceInput = 5s;
  scheduler.advance(10s);
  EXPECT_TRUE(store().compactionRunning());
  // Asking again while one is pending changes nothing.
  trash().scheduleCompaction();
  settle();
  EXPECT_FALSE(store().compactionPending());
  // The request made during the run added no second compaction.
  EXPECT_EQ(compactions, 1);
  EXPECT_EQ(sqlite("PRAGMA freelist_count"), "0");
  EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok");
}

TEST_F(CompactionTest, AFailureWaitsFiveMinutesAndAWriteMeanwhileIsKept) {
  // Only the first try fails, since the hook clears the flag when it reads it.
  failCompaction = true;
  trash().deleteForever({"C"});
  scheduler.advance(10s);
  settle();
  EXPECT_EQ(compactions, 1);
  EXPECT_TRUE(store().compactionPending());
  // One second short of the five-minute pause, so the count must still be 1.
  scheduler.advance(299s);
  EXPECT_EQ(compactions, 1);

  // The next try runs while the window writes a chat: both land whole, in either order.
  std::promise<void> started;
  // A promise can be set only once, which fits the single try that gets this far; the failed one
  // threw before reaching it.
  beforeCompaction = [&] { started.set_value(); };
  scheduler.advance(1s);
  ASSERT_TRUE(store().compactionRunning());
  // Waits until the hook has been entered, so the write below happens after the compaction attempt
  // has begun.
  started.get_future().wait();
  addChat(lib(), "W", "Written meanwhile");
  settle();
  EXPECT_EQ(compactions, 2);
  EXPECT_FALSE(store().compactionPending());
  // Chats A, B and W with 2 messages each make 6. It is read by another process, so the count
  // comes from the file and not from this connection.
  EXPECT_EQ(sqlite("SELECT count(*) FROM message WHERE chat IN ('A','B','W')"), "6");
  EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(ChatStore(lib()).messages("W").size(), 2u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
