/*
 * Fixes the vocabulary of commands: their identifiers, titles, shortcuts, leader keys and the sets
 * they belong to. The first tests ask a command on its own. CommandInWindowTest then passes a
 * workspace, whose key bindings, cursor, drawer and trash decide the same texts anew and whether a
 * command can be used. Lists of expected names and keys follow the order of allCases, because they
 * are collected by walking it, so a moved command shows up here as well as a new one.
 */
#include "Quorl/Commands/Command.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(CommandVocabulary, IdentifiersNameTheirCasesExactly) {
  // A new command has to raise this number.
  ASSERT_EQ(Command::allCases().size(), 65u);
  for (std::size_t i = 0; i < Command::count; ++i) {
    const Command command = Command::allCases()[i];
    // The enum value doubles as the index into allCases, so the two orders have to match.
    EXPECT_EQ(static_cast<std::size_t>(command.value()), i);
    EXPECT_EQ(Command::named(command.rawValue()), command) << command.rawValue();
  }
  // new and export are reserved words in C++, so the enumerators carry an underscore that the
  // identifier leaves out. That is why "new_" is not found below.
  EXPECT_EQ(Command::named("new"), Command::new_);
  EXPECT_EQ(Command::named("export"), Command::export_);
  EXPECT_EQ(Command::named("import"), Command::import_);
  EXPECT_EQ(Command::allCases().back().rawValue(), "cleanup");
  // The lookup is exact: a different capital, an empty string or a trailing space finds nothing.
  for (const char* other : {"TagChats", "", "tagChats ", "new_"}) {
    EXPECT_FALSE(Command::named(other).has_value()) << other;
  }
  EXPECT_EQ(Command(Command::hideChats).title(), "Hide chat");
}

TEST(CommandVocabulary, MenuTitlesKeepSmallWordsAfterTheFirst) {
  // Words such as "to", "at" and "up" stay small, but "Via" gets its capital. "MCP" stays as it
  // is, and the ellipsis is part of the title.
  const std::vector<std::pair<Command, std::string>> cases = {
      {Command::tagChats, "Tag Chats…"},
      {Command::trash, "Move to Trash"},
      {Command::latest, "Reply at the End"},
      {Command::backup, "Back up Library"},
      {Command::cleanup, "Clean up Unused Images"},
      {Command::gist, "Share Tree Via Gist…"},
      {Command::mcp, "MCP"},
      {Command::externalDraft, "Edit Draft in External Editor"},
  };
  for (const auto& [command, title] : cases) EXPECT_EQ(command.menuTitle(), title);
}

TEST(CommandVocabulary, ShortcutTextsAndTooltips) {
  // A direct shortcut comes first in the table, then leader keys after ⌘K with the letter as a
  // capital. The last two have neither and give an empty text.
  const std::vector<std::pair<Command, std::string>> cases = {
      {Command::newWindow, "⇧⌘N"},   {Command::reply, "⌥⌘↩"},  {Command::previousReply, "⌥⌘←"},
      {Command::nextMessage, "⌥⌘↓"}, {Command::larger, "⌘+"},  {Command::smaller, "⌘−"},
      {Command::settings, "⌘,"},     {Command::stop, "⌘."},    {Command::nexttab, "⇧⌘]"},
      {Command::tagChats, "⌘K T"},   {Command::trash, "⌘K !"}, {Command::keys, "⌘K ?"},
      {Command::hideChats, ""},      {Command::markdown, ""},
  };
  for (const auto& [command, text] : cases) {
    EXPECT_EQ(command.shortcutText(), text) << command.rawValue();
  }
  // The modifiers stand in a fixed order: Control, Option, Shift, Command.
  EXPECT_EQ(Command::shortcutText("a", Modifier::all), "⌃⌥⇧⌘A");
  EXPECT_EQ(Command(Command::new_).tooltip(), "New chat (⌘N)");
  EXPECT_EQ(Command(Command::tagChats).tooltip(), "Tag chats… (⌘K T)");
  // Without a shortcut the tooltip drops the parentheses too.
  EXPECT_EQ(Command(Command::hideChats).tooltip(), "Hide chat");
  EXPECT_EQ(Command(Command::new_).tooltip("Start over"), "Start over (⌘N)");
  // Shift and ] type } on a US keyboard, so that character has to count as the same shortcut.
  EXPECT_EQ(Command(Command::nexttab).shortcut()->alternates, std::vector<std::string>{"}"});
}

// A command has a direct shortcut or a default leader key, not both, and each direct shortcut
// includes the Command key. A new default key also has to be added to the list at the end.
TEST(CommandVocabulary, ShortcutsAndDefaultKeysNeverMeet) {
  std::vector<std::string> keys;
  for (Command command : Command::allCases()) {
    const auto& shortcut = command.shortcut();
    if (shortcut) {
      EXPECT_TRUE(shortcut->modifiers & Modifier::command) << command.rawValue();
    }
    if (!command.defaultLeaderKey().empty()) {
      EXPECT_FALSE(shortcut.has_value()) << command.rawValue();
      keys.emplace_back(command.defaultLeaderKey());
    }
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"t", "r", "k", "f", "!", "e", "c", "d", "m", "l", "?", "w"}));
}

TEST(CommandVocabulary, FixedSets) {
  // Takes one of the yes-or-no methods of Command and returns the identifiers of the commands it
  // holds for.
  auto members = [](bool (Command::*test)() const) {
    std::vector<std::string> names;
    for (Command command : Command::allCases()) {
      if ((command.*test)()) names.emplace_back(command.rawValue());
    }
    return names;
  };
  EXPECT_EQ(members(&Command::needsActiveChat),
            (std::vector<std::string>{"rename", "fork", "prune", "restoreBranch", "models",
                                      "instructions", "effort", "mcp", "web", "send", "stop",
                                      "voice", "externalDraft", "retry", "another", "editPrompt",
                                      "reply", "latest"}));
  // web and stop are in the list above as well: they need an active chat and yet leave the drawer
  // open.
  EXPECT_EQ(members(&Command::keepsDrawer),
            (std::vector<std::string>{"web", "stop", "larger", "smaller", "actualSize",
                                      "fitReadingWidth"}));
  EXPECT_EQ(members(&Command::actsOnTranscript).size(), 16u);
  EXPECT_EQ(members(&Command::followsSearchHit).size(), 12u);
}

TEST(CommandVocabulary, EffectiveLeaderKeys) {
  struct Case {
    std::map<std::string, std::string> bindings;
    Command command;
    std::optional<std::string> key;
  };
  // A command's own binding comes before its default, and an empty one removes the key. A default
  // is lost once another command is bound to it: rename on "t" leaves tagChats without a key,
  // unless tagChats has been given "x". Case counts, so hideChats on "T" does not take "t" away.
  const std::vector<Case> cases = {
      {{}, Command::tagChats, "t"},
      {{}, Command::hideChats, std::nullopt},
      {{{"rename", "t"}}, Command::tagChats, std::nullopt},
      {{{"rename", "t"}}, Command::rename, "t"},
      {{{"tagChats", ""}}, Command::tagChats, std::nullopt},
      {{{"tagChats", "x"}, {"rename", "t"}}, Command::tagChats, "x"},
      {{{"hideChats", "h"}}, Command::hideChats, "h"},
      {{{"hideChats", "T"}}, Command::tagChats, "t"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command.leaderKey(c.bindings), c.key);
}

// ---- In a window

class CommandInWindowTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  CommandInWindowTest() { workspace = startOnOneChat(); }
  // Replaces the whole map, so a binding from an earlier call no longer holds.
  void bind(std::map<std::string, std::string> keys) {
    Preferences prefs = workspace->store().prefs().get();
    prefs.leaderKeys = std::move(keys);
    workspace->store().setPrefs(prefs);
  }
  // Adds a second reply under the prompt "A-p", in the library and in the store, so that the
  // cursor can be moved to it.
  void addReply(const std::string& id, RunState state) {
    const Message reply = testing::messageNamed(id, std::string("A-p"), Role::assistant, state);
    ChatStore(workspace->store().library()).insert(reply, "A");
    workspace->store().appendMessages({reply}, "A");
  }
  std::shared_ptr<Workspace> workspace;
};

TEST_F(CommandInWindowTest, ShortcutTextFollowsTheWindowsBindings) {
  const Command markdown = Command::markdown;
  // An export format is reached in two steps: the leader key of export, then the key of the
  // format. Without a workspace the same command has no text.
  EXPECT_EQ(markdown.shortcutText(*workspace), "⌘K E M");
  EXPECT_EQ(Command(Command::gist).shortcutText(*workspace), "⌘K E G");
  EXPECT_EQ(Command(Command::send).shortcutText(*workspace), "⌘↩");

  bind({{"rename", "t"}});
  EXPECT_EQ(Command(Command::tagChats).shortcutText(*workspace), "");
  // Without a workspace the bindings are unknown, so the default key is still given although this
  // window has lost it.
  EXPECT_EQ(Command(Command::tagChats).shortcutText(), "⌘K T");
  EXPECT_EQ(Command(Command::tagChats).tooltip(), "Tag chats… (⌘K T)");

  bind({{"export", "x"}});
  EXPECT_EQ(markdown.shortcutText(*workspace), "⌘K X M");
  // With no key for export there is no path to its formats, so their text goes too.
  bind({{"export", ""}});
  EXPECT_EQ(markdown.shortcutText(*workspace), "");
}

// A run that was stopped is retried, while the fixture's own reply is run again. Without a cursor
// the title falls back to "Retry".
TEST_F(CommandInWindowTest, RetryIsTitledByTheCursorsRun) {
  const Command retry = Command::retry;
  workspace->navigation().moveCursor(std::nullopt, false);
  EXPECT_EQ(retry.title(*workspace), "Retry");
  workspace->navigation().moveCursor("A-r", false);
  EXPECT_EQ(retry.title(*workspace), "Run Again");
  addReply("A-s", RunState::stopped);
  workspace->navigation().moveCursor("A-s", false);
  EXPECT_EQ(retry.title(*workspace), "Retry");
}

TEST_F(CommandInWindowTest, TheOutsideEditorsCommandNamesTheChosenEditor) {
  ExternalDrafts& drafts = workspace->store().externalDrafts();
  const Command edit = Command::externalDraft;
  // The title takes the program's name alone, without its folder and arguments: "hx" here. A
  // command of nothing but spaces has no name, so the general title returns.
  drafts.setEditor(ExternalEditor::terminal("/usr/local/bin/hx --config x"));
  EXPECT_EQ(edit.title(*workspace), "Edit draft in hx");
  drafts.setEditor(ExternalEditor::terminal(" "));
  EXPECT_EQ(edit.title(*workspace), "Edit draft in external editor");
  EXPECT_TRUE(edit.isWired());
}

TEST_F(CommandInWindowTest, AvailabilityFollowsDrawerTrashAndWindow) {
  // A window that has just started has nowhere to go back or forward to.
  EXPECT_FALSE(Command(Command::back).isAvailable(*workspace));
  EXPECT_FALSE(Command(Command::forward).isAvailable(*workspace));

  const Command fit = Command::fitReadingWidth;
  // Fitting the width needs an existing key window without a sheet and outside full screen. Each
  // line below breaks one of these conditions, except the empty one, which has no window at all.
  const CommandWindow key{.exists = true, .isKey = true};
  EXPECT_TRUE(fit.isAvailable(*workspace, key));
  EXPECT_FALSE(fit.isAvailable(*workspace, {}));
  EXPECT_FALSE(fit.isAvailable(*workspace, {.exists = true, .isKey = false}));
  EXPECT_FALSE(fit.isAvailable(*workspace, {.exists = true, .isKey = true, .hasSheet = true}));
  EXPECT_FALSE(fit.isAvailable(*workspace, {.exists = true, .isKey = true, .fullScreen = true}));

  EXPECT_TRUE(Command(Command::copy).isAvailable(*workspace));
  // An open trash drawer takes away what acts on the transcript, such as copying. Sending stays,
  // because the open chat itself is not in the trash yet.
  workspace->setDrawer(Drawer{.kind = Drawer::Kind::trash});
  EXPECT_FALSE(Command(Command::findNext).isAvailable(*workspace));
  EXPECT_FALSE(Command(Command::copy).isAvailable(*workspace));
  EXPECT_TRUE(Command(Command::send).isAvailable(*workspace));
  // Closed first, so that the checks below see only the effect of the chat being in the trash.
  workspace->closeDrawer();

  testing::moveToTrash(*workspace, "A");
  // Reading, copying and moving between messages still work in the trash, as do the two commands
  // for filing the chat.
  for (Command kept :
       {Command::copy, Command::copyLink, Command::previousReply, Command::nextReply,
        Command::previousMessage, Command::nextMessage, Command::trash, Command::restore}) {
    EXPECT_TRUE(kept.isAvailable(*workspace)) << kept.rawValue();
  }
  for (Command refused : {Command::fork, Command::latest, Command::send, Command::rename}) {
    EXPECT_FALSE(refused.isAvailable(*workspace)) << refused.rawValue();
  }
}

// Available says that the situation allows a command; enabled also asks that it has an operation.
// The first two pass one test and fail the other.
TEST_F(CommandInWindowTest, CommandsWithoutTheirOperationAreDisabled) {
  for (Command command : {Command::copyMarkdown, Command::collect}) {
    EXPECT_TRUE(command.isAvailable(*workspace)) << command.rawValue();
    EXPECT_FALSE(command.isEnabled(*workspace)) << command.rawValue();
  }
  for (Command command : {Command::markdown, Command::html, Command::gist}) {
    EXPECT_TRUE(command.isEnabled(*workspace)) << command.rawValue();
  }
  EXPECT_TRUE(Command(Command::send).isEnabled(*workspace));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
