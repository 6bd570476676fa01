/*
 * Performs commands on a workspace with one chat and checks what they change: the drawer, the
 * panel, the notice, the store and the calls to the window around it. DispatchTest holds a
 * CommandWindow whose callbacks record those calls, and perform hands each command both the
 * workspace and that window. The tests without the fixture cover the plain functions behind
 * zooming and code blocks, which need no workspace.
 */
#include "Quorl/Commands/CommandDispatch.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Commands/MessageCommands.hpp"

#include "Quorl/Workspace/PickerState.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

class DispatchTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  // The window keeps a plain pointer to leader and a callback holding this; both stay valid
  // because they are members of one fixture. The callbacks for copying are set only by the test
  // that needs them.
  DispatchTest() {
    workspace = startOnOneChat();
    around.leaderDrawer = &leader;
    around.selectAdjacentTab = [this](int step) { tabSteps.push_back(step); };
  }
  void perform(Command command) { command.perform(*workspace, around); }
  // Reduces the open drawer to its kind, with nullopt for a closed one, so that one comparison
  // covers both.
  std::optional<Kind> drawer() const {
    const auto& open = workspace->drawer().get();
    return open ? std::optional(open->kind) : std::nullopt;
  }

  std::shared_ptr<Workspace> workspace;
  LeaderDrawer leader;
  CommandWindow around;
  std::vector<int> tabSteps;
};

TEST_F(DispatchTest, TheLeaderDrawerOpensClosesAndSwitchesToExport) {
  perform(Command::commands);
  EXPECT_EQ(drawer(), Kind::commands);
  perform(Command::commands);
  EXPECT_EQ(drawer(), std::nullopt);

  // The drawer's grid reads the same face from the picker.
  const PickerState& picker = workspace->picker();
  perform(Command::keys);
  EXPECT_EQ(drawer(), Kind::commands);
  EXPECT_TRUE(leader.showsKeys().get());
  EXPECT_TRUE(picker.showsKeys().get());

  // With the drawer open on its keys, export changes the face instead of closing the drawer. The
  // faces exclude each other, and the leader and the picker must report the same one.
  perform(Command::export_);
  EXPECT_EQ(drawer(), Kind::commands);
  EXPECT_FALSE(leader.showsKeys().get());
  EXPECT_TRUE(leader.showsExport().get());
  EXPECT_FALSE(picker.showsKeys().get());
  EXPECT_TRUE(picker.showsExport().get());

  // Opened again, the drawer shows the ⌘K list.
  perform(Command::commands);
  perform(Command::commands);
  EXPECT_FALSE(leader.showsExport().get());
  EXPECT_FALSE(picker.showsExport().get());
}

TEST_F(DispatchTest, TheInstructionLibraryOpensAsTheDetailPanel) {
  EXPECT_TRUE(Command(Command::instructionLibrary).isWired());
  perform(Command::instructionLibrary);
  EXPECT_EQ(workspace->panel().get(), std::optional<std::string>("instructionLibrary"));
}

TEST_F(DispatchTest, DrawersCloseUnlessTheCommandKeepsThem) {
  workspace->setDrawer(Drawer{.kind = Kind::models});
  perform(Command::stop);
  EXPECT_EQ(drawer(), Kind::models);
  // The same command leaves the models drawer open but closes the palette: the palette goes even
  // for a command that keeps drawers.
  workspace->setDrawer(Drawer{.kind = Kind::palette});
  perform(Command::stop);
  EXPECT_EQ(drawer(), std::nullopt);

  workspace->setDrawer(Drawer{.kind = Kind::models});
  // The test relies only on the flip, not on whether the inspector starts open or closed.
  const bool shown = workspace->inspector().get();
  perform(Command::inspector);
  EXPECT_EQ(workspace->inspector().get(), !shown);
  EXPECT_EQ(drawer(), std::nullopt);

  perform(Command::search);
  EXPECT_EQ(drawer(), Kind::chats);
  // A command that opens a drawer replaces the one already there, so chats gives way to trash
  // without being closed first.
  perform(Command::bin);
  EXPECT_EQ(drawer(), Kind::trash);
}

TEST_F(DispatchTest, TheTrashRefusesWhatNeedsAnActiveChat) {
  testing::moveToTrash(*workspace, "A");
  workspace->setDrawer(Drawer{.kind = Kind::palette});
  perform(Command::send);
  EXPECT_EQ(workspace->notice().get(), "Restore this chat first");
  // A refused command changes nothing, so even the palette stays open.
  EXPECT_EQ(drawer(), Kind::palette);
  // Still the prompt and the reply the chat began with: nothing was sent.
  EXPECT_EQ(ChatStore(workspace->store().library()).messages("A").size(), 2u);

  workspace->clearNotice();
  perform(Command::rename);
  EXPECT_EQ(workspace->notice().get(), "Restore this chat first");
  workspace->clearNotice();
  // Searching needs no active chat, so it goes through and leaves the cleared notice empty.
  perform(Command::search);
  EXPECT_EQ(workspace->notice().get(), "");
  EXPECT_EQ(drawer(), Kind::chats);
}

TEST_F(DispatchTest, CommandsWithoutTheirOperationLeaveTheWindowAlone) {
  workspace->setDrawer(Drawer{.kind = Kind::models});
  // Neither command has an operation yet, so performing one must not close the drawer or put up a
  // notice.
  for (Command idle : {Command::copyMarkdown, Command::collect}) {
    perform(idle);
    EXPECT_EQ(drawer(), Kind::models) << idle.rawValue();
  }
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(DispatchTest, TheExportCommandsReachTheWindowsExports) {
  for (Command command : {Command::markdown, Command::html, Command::gist}) {
    EXPECT_TRUE(command.isWired()) << command.rawValue();
  }
  perform(Command::gist);
  EXPECT_EQ(workspace->panel().get(), std::optional<std::string>("shareGist"));
}

TEST_F(DispatchTest, NewChatsAndTabs) {
  perform(Command::new_);
  EXPECT_TRUE(workspace->isBlankChat());
  const auto ticket = workspace->focusTicket().get();
  const std::string blank = workspace->editor().get().chat.id;
  // The chat is already blank, so a second call keeps it and its id. It still asks for the focus
  // again, which raises the ticket.
  perform(Command::new_);
  EXPECT_EQ(workspace->editor().get().chat.id, blank);
  EXPECT_GT(workspace->focusTicket().get(), ticket);

  int tabs = 0;
  // Stands in for the window's way of opening a tab. A new tab names no chat, and returning no
  // workspace is enough here because only the calls are counted.
  testing::install(*workspace, &WindowHooks::openTab,
                   [&](std::optional<std::string> chat, std::optional<std::string>,
                       std::vector<std::string>, bool) {
                     EXPECT_FALSE(chat.has_value());
                     ++tabs;
                     return std::shared_ptr<Workspace>();
                   });
  perform(Command::newTab);
  EXPECT_EQ(tabs, 1);

  perform(Command::nexttab);
  perform(Command::prevtab);
  EXPECT_EQ(tabSteps, (std::vector<int>{1, -1}));
}

TEST_F(DispatchTest, LibraryMaintenanceReportsDone) {
  perform(Command::reindex);
  EXPECT_EQ(workspace->notice().get(), "Search index rebuilt");
  perform(Command::cleanup);
  EXPECT_EQ(workspace->notice().get(), "Unused images cleared");
}

// Font size and offset together stay between 9 and 30, so the range of the offset depends on the
// size. At 15 it ends at 15. At 14 it ends at -5. An offset already outside is pulled to the bound
// rather than moved by one: 40 at size 15 becomes 15, and -9 at size 14 becomes -5.
TEST(Zoom, OnePointAtATimeWithinNineToThirty) {
  struct Case {
    Command command;
    double fontSize, offset, expected;
  };
  const std::vector<Case> cases = {
      {Command::larger, 15, 0, 1},     {Command::smaller, 15, 0, -1},
      {Command::larger, 15, 15, 15},   {Command::larger, 15, 40, 15},
      {Command::smaller, 14, -5, -5},  {Command::smaller, 14, -9, -5},
      {Command::actualSize, 14, 7, 0}, {Command::actualSize, 14, -3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoomedOffset(c.command, c.fontSize, c.offset), c.expected)
        << c.command.rawValue() << " " << c.fontSize << " " << c.offset;
  }
}

TEST_F(DispatchTest, ZoomMovesTheStoresOffsetAndAppliesTheLook) {
  std::vector<double> applied;
  // The hooks are copied and set back with only applyLook replaced, so the fixture's others stay
  // in place.
  WorkspaceStore::Hooks hooks = workspace->store().hooks();
  hooks.applyLook = [&](const Preferences& shown) { applied.push_back(shown.fontSize); };
  workspace->store().setHooks(hooks);
  const double size = workspace->store().prefs().get().fontSize;
  workspace->setDrawer(Drawer{.kind = Kind::models});
  perform(Command::larger);
  EXPECT_EQ(workspace->store().zoomOffset().get(), 1);
  // The hook receives the size with the offset already added, once for the one step taken.
  EXPECT_EQ(applied, std::vector<double>{size + 1});
  EXPECT_EQ(drawer(), Kind::models);
  perform(Command::actualSize);
  EXPECT_EQ(workspace->store().zoomOffset().get(), 0);
}

TEST_F(DispatchTest, TaggingAndHidingTheOpenChat) {
  perform(Command::tagChats);
  ASSERT_EQ(drawer(), Kind::tags);
  EXPECT_EQ(workspace->drawer().get()->chats, std::vector<std::string>{"A"});

  // With the list of chats open, hiding is about a selection in that list. Nothing is selected, so
  // the command asks for one instead of hiding the open chat.
  workspace->setDrawer(Drawer{.kind = Kind::chats});
  perform(Command::hideChats);
  EXPECT_EQ(workspace->notice().get(), "Select a chat");

  // With another drawer open the command means the open chat, and it closes that drawer.
  workspace->setDrawer(Drawer{.kind = Kind::models});
  perform(Command::hideChats);
  EXPECT_EQ(workspace->notice().get(), "Chat hidden");
  EXPECT_EQ(drawer(), std::nullopt);
  EXPECT_TRUE(workspace->store().tagIndex().get().isHidden("A"));
}

// Fenced and indented blocks both count, in the order of the text. An item is the number, the
// language and the first line that is not blank, two spaces apart. The third block has no language
// and begins with blank lines, hence "3" and "second" with four spaces between.
TEST(CodeBlocks, EveryCodeBlockAndItsItem) {
  const std::vector<FencedCode> blocks =
      codeBlocks("Intro\n\n```swift\nlet a = 1\n```\n\n    indented\n\n```\n\n\nsecond\n```\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], (FencedCode{"swift", "let a = 1"}));
  EXPECT_EQ(blocks[1], (FencedCode{"", "indented"}));
  EXPECT_EQ(codeBlockItem(1, blocks[0]), "1  swift  let a = 1");
  EXPECT_EQ(codeBlockItem(3, blocks[2]), "3    second");
  const std::string longLine = std::string(60, 'x') + "é🙂yyyyyy";
  // The line is cut at 64 characters, not bytes: 60 x, the é, the emoji and two y. Counting bytes
  // would cut sooner and could split a character.
  EXPECT_EQ(codeBlockItem(3, {"c", longLine}), "3  c  " + std::string(60, 'x') + "é🙂yy");
}

TEST_F(DispatchTest, CopyingCodeBlocks) {
  std::vector<std::string> copied;
  std::vector<std::vector<std::string>> offered;
  // An index from zero into the offered items, so 2 picks the third block. Without a value the
  // choice was cancelled.
  std::optional<std::size_t> answer = 2;
  around.copyText = [&](const std::string& text) { copied.push_back(text); };
  around.chooseCodeBlock = [&](const std::vector<std::string>& items) {
    offered.push_back(items);
    return answer;
  };
  // The reply goes into the library and into the store before the cursor moves, so the cursor
  // lands on a message the window knows.
  auto cursorOn = [&](const std::string& id, const std::string& text) {
    Message reply =
        testing::messageNamed(id, std::string("A-p"), Role::assistant, RunState::complete, text);
    ChatStore(workspace->store().library()).insert(reply, "A");
    workspace->store().appendMessages({reply}, "A");
    workspace->navigation().moveCursor(id, false);
  };

  workspace->navigation().moveCursor(std::nullopt, false);
  perform(Command::copyCode);
  EXPECT_EQ(workspace->notice().get(), "Select a message with code");
  cursorOn("plain", "No code here.");
  perform(Command::copyCode);
  EXPECT_EQ(workspace->notice().get(), "No code blocks in this message");

  cursorOn("one", "```sh\nls -l\n```");
  perform(Command::copyCode);
  EXPECT_EQ(copied, std::vector<std::string>{"ls -l"});
  // A single block is copied without a question.
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(workspace->notice().get(), "Copied code block");

  cursorOn("three", "```a\n1\n```\n\n```b\n2\n```\n\n```c\n3\n```");
  workspace->clearNotice();
  perform(Command::copyCode);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], (std::vector<std::string>{"1  a  1", "2  b  2", "3  c  3"}));
  EXPECT_EQ(copied.back(), "3");
  // Cancelling copies nothing and says nothing: copied still holds "ls -l" and "3".
  answer.reset();
  workspace->clearNotice();
  perform(Command::copyCode);
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_EQ(workspace->notice().get(), "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
