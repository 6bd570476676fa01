/*
 * Covers the way of a link or a dropped text into a workspace. Links wait in a queue until a
 * workspace exists and are then opened one by one; whatever cannot be opened turns into a notice
 * instead of an error for the caller. Dropped text goes into a blank chat, a new chat or a new
 * tab, and the function returns the workspace that took it, or null when none did.
 */
#include "Quorl/App/Links.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(LinkQueueTest, HoldsLinksUntilTheFirstWorkspaceThenPassesThemThrough) {
  LinkQueue queue;
  // The flag says whether a workspace is there. Without one the links are kept and nothing is
  // returned, and later links join behind the earlier ones.
  EXPECT_TRUE(queue.receive({"a", "b"}, false).empty());
  EXPECT_TRUE(queue.receive({"c"}, false).empty());
  // Taking the links also empties the queue, so none can be opened twice.
  EXPECT_EQ(queue.takePending(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue.pending().empty());
  // With a workspace the links come straight back to the caller and are not kept.
  EXPECT_EQ(queue.receive({"d", "e"}, true), (std::vector<std::string>{"d", "e"}));
  EXPECT_TRUE(queue.pending().empty());
}

// Chats "A", "B" and "C" with a prompt and a reply each; the workspace shows "A".
class LinkTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  // The fixture is a base class, so it is ready before this body runs and outlives the workspace
  // made from it.
  LinkTest() { workspace = startOnThreeChats(); }
  Library& lib() { return workspace->store().library(); }
  std::string shown() const { return workspace->editor().get().chat.id; }

  std::shared_ptr<Workspace> workspace;
};

TEST_F(LinkTest, OpensTheChatAndMessageALinkNames) {
  openLink(ChatLink{.chat = "B"}.string(), *workspace);
  EXPECT_EQ(shown(), "B");
  EXPECT_EQ(workspace->notice().get(), "");

  openLink(ChatLink{.chat = "C", .message = "C-p"}.string(), *workspace);
  EXPECT_EQ(shown(), "C");
  EXPECT_EQ(workspace->editor().get().cursor, "C-p");
}

TEST_F(LinkTest, OpensTheShortLinkTheLibraryHandsOut) {
  const ChatLink link = ChatLinks(lib()).publicLink("B", "B-r");
  // Without this the test could pass on a long link and say nothing about short ones.
  ASSERT_TRUE(link.isShort);
  openLink(link.string(), *workspace);
  EXPECT_EQ(shown(), "B");
  EXPECT_EQ(workspace->editor().get().cursor, "B-r");
}

TEST_F(LinkTest, WhatCannotBeOpenedBecomesANoticeAndTheWindowStays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com/chat/B", "That isn’t a Quorl chat link"},
      {"file:///tmp/library.sqlite3", "That isn’t a Quorl chat link"},
      {"quorl:", "That isn’t a Quorl chat link"},
      {ChatLink{.chat = "Z"}.string(), "That chat is no longer in the library"},
      {ChatLink{.chat = "B", .message = "A-r"}.string(), "That message is no longer in this chat"},
      {ChatLink{.chat = "nohandle", .message = "7", .isShort = true}.string(),
       "That chat is no longer in the library"},
  };
  for (const auto& [url, notice] : cases) {
    // Several cases expect the same sentence; a notice left over from the case before would let
    // them pass unnoticed.
    workspace->clearNotice();
    openLink(url, *workspace);
    EXPECT_EQ(workspace->notice().get(), notice) << url;
  }
  EXPECT_EQ(shown(), "B") << "only the chat of the link with a missing message was opened";
}

TEST_F(LinkTest, ClosesThePanelAndThePictureViewerFirst) {
  workspace->setPanel("instructions");
  workspace->setLightbox(PicturePreview{.pictures = {"p"}});
  // The ticket is a counter, so the check at the end compares with its value before the link:
  // exactly one more request for the focus, even though this link is not valid.
  const auto focus = workspace->focusTicket().get();
  openLink("not a link", *workspace);
  EXPECT_FALSE(workspace->panel().get());
  EXPECT_FALSE(workspace->lightbox().get());
  EXPECT_EQ(workspace->focusTicket().get(), focus + 1);
}

TEST_F(LinkTest, DroppedTextGoesIntoABlankChatOrANewOne) {
  // The front chat has a conversation: without a way to open a tab, a blank chat opens here.
  auto target = startDraft("Summarise this", *workspace);
  ASSERT_EQ(target, workspace);
  EXPECT_NE(shown(), "A");
  EXPECT_EQ(workspace->draft().get().text, "Summarise this");

  // Now the chat is blank but for the draft: the next text replaces that draft in place.
  workspace->setDraft(Draft{});
  const std::string blank = shown();
  ASSERT_TRUE(workspace->isBlankChat());
  // An open drawer, to see that starting a draft closes it.
  workspace->setDrawer(Drawer{});
  EXPECT_EQ(startDraft("Second", *workspace), workspace);
  EXPECT_EQ(shown(), blank);
  EXPECT_FALSE(workspace->drawer().get());
  EXPECT_EQ(workspace->draft().get().text, "Second");

  // Empty text starts nothing: no workspace is returned, and the draft already there is left
  // alone.
  EXPECT_EQ(startDraft("", *workspace), nullptr);
  EXPECT_EQ(workspace->draft().get().text, "Second");
}

TEST_F(LinkTest, DroppedTextOpensANewTabWhenTheWindowCanAndDropsTheTextWhenThatFails) {
  std::shared_ptr<Workspace> opened;
  WindowHooks hooks;
  bool fail = false;
  // Stands in for the window. It is asked for a tab without a chat, one that is selected at once.
  // `fail` is captured by reference, so switching it later changes the installed hook.
  hooks.openTab = [&](std::optional<std::string> chat, std::optional<std::string>,
                      std::vector<std::string>, bool select) -> std::shared_ptr<Workspace> {
    EXPECT_FALSE(chat);
    EXPECT_TRUE(select);
    if (fail) throw AppError("The chat window has closed");
    opened = Workspace::further(*workspace, std::nullopt);
    return opened;
  };
  workspace->setHooks(hooks);
  EXPECT_EQ(startDraft("In a tab", *workspace), opened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->draft().get().text, "In a tab");
  // The text went to the new tab, and the first workspace still shows its own chat.
  EXPECT_EQ(shown(), "A");

  fail = true;
  // Kept for comparison: when the tab cannot be opened, the error becomes a notice and the text
  // must not end up in the current chat's draft instead.
  const auto before = workspace->draft().get();
  EXPECT_EQ(startDraft("Lost", *workspace), nullptr);
  EXPECT_EQ(workspace->notice().get(), "The chat window has closed");
  EXPECT_EQ(workspace->draft().get(), before);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
