/*
 * Sends key presses through KeyRouting::handleKey and checks both the answer and what changed in
 * the workspace. A press is taken when the routing used or swallowed it, and refused when it is
 * left for the menu or a text view. The fixture holds one workspace, one leader drawer and one
 * window record whose tab callbacks only write down their arguments. State carries over from press
 * to press within a test, so a drawer, panel or lightbox opened earlier decides how the next key
 * is read.
 */
#include "Quorl/Commands/KeyRouting.hpp"

#include "Quorl/Workspace/PickerState.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = Drawer::Kind;
constexpr std::uint32_t cmd = Modifier::command;
constexpr std::uint32_t shiftCmd = Modifier::shift | Modifier::command;

KeyPress typed(std::string characters, std::uint32_t modifiers = 0) {
  return KeyPress{.characters = std::move(characters), .modifiers = modifiers};
}
KeyPress named(NamedKey key, std::uint32_t modifiers = 0) {
  return KeyPress{.named = key, .modifiers = modifiers};
}

class KeyRoutingTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  // The window claims two tabs but has none: the callbacks record their argument instead. The
  // count is what lets ⌘2 through and stops ⌘3 in ShortcutsTabsAndAlternates.
  KeyRoutingTest() {
    workspace = startOnOneChat();
    around.leaderDrawer = &leader;
    around.tabCount = 2;
    around.selectTab = [this](std::size_t at) { selected.push_back(static_cast<int>(at)); };
    around.selectAdjacentTab = [this](int step) { stepped.push_back(step); };
  }
  // An empty focus stands for keys typed outside the composer, so a test about text input must
  // pass its flags.
  KeyResult key(const KeyPress& press, KeyFocus focus = {}) {
    return KeyRouting::handleKey(press, *workspace, around, focus);
  }
  // Folds the open drawer to its kind, with nullopt for none, so one comparison shows either which
  // drawer is open or that it was closed.
  std::optional<Kind> drawer() const {
    const auto& open = workspace->drawer().get();
    return open ? std::optional(open->kind) : std::nullopt;
  }

  std::shared_ptr<Workspace> workspace;
  // Declared before around, which keeps a pointer to it, so it is destroyed after that pointer's
  // holder.
  LeaderDrawer leader;
  CommandWindow around;
  std::vector<int> selected;
  std::vector<int> stepped;
};

TEST_F(KeyRoutingTest, LeaderChords) {
  EXPECT_EQ(key(typed("k", cmd)), KeyResult::taken);
  EXPECT_EQ(drawer(), Kind::commands);
  // An unbound letter is taken too, and the drawer stays open for another try.
  EXPECT_EQ(key(typed("x")), KeyResult::taken);
  EXPECT_EQ(drawer(), Kind::commands);
  EXPECT_EQ(key(typed("T", Modifier::shift)), KeyResult::taken);
  EXPECT_EQ(drawer(), Kind::tags);

  // The tags drawer is still open here. The first ⌘K has to replace it with the commands drawer
  // and the second to close that; if the first only closed the tags drawer, the second would leave
  // the commands open.
  EXPECT_EQ(key(typed("k", cmd)), KeyResult::taken);
  EXPECT_EQ(key(typed("k", cmd)), KeyResult::taken);
  EXPECT_EQ(drawer(), std::nullopt);

  // ⌘K ? shows the shortcuts; the next key closes them.
  key(typed("k", cmd));
  key(typed("?", Modifier::shift));
  EXPECT_TRUE(leader.showsKeys().get());
  EXPECT_EQ(drawer(), Kind::commands);
  key(typed("a"));
  EXPECT_EQ(drawer(), std::nullopt);

  // A key with ⌥ is not a leader key.
  key(typed("k", cmd));
  EXPECT_EQ(key(typed("t", Modifier::option)), KeyResult::refused);
  EXPECT_EQ(drawer(), Kind::commands);
}

TEST_F(KeyRoutingTest, EscapeStepsBackInTheDrawer) {
  struct Case {
    Kind open;
    std::optional<Kind> after;
  };
  // Escape closes most drawers here, but two have a parent to go back to: serverTools goes to mcp
  // and instructionEditor to instructions.
  for (const Case& c : std::vector<Case>{{Kind::models, std::nullopt},
                                         {Kind::serverTools, Kind::mcp},
                                         {Kind::instructionEditor, Kind::instructions},
                                         {Kind::find, std::nullopt}}) {
    workspace->setDrawer(Drawer{.kind = c.open});
    EXPECT_EQ(key(named(NamedKey::escape)), KeyResult::taken);
    EXPECT_EQ(drawer(), c.after);
  }
  workspace->setDrawer(Drawer{.kind = Kind::commands});
  // The export step is kept in two places, the leader drawer and the picker state. One escape has
  // to clear both and still leave the commands drawer open.
  leader.setShowsExport(true);
  workspace->picker().setShowsExport(true);
  key(named(NamedKey::escape));
  EXPECT_FALSE(leader.showsExport().get());
  EXPECT_FALSE(workspace->picker().showsExport().get());
  EXPECT_EQ(drawer(), Kind::commands);

  // In a Vim editor's insert mode escape is the editor's.
  Preferences prefs = workspace->store().prefs().get();
  prefs.vim = true;
  workspace->store().setPrefs(prefs);
  workspace->setDrawer(Drawer{.kind = Kind::instructionEditor});
  // The loop above took escape in this same drawer and went back to instructions. Here the focus
  // says that the editor wants it, so the press is refused and the drawer stays.
  EXPECT_EQ(key(named(NamedKey::escape), {.composer = true, .editorWantsEscape = true}),
            KeyResult::refused);
  EXPECT_EQ(drawer(), Kind::instructionEditor);
  EXPECT_EQ(key(typed("j")), KeyResult::refused);
}

TEST_F(KeyRoutingTest, DrawerKeysComeBeforeShortcuts) {
  // ⌘↩ in a drawer commits there (the picker's, which closes it), it does not send.
  const std::size_t messages = workspace->tree().get().size();
  workspace->setDrawer(Drawer{.kind = Kind::models});
  EXPECT_EQ(key(KeyPress{.named = NamedKey::return_, .modifiers = cmd}), KeyResult::taken);
  EXPECT_EQ(drawer(), std::nullopt);
  EXPECT_EQ(workspace->tree().get().size(), messages);
  workspace->setDrawer(Drawer{.kind = Kind::models});
  // ⌘J is no drawer key: the inspector toggles and the drawer closes.
  const bool shown = workspace->inspector().get();
  EXPECT_EQ(key(typed("j", cmd)), KeyResult::taken);
  EXPECT_EQ(workspace->inspector().get(), !shown);
  EXPECT_EQ(drawer(), std::nullopt);
  // Tab flips between recent and favourite chats.
  workspace->setDrawer(Drawer{.kind = Kind::chats});
  key(named(NamedKey::tab));
  EXPECT_EQ(drawer(), Kind::favoriteChats);
  key(named(NamedKey::tab, Modifier::shift));
  EXPECT_EQ(drawer(), Kind::chats);
  workspace->setDrawer(Drawer{.kind = Kind::trash});
  key(named(NamedKey::tab));
  EXPECT_EQ(drawer(), Kind::chats);
}

TEST_F(KeyRoutingTest, ShortcutsTabsAndAlternates) {
  // Shift turns ] into } on a US keyboard, so the same chord can arrive with either character. 1
  // is the next tab and -1 the previous.
  const std::vector<std::pair<KeyPress, std::vector<int>>> steps = {
      {typed("]", shiftCmd), {1}},
      {typed("}", shiftCmd), {1}},
      {typed("{", shiftCmd), {-1}},
      {named(NamedKey::tab, Modifier::control), {1}},
      {named(NamedKey::tab, Modifier::control | Modifier::shift), {-1}},
      {named(NamedKey::tab, cmd), {1}},
  };
  for (const auto& [press, expected] : steps) {
    // Each row must see its own step only; without this the second row would compare {1, 1} with
    // {1}.
    stepped.clear();
    EXPECT_EQ(key(press), KeyResult::taken) << press.characters;
    EXPECT_EQ(stepped, expected) << press.characters;
  }
  // An alternate takes the shortcut's modifiers, or those with shift: ⌘} alone is not ⇧⌘].
  EXPECT_FALSE(KeyRouting::matchesShortcut(typed("}", cmd), Command::nexttab));
  EXPECT_TRUE(KeyRouting::matchesShortcut(typed("+", cmd), Command::larger));
  // Shift counts for a letter: ⇧⌘N is New Window in the menu, not new_.
  EXPECT_FALSE(KeyRouting::matchesShortcut(typed("n", shiftCmd), Command::new_));

  // Digits count tabs from one and selectTab from zero, so ⌘2 gives index 1. ⌘3 is beyond the two
  // tabs: it is not taken, and selected stays {1}.
  EXPECT_EQ(key(typed("2", cmd)), KeyResult::taken);
  EXPECT_NE(key(typed("3", cmd)), KeyResult::taken);
  EXPECT_EQ(selected, std::vector<int>{1});

  key(typed("=", cmd));
  EXPECT_EQ(workspace->store().zoomOffset().get(), 1);
  key(typed("+", shiftCmd));
  EXPECT_EQ(workspace->store().zoomOffset().get(), 2);
  key(typed("0", cmd));
  EXPECT_EQ(workspace->store().zoomOffset().get(), 0);
}

TEST_F(KeyRoutingTest, CloseTabAlwaysReachesTheMenu) {
  workspace->setDrawer(Drawer{.kind = Kind::commands});
  EXPECT_EQ(key(typed("w", cmd)), KeyResult::refused);
  workspace->setLightbox(PicturePreview{.pictures = {"a"}});
  EXPECT_EQ(key(typed("w", cmd)), KeyResult::refused);
  EXPECT_TRUE(workspace->lightbox().get().has_value());
}

TEST_F(KeyRoutingTest, LightboxKeys) {
  // Two pictures give the indices 0 and 1, and the arrows stop at both ends: left from 0 stays at
  // 0, and two rights give 1 and 1. Wrapping round would already give 1 after the first press.
  workspace->setLightbox(PicturePreview{.pictures = {"a", "b"}, .index = 0});
  EXPECT_EQ(key(named(NamedKey::left)), KeyResult::taken);
  EXPECT_EQ(workspace->lightbox().get()->index, 0u);
  key(named(NamedKey::right));
  key(named(NamedKey::right));
  EXPECT_EQ(workspace->lightbox().get()->index, 1u);
  EXPECT_EQ(key(typed("a")), KeyResult::taken);
  // Command keys still reach their commands, as the menu's key equivalents.
  const bool shown = workspace->inspector().get();
  EXPECT_EQ(key(typed("j", cmd)), KeyResult::taken);
  EXPECT_EQ(workspace->inspector().get(), !shown);
  EXPECT_EQ(key(named(NamedKey::escape)), KeyResult::taken);
  EXPECT_FALSE(workspace->lightbox().get().has_value());
}

TEST_F(KeyRoutingTest, PanelsAndComposingInputKeepTheirKeys) {
  workspace->setPanel(std::string("panel"));
  EXPECT_EQ(key(typed("a")), KeyResult::refused);
  EXPECT_EQ(key(named(NamedKey::home)), KeyResult::refused);
  // Cleared first, so that the next refusal comes from the marked text, which is input that an
  // input method has not committed yet.
  workspace->setPanel(std::nullopt);
  EXPECT_EQ(key(typed("k", shiftCmd), {.markedText = true}), KeyResult::refused);
  EXPECT_EQ(drawer(), std::nullopt);
}

TEST_F(KeyRoutingTest, TranscriptAndComparisonKeys) {
  EXPECT_EQ(key(named(NamedKey::home)), KeyResult::taken);
  EXPECT_FALSE(workspace->navigation().edgeBottom().get());
  EXPECT_EQ(key(named(NamedKey::end)), KeyResult::taken);
  EXPECT_TRUE(workspace->navigation().edgeBottom().get());
  EXPECT_EQ(key(named(NamedKey::home, Modifier::shift)), KeyResult::refused);
  EXPECT_EQ(key(typed("a")), KeyResult::refused);

  workspace->setComparison(std::pair<std::string, std::string>("A-r", "A-r"));
  // Closing the comparison also raises the focus ticket. The check is for greater, not for plus
  // one, so more than one request is allowed.
  const auto ticket = workspace->focusTicket().get();
  EXPECT_EQ(key(named(NamedKey::escape)), KeyResult::taken);
  EXPECT_FALSE(workspace->comparison().get().has_value());
  EXPECT_GT(workspace->focusTicket().get(), ticket);
}

TEST_F(KeyRoutingTest, TheComposersUndoIsTheDrafts) {
  workspace->setDraft(Draft{.text = "one"});
  // Inserts at offset 3 and replaces nothing, so "one" becomes "one two" and there is one edit to
  // undo.
  workspace->draftText().replaceDraft({3, 0}, " two", 7);
  EXPECT_EQ(key(typed("z", cmd)), KeyResult::refused);
  EXPECT_EQ(workspace->draft().get().text, "one two");
  // The same chord is the draft's undo only with the composer focused; the press above was refused
  // and changed nothing. Redo arrives as a capital Z because shift is held.
  EXPECT_EQ(key(typed("z", cmd), {.composer = true}), KeyResult::taken);
  EXPECT_EQ(workspace->draft().get().text, "one");
  EXPECT_EQ(key(typed("Z", shiftCmd), {.composer = true}), KeyResult::taken);
  EXPECT_EQ(workspace->draft().get().text, "one two");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
