/*
 * Checks what happens to chats, drafts and shared state when tabs and windows close, detach or
 * become current, and how a window is chosen and sized. `Workspace::further` opens more workspaces
 * on the first one's store, so the effect of closing one can be read through another. Given no
 * chat, it starts a blank one that is stored at once, which is why closing has to clean up. The
 * store also holds the front workspace and the live sessions that several tests compare.
 */
#include "Quorl/Shell/ChatWindows.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// Asks the library itself, while `listed` reads the store's current chat list. A deleted chat
// could linger in that list until it is loaded again, so the first test checks both.
bool stored(Workspace& w, const std::string& chat) {
  return ChatStore(w.store().library()).chat(chat).has_value();
}

bool listed(Workspace& w, const std::string& chat) {
  const ChatList& chats = w.store().chats().get();
  return std::any_of(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == chat; });
}

// Compares addresses, so another workspace showing the same chat doesn't count. The sessions are
// kept in `live` so that `begin` and `end` belong to one list.
bool registered(Workspace& w) {
  const auto live = w.store().liveSessions();
  return std::any_of(live.begin(), live.end(), [&](const auto& s) { return s.get() == &w; });
}

TEST(ChatWindows, ClosingATabDeletesItsBlankChatAndListsTheChatsAgain) {
  WorkspaceFixture fixture;
  auto first = fixture.startOnTwoChats();
  auto blank = Workspace::further(*first, std::nullopt);
  const std::string chat = blank->editor().get().chat.id;
  // Without these two checks, the chat's absence after closing would prove nothing.
  ASSERT_TRUE(stored(*blank, chat));
  ASSERT_TRUE(listed(*blank, chat));

  ChatWindows::closingTab(*blank);
  EXPECT_FALSE(stored(*first, chat));
  EXPECT_FALSE(listed(*first, chat));
  // Chat "A" belongs to the first workspace and isn't blank, so closing another tab must leave it
  // alone.
  EXPECT_TRUE(stored(*first, "A"));
}

TEST(ChatWindows, ClosingATabKeepsAChatWithADraftAndSavesTheDraft) {
  WorkspaceFixture fixture;
  auto first = fixture.startOnTwoChats();
  auto drafted = Workspace::further(*first, std::nullopt);
  const std::string chat = drafted->editor().get().chat.id;
  testing::type(*drafted, "half a thought");

  ChatWindows::closingTab(*drafted);
  EXPECT_TRUE(stored(*first, chat));
  // A draft is found by chat id together with the editor's draft key. The result is dereferenced
  // at once, so the draft must have been saved by the time the tab has closed.
  EXPECT_EQ(
      LocalDrafts(first->store().library()).draft(chat, drafted->editor().get().draftKey())->text,
      "half a thought");
}

TEST(ChatWindows, ClosingAWindowSparesOnlyTheSurvivorsBlankChat) {
  WorkspaceFixture fixture;
  auto first = fixture.startOnTwoChats();
  auto kept = Workspace::further(*first, std::nullopt);
  auto dropped = Workspace::further(*first, std::nullopt);
  const std::string keptChat = kept->editor().get().chat.id;
  const std::string droppedChat = dropped->editor().get().chat.id;

  // Three workspaces close together. "A" stays because it isn't blank, `kept` is spared as the
  // survivor, and the blank chat of `dropped` is the one deleted.
  ChatWindows::closingWindow({first.get(), kept.get(), dropped.get()},
                             ChatWindows::survivor(true, kept.get()));
  EXPECT_TRUE(stored(*first, keptChat));
  EXPECT_FALSE(stored(*first, droppedChat));
  EXPECT_TRUE(stored(*first, "A"));

  // Not the only window: nothing survives.
  EXPECT_EQ(ChatWindows::survivor(false, kept.get()), nullptr);
  // The same workspace closes again, now with no survivor, and this time its blank chat goes.
  ChatWindows::closingWindow({kept.get()}, nullptr);
  EXPECT_FALSE(stored(*first, keptChat));
}

TEST(ChatWindows, BecomingCurrentRecordsTheChatOutsideTheTrash) {
  WorkspaceFixture fixture;
  auto first = fixture.startOnTwoChats();
  auto other = Workspace::further(*first, std::string("B"));
  // Set to "A" beforehand, so that reading "B" afterwards shows that `becomeCurrent` wrote it.
  first->store().library().set("last", std::string("A"));
  ChatWindows::becomeCurrent(*other);
  EXPECT_EQ(first->store().front().get(), other.get());
  EXPECT_EQ(first->store().library().setting<std::string>("last", ""), "B");

  testing::moveToTrash(*first, "A");
  // The first workspace shows "A", now in the trash. It still comes to the front, but the recorded
  // chat stays "B".
  ChatWindows::becomeCurrent(*first);
  EXPECT_EQ(first->store().front().get(), first.get());
  EXPECT_EQ(first->store().library().setting<std::string>("last", ""), "B");
}

TEST(ChatWindows, DetachingEndsWhatTheTabShowedAndWithoutKeepLeavesTheStore) {
  WorkspaceFixture fixture;
  auto first = fixture.startOnTwoChats();
  auto other = Workspace::further(*first, std::string("B"));
  // Both workspaces get the same state, so differences after detaching come from the `keep`
  // argument alone.
  for (Workspace* w : {first.get(), other.get()}) {
    w->setDrawer(Drawer{});
    w->setPanel(std::string("tools"));
    w->setLightbox(PicturePreview{.pictures = {"p"}});
    // A picture still loading: any bytes wait for the task.
    EXPECT_TRUE(w->attachments().pasteAttachments(std::make_shared<testing::FakePasteboard>(
        std::vector<testing::FakePasteboard::Entry>{{.pictures = {{"image/png", "bytes"}}}})));
  }
  ChatWindows::detach(*first, true);
  ChatWindows::detach(*other, false);
  for (Workspace* w : {first.get(), other.get()}) {
    // Drawer, panel and lightbox are cleared whether the workspace is kept or not; registration
    // and the running paste are what `keep` decides.
    EXPECT_FALSE(w->drawer().get());
    EXPECT_FALSE(w->panel().get());
    EXPECT_FALSE(w->lightbox().get());
  }
  EXPECT_TRUE(registered(*first));
  EXPECT_FALSE(registered(*other));
  // A closed tab's paste ends without a word; a kept one goes on.
  EXPECT_TRUE(first->attachments().pasteTask().get());
  EXPECT_FALSE(other->attachments().pasteTask().get());
  EXPECT_EQ(other->notice().get(), "");
}

TEST(ChatWindows, TheNextWindowIsTheFrontmostStillOpen) {
  using Next = std::optional<int>;
  // The first list is the order from the front, the second the windows still open: 3 is gone, so 1
  // is next.
  EXPECT_EQ(ChatWindows::nextWindow<int>({3, 1, 2}, {1, 2}), Next(1));
  // When no window in the front order is still open, the first open one is taken, here 2.
  EXPECT_EQ(ChatWindows::nextWindow<int>({3}, {2, 1}), Next(2));
  EXPECT_EQ(ChatWindows::nextWindow<int>({3, 1}, {}), std::nullopt);
}

TEST(ChatWindows, AWindowFitsTheInspectorOnlyWhenItShowsOutsideTheTrash) {
  WorkspaceFixture fixture;
  auto first = fixture.startOnTwoChats();
  first->setInspector(true);
  // The room added for the inspector follows the width in the preferences, so the expected value
  // is worked out from it and not written as a fixed number.
  const double inspector = first->store().prefs().get().inspectorWidth + 24;
  EXPECT_EQ(ChatWindows::readingWindowWidth(*first, 700, std::nullopt), 792 + inspector);
  first->setInspector(false);
  EXPECT_EQ(ChatWindows::readingWindowWidth(*first, 700, std::nullopt), 792);
  first->setInspector(true);
  testing::moveToTrash(*first, "A");
  // The inspector is still switched on, but a chat in the trash doesn't show it, so neither result
  // includes its width; the second equals the 792 found with it off.
  EXPECT_EQ(ChatWindows::readingWindowWidth(*first, 700, 600), 650);
  EXPECT_EQ(ChatWindows::readingWindowWidth(*first, 700, std::nullopt), 792);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
