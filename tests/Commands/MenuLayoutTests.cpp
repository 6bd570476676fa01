/*
 * Checks the menus as data, without a running menu bar. commandMenu lists the commands of one
 * menu, mainMenu builds all menus with titles and keys, planMenuCommand decides which window a
 * chosen item goes to, and validateMenuItem decides whether an item is enabled, how it is titled
 * and whether it is checked. The layout and planning tests need no workspace. Validation reads a
 * MenuState, whose workspace pointer lets it see the live chat, so its tests change that workspace
 * between calls and ask again.
 */
#include "Quorl/Commands/MenuLayout.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Flattens a command menu to raw values, with "-" for an empty entry, which is a separator. This
// way one comparison covers the commands, their order and their grouping.
std::vector<std::string> identifiers(std::string_view title) {
  std::vector<std::string> out;
  for (const auto& entry : commandMenu(title)) {
    out.push_back(entry ? std::string(entry->rawValue()) : "-");
  }
  return out;
}

TEST(MenuLayout, CommandMenusInOrder) {
  EXPECT_EQ(identifiers("Chat"), (std::vector<std::string>{"new",
                                                           "newTab",
                                                           "newWindow",
                                                           "-",
                                                           "search",
                                                           "back",
                                                           "forward",
                                                           "newerChat",
                                                           "olderChat",
                                                           "-",
                                                           "find",
                                                           "findNext",
                                                           "findPrevious",
                                                           "-",
                                                           "models",
                                                           "instructions",
                                                           "effort",
                                                           "mcp",
                                                           "web",
                                                           "-",
                                                           "send",
                                                           "stop",
                                                           "voice",
                                                           "externalDraft",
                                                           "-",
                                                           "rename",
                                                           "pin",
                                                           "tagChats",
                                                           "hideChats",
                                                           "export",
                                                           "trash",
                                                           "bin"}));
  EXPECT_EQ(identifiers("Message"),
            (std::vector<std::string>{"retry", "another", "editPrompt", "reply", "copy", "copyLink",
                                      "fork", "prune", "-", "previousReply", "nextReply",
                                      "previousMessage", "nextMessage", "-", "latest"}));
  EXPECT_EQ(identifiers("View"), (std::vector<std::string>{"inspector", "-", "commands", "palette",
                                                           "keys", "-", "nexttab", "prevtab", "-",
                                                           "larger", "smaller", "actualSize"}));
  // Edit exists in the main menu, but its items are actions such as redo, not commands, so there
  // is no list for it here.
  EXPECT_TRUE(commandMenu("Edit").empty());
}

TEST(MenuLayout, TheMainMenu) {
  const std::vector<Menu> menus = mainMenu();
  std::vector<std::string> titles;
  for (const Menu& menu : menus) titles.push_back(menu.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Quorl", "Chat", "Message", "Edit", "View", "Window"}));

  // The references below point into menus, so that vector has to stay alive and unchanged until
  // the end of the test.
  const MenuItem& settings = menus[0].items[0];
  EXPECT_EQ(settings.title, "Settings…");
  EXPECT_EQ(settings.command, Command::settings);
  EXPECT_EQ(settings.key, ",");
  EXPECT_EQ(menus[0].items.back().title, "Quit Quorl");

  const MenuItem& newWindow = menus[1].items[2];
  EXPECT_EQ(newWindow.title, "New Window");
  EXPECT_EQ(newWindow.key, "n");
  EXPECT_EQ(newWindow.modifiers, Modifier::shift | Modifier::command);
  // Separators count as items. In the Message list above, "latest" comes after twelve commands and
  // two separators, so its index is 14.
  EXPECT_EQ(menus[2].items[14].title, "Reply at the End");

  const MenuItem& redo = menus[3].items[1];
  EXPECT_EQ(redo.action, MenuAction::redo);
  EXPECT_EQ(redo.modifiers, Modifier::shift | Modifier::command);

  std::vector<std::string> window;
  for (const MenuItem& item : menus[5].items) window.push_back(item.title);
  EXPECT_EQ(window, (std::vector<std::string>{"Minimize", "Fit Window", "Move Tab to New Window",
                                              "Close Tab"}));
  EXPECT_EQ(menus[5].items[1].command, Command::fitReadingWidth);
  // Fit Window has a command but no key equivalent; the key is empty.
  EXPECT_TRUE(menus[5].items[1].key.empty());
}

TEST(MenuLayout, ChoosingACommand) {
  // workspace and chatWindow say whether there is a workspace to act on and whether a chat window
  // is there to receive the command.
  struct Case {
    std::optional<std::string> id;
    bool workspace, chatWindow;
    MenuPerformance expected;
  };
  // Without a workspace nothing happens, even with a chat window. Without a chat window settings
  // opens by itself, new and newWindow only open a blank window, and copy has the main window
  // shown and is then performed. With a chat window, that window comes to the front and performs
  // the command, new included. An id that names no command still brings the window forward, but
  // performs nothing.
  const std::vector<Case> cases = {
      {"copy", false, true, {}},
      {"settings", true, false, {.showSettings = true}},
      {"new", true, false, {.openBlankWindow = true}},
      {"newWindow", true, false, {.openBlankWindow = true}},
      {"copy", true, false, {.showMainWindow = true, .perform = Command::copy}},
      {"copy", true, true, {.bringToFront = true, .perform = Command::copy}},
      {"new", true, true, {.bringToFront = true, .perform = Command::new_}},
      {"unknown", true, true, {.bringToFront = true}},
      {std::nullopt, true, false, {.showMainWindow = true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planMenuCommand(c.id, c.workspace, c.chatWindow), c.expected)
        << c.id.value_or("(none)");
  }
}

TEST(MenuLayout, TabItems) {
  // These items carry an action instead of a command, and are judged by the key window and not by
  // a workspace.
  const MenuItem move{.action = MenuAction::moveTabToNewWindow};
  const MenuItem close{.action = MenuAction::closeTab};
  auto with = [](KeyWindow key) { return MenuState{.keyWindow = key}; };
  const KeyWindow two{.exists = true, .isChatWindow = true, .tabCount = 2};
  const KeyWindow one{.exists = true, .isChatWindow = true, .tabCount = 1};
  // Differs from two only by the sheet, so the refusals below must come from the sheet and not
  // from the number of tabs.
  const KeyWindow sheet{.exists = true, .isChatWindow = true, .hasSheet = true, .tabCount = 2};
  const KeyWindow settings{.exists = true};

  EXPECT_TRUE(validateMenuItem(move, with(two)).enabled);
  // Moving the only tab would just replace one window by another, so a second tab is required.
  EXPECT_FALSE(validateMenuItem(move, with(one)).enabled);
  EXPECT_FALSE(validateMenuItem(move, with(sheet)).enabled);
  EXPECT_FALSE(validateMenuItem(move, with({})).enabled);

  EXPECT_EQ(validateMenuItem(close, with(two)), (MenuValidation{.title = "Close Tab"}));
  // With one tab, closing the tab closes the window, and the title says so. A window that is no
  // chat window, such as settings, gets the same title.
  EXPECT_EQ(validateMenuItem(close, with(one)), (MenuValidation{.title = "Close Window"}));
  EXPECT_EQ(validateMenuItem(close, with(settings)), (MenuValidation{.title = "Close Window"}));
  EXPECT_FALSE(validateMenuItem(close, with(sheet)).enabled);
  EXPECT_FALSE(validateMenuItem(close, with({.exists = true, .closable = false})).enabled);
}

class MenuValidationTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  MenuValidationTest() { workspace = startOnOneChat(); }
  // Builds a bare item for the command and validates it against the state as it is now. The state
  // holds a pointer to the workspace, so a change made there between two calls shows in the next
  // answer.
  MenuValidation check(Command command) {
    MenuItem item{.command = command};
    return validateMenuItem(item, state);
  }

  std::shared_ptr<Workspace> workspace;
  MenuState state;
};

TEST_F(MenuValidationTest, WithoutAKeyChatWindowOnlyOpeningCommands) {
  // Asked while the state is still empty: with no workspace to judge by, even copy is enabled. The
  // same kind of command is disabled further down, once a workspace is set but no chat window is
  // key.
  EXPECT_TRUE(check(Command::copy).enabled);
  state.workspace = workspace.get();
  state.chatWindowExists = true;
  // These open something new or a window of their own, so they do not need a key chat window.
  for (Command open :
       {Command::new_, Command::newTab, Command::newWindow, Command::search, Command::settings}) {
    EXPECT_TRUE(check(open).enabled) << open.rawValue();
  }
  for (Command shut : {Command::send, Command::inspector, Command::another, Command::bin}) {
    EXPECT_FALSE(check(shut).enabled) << shut.rawValue();
  }
}

TEST_F(MenuValidationTest, TranscriptCommandsNeedACursorAndNoLightbox) {
  state = {.workspace = workspace.get(), .chatWindowExists = true, .chatWindowIsKey = true};
  // Takes the cursor away first, so that another has no message to work on. send works on the
  // draft and stays enabled.
  workspace->navigation().moveCursor(std::nullopt, false);
  EXPECT_FALSE(check(Command::another).enabled);
  EXPECT_TRUE(check(Command::send).enabled);
  workspace->navigation().moveCursor("A-r", false);
  EXPECT_TRUE(check(Command::another).enabled);
  // Validation also supplies the title, which is "Run Again" for retry with the cursor on A-r.
  EXPECT_EQ(check(Command::retry), (MenuValidation{.title = "Run Again"}));
  workspace->setLightbox(PicturePreview{.pictures = {"a"}});
  EXPECT_FALSE(check(Command::another).enabled);
  EXPECT_TRUE(check(Command::send).enabled);
  // Cleared before the drawer opens, so that the next refusal is due to the drawer alone. The
  // cursor is still on A-r.
  workspace->setLightbox(std::nullopt);
  workspace->setDrawer(Drawer{.kind = Drawer::Kind::models});
  EXPECT_FALSE(check(Command::another).enabled);

  // Nothing runs in the chat, so there is nothing to stop.
  EXPECT_FALSE(check(Command::stop).enabled);
  // Web search is checked by the draft's recipe.
  Draft draft = workspace->draft().get();
  draft.recipe.generation = Generation{.web = true};
  workspace->setDraft(draft);
  // The models drawer is still open, so this also shows that a drawer does not disable web as it
  // does another.
  EXPECT_EQ(check(Command::web), (MenuValidation{.enabled = true, .checked = true}));
}

TEST_F(MenuValidationTest, StopIsEnabledWhileTheChatsRepliesRun) {
  state = {.workspace = workspace.get(), .chatWindowExists = true, .chatWindowIsKey = true};
  // A draft needs both text and a model here for the send below to start a request. It is changed
  // as a copy and then set as a whole.
  Draft draft = workspace->draft().get();
  draft.text = "Hi";
  draft.recipe.models = {"vendor/a"};
  workspace->setDraft(draft);
  EXPECT_FALSE(check(Command::stop).enabled);

  Command(Command::send).perform(*workspace);
  // Lets the queued work run until the request is open. No answer is ever given to it in this
  // test, so the reply keeps running for the checks that follow.
  scheduler.runUntilIdle();
  ASSERT_FALSE(transport.open().empty());
  EXPECT_TRUE(check(Command::stop).enabled);
  // In the trash stop is disabled although the request was not stopped. Once the chat is put back
  // with an empty Place, stop is enabled again without a new send, which shows that the reply ran
  // on meanwhile.
  testing::moveToTrash(*workspace, "A");
  EXPECT_FALSE(check(Command::stop).enabled);
  workspace->store().setPlace("A", Place{});
  ASSERT_FALSE(workspace->isInTrash());
  EXPECT_TRUE(check(Command::stop).enabled);

  Command(Command::stop).perform(*workspace);
  // Stopping takes effect through the scheduler too, so it has to run before stop is checked
  // again.
  scheduler.runUntilIdle();
  EXPECT_FALSE(check(Command::stop).enabled);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
