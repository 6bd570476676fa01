/*
 * Builds small groups of sibling messages and checks what a tab made from them says and does.
 * BranchTabButton turns the runs, the current message and a segment flag into a counter, label,
 * glyph and click target, and BranchTabClick picks the outcome from the modifier keys. The later
 * cases use a workspace fixture, where BranchTabOperations and BranchTabMenu act on real nodes and
 * on a remembered clicked tab. That remembered tab is the state they share: selecting a run sets
 * it, and showing the selected row clears it.
 */
#include "Quorl/Transcript/BranchTabMenu.hpp"
#include "Quorl/Transcript/BranchTabs.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::BranchFixture;

// Gives every run the same parent and model, so that a list of them counts as repeated runs of one
// model. Cases that need a different model overwrite the field afterwards.
Message run(std::string id, RunState state = RunState::complete, std::string text = "words") {
  Message m;
  m.id = std::move(id);
  m.parent = "p";
  m.role = Role::assistant;
  m.model = "vendor/x";
  m.state = state;
  m.text = std::move(text);
  return m;
}

TEST(BranchTabButtonTest, AnOutlineKeepsEverythingATabReadsButTheText) {
  Message full = run("a", RunState::streaming, std::string(100000, 'x'));
  full.instruction = Instruction{.id = "i", .name = "Terse", .body = "Be brief."};
  full.error = "The connection to the service was lost.";
  full.info.firstOutput = Date{.sinceReferenceDate = 1.5};
  full.info.reasoning = "Thinking it over.";
  // Copying the full message and clearing one field makes the comparison strict: an outline that
  // also lost the error, the instruction or the first output date would fail here.
  Message expected = full;
  expected.text.clear();
  EXPECT_EQ(messageOutline(full), expected);
  // What the tab shows comes out the same.
  EXPECT_EQ(branchTabIsWriting(messageOutline(full)), branchTabIsWriting(full));
  EXPECT_EQ(RunGlyph::of({messageOutline(full)}, true), RunGlyph::of({full}, true));
}

TEST(BranchTabButtonTest, CounterPositionAndCycling) {
  const std::vector<Message> runs{run("a"), run("b"), run("c")};
  struct Case {
    std::string current;
    bool segment;
    std::string counter;
    std::string target;
  };
  // A click on the selected tab moves on one run and wraps at the end. With c current the position
  // is 3 of 3 and the target is a; with a current it is 1 of 3 and the target is b. The segment
  // flag makes no difference while one of the runs is current.
  for (const Case& c :
       {Case{"c", false, "3/3", "a"}, Case{"a", false, "1/3", "b"}, Case{"b", true, "2/3", "c"}}) {
    const auto button = BranchTabButton::make(runs, "x", c.segment, run(c.current), nullptr);
    EXPECT_TRUE(button.selected);
    EXPECT_EQ(button.counter(), c.counter);
    // The reserve is the same text for all three positions, although the counter itself changes
    // from 1/3 to 3/3.
    EXPECT_EQ(button.counterReserve(), "3/3");
    EXPECT_EQ(button.clickTarget().id, c.target);
  }
  // Another model's row: not selected, the last run shown, a segment counts its runs.
  Message other = run("o");
  // The current message now has another model and an id that is not in the list, so there is no
  // position to count from. The click target is then the shown run c, without moving on to the
  // next.
  other.model = "vendor/y";
  const auto segment = BranchTabButton::make(runs, "x", true, other, nullptr);
  EXPECT_FALSE(segment.selected);
  EXPECT_EQ(segment.shown.id, "c");
  EXPECT_EQ(segment.counter(), "×3");
  EXPECT_EQ(segment.clickTarget().id, "c");
  // A lone run has nothing to count, so the counter is empty rather than 1/1.
  EXPECT_EQ(BranchTabButton::make({run("a")}, "x", false, other, nullptr).counter(), "");
}

TEST(BranchTabButtonTest, ActivityHidesTheStatusOfTheShownRun) {
  // The shown run a has failed while its sibling b is still streaming. The activity is taken from
  // the whole list, and it takes precedence over the failure of the run in view.
  Message failed = run("a", RunState::failed);
  auto button =
      BranchTabButton::make({failed, run("b", RunState::streaming)}, "x", false, failed, nullptr);
  EXPECT_EQ(button.activity, RunState::streaming);
  EXPECT_EQ(button.status(), BranchTabButton::Status::none);
  EXPECT_EQ(button.accessibilityValue(), "streaming");
  // Stops the case before the optional glyph is dereferenced below.
  ASSERT_TRUE(button.glyph());
  EXPECT_EQ(button.glyph()->kind, RunGlyph::Kind::indicator);
  // Run b is streaming but has no first output date, so the indicator does not yet count as
  // writing.
  EXPECT_FALSE(button.glyph()->writing);

  // Without the streaming sibling, the same failed run shows its own status and an icon again.
  button = BranchTabButton::make({failed}, "x", false, failed, nullptr);
  EXPECT_EQ(button.status(), BranchTabButton::Status::failed);
  EXPECT_EQ(button.glyph()->kind, RunGlyph::Kind::icon);
  EXPECT_EQ(button.fill(), BranchTabButton::Fill::well);
  const Message waiting = run("w", RunState::awaitingTool);
  EXPECT_EQ(BranchTabButton::make({waiting}, "x", false, waiting, nullptr).status(),
            BranchTabButton::Status::awaitingTool);

  // One streaming run with a first output date is enough for the group to count as writing, even
  // when a queued run stands before it.
  Message writing = run("q", RunState::streaming);
  writing.info.firstOutput = Date::now();
  EXPECT_TRUE(RunGlyph::of({run("z", RunState::queued), writing}, false).writing);
}

TEST(BranchTabButtonTest, LabelsAndTooltips) {
  Message custom = run("a");
  custom.instruction = Instruction{.id = "i", .name = "Custom", .body = "Answer in verse."};
  // The body of this custom instruction appears as the last line of the tooltip below, because the
  // name alone does not say what was asked.
  custom.instruction->isCustom = true;
  const auto button = BranchTabButton::make({custom, run("b")}, "x", false, custom, nullptr);
  const std::string label = button.label();
  EXPECT_EQ(label, "vendor/x · Custom · run 1 of 2");
  EXPECT_EQ(button.tooltip(label, custom),
            "vendor/x · Custom · run 1 of 2 · click to cycle runs\n⌘-click for a background tab · "
            "⌥-click for a window\nAnswer in verse.");
  // The name passed in replaces the model part only; the instruction and the run position still
  // follow it.
  EXPECT_EQ(button.label(std::string("llama · Home")), "llama · Home · Custom · run 1 of 2");

  // Another reply's tab offers comparison; a single run has no cycling hint or run part.
  Message other = run("o");
  other.model = "vendor/y";
  const auto single = BranchTabButton::make({run("b")}, "x", false, other, nullptr);
  EXPECT_EQ(single.tooltip(single.label(), other),
            "vendor/x\n⌘-click for a background tab · ⌥-click to compare");

  // A prompt tab named by the beginning of its text shows the longer excerpt alone.
  Message edited;
  // The label depends on whether the tab's name is a cut beginning of the prompt's text. If it is,
  // joining both would say the same words twice, so the excerpt stands alone. A name such as
  // Variant 2 says something else and is kept in front of the excerpt.
  edited.id = "e";
  edited.role = Role::user;
  edited.text = "Explain the difference between TCP and UDP";
  const Message current = run("r");
  EXPECT_EQ(
      BranchTabButton::make({edited}, "Explain the difference b…", false, current, nullptr).label(),
      "Explain the difference between TCP and UDP");
  EXPECT_EQ(BranchTabButton::make({edited}, "Variant 2", false, current, nullptr).label(),
            "Variant 2 · Explain the difference between TCP and UDP");
}

TEST(BranchTabButtonTest, ModifiersChooseWhatAClickDoes) {
  const Message current = run("a");
  // The two buttons differ in whether they hold the current message, which decides what the option
  // key means: comparing needs another reply, so on the current message's own tab it opens a
  // window instead.
  const auto own = BranchTabButton::make({current}, "x", false, current, nullptr);
  Message other = run("o");
  other.model = "vendor/y";
  const auto theirs = BranchTabButton::make({other}, "y", false, current, nullptr);
  using Kind = BranchTabClick::Kind;
  struct Case {
    const BranchTabButton* button;
    bool option;
    bool command;
    bool preview;
    Kind kind;
  };
  // The first row holds both keys and gives compare, so option goes before command. The last two
  // rows differ only in the preview flag, which turns a plain click into no action.
  for (const Case& c : {Case{&theirs, true, true, false, Kind::compare},
                        Case{&own, true, false, false, Kind::newWindow},
                        Case{&theirs, false, true, false, Kind::newTab},
                        Case{&theirs, false, false, false, Kind::select},
                        Case{&theirs, false, false, true, Kind::none}}) {
    EXPECT_EQ(BranchTabClick::of(*c.button, current, c.option, c.command, c.preview).kind, c.kind);
  }
}

// Keeps the clicked tab in the fixture rather than in the operations object, so it survives from
// one operations() call to the next. The callbacks capture this, so the returned object must not
// outlive the fixture.
class BranchTabsWorkspaceTest : public BranchFixture {
 protected:
  std::optional<ClickedTab> clicked;
  BranchTabOperations operations() {
    return BranchTabOperations(
        *workspace,
        BranchStripContext{.clickedTab = [this] { return clicked; },
                           .setClickedTab = [this](std::optional<ClickedTab> c) { clicked = c; },
                           .markerOffset = [](const std::string&) { return 40.0; }});
  }
};

TEST_F(BranchTabsWorkspaceTest, SelectingARunLeavesThePanForTheTargetRow) {
  placeCursor("r1a");
  const auto ops = operations();
  // Leaving r1a for r1c stores the pan, 30 of at most 90, under the id of the target. Asking for
  // it with r1a therefore gives nothing.
  ops.selectRun(node("r1c"), node("r1a"), TabPan{.x = 30, .limit = 90});
  EXPECT_EQ(clicked, (ClickedTab{.id = "r1c", .pan = {30, 90}}));
  EXPECT_EQ(path(), "p1 r1c");
  EXPECT_EQ(ops.restoringPan("r1c"), (TabPan{30, 90}));
  EXPECT_FALSE(ops.restoringPan("r1a"));
  // The old row may still report itself as shown after the click. That must not drop the stored
  // pan, which is cleared once r1c itself appears.
  ops.rowShown("r1a");
  EXPECT_TRUE(clicked);
  ops.rowShown("r1c");
  EXPECT_FALSE(clicked);
}

TEST_F(BranchTabsWorkspaceTest, RowAndActionsFollowTrashAndRuns) {
  // Three siblings make two tabs: r1a and r1b are gathered as two runs in the first, although r1c
  // stands between them in the list.
  const std::vector<Message> siblings{node("r1a"), node("r1c"), node("r1b")};
  auto row = BranchTabRow::make(node("r1a"), siblings, {}, false, false);
  ASSERT_EQ(row.tabs.size(), 2u);
  EXPECT_EQ(row.tabs[0].segments[0].runs.size(), 2u);
  EXPECT_TRUE(row.addModels);
  EXPECT_EQ(row.leadingInset(), -14);
  // Adding models is withdrawn when the first flag is set, and also for a row built around the
  // prompt p1.
  EXPECT_FALSE(BranchTabRow::make(node("r1a"), siblings, {}, true, false).addModels);
  EXPECT_FALSE(BranchTabRow::make(node("p1"), {node("p1")}, {}, false, false).addModels);

  const auto button =
      BranchTabButton::make(row.tabs[0].segments[0].runs, "a", false, node("r1a"), nullptr);
  auto names = [](const std::vector<BranchTabAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.name);
    return out;
  };
  EXPECT_EQ(names(operations().actions(button)),
            (std::vector<std::string>{"Run 1 · answer a", "Run 2 · answer b", "Run Again",
                                      "Open in New Tab", "Open in New Window", "Copy Link"}));
  // The button was made before the move, but the actions are worked out from the workspace at each
  // call. Run Again disappears, while choosing a run, opening and copying the link remain.
  moveToTrash("T");
  EXPECT_EQ(names(operations().actions(button)),
            (std::vector<std::string>{"Run 1 · answer a", "Run 2 · answer b", "Open in New Tab",
                                      "Open in New Window", "Copy Link"}));
}

TEST_F(BranchTabsWorkspaceTest, MenuListsRunsThenRepeatAndOpenItems) {
  placeCursor("r1a");
  std::vector<std::string> chosen;
  // Flattens each item into one string, with a dash for a separator and marks for checked and
  // disabled, so that a single comparison covers order and state.
  const auto titles = [](const std::vector<BranchTabMenu::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
      out.push_back(item.separator()
                        ? "-"
                        : item.title + (item.checked ? " ✓" : "") + (item.enabled ? "" : " (off)"));
    return out;
  };
  // The menu belongs to r1b while r1a is the checked run, which shows that the check mark follows
  // the id passed in and not the message the menu was opened on.
  BranchTabMenu menu(*workspace, node("r1b"), {node("r1a"), node("r1b")}, std::string("r1a"),
                     [&](const Message& m) { chosen.push_back(m.id); });
  EXPECT_EQ(titles(menu.items()),
            (std::vector<std::string>{"Run 1 · answer a ✓", "Run 2 · answer b", "-", "Run Again",
                                      "Open in New Tab", "Open in New Window", "Copy Link"}));
  // Choosing goes through the callback with the message found among the runs. The id "gone"
  // matches none of them, so the callback is not called and the list keeps one entry.
  menu.perform(BranchTabMenu::Action::chooseRun, "r1b");
  menu.perform(BranchTabMenu::Action::chooseRun, "gone");
  EXPECT_EQ(chosen, (std::vector<std::string>{"r1b"}));
  EXPECT_EQ(menu.perform(BranchTabMenu::Action::copyLink, "r1b")->id, "r1b");

  // A single run starts with its repeat item, disabled in the Trash; a prompt has none.
  BranchTabMenu single(*workspace, node("r1c"), {node("r1c")}, std::string("r1c"), {});
  // The menu was created before the move, yet its items reflect the Trash when they are asked for.
  // Here the repeat item stays in place but disabled, unlike in the actions list, which leaves it
  // out.
  moveToTrash("T");
  EXPECT_EQ(titles(single.items()).front(), "Run Again (off)");
  BranchTabMenu promptMenu(*workspace, node("p1"), {node("p1")}, std::string("p1"), {});
  EXPECT_EQ(titles(promptMenu.items()).front(), "Open in New Tab");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
