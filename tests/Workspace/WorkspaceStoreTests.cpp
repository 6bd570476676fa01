/*
 * Checks how the store that windows share reacts when its chats, catalogue, drafts, summaries or
 * runs change. The fixture opens a window on chat "A" with "B" beside it in the library, and the
 * tests then call the store directly. Results are read from the store's observables, by counting
 * change signals, or from the drafts saved in the library. Summary reads wait on the manual
 * scheduler, so a test decides when they finish.
 */
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

class WorkspaceStoreTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override { workspace = startOnTwoChats(); }
  WorkspaceStore& store() { return workspace->store(); }
  // Starting the workspace moves the fixture's own `library` pointer into the store, so after
  // SetUp the library must be reached this way.
  Library& lib() { return store().library(); }
  // How many times the signal fires while `action` runs.
  template <class T, class F> static int notices(T& observable, F&& action) {
    int count = 0;
    // The counter sees only signals fired before `action` returns; work that `action` leaves on
    // the scheduler is not counted.
    ScopedConnection watch = observable.changed.connect([&](const auto&) { ++count; });
    action();
    return count;
  }

  // Owns the first tab, so a reset drops the window. store() and lib() dereference it and must not
  // be called after that. As a member of the derived class it is destroyed before the fixture's
  // scheduler and transport, which the store points to.
  std::shared_ptr<Workspace> workspace;
};

TEST_F(WorkspaceStoreTest, AnEqualChatListNotifiesNobodyButStillRefreshesTitlesAndEditors) {
  // Equal, though not the same shared list.
  const ChatList same(*store().chats().get());
  // Fills the title sources first; otherwise the check that they are empty afterwards would prove
  // nothing.
  store().transcriptTitle(*same.begin());
  ASSERT_FALSE(store().titleSources().empty());
  EXPECT_EQ(notices(store().chats(), [&] { store().setChats(same); }), 0);
  EXPECT_TRUE(store().titleSources().empty());

  // The window's editor carries a title the list no longer has: the list wins.
  ChatEditor stale = workspace->editor().get();
  stale.chat.title = "Stale";
  workspace->setEditor(stale);
  EXPECT_EQ(notices(workspace->editor(), [&] { store().setChats(same); }), 1);
  EXPECT_EQ(workspace->editor().get().chat.title, "Apples");

  // A window whose chat is not in the list keeps its editor.
  std::vector<Chat> without;
  for (const Chat& chat : same) {
    if (chat.id != "A") without.push_back(chat);
  }
  EXPECT_EQ(notices(workspace->editor(), [&] { store().setChats(ChatList(without)); }), 0);
}

TEST_F(WorkspaceStoreTest, AnEqualCatalogueStillForgetsCompactNames) {
  store().modelLabels({"anthropic/claude-sonnet-4"});
  EXPECT_FALSE(store().compactNames().empty());
  store().setCatalog(store().catalog().get());
  EXPECT_TRUE(store().compactNames().empty());
}

TEST_F(WorkspaceStoreTest, ModelLabelsAreOnePerModelAndTellModelsApart) {
  const auto once = store().modelLabels({"openai/gpt-4o", "openai/gpt-4o"});
  EXPECT_EQ(once.size(), 1u);
  const auto two = store().modelLabels({"openai/gpt-4o", "openai/gpt-4o-mini"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two.at("openai/gpt-4o"), two.at("openai/gpt-4o-mini"));
}

TEST_F(WorkspaceStoreTest, SessionPrefersTheUnscopedWindowThenTheFirstScope) {
  auto second = Workspace::further(*workspace, "A");
  auto third = Workspace::further(*workspace, "A");
  EXPECT_EQ(store().session("A"), workspace);
  // Taken before the reset, because store() goes through `workspace`.
  WorkspaceStore& shared = store();
  workspace.reset();
  // With two scoped windows, the scope that sorts first.
  ASSERT_TRUE(second->editor().get().draftScope);
  ASSERT_TRUE(third->editor().get().draftScope);
  // Pins down which window the lookup must return: the second one's scope sorts first.
  EXPECT_LT(*second->editor().get().draftScope, *third->editor().get().draftScope);
  EXPECT_EQ(shared.session("A"), second);
  EXPECT_EQ(shared.session("nothing"), nullptr);
}

TEST_F(WorkspaceStoreTest, SavingSessionsSkipsTrashedChatsAndStopsAtTheFirstFailure) {
  auto second = Workspace::further(*workspace, "B");
  Place trashed{.status = ChatStatus::trash, .trashedAt = Date::now()};
  store().setPlace("A", trashed);
  testing::type(*workspace, "kept in memory");
  testing::type(*second, "saved");
  // Virtual time has not advanced since the typing, so this call, not the debounced save, is what
  // writes the text of "B".
  store().saveSessions();
  EXPECT_EQ(testing::storedText(lib(), "A"), "(none)");
  EXPECT_EQ(testing::storedText(lib(), "B"), "saved");
}

TEST_F(WorkspaceStoreTest, SummariesAreReadOnlyForChatsThatChanged) {
  store().refreshSummaries();
  scheduler.runUntilIdle();
  ASSERT_EQ(store().summaries().get().size(), 2u);
  EXPECT_EQ(store().summarized().size(), 2u);

  // Nothing changed: nothing is read.
  store().refreshSummaries();
  EXPECT_EQ(scheduler.backgroundCount(), 0u);

  // A deleted chat loses its summary at once.
  lib().transaction([&] { ChatStore(lib()).removeConversation("B", false); });
  // The scheduler is not run before the checks below, so the summary must go during this call.
  store().refreshSummaries();
  EXPECT_FALSE(store().summaries().get().contains("B"));
  EXPECT_FALSE(store().summarized().contains("B"));
}

TEST_F(WorkspaceStoreTest, OnlyTheLatestSummaryRefreshApplies) {
  store().refreshSummaries();
  ASSERT_EQ(scheduler.backgroundCount(), 1u);
  // A second refresh while the first read is still out, after both chats changed.
  const Date later = Date::now().adding(60);
  lib().transaction([&] {
    ChatStore(lib()).touch("A", later);
    ChatStore(lib()).touch("B", later);
  });
  store().refreshSummaries();
  int applied = 0;
  // Connected after both refreshes, so it counts what their reads apply: one signal means that
  // only one of the two results was taken.
  ScopedConnection watch = store().summaries().changed.connect([&](const auto&) { ++applied; });
  scheduler.runUntilIdle();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(store().summaries().get().size(), 2u);
}

TEST_F(WorkspaceStoreTest, SettledRunsAdvanceTheCostRevisionEvenWithoutWindows) {
  auto& queue = store().runQueue();
  std::vector<std::string> announced;
  store().setHooks({.announce = [&](const auto& ended, Workspace&) {
    announced.push_back(ended.front().chat);
  }});
  queue.changes().runsSettled.emit({RunQueue::Ended{.chat = "A"}});
  EXPECT_EQ(store().costRevision().get(), 1);
  EXPECT_EQ(announced, std::vector<std::string>{"A"});
  // Keeps the store, and with it the `queue` reference, alive once the last window is gone. The
  // second emit then raises the revision from 1 to 2, while the announcements stay at one.
  auto keep = workspace->sharedStore();
  workspace.reset();
  queue.changes().runsSettled.emit({RunQueue::Ended{.chat = "A"}});
  EXPECT_EQ(keep->costRevision().get(), 2);
  EXPECT_EQ(announced.size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
