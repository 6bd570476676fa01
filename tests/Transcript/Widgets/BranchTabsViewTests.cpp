/*
 * Drives the row of branch tabs and the compare control with synthetic mouse events, accessibility
 * actions and menu triggers, then reads the outcome from the workspace's path, its comparison, its
 * notice or the clipboard. The views act on the workspace, while the last clicked tab and its pan
 * pass through two callbacks into the test class, which outlives a single view as the real owner
 * of that state must. Switching a branch is deferred past the event that asked for it, so tests
 * call settle() before they look at the path.
 */
#include "Quorl/App/QtPasteboard.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Transcript/Widgets/BranchStripView.hpp"
#include "Quorl/Transcript/Widgets/BranchTabMenuTarget.hpp"
#include "Quorl/Transcript/Widgets/BranchTabsView.hpp"
#include "Quorl/Transcript/Widgets/CompareControlView.hpp"
#include "Quorl/Transcript/Widgets/ReplyChecklistView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "tests/Workspace/BranchTestSupport.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::BranchFixture;

// Builds the event as Qt would report it: a move names no changing button but keeps the button
// held, and a release has none held. Local and global positions are passed separately, so a drag
// has to move both by the same amount.
void send(QWidget* widget, QEvent::Type type, QPoint local, QPoint global,
          Qt::MouseButton button = Qt::LeftButton,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton)
                                                                   : Qt::MouseButtons(button);
  QMouseEvent event(type, QPointF(local), QPointF(global),
                    type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
  QApplication::sendEvent(widget, &event);
}

// Press and release share one position, so the travel is zero and cannot be taken for a drag.
void click(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  send(widget, QEvent::MouseButtonPress, {4, 4}, {4, 4}, Qt::LeftButton, modifiers);
  send(widget, QEvent::MouseButtonRelease, {4, 4}, {4, 4}, Qt::LeftButton, modifiers);
}

// Deferred deletions are sent explicitly because processEvents() called outside a running event
// loop leaves them queued.
void settle() {
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class BranchTabsViewTest : public BranchFixture {
 protected:
  std::optional<ClickedTab> clicked;

  // Copies reach the clipboard as the window shell installs them.
  void SetUp() override {
    BranchFixture::SetUp();
    // Starts from the hooks already installed and replaces the clipboard alone, so the others keep
    // working.
    WindowHooks hooks = workspace->hooks();
    hooks.clipboard = std::make_shared<QtClipboard>();
    workspace->setHooks(std::move(hooks));
  }

  // Three siblings make two tabs: r1a and r1b are runs 1 and 2 under the first tab, and r1c stands
  // on the second.
  std::vector<Message> siblings() { return {node("r1a"), node("r1c"), node("r1b")}; }
  // The default width of 600 holds the whole row; tests pass 60 to force it into the scrolling
  // strip.
  std::unique_ptr<BranchTabsView> tabs(const std::string& current, bool preview = false,
                                       int width = 600) {
    BranchTabsView::Setup setup{
        .node = node(current),
        .siblings = siblings(),
        .preview = preview,
        .strip = BranchStripContext{
            .clickedTab = [this] { return clicked; },
            .setClickedTab = [this](std::optional<ClickedTab> c) { clicked = c; },
            .markerOffset = {}},
        .runIndicator = {},
        .reduceMotion = false};
    auto view = std::make_unique<BranchTabsView>(*workspace, std::move(setup));
    view->resize(width, BranchTabButtonView::height);
    return view;
  }
};

TEST_F(BranchTabsViewTest, ClickSwitchesBranchWhileSecondaryPressesOpenTheMenu) {
  placeCursor("r1a");
  auto view = tabs("r1a");
  ASSERT_EQ(view->buttons().size(), 2u);
  ASSERT_NE(view->addModelsButton(), nullptr);
  QWidget* other = view->buttons()[1];
  int menus = 0;
  // Counts the menus as they are built and asks each to close, so the test can carry on without a
  // user.
  QObject::connect(view->menus()[1], &BranchTabMenuTarget::menuBuilt, [&](QMenu* menu) {
    ++menus;
    EXPECT_EQ(menu->actions().front()->text(), "Run Again");
    menu->close();
  });

  send(other, QEvent::MouseButtonPress, {4, 4}, {4, 4}, Qt::RightButton);
  // Qt reports the Control key on macOS as MetaModifier, so this is a Control-click. It must open
  // the menu as the right button does and leave the branch alone, which the unchanged path
  // confirms.
  click(other, Qt::MetaModifier);
  settle();
  EXPECT_EQ(menus, 2);
  EXPECT_EQ(path(), "p1 r1a p2 r2");

  click(other);
  EXPECT_EQ(path(), "p1 r1a p2 r2"); // the switch waits for the click's event to end
  settle();
  EXPECT_EQ(menus, 2);
  EXPECT_EQ(path(), "p1 r1c");
  // Set through the setClickedTab callback, which is how a later view can learn which tab was
  // pressed.
  ASSERT_TRUE(clicked);
  EXPECT_EQ(clicked->id, "r1c");
}

TEST_F(BranchTabsViewTest, TabsOfferTheirActionsToAssistiveTechnology) {
  placeCursor("r1a");
  auto view = tabs("r1a");
  QAccessibleInterface* own = QAccessible::queryAccessibleInterface(view->buttons()[0]);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->state().selected);
  ASSERT_NE(own->actionInterface(), nullptr);
  EXPECT_EQ(own->actionInterface()->actionNames(),
            (QStringList{"Run 1 · answer a", "Run 2 · answer b", "Run Again", "Open in New Tab",
                         "Open in New Window", "Copy Link"}));
  // Actions are found by their label, so the text must match a listed name exactly. Picking the
  // second run moves the path to r1b without a menu being opened.
  own->actionInterface()->doAction("Run 2 · answer b");
  settle();
  EXPECT_EQ(path(), "p1 r1b p5");

  // The view was built for r1a, so the second tab stays unselected, and its link is expected to
  // name r1c.
  QAccessibleInterface* other = QAccessible::queryAccessibleInterface(view->buttons()[1]);
  EXPECT_FALSE(other->state().selected);
  other->actionInterface()->doAction("Copy Link");
  settle();
  EXPECT_EQ(workspace->notice().get(), "Copied link");
  // The library's link to the message, short where the library can make it so.
  const ChatLink link = ChatLinks(workspace->store().library())
                            .publicLink(workspace->editor().get().chat.id, std::string("r1c"));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), link.string());

  auto preview = tabs("r1a", true);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(preview->buttons()[0])
                  ->actionInterface()
                  ->actionNames()
                  .isEmpty());
}

// The first view selects tab 0 and the second selects tab 1, so each tab is measured both selected
// and unselected. Equal widths mean that a switch does not shift the tabs beside it.
TEST_F(BranchTabsViewTest, SelectionNeverChangesATabsWidth) {
  auto shownA = tabs("r1a");
  auto shownC = tabs("r1c");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(shownA->buttons()[i]->button().selected, shownC->buttons()[i]->button().selected);
    EXPECT_EQ(shownA->buttons()[i]->width(), shownC->buttons()[i]->width()) << i;
  }
}

TEST_F(BranchTabsViewTest, PreviewTabsAreInert) {
  auto view = tabs("r1a", true);
  EXPECT_TRUE(view->menus().empty());
  EXPECT_EQ(view->addModelsButton(), nullptr);
  for (BranchTabButtonView* button : view->buttons()) EXPECT_FALSE(button->isEnabled());
}

TEST_F(BranchTabsViewTest, NarrowRowScrollsAndADragNeverClicks) {
  placeCursor("r1a");
  auto view = tabs("r1a", false, 60);
  // A hidden widget receives its resize event only when it is shown, so the strip is examined
  // after this.
  view->show();
  ASSERT_TRUE(view->scrolls());
  BranchStripView* strip = view->strip();
  // Placed with the selected tab in the middle.
  BranchTabButtonView* selected = view->buttons()[0];
  // The middle of a strip 60 points wide is 30; one point of slack allows for rounding to whole
  // pixels.
  EXPECT_NEAR(selected->mapTo(strip, QPoint(selected->width() / 2, 0)).x(), 30, 1);
  EXPECT_GT(view->tabPan().x, 0);
  EXPECT_TRUE(strip->scroll().fade().before);
  EXPECT_TRUE(strip->scroll().fade().after);
  // Goes to the leading end so that the whole of the next drag counts as travel beyond it.
  strip->scrollTo(0);
  EXPECT_FALSE(strip->scroll().fade().before);

  // 26 points past the leading end: the content stretches, the tab under the press is not
  // clicked.
  QWidget* other = view->buttons()[1];
  send(other, QEvent::MouseButtonPress, {2, 2}, {100, 100});
  send(other, QEvent::MouseMove, {28, 2}, {126, 100});
  // The pointer moved 26 points, from 100 to 126, and the content follows by a third of that,
  // about 8.67.
  EXPECT_NEAR(strip->shownOverdrag(), 26 / 3.0, 1e-6);
  send(other, QEvent::MouseButtonRelease, {28, 2}, {126, 100});
  settle();
  EXPECT_EQ(path(), "p1 r1a p2 r2");

  // Dragging left scrolls; a press that moves less than 5 points still clicks.
  send(other, QEvent::MouseButtonPress, {2, 2}, {100, 100});
  send(other, QEvent::MouseMove, {-28, 2}, {70, 100});
  EXPECT_GT(view->tabPan().x, 0);
  send(other, QEvent::MouseButtonRelease, {-28, 2}, {70, 100});
  // Travels from 100 to 103, three points and so below the limit of five; the release counts as a
  // click and switches to r1c.
  send(other, QEvent::MouseButtonPress, {2, 2}, {100, 100});
  send(other, QEvent::MouseMove, {5, 2}, {103, 100});
  send(other, QEvent::MouseButtonRelease, {5, 2}, {103, 100});
  settle();
  EXPECT_EQ(path(), "p1 r1c");
}

TEST_F(BranchTabsViewTest, StripRestoresTheClickedPanAndClearsIt) {
  // A remembered pan of 1000 lies far beyond what this row can scroll. It must be cut to the row's
  // own limit, which is read from the strip because it depends on the tabs' widths.
  clicked = ClickedTab{.id = "r1c", .pan = {.x = 1000, .limit = 1000}};
  auto view = tabs("r1c", false, 60);
  view->show();
  ASSERT_TRUE(view->scrolls());
  const double limit = view->strip()->scroll().pan().limit;
  EXPECT_EQ(view->tabPan(), (TabPan{.x = limit, .limit = limit}));
  EXPECT_FALSE(view->strip()->scroll().restoring());
  EXPECT_TRUE(view->strip()->scroll().fade().before);
  EXPECT_FALSE(view->strip()->scroll().fade().after);
  // The remembered tab is used up once restored, so a view built later does not jump to the old
  // pan.
  EXPECT_FALSE(clicked);
}

TEST_F(BranchTabsViewTest, RowWidenedPastItsTabsStandsWithoutTheStrip) {
  // Shown narrower than its tabs, then widened: the strip gives the list back unscrolled.
  QWidget parent;
  // No strip callbacks are given here, so the row must also work without a remembered tab.
  BranchTabsView::Setup setup{.node = node("r1c"), .siblings = siblings()};
  // The parent widget owns the view and deletes it, hence the plain pointer.
  auto* view = new BranchTabsView(*workspace, std::move(setup), &parent);
  view->resize(60, BranchTabButtonView::height);
  parent.show();
  // r1c is on the second tab, so bringing it into view pans the row away from its start. That
  // gives the widening below a real offset to undo.
  ASSERT_TRUE(view->scrolls());
  EXPECT_GT(view->tabPan().x, 0);
  view->resize(600, BranchTabButtonView::height);
  settle();
  EXPECT_FALSE(view->scrolls());
  // Zero shows that the earlier pan was not left behind as a shift of the first tab.
  EXPECT_EQ(view->buttons()[0]->mapTo(view, QPoint(0, 0)).x(), 0);
}

TEST_F(BranchTabsViewTest, CompareControlComparesAndCollects) {
  // As the transcript hands them over: outlines without the text, which the collected replies read
  // from the chat.
  std::vector<Message> outlines;
  for (const Message& sibling : siblings()) outlines.push_back(messageOutline(sibling));
  CompareControlView control(*workspace, messageOutline(node("r1a")), outlines);
  // Built without a parent, so the test owns the menu; declared after the control, it is destroyed
  // first.
  std::unique_ptr<QMenu> menu(control.buildMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2u);
  EXPECT_EQ(menu->actions()[1]->text(), "Collect Replies…");
  QMenu* compare = menu->actions()[0]->menu();
  ASSERT_NE(compare, nullptr);
  EXPECT_EQ(compare->title(), "Compare With");
  ASSERT_EQ(compare->actions().size(), 2u);
  // The two entries are the siblings other than r1a. The second one yields r1c although siblings()
  // lists r1c before r1b, so the entries do not follow the order of that list.
  compare->actions()[1]->trigger();
  EXPECT_EQ(workspace->comparison().get(), std::pair(std::string("r1a"), std::string("r1c")));

  menu->actions()[1]->trigger();
  ASSERT_TRUE(control.choosingReplies());
  ReplyChecklistView* checklist = control.checklist();
  ASSERT_NE(checklist, nullptr);
  // One reply is checked from the start. Clicking the first box raises the count to two, so the
  // reply checked beforehand belongs to another box.
  EXPECT_EQ(checklist->copyButton()->text(), "Copy 1 reply");
  checklist->checkboxes()[0]->click();
  EXPECT_EQ(checklist->copyButton()->text(), "Copy 2 replies");
  // Reaches the system clipboard through the hook that SetUp installed.
  checklist->copy();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.contains("answer a")) << copied.toStdString();
  EXPECT_TRUE(copied.contains("answer c")) << copied.toStdString();

  // Opens the checklist a second time to try the way out by Cancel. The checklist is asked for
  // again, since the earlier pointer may no longer name the one being shown.
  menu->actions()[1]->trigger();
  ASSERT_NE(control.checklist(), nullptr);
  control.checklist()->cancelButton()->click();
  settle();
  EXPECT_FALSE(control.choosingReplies());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
