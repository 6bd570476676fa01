/*
 * Tests the keys pressed after ⌘K: running them, listing them, assigning them, and the dialog that
 * asks for a new one. A command has a default key or none, and the preferences store only
 * differences from that, so an assignment can add, replace or remove an entry. assignLeaderKey
 * throws an AppError for a key it does not accept, while askLeaderKey turns the same message into
 * the window's notice. The remaining tests look up drawer keys in a table by the open drawer, and
 * turn key codes into named keys.
 */
#include "Quorl/Commands/LeaderKeys.hpp"

#include "Quorl/Commands/KeyRouting.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "tests/Workspace/PortFakes.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;

class LeaderKeyTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  LeaderKeyTest() {
    workspace = startOnOneChat();
    around.leaderDrawer = &leader;
  }
  std::optional<Kind> drawer() const {
    const auto& open = workspace->drawer().get();
    return open ? std::optional(open->kind) : std::nullopt;
  }
  // Makes a refusal comparable: the text of the AppError, or "" when the assignment went through.
  // Another kind of exception is not caught and fails the test.
  std::string refusal(std::string_view text, Command command) {
    try {
      assignLeaderKey(*workspace, text, command);
    } catch (const AppError& e) {
      return e.what();
    }
    return "";
  }
  // Holds overrides only, from a command's raw value to its key. An entry of "" means that the
  // command's default was taken away; without an entry the default applies.
  const std::map<std::string, std::string>& bindings() const {
    return workspace->store().prefs().get().leaderKeys;
  }
  std::vector<std::string> choiceKeys() const {
    std::vector<std::string> keys;
    for (const CommandChoice& choice : commandChoices(*workspace, &leader))
      keys.push_back(choice.id);
    return keys;
  }

  std::shared_ptr<Workspace> workspace;
  LeaderDrawer leader;
  CommandWindow around;
};

TEST_F(LeaderKeyTest, TypedKeysRunTheirCommands) {
  workspace->setDrawer(Drawer{.kind = Kind::commands});
  performLeaderKey(*workspace, "x", around);
  EXPECT_EQ(drawer(), Kind::commands);
  performLeaderKey(*workspace, "T", around);
  EXPECT_EQ(drawer(), Kind::tags);

  // Over the keyboard-shortcuts grid any key only closes the drawer.
  workspace->setDrawer(Drawer{.kind = Kind::commands});
  leader.setShowsKeys(true);
  performLeaderKey(*workspace, "t", around);
  EXPECT_EQ(drawer(), std::nullopt);

  // After export only the four format letters count.
  leader.setShowsKeys(false);
  // The key above closed the drawer, so it is opened again. The shortcuts grid had to be turned
  // off first, as it would take any key.
  workspace->setDrawer(Drawer{.kind = Kind::commands});
  leader.setShowsExport(true);
  // From the command list t would open the tags drawer. The format letters are c, g, h and m, so
  // here it does nothing.
  performLeaderKey(*workspace, "t", around);
  EXPECT_EQ(drawer(), Kind::commands);
}

TEST_F(LeaderKeyTest, AssignmentRefusals) {
  const std::string oneKey = "Choose one letter, number, or punctuation mark";
  // Space, tab, two letters and é are all no single key. send takes no leader key at all, so a
  // good key and an empty one are refused alike.
  const std::vector<std::pair<std::string, Command>> cases = {
      {" ", Command::hideChats},  {"ab", Command::hideChats}, {"é", Command::hideChats},
      {"\t", Command::hideChats}, {"x", Command::send},       {"", Command::send},
  };
  for (const auto& [text, command] : cases) {
    EXPECT_EQ(refusal(text, command), oneKey) << text << " " << command.rawValue();
  }
  // R is folded to r before it is compared, and r is the default of rename. The message names the
  // folded key and the command that holds it.
  EXPECT_EQ(refusal("R", Command::tagChats), "⌘K r is assigned to Rename chat");
  // The refusals above must leave no trace, neither a stored entry nor a lost default.
  EXPECT_TRUE(bindings().empty());
  EXPECT_EQ(Command(Command::rename).leaderKey(*workspace), "r");
}

TEST_F(LeaderKeyTest, AssignmentsAreStoredAndFreeKeys) {
  EXPECT_EQ(refusal("H", Command::hideChats), "");
  EXPECT_EQ(bindings(), (std::map<std::string, std::string>{{"hideChats", "h"}}));

  // A key has one holder at a time: t is the default of tagChats and must be cleared there before
  // rename may have it.
  EXPECT_EQ(refusal("t", Command::rename), "⌘K t is assigned to Tag chats…");
  EXPECT_EQ(refusal("", Command::tagChats), "");
  EXPECT_EQ(Command(Command::tagChats).leaderKey(*workspace), std::nullopt);
  EXPECT_EQ(refusal("t", Command::rename), "");
  EXPECT_EQ(Command(Command::rename).leaderKey(*workspace), "t");

  // A command's own default removes its binding; "" on a command without a default too.
  EXPECT_EQ(refusal("", Command::rename), "");
  EXPECT_EQ(refusal("t", Command::tagChats), "");
  EXPECT_EQ(refusal("", Command::hideChats), "");
  EXPECT_EQ(bindings(), (std::map<std::string, std::string>{{"rename", ""}}));

  // Reads the saved copy from the library, not the one in memory. Had nothing been saved, the
  // fallback would come back without the rename entry.
  const Preferences stored =
      workspace->store().library().setting<Preferences>("preferences", Preferences{});
  EXPECT_EQ(stored.leaderKeys, bindings());
}

TEST_F(LeaderKeyTest, ChoicesAreTheKeysInOrder) {
  // Sorted by character code, so the punctuation marks come before the letters.
  EXPECT_EQ(choiceKeys(),
            (std::vector<std::string>{"!", "?", "c", "d", "e", "f", "k", "l", "m", "r", "t", "w"}));
  const std::vector<CommandChoice> rows = commandChoices(*workspace, &leader);
  EXPECT_EQ(rows.front(), (CommandChoice{"!", "Move to trash"}));
  leader.setShowsExport(true);
  EXPECT_EQ(choiceKeys(), (std::vector<std::string>{"c", "g", "h", "m"}));
  EXPECT_EQ(commandChoices(*workspace, &leader).back(), (CommandChoice{"m", "Save Markdown…"}));
}

TEST_F(LeaderKeyTest, DrawerKeysDependOnTheOpenDrawer) {
  const auto& table = drawerKeyCommands();
  // The numbers below are positions in this table, 0 to 12. An entry added in the middle shifts
  // those after it.
  ASSERT_EQ(table.size(), 13u);
  // Opens the given drawer, or closes it for nullopt, and turns the entry found into its position.
  // The subtraction needs keyCommand to return a pointer into the same array that table refers to.
  auto found = [&](std::optional<Kind> kind, std::string_view key) -> std::optional<std::size_t> {
    if (kind) {
      workspace->setDrawer(Drawer{.kind = *kind});
    } else {
      workspace->closeDrawer();
    }
    const DrawerKeyCommand* entry = keyCommand(*workspace, key);
    if (!entry) return std::nullopt;
    return static_cast<std::size_t>(entry - table.data());
  };
  EXPECT_EQ(found(Kind::models, "\r"), 0u);
  EXPECT_EQ(found(std::nullopt, "\r"), std::nullopt);
  // One key can stand in several entries, and the open drawer picks among them: r is entry 4 in
  // trash, 7 in serverTools and nothing in models.
  EXPECT_EQ(found(Kind::trash, "r"), 4u);
  EXPECT_EQ(found(Kind::serverTools, "r"), 7u);
  EXPECT_EQ(found(Kind::models, "r"), std::nullopt);
  EXPECT_EQ(found(Kind::find, "d"), 6u);
  EXPECT_EQ(found(Kind::models, "d"), 8u);
  EXPECT_EQ(found(Kind::chats, "\x7f"), 5u);
  EXPECT_EQ(found(Kind::instructions, "\x7f"), 10u);
  EXPECT_EQ(found(Kind::tags, "\x7f"), 11u);
  EXPECT_EQ(found(Kind::instructionEditor, "s"), 12u);
  EXPECT_EQ(found(Kind::instructions, "s"), std::nullopt);
}

TEST_F(LeaderKeyTest, TheKeyDialogShowsThePresentKeyAndAssignsWhatIsSaved) {
  auto alerts = std::make_shared<testing::FakeAlerts>();
  testing::install(*workspace, &WindowHooks::alerts, std::shared_ptr<Alerts>(alerts));
  // Button 0 is Save, 1 is Cancel, and nullopt is an alert closed without a button. An answer has
  // to be queued before askLeaderKey, which uses it during the call.
  const auto answer = [&](std::optional<std::size_t> button, std::string text) {
    alerts->answers.push_back({.button = button, .text = std::move(text)});
  };

  answer(0, "Y");
  askLeaderKey(*workspace, Command::tagChats);
  ASSERT_EQ(alerts->asked.size(), 1u);
  EXPECT_EQ(alerts->asked[0].message, "Assign ⌘K key for Tag chats…");
  EXPECT_EQ(alerts->asked[0].informative,
            "Enter one key, or clear the field to remove the binding.");
  EXPECT_EQ(alerts->asked[0].field, "t");
  ASSERT_EQ(alerts->asked[0].buttons.size(), 2u);
  EXPECT_EQ(alerts->asked[0].buttons[0].title, "Save");
  EXPECT_EQ(alerts->asked[0].buttons[1].title, "Cancel");
  EXPECT_EQ(bindings().at("tagChats"), "y");

  // Cancel, or closing the alert otherwise, changes nothing; the field shows the new key.
  answer(1, "z");
  askLeaderKey(*workspace, Command::tagChats);
  answer(std::nullopt, "z");
  askLeaderKey(*workspace, Command::tagChats);
  EXPECT_EQ(alerts->asked[1].field, "y");
  EXPECT_EQ(bindings().at("tagChats"), "y");

  // A refusal is the window's notice, and nothing is stored.
  answer(0, "r");
  askLeaderKey(*workspace, Command::tagChats);
  EXPECT_EQ(workspace->notice().get(), "⌘K r is assigned to Rename chat");
  EXPECT_EQ(bindings().at("tagChats"), "y");
}

TEST_F(LeaderKeyTest, CommandBAsksForTheHighlightedPaletteCommandWithoutAShortcut) {
  auto alerts = std::make_shared<testing::FakeAlerts>();
  testing::install(*workspace, &WindowHooks::alerts, std::shared_ptr<Alerts>(alerts));
  workspace->drawers().openDrawer(Drawer{.kind = Kind::palette});
  // Gives -1 when the palette does not list the command, so the assertions below can stop before a
  // missing row is highlighted.
  const auto rowOf = [&](Command command) {
    const std::vector<ChoiceRow> rows = workspace->drawers().choices();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == command.rawValue()) return static_cast<int>(i);
    return -1;
  };
  const KeyPress commandB{.characters = "b", .modifiers = Modifier::command};

  const int send = rowOf(Command::send);
  ASSERT_GE(send, 0);
  workspace->drawers().highlightRow(send);
  EXPECT_EQ(highlightedCommand(*workspace), Command::send);
  // No answer is queued for this press, because no dialog may open for send.
  KeyRouting::commandKey(commandB, *workspace, around);
  EXPECT_TRUE(alerts->asked.empty());

  const int tag = rowOf(Command::tagChats);
  ASSERT_GE(tag, 0);
  workspace->drawers().highlightRow(tag);
  alerts->answers.push_back({.button = 0, .text = "q"});
  EXPECT_EQ(KeyRouting::commandKey(commandB, *workspace, around), KeyResult::taken);
  ASSERT_EQ(alerts->asked.size(), 1u);
  EXPECT_EQ(bindings().at("tagChats"), "q");
}

TEST(NamedKeys, CodesAndReturn) {
  // These are macOS virtual key codes: 36 is Return on the main keyboard, 76 is Enter on the
  // keypad. A code without a name gives nullopt, which isReturn accepts and answers with false, so
  // the two calls can be chained without a check.
  EXPECT_EQ(namedKey(36), NamedKey::return_);
  EXPECT_EQ(namedKey(76), NamedKey::enter);
  EXPECT_EQ(namedKey(126), NamedKey::up);
  EXPECT_EQ(namedKey(50), std::nullopt);
  EXPECT_TRUE(isReturn(NamedKey::return_));
  EXPECT_TRUE(isReturn(NamedKey::enter));
  EXPECT_FALSE(isReturn(NamedKey::space));
  EXPECT_FALSE(isReturn(std::nullopt));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
