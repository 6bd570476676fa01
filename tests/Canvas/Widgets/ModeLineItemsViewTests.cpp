/*
 * Drives the mode line's chips and the inspector's rows with synthetic clicks on a real workspace,
 * and checks what they leave in its drawer, draft and cautions. Stage builds the workspace, the
 * line and the items. A test writes a draft with compose, which also runs the event loop, and then
 * asks shows which chips a user would see. Tests that change the workspace directly call settle
 * before they look at the chips. The last test does without Stage and also reads the saved draft
 * back from the library.
 */
#include "Quorl/Canvas/Widgets/ModeLineItemsView.hpp"

#include "Quorl/Canvas/Widgets/ChipButton.hpp"
#include "Quorl/Canvas/Widgets/InspectorRowsView.hpp"
#include "Quorl/Canvas/Widgets/SpendItemsView.hpp"
#include "Quorl/Canvas/Widgets/TargetBannerView.hpp"
#include "Quorl/Transcript/Widgets/CautionListView.hpp"
#include "Quorl/Transcript/Widgets/ModeLineView.hpp"
#include "Quorl/Transcript/Widgets/PaneRowView.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = ModeLineChip::Kind;
using testing::WorkspaceFixture;

// The order of the members matters: the workspace comes from the fixture, and items needs both the
// workspace and the line. They are destroyed in reverse, so the line goes while the workspace
// still stands.
struct Stage {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  ModeLineView line{24};
  ModeLineItemsView* items = new ModeLineItemsView(workspace, &line);

  // An open inspector takes the models and web chips off the line, so it is closed first. The
  // narrow test later shrinks single chips and leaves this width alone.
  Stage() {
    workspace->setInspector(false);
    line.resize(900, 24);
    line.show();
  }
  // Text, models, instructions and generation are replaced together, so nothing of an earlier call
  // remains in them. The 400 characters matter to the tests whose catalog model has a context
  // length of 10.
  void compose(std::vector<std::string> models, std::vector<Instruction> instructions = {},
               std::optional<Generation> options = {}) {
    Draft next = workspace->draft().get();
    next.text = std::string(400, 'x');
    next.recipe.models = std::move(models);
    next.recipe.instructions = std::move(instructions);
    next.recipe.generation = std::move(options);
    workspace->setDraft(std::move(next));
    settle();
  }
  // The second pass picks up what handling the first round of events may have queued.
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  // isVisibleTo asks whether the control would be visible with the line shown, so the answer does
  // not depend on the window system. A kind without a control counts as not shown.
  bool shows(Kind kind) const {
    QWidget* control = items->control(kind);
    return control && control->isVisibleTo(&line);
  }
};

TEST(ModeLineItemsView, ChipsOpenTheirDrawersAndTheWebChipTogglesWebSearch) {
  Stage stage;
  stage.compose({"openai/gpt-4o"}, {{.id = "t", .name = "Terse"}},
                Generation{.effort = "high", .web = true});
  const std::vector<std::pair<Kind, Drawer::Kind>> cases = {
      {Kind::models, Drawer::Kind::models},
      {Kind::instructions, Drawer::Kind::instructions},
      {Kind::effort, Drawer::Kind::effort}};
  for (const auto& [kind, drawer] : cases) {
    ASSERT_TRUE(stage.shows(kind));
    // Closed before each click, so that the drawer of the previous case cannot pass for this
    // one's.
    stage.workspace->setDrawer(std::nullopt);
    QTest::mouseClick(stage.items->chip(kind), Qt::LeftButton);
    ASSERT_TRUE(stage.workspace->drawer().get());
    EXPECT_EQ(stage.workspace->drawer().get()->kind, drawer);
  }

  // The draft was composed with web on, so this click turns it off. The drawer is closed first
  // because the click must not open one.
  stage.workspace->setDrawer(std::nullopt);
  QTest::mouseClick(stage.items->chip(Kind::web), Qt::LeftButton);
  stage.settle();
  EXPECT_FALSE(stage.workspace->drawer().get());
  EXPECT_FALSE(stage.workspace->draft().get().recipe.generation->web);
  // Web search off: the chip leaves rather than showing "Off".
  EXPECT_FALSE(stage.shows(Kind::web));
}

TEST(ModeLineItemsView, TheInspectorTakesTheRecipeChips) {
  Stage stage;
  // A context length of 10 against a draft of 400 characters gives the warnings chip something to
  // report. The two models below make two requests.
  stage.workspace->store().setCatalog({CatalogModel{.id = "vendor/small", .context_length = 10}});
  stage.compose({"vendor/small", "vendor/other"}, {}, Generation{.web = true});
  EXPECT_TRUE(stage.shows(Kind::models));
  EXPECT_TRUE(stage.shows(Kind::web));
  EXPECT_TRUE(stage.shows(Kind::warnings));
  EXPECT_TRUE(stage.shows(Kind::requests));
  EXPECT_EQ(stage.items->chip(Kind::requests)->shownText(), "2 requests");

  stage.workspace->setInspector(true);
  stage.settle();
  // Only what the inspector shows itself leaves the line; spend, warnings and requests stay.
  EXPECT_FALSE(stage.shows(Kind::models));
  EXPECT_FALSE(stage.shows(Kind::web));
  EXPECT_TRUE(stage.shows(Kind::spend));
  EXPECT_TRUE(stage.shows(Kind::warnings));
  EXPECT_TRUE(stage.shows(Kind::requests));
}

TEST(ModeLineItemsView, ANarrowLineShowsTheShorterAlternatives) {
  Stage stage;
  stage.compose({"openai/gpt-4o", "anthropic/claude-sonnet-4", "google/gemini-2.5-pro"},
                {{.id = "t", .name = "Terse"}, {.id = "c", .name = "Cite"}});
  ChipButton* models = stage.items->chip(Kind::models);
  ChipButton* instructions = stage.items->chip(Kind::instructions);
  EXPECT_EQ(models->shownAlternative(), 0); // the models by name
  EXPECT_EQ(instructions->shownText(), "2 instructions");
  EXPECT_GT(models->sizeHint().width(), models->minimumSizeHint().width());
  // The minimum size hint has room for the shortest alternative only, so a chip of that size has
  // to change its text: "2 instructions" becomes "2".
  models->resize(models->minimumSizeHint());
  instructions->resize(instructions->minimumSizeHint());
  EXPECT_EQ(models->shownText(), "3 models");
  EXPECT_EQ(instructions->shownText(), "2");
}

TEST(ModeLineItemsView, WarningsChipOpensAndClosesItsPopover) {
  Stage stage;
  stage.workspace->store().setCatalog({CatalogModel{.id = "vendor/small", .context_length = 10}});
  stage.compose({"vendor/small"});
  ChipButton* warnings = stage.items->chip(Kind::warnings);
  ASSERT_TRUE(stage.shows(Kind::warnings));
  EXPECT_EQ(warnings->shownText(), "1 warning");
  QTest::mouseClick(warnings, Qt::LeftButton);
  // The click sets the state in the workspace as well as showing the popover, and the two must
  // agree in both directions.
  EXPECT_TRUE(stage.workspace->cautions().warningsShown().get());
  EXPECT_TRUE(stage.items->warningsPopover()->isVisible());
  EXPECT_EQ(stage.items->cautionList()->cautions().size(), 1u);
  // Closing the popover, however it closes, tells the window.
  stage.items->warningsPopover()->hide();
  EXPECT_FALSE(stage.workspace->cautions().warningsShown().get());

  // Without cautions there is no chip, also not an empty one.
  stage.compose({});
  // The catalog and the long text are unchanged; without a model no caution is left.
  EXPECT_FALSE(stage.shows(Kind::warnings));
}

TEST(ModeLineItemsView, BannerOfAnEditComesAndGoes) {
  Stage stage;
  // A reply at the reading path's end has no banner.
  EXPECT_FALSE(stage.shows(Kind::targetBanner));
  stage.workspace->draftTargets().editLastPrompt();
  stage.settle();
  ASSERT_TRUE(stage.shows(Kind::targetBanner));
  TargetBannerView* banner = stage.items->banner();
  EXPECT_EQ(banner->jumpButton()->accessibleName(), "Editing");
  EXPECT_EQ(banner->jumpButton()->shownText(), "Editing");
  // The dismiss button is named by where the draft goes next, not by the closing of the banner.
  EXPECT_EQ(banner->dismissButton()->accessibleName(), "Reply at end of chat");
  QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
  stage.settle();
  EXPECT_FALSE(stage.shows(Kind::targetBanner));
}

TEST(InspectorRowsView, RowsOpenDrawersAndTheWebRowTogglesAndSaves) {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  InspectorRowsView view(workspace);
  view.resize(260, view.sizeHint().height());
  view.show();
  // The clicks below address rows by position, 3 for MCP and 4 for web search, so a wrong count
  // ends the test before an index can miss.
  ASSERT_EQ(view.rowViews().size(), 5u);
  EXPECT_EQ(view.rowViews()[0]->titleLabel()->text(), "Models");

  QTest::mouseClick(view.rowViews()[3], Qt::LeftButton);
  ASSERT_TRUE(workspace->drawer().get());
  EXPECT_EQ(workspace->drawer().get()->kind, Drawer::Kind::mcp);

  workspace->setDrawer(std::nullopt);
  QTest::mouseClick(view.rowViews()[4], Qt::LeftButton);
  EXPECT_FALSE(workspace->drawer().get());
  EXPECT_EQ(workspace->draft().get().recipe.generation->web, true);
  // Read through a new LocalDrafts and before any events run, so the click itself must have saved
  // the draft.
  const auto stored = LocalDrafts(workspace->store().library()).draft("A", "composer");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->recipe.generation->web, true);
  // The workspace and the library already hold the change; the row's own state is checked once
  // events have run.
  QCoreApplication::processEvents();
  EXPECT_TRUE(view.rows()[4].on);
  EXPECT_EQ(view.rowViews()[4]->accessibleDescription(), "On");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
