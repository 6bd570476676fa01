/*
 * Builds comparison views of two replies to one prompt on a shared workspace window and checks
 * their layout, scrolling and lifetime. The fixture fills the window's tree and starts the
 * comparison. Each test then makes a view from the two reply ids, shows it and lets the event loop
 * run before it reads geometry. The window's state is what links the pieces: a button press or a
 * changed tree clears its comparison, and the last test lets a canvas create and remove these
 * widgets as that state changes.
 */
#include "Quorl/Picker/Widgets/ReplyComparisonView.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Canvas/Widgets/SheetLayerView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Picker/Widgets/DetailPanelView.hpp"
#include "Quorl/Picker/Widgets/InstructionLibrarySheetView.hpp"
#include "Quorl/Picker/Widgets/SheetFrameView.hpp"
#include "Quorl/Transcript/Widgets/ReplyChecklistView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Gives each reply the same parent, "A-p", so replies built here are siblings that answer one
// prompt. A tree that holds them needs a message with that id.
Message answer(std::string id, std::string model, std::string text,
               RunState state = RunState::complete) {
  return Message{.id = std::move(id),
                 .parent = std::string("A-p"),
                 .role = Role::assistant,
                 .text = std::move(text),
                 .model = std::move(model),
                 .state = state};
}

// Chat "A" with its prompt answered by two models, one of which failed.
class ReplyComparisonViewTest : public ::testing::Test {
 protected:
  ReplyComparisonViewTest() {
    Message failed = answer("r2", "openai/gpt-4o", "Part of it", RunState::failed);
    // Set separately because answer() has no parameter for it. The first test expects this
    // sentence word for word under the reply's text.
    failed.error = "The connection to the service was lost.";
    window->setTree(
        Tree({Message{.id = "A-p", .role = Role::user, .text = "Question"},
              answer("r1", "anthropic/claude-sonnet-4", "Straw **works** well."), failed}));
    // Comes after setTree because both replies are looked up in the window's current tree, and the
    // results are dereferenced without a check.
    window->navigation().compare(*window->tree().get().find("r1"),
                                 *window->tree().get().find("r2"));
  }
  // Runs the event loop without a real delay, so posted work such as layout requests is done
  // before a test reads sizes or visibility.
  void settle() {
    QTest::qWait(0);
    QCoreApplication::processEvents();
  }

  // Declared before `window`, which is initialised from it. Members are built in declaration
  // order, so swapping the two would use an unbuilt fixture.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
};

TEST_F(ReplyComparisonViewTest, ComparingTwoRepliesShowsBothSideBySideOrStacked) {
  ReplyComparisonView view(window, "r1", "r2", window->store().scheduler(), nullptr);
  view.resize(1000, 600);
  view.show();
  settle();
  // An assertion rather than an expectation, since the lines below index both panes.
  ASSERT_EQ(view.panes().size(), 2U);
  EXPECT_EQ(view.heading().text(), "Compare replies");
  EXPECT_EQ(view.panes()[0]->reply().id, "r1");
  EXPECT_EQ(view.panes()[1]->reply().id, "r2");
  ASSERT_TRUE(view.panes()[0]->text());
  EXPECT_FALSE(view.panes()[0]->error());
  // The failed reply shows its text and, under it, its error in the trouble colour.
  ASSERT_TRUE(view.panes()[1]->text());
  ASSERT_TRUE(view.panes()[1]->error());
  EXPECT_EQ(view.panes()[1]->error()->text(), "The connection to the service was lost.");
  EXPECT_EQ(view.panes()[1]->error()->palette().color(QPalette::WindowText),
            Appearance::color(Palette::Role::trouble));

  EXPECT_TRUE(view.sideBySide());
  // The divider is one pixel thick across the direction of the split: width is checked for
  // columns, height for stacked panes. The shared coordinate changes with it, from the top edge to
  // the left edge.
  EXPECT_EQ(view.divider().width(), 1);
  EXPECT_EQ(view.panes()[0]->y(), view.panes()[1]->y());

  // Too narrow for two columns of forty characters: one above the other.
  view.resize(400, 600);
  settle();
  EXPECT_FALSE(view.sideBySide());
  EXPECT_EQ(view.divider().height(), 1);
  EXPECT_GT(view.panes()[1]->y(), view.panes()[0]->y());
  EXPECT_EQ(view.panes()[0]->x(), view.panes()[1]->x());
}

TEST_F(ReplyComparisonViewTest, TheTextColumnFollowsTheReadingWidthSetting) {
  ReplyComparisonView view(window, "r1", "r2", window->store().scheduler(), nullptr);
  // Two columns share the 1800 pixels, so a pane is at most 900 wide. The first check holds the
  // text to the reading width, the last lets it fill its pane.
  view.resize(1800, 600);
  view.show();
  settle();
  Preferences prefs = window->store().prefs().get();
  // Measured while the limit is on and compared after it is off, so the setting may change the
  // text column but not the pane around it.
  const double pane = view.panes()[0]->width();
  EXPECT_LE(view.panes()[0]->columnWidth(), Appearance::readingWidth(prefs));
  prefs.limitReadingWidth = false;
  window->store().setPrefs(prefs);
  settle();
  // The unlimited column is the pane less 32 pixels: a pane of 899 would give 867.
  EXPECT_EQ(view.panes()[0]->columnWidth(), pane - 32);
}

TEST_F(ReplyComparisonViewTest, APaneShadesItsTopOnlyOnceScrolled) {
  std::string longAnswer;
  // Eighty paragraphs overflow the 500 pixel high view, which gives the scroll bar a range to move
  // in.
  for (int i = 0; i < 80; ++i)
    longAnswer += "A paragraph of the long answer, number " + std::to_string(i) + ".\n\n";
  Tree tree = window->tree().get();
  // Replaces the message that has the id "r1" in a copy of the tree. The copy goes back into the
  // window before the view is made, so the view starts with the long text.
  tree.update(answer("r1", "anthropic/claude-sonnet-4", longAnswer));
  window->setTree(tree);
  ReplyComparisonView view(window, "r1", "r2", window->store().scheduler(), nullptr);
  view.resize(1000, 500);
  view.show();
  settle();
  ComparisonPaneView& pane = *view.panes()[0];
  EXPECT_FALSE(pane.scrolled());
  QScrollBar* bar = pane.scroller().verticalScrollBar();
  // With no range the bar would clamp the next value to 0 and the pane could not count as
  // scrolled.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum() / 2);
  // Checked without settle(), so the pane has to follow the scroll bar at once, in both
  // directions.
  EXPECT_TRUE(pane.scrolled());
  bar->setValue(0);
  EXPECT_FALSE(pane.scrolled());
}

TEST_F(ReplyComparisonViewTest, DeletingAComparedReplyOrDoneEndsTheComparison) {
  {
    // This view lives in its own block, so it is gone before the second comparison starts and
    // cannot react to it.
    ReplyComparisonView view(window, "r1", "r2", window->store().scheduler(), nullptr);
    view.show();
    QTest::mouseClick(&view.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(window->comparison().get());
  }
  // The Done button ended the comparison the fixture had begun, so the second half needs a new
  // one.
  window->navigation().compare(*window->tree().get().find("r1"), *window->tree().get().find("r2"));
  ReplyComparisonView view(window, "r1", "r2", window->store().scheduler(), nullptr);
  view.show();
  // Read before the deletion because just its growth is checked: ending the comparison has to
  // issue a later focus ticket.
  const auto ticket = window->focusTicket().get();
  // Deletion is played by a new tree that leaves out "r2". Its messages are copied from the old
  // tree while that one is still in the window.
  window->setTree(Tree({*window->tree().get().find("A-p"), *window->tree().get().find("r1")}));
  settle();
  EXPECT_FALSE(window->comparison().get());
  EXPECT_GT(window->focusTicket().get(), ticket);
}

TEST_F(ReplyComparisonViewTest, TheCanvasShowsTheComparisonAndTheDetailPanelItIsGiven) {
  // The fixture has already started a comparison. Clearing it lets the canvas begin empty and
  // shows that a later one reaches it.
  window->setComparison(std::nullopt);
  CanvasView pane(window);
  // The canvas gets a factory and calls it when a comparison begins. The new view gets the
  // canvas's widget as its Qt parent, which then deletes it.
  pane.setComparison(
      [this](const std::string& current, const std::string& other, QWidget* parent) -> QWidget* {
        return new ReplyComparisonView(window, current, other, window->store().scheduler(), nullptr,
                                       {}, parent);
      });
  pane.setDetailPanel(
      [this](const std::string& panel, std::function<void()> dismiss, QWidget* parent) -> QWidget* {
        return DetailPanelView::make(window, panel, std::move(dismiss), parent);
      });
  pane.resize(1000, 700);
  pane.show();
  EXPECT_FALSE(pane.comparison());
  window->navigation().compare(*window->tree().get().find("r1"), *window->tree().get().find("r2"));
  ASSERT_TRUE(qobject_cast<ReplyComparisonView*>(pane.comparison()));
  EXPECT_TRUE(pane.comparison()->isVisible());

  // The instruction library as a sheet; its Close clears the panel.
  window->setPanel(std::string("instructionLibrary"));
  // Read straight after the panel is set, so the sheet has to be built without waiting for the
  // event loop. Closing is checked after settle().
  ASSERT_TRUE(pane.sheetLayer().content());
  EXPECT_TRUE(pane.sheetLayer().isVisible());
  auto* library = pane.sheetLayer().content()->findChild<InstructionLibrarySheetView*>();
  ASSERT_TRUE(library);
  QTest::mouseClick(&library->frame().closeButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(window->panel().get());
  EXPECT_FALSE(pane.sheetLayer().isVisible());

  // The checklist of a reply's prompt; for a message no longer there, no sheet at all.
  window->setPanel(std::string("collect-r2"));
  ASSERT_TRUE(pane.sheetLayer().content());
  EXPECT_TRUE(pane.sheetLayer().content()->findChild<ReplyChecklistView*>());
  window->setPanel(std::string("collect-gone"));
  // The id after "collect-" names no message in the tree, so the panel request itself has to be
  // cleared as well as the sheet hidden.
  settle();
  EXPECT_FALSE(window->panel().get());
  EXPECT_FALSE(pane.sheetLayer().isVisible());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
