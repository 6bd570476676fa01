/*
 * Runs a real WindowShell with its windows, strips and tabs over the fixture's library, and checks
 * tab order, window frames, the current workspace and what stays stored. SetUp opens a first
 * window on chat A; the tests then open more through a workspace's hooks and act on them with
 * shell calls or synthetic mouse and wheel events. Work that Qt posts or defers has to be flushed
 * with settle() before its result is read. The shell is torn down before the fixture, because the
 * services point into it.
 */
#include "Quorl/App/QtPasteboard.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/ManualToolView.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatTitlebar.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/TitlebarTab.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Shell/WindowFrames.hpp"
#include "Quorl/Workspace/Forks.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// A handler may post further events, so a few rounds are run. Deletions asked for with deleteLater
// wait for an event loop, which does not run here, so they are sent by hand; otherwise widgets
// given up that way would still be found.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads the titles in strip order. SetUp gives each chat one letter as both id and title, so the
// result also tells which chats are open.
std::vector<std::string> chatsOf(WindowTabs& tabs) {
  std::vector<std::string> chats;
  for (ChatTab* tab : tabs.items()) chats.push_back(tab->workspace().editor().get().chat.title);
  return chats;
}

// The middle of a tab's title, on screen.
QPoint titleCentre(ChatTab& tab) {
  // The title's frame is in the title bar's coordinates, hence the mapping through the bar and not
  // through the tab's canvas.
  return tab.tabs()->titlebar()->mapToGlobal(tab.titleFrame().center().toPoint());
}

// Gives each test a shell with one window on chat A, and the chats B and C ready to open. The
// helpers act on the first window, so tests with more windows address the others through the
// references they hold.
class WindowShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* chat : {"A", "B", "C"})
      WorkspaceFixture::addChat(*fixture.library, chat, chat);
    // Written while the fixture still has the library. The move below hands it to the services,
    // and from then on tests reach it through store->library().
    fixture.library->set("last", std::string("A"));
    WorkspaceServices services{
        .library = std::move(fixture.library),
        .transport = &fixture.transport,
        .scheduler = &fixture.scheduler,
        .endpointSession = &fixture.http,
        .standardDefaults = std::make_shared<UserDefaults>("Quorl", fixture.folder / "config"),
        .keychain = std::make_shared<MemoryKeychain>(),
        .localTransport = MCPPipes::factory()};
    shell = std::make_unique<WindowShell>();
    shell->setHooks({.clipboard = std::make_shared<QtClipboard>()});
    first = &shell->openWindow(TabModel::first(std::move(services)), false);
    store = front().sharedStore();
    settle();
  }
  void TearDown() override {
    // The shell goes first, and its deferred deletions run while the fixture's transport,
    // scheduler and HTTP session still exist.
    shell.reset();
    settle();
  }

  WindowTabs& strip() { return first->tabs(); }
  // Looked up anew on each call, so it means another workspace as soon as the selection in the
  // first window changes. Keep a reference to follow one workspace.
  Workspace& front() { return strip().selected().workspace(); }
  // Opens a chat (none: a new blank one) in a new tab of `w`'s window.
  std::shared_ptr<Workspace> openTab(Workspace& w, std::optional<std::string> chat,
                                     bool select = true) {
    // The hooks belong to w, so the tab joins the strip w is in. The returned pointer shares
    // ownership: a test that expects a workspace to end must drop it first.
    auto opened = w.hooks().openTab(std::move(chat), std::nullopt, {}, select);
    settle();
    return opened;
  }
  ChatWindow& openWindow(Workspace& w, std::optional<std::string> chat) {
    w.hooks().showWindow(std::move(chat), std::nullopt, {});
    settle();
    // Relies on a new window being added at the end of windows().
    return *shell->windows().back();
  }
  bool stored(const std::string& chat) {
    // Asks a fresh ChatStore over the same library, so the answer comes from what is stored and
    // not from an open editor.
    return ChatStore(store->library()).chat(chat).has_value();
  }

  // Declared first and so destroyed last, after the store and the shell, whose services hold
  // pointers into it.
  WorkspaceFixture fixture;
  std::unique_ptr<WindowShell> shell;
  // Set once in SetUp and not renewed. After this window has closed, neither it nor strip() and
  // front() may be used; go through shell->windows() instead.
  ChatWindow* first = nullptr;
  std::shared_ptr<WorkspaceStore> store;
};

TEST_F(WindowShellTest, AWindowOpensWithItsStripAboveTheChatsPane) {
  EXPECT_EQ(first->minimumSize(), QSize(650, 470));
  EXPECT_GE(first->width(), 650);
  EXPECT_EQ(chatsOf(strip()), std::vector<std::string>{"A"});
  EXPECT_EQ(shell->current(), &front());
  EXPECT_EQ(first->windowTitle(), QStringLiteral("A"));
  ChatTitlebar* bar = strip().titlebar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->height(), 40);
  EXPECT_EQ(bar->width(), first->width());
  EXPECT_FALSE(bar->newTabButton()->isVisible()) << "one tab has no new-tab button";
  // A widget's geometry() leaves out the native frame, so equal tops mean that the strip begins at
  // the first row of the window's own area.
  EXPECT_EQ(strip().screenFrame().top(), first->geometry().top());
  EXPECT_TRUE(strip().selected().canvas()->isVisible());
}

TEST_F(WindowShellTest, CopyingAMessageInAWindowPutsItsTextOnTheClipboard) {
  // Emptied first, so text left by something else cannot satisfy the check. The QtClipboard set as
  // a hook in SetUp carries the copy to Qt's clipboard.
  QGuiApplication::clipboard()->clear();
  Message reply{.role = Role::assistant, .text = "The copied answer."};
  front().forks().copyMessage(reply);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The copied answer."));
  EXPECT_EQ(front().notice().get(), "Copied message");
}

TEST_F(WindowShellTest, TabsOpenAfterTheSelectedOneInTheForegroundOrBackground) {
  openTab(front(), "B");
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(front().editor().get().chat.id, "B");
  EXPECT_TRUE(strip().titlebar()->newTabButton()->isVisible());

  // With A selected again, a tab opened after the selected one lands between A and B. Had B stayed
  // selected, that place could not be told from the end of the strip.
  strip().select(strip().items()[0]->workspace());
  ChatTab& a = strip().selected();
  auto background = openTab(a.workspace(), "C", false);
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(&strip().selected(), &a);
  EXPECT_TRUE(a.canvas()->isVisible());
  EXPECT_FALSE(strip().items()[1]->canvas()->isVisible());

  // The order is A, C, B with A selected: one step back wraps to B, and one step on from there
  // wraps to A again.
  strip().selectAdjacent(-1);
  EXPECT_EQ(front().editor().get().chat.id, "B");
  strip().selectAdjacent(1);
  EXPECT_EQ(front().editor().get().chat.id, "A");
}

TEST_F(WindowShellTest, DroppingATabOnItsOwnStripReordersIt) {
  openTab(front(), "B");
  openTab(front(), "C");
  ChatTab& a = *strip().items()[0];
  ChatTab& c = *strip().items()[2];
  // The dragged tab takes the index of the tab it is dropped on: A dropped on C, at index 2, gives
  // B C A. Dropped on the title at index 0 it returns to the front.
  shell->dropTab(a, strip(), titleCentre(c));
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"B", "C", "A"}));
  shell->dropTab(a, strip(), titleCentre(*strip().items()[0]));
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"A", "B", "C"}));
  shell->dropTab(a, strip(), titleCentre(a));
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"A", "B", "C"}));
  // Past the last title: last.
  const QPoint beyond = strip().titlebar()->mapToGlobal(
      QPoint(static_cast<int>(strip().titlesFrame().right()) + 30, 20));
  // A height of 20 is the middle of the 40 high bar, so the point is level with the strip but over
  // no title.
  shell->dropTab(a, strip(), beyond);
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(shell->windows().size(), 1u);
}

TEST_F(WindowShellTest, ATabDroppedOnAnotherStripJoinsItBeforeTheTargetTab) {
  openTab(front(), "B");
  ChatWindow& second = openWindow(front(), "C");
  ASSERT_EQ(shell->windows().size(), 2u);
  ChatTab& b = *strip().items()[1];
  // The address is compared after the drop, to show that the same workspace moved and was not
  // opened a second time.
  Workspace* moved = &b.workspace();
  shell->dropTab(b, second.tabs(), titleCentre(second.tabs().selected()));
  settle();
  EXPECT_EQ(chatsOf(strip()), std::vector<std::string>{"A"});
  EXPECT_EQ(chatsOf(second.tabs()), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(&second.tabs().selected().workspace(), moved);
  EXPECT_TRUE(second.tabs().selected().canvas()->isVisible());
  EXPECT_EQ(second.tabs().selected().canvas()->window(), &second);

  // The only tab of a window takes its window along.
  shell->dropTab(strip().selected(), second.tabs(), titleCentre(*second.tabs().items()[0]));
  // The first window has closed by now, so what follows goes by shell->windows() and no longer by
  // first or strip(). A was dropped on B's title and therefore stands before it.
  settle();
  ASSERT_EQ(shell->windows().size(), 1u);
  EXPECT_EQ(chatsOf(shell->windows()[0]->tabs()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(WindowShellTest, DragFeedbackMarksTheTabUnderThePointerButNotTheDraggedOne) {
  openTab(front(), "B");
  ChatTab& a = *strip().items()[0];
  ChatTab& b = *strip().items()[1];
  EXPECT_TRUE(shell->tabDragMoved(*first, a, titleCentre(b)));
  EXPECT_EQ(strip().dropTarget(), &b);
  shell->tabDragMoved(*first, a, titleCentre(a));
  EXPECT_EQ(strip().dropTarget(), nullptr);
  // Marks b again, so that the next move has a mark to clear.
  shell->tabDragMoved(*first, a, titleCentre(b));
  shell->tabDragMoved(*first, a, first->geometry().center());
  EXPECT_EQ(strip().dropTarget(), nullptr) << "the body is no strip";
  shell->tabDragMoved(*first, a, titleCentre(b));
  shell->tabDragLeft(*first);
  EXPECT_EQ(strip().dropTarget(), nullptr);
}

TEST_F(WindowShellTest, ATabTornOffOpensAWindowWhoseStripLiesUnderThePointer) {
  openTab(front(), "B");
  ChatTab& b = strip().selected();
  const QRect old = first->geometry();
  const QRect oldStrip = strip().screenFrame();
  // An offset from the centre keeps the point inside the window but well below its strip, where a
  // drop tears the tab off.
  const QPoint at = old.center() + QPoint(-100, 60);
  ASSERT_TRUE(shell->tabDropped(*first, b, at)) << "a drop on a window's body";
  settle();
  ASSERT_EQ(shell->windows().size(), 2u);
  ChatWindow& torn = *shell->windows().back();
  EXPECT_EQ(chatsOf(torn.tabs()), std::vector<std::string>{"B"});
  EXPECT_EQ(chatsOf(strip()), std::vector<std::string>{"A"});
  // Chosen by the pointer and not by the old window. If no screen holds the point, tornOff gets no
  // visible area and leaves the top as computed.
  const QScreen* screen = QGuiApplication::screenAt(at);
  // The numbers of tornOff have a test of their own. Here the frame only has to match what it
  // gives for the old window, its strip and the pointer.
  const ScreenRect expected = WindowFrames::tornOff(
      {double(old.x()), double(old.y()), double(old.width()), double(old.height())},
      {double(oldStrip.x()), double(oldStrip.y()), double(oldStrip.width()),
       double(oldStrip.height())},
      {double(at.x()), double(at.y())},
      screen ? std::optional(ScreenRect{double(screen->availableGeometry().x()),
                                        double(screen->availableGeometry().y()),
                                        double(screen->availableGeometry().width()),
                                        double(screen->availableGeometry().height())})
             : std::nullopt);
  EXPECT_EQ(torn.geometry(),
            QRect(int(expected.x), int(expected.y), int(expected.width), int(expected.height)));

  // The only tab of a window never moves into a new window.
  shell->openTabInNewWindow(strip().selected(), std::nullopt);
  // Released far from every strip and taken by no one, this drag would open a window if the tab
  // were not its window's only one.
  shell->tabDragEnded(torn.tabs().selected(), false, true, QPoint(5000, 5000));
  settle();
  EXPECT_EQ(shell->windows().size(), 2u);
}

TEST_F(WindowShellTest, TheEndOfAnUntakenDragOpensANewWindowUnlessCancelledOrOverItsStrip) {
  openTab(front(), "B");
  openTab(front(), "C");
  ChatTab& c = strip().selected();
  // Three ends that must open nothing: a cancelled drag, a release over the tab's own strip, and a
  // drag that a window has already taken. The two flags are taken and released, as in
  // TabDragging::tearsOff.
  shell->tabDragEnded(c, false, false, first->geometry().center());
  shell->tabDragEnded(c, false, true, titleCentre(*strip().items()[0]));
  shell->tabDragEnded(c, true, true, first->geometry().center());
  settle();
  EXPECT_EQ(shell->windows().size(), 1u);
  // Small enough that the cascade stays on the test screen.
  first->setGeometry(QRect(40, 60, 660, 480));
  settle();
  // Without a point there is no pointer to put the strip under, so the new window is placed by
  // cascading.
  shell->openTabInNewWindow(c, std::nullopt);
  settle();
  ASSERT_EQ(shell->windows().size(), 2u);
  const QRect old = first->geometry();
  const QRect visible = first->screen()->availableGeometry();
  // A cascade adds 24 both ways: from 40, 60 the new window goes to 64, 84 with the size
  // unchanged, if the screen has room for it.
  const ScreenRect cascaded = WindowFrames::cascaded(
      {double(old.x()), double(old.y()), double(old.width()), double(old.height())},
      ScreenRect{double(visible.x()), double(visible.y()), double(visible.width()),
                 double(visible.height())});
  EXPECT_EQ(shell->windows().back()->geometry(),
            QRect(int(cascaded.x), int(cascaded.y), int(cascaded.width), int(cascaded.height)))
      << "cascaded from the old window";
}

TEST_F(WindowShellTest, ClosingATabDeletesItsBlankChatAndShowsItsNeighbour) {
  openTab(front(), "B");
  auto blank = openTab(front(), std::nullopt);
  const std::string chat = blank->editor().get().chat.id;
  // A blank chat is stored as soon as its tab opens, so closing the tab has something to delete.
  ASSERT_TRUE(stored(chat));
  std::weak_ptr<Workspace> gone = blank;
  // While the test held its own pointer, the weak one could not expire.
  blank.reset();
  shell->closeTab(strip().selected());
  settle();
  EXPECT_FALSE(stored(chat));
  EXPECT_TRUE(gone.expired()) << "a closed tab's workspace ends";
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(front().editor().get().chat.id, "B");
  EXPECT_EQ(front().store().liveSessions().size(), 2u);
}

TEST_F(WindowShellTest, ClosingTheLastWindowKeepsItsWorkspaceForTheNextWindow) {
  auto blank = openTab(front(), std::nullopt);
  const std::string chat = blank->editor().get().chat.id;
  // A plain address, since an owning pointer would itself keep the workspace alive and prove
  // nothing about the shell.
  Workspace* kept = blank.get();
  blank.reset();
  // Leaves the blank chat as the only one, which sets up the exception: an ordinary close would
  // delete it, but the last window's workspace is kept.
  shell->closeTab(*strip().items()[0]); // "A", not blank
  settle();
  ASSERT_EQ(strip().count(), 1u);
  shell->closeTab(strip().selected()); // the only tab: the window closes
  settle();
  EXPECT_TRUE(shell->windows().empty());
  EXPECT_EQ(shell->currentWindow(), nullptr);
  EXPECT_EQ(shell->current(), kept);
  EXPECT_TRUE(stored(chat)) << "the survivor's blank chat stays";
  EXPECT_EQ(kept->store().liveSessions().size(), 1u);

  shell->showMainWindow();
  settle();
  ASSERT_EQ(shell->windows().size(), 1u);
  EXPECT_EQ(&shell->windows()[0]->tabs().selected().workspace(), kept);
}

TEST_F(WindowShellTest, ClosingOneOfTwoWindowsDeletesItsBlankChatsAndMovesTheCurrentWorkspace) {
  ChatWindow& second = openWindow(front(), std::nullopt);
  Workspace& blank = second.tabs().selected().workspace();
  const std::string chat = blank.editor().get().chat.id;
  // Makes the second window current explicitly, so that its closing has to hand the role back to
  // the first.
  shell->select(blank);
  ASSERT_EQ(shell->currentWindow(), &second);
  ASSERT_TRUE(stored(chat));
  // Ends the workspace behind blank as well, so from here on only the copied chat id is used.
  second.close();
  settle();
  EXPECT_FALSE(stored(chat));
  ASSERT_EQ(shell->windows().size(), 1u);
  EXPECT_EQ(shell->currentWindow(), first);
  EXPECT_EQ(shell->current(), &front());
  // The store keeps its own idea of the front workspace, which has to move together with the
  // shell's.
  EXPECT_EQ(front().store().front().get(), &front());
  EXPECT_EQ(front().store().liveSessions().size(), 1u);
}

TEST_F(WindowShellTest, AWindowStaysOpenWhenItsTabsCannotBeSaved) {
  ChatWindow& second = openWindow(front(), "B");
  Workspace& b = second.tabs().selected().workspace();
  // Typed first, so that closing has a draft to save. Without the draft table that save fails, and
  // the window has to stay open and show a notice instead of losing the words.
  testing::type(b, "unsaved words");
  front().store().library().query("DROP TABLE draft");
  second.close();
  settle();
  EXPECT_EQ(shell->windows().size(), 2u);
  EXPECT_FALSE(b.notice().get().empty());
}

TEST_F(WindowShellTest, APressOnATitleSelectsUnlessItMovesFourPoints) {
  openTab(front(), "B");
  int drags = 0;
  WindowShell::Hooks hooks;
  // Counts the drag and reports a move at once. A real QDrag would wait in its own event loop for
  // a drop that never comes.
  hooks.runDrag = [&](QDrag&) {
    ++drags;
    return Qt::MoveAction;
  };
  shell->setHooks(std::move(hooks));
  ChatTab& a = *strip().items()[0];
  TitlebarTab* title = strip().titlebar()->titleOf(a.id());
  ASSERT_NE(title, nullptr);
  const QPoint start = title->rect().center() + QPoint(8, 0);
  // Sends the event straight to the title, with the global position worked out from the local one
  // so that the two agree.
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, at, title->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(title, &event);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  // Three points is below the threshold of four, so the release still counts as a click and
  // selects the tab.
  send(QEvent::MouseMove, start + QPoint(3, 0), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, start + QPoint(3, 0), Qt::NoButton);
  EXPECT_EQ(drags, 0);
  EXPECT_EQ(&strip().selected(), &a);

  // Moves the selection away from the first tab, so that a wrong selection by the coming release
  // would show.
  strip().selectAdjacent(1);
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  send(QEvent::MouseMove, start + QPoint(4, 0), Qt::LeftButton);
  // A further move after the drag has begun must not start a second one, which is why the count
  // stays at 1.
  send(QEvent::MouseMove, start + QPoint(9, 0), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, start + QPoint(9, 0), Qt::NoButton);
  EXPECT_EQ(drags, 1);
  EXPECT_NE(&strip().selected(), &a) << "the release after a drag selects nothing";
}

TEST_F(WindowShellTest, ThePressThatClosesThePictureViewerReachesOnlyTheStrip) {
  openTab(front(), "B");
  Workspace& w = front();
  w.setLightbox(PicturePreview{.pictures = {"p"}});
  // Presses go through the window, where the monitor looks before any view.
  QWindow* window = first->windowHandle();
  ASSERT_NE(window, nullptr);
  QWidget* pane = strip().selected().canvas();
  // The click is sent to the QWindow, so the position is mapped to the window's coordinates and
  // not to the pane's.
  QTest::mouseClick(window, Qt::LeftButton, {}, pane->mapTo(first, pane->rect().center()));
  EXPECT_FALSE(w.lightbox().get());

  w.setLightbox(PicturePreview{.pictures = {"p"}});
  // The tab that is not selected is used, because only then does a change of selection prove that
  // the press got through.
  ChatTab& other = *strip().items()[0];
  TitlebarTab* title = strip().titlebar()->titleOf(other.id());
  QTest::mouseClick(window, Qt::LeftButton, {},
                    title->mapTo(first, title->rect().center() + QPoint(8, 0)));
  EXPECT_FALSE(w.lightbox().get());
  EXPECT_EQ(&strip().selected(), &other) << "the strip still got the press";
}

TEST_F(WindowShellTest, TwoShortTitlesTakeTheirWidthAndTheMarksFollowTheTabs) {
  openTab(front(), "B");
  ChatTitlebar& bar = *strip().titlebar();
  const double measured = QFontMetricsF(Appearance::interfaceFont(12, FontWeight::semibold))
                              .horizontalAdvance(QStringLiteral("A"));
  for (ChatTab* tab : strip().items()) {
    // The 32 is 14 for the insets plus 18 for the mark and its gap, added to the title's width
    // rounded up.
    EXPECT_EQ(tab->titleFrame().width(), std::ceil(measured) + 32);
  }
  EXPECT_EQ(strip().items()[1]->titleFrame().left() - strip().items()[0]->titleFrame().right(), 2);
  TitlebarTab& title = *bar.titleOf(strip().items()[1]->id());
  EXPECT_EQ(title.toolTip(), QStringLiteral("B  ⌘2"));
  EXPECT_EQ(title.mark(), TitlebarTab::Mark::number);

  // A reply that ends while the tab is in the background leaves a dot until it is shown.
  title.update(QStringLiteral("B"), 2, false, false, true, false);
  EXPECT_EQ(title.mark(), TitlebarTab::Mark::running);
  // The dot comes from the change since the last update, from running to not running while the tab
  // is hidden. The title keeps that state, so the order of these calls matters.
  title.update(QStringLiteral("B"), 2, false, false, false, false);
  EXPECT_EQ(title.mark(), TitlebarTab::Mark::unseen);
  title.update(QStringLiteral("B"), 2, true, false, false, false);
  EXPECT_EQ(title.mark(), TitlebarTab::Mark::number);
  // Running and awaiting a tool are both set, and awaiting wins.
  title.update(QStringLiteral("B"), 2, true, false, true, true);
  EXPECT_EQ(title.mark(), TitlebarTab::Mark::awaitingTool);
  title.update(QStringLiteral("B"), 2, true, false, false, false);
  EXPECT_EQ(title.mark(), TitlebarTab::Mark::number) << "no dot for the tab shown";

  front().setLightbox(PicturePreview{.pictures = {"p"}});
  settle();
  EXPECT_TRUE(bar.shade()->isVisible());
  front().setLightbox(std::nullopt);
  settle();
  EXPECT_FALSE(bar.shade()->isVisible());
}

TEST_F(WindowShellTest, ARowTooLongForTheBarFollowsTheSelectionAndScrollsByTheWheel) {
  first->resize(650, 470);
  // With A this makes twelve tabs in a window of the minimum width, enough for the row to be wider
  // than the area that shows it.
  for (int i = 0; i < 11; ++i) openTab(front(), std::nullopt);
  ASSERT_EQ(strip().items().size(), 12U);
  ChatTitlebar& bar = *strip().titlebar();
  auto* row = bar.findChild<QScrollArea*>("titles");
  ASSERT_NE(row, nullptr);
  QScrollBar& scroll = *row->horizontalScrollBar();
  // Both frames are in the title bar's coordinates. One point of slack on the right allows for
  // rounding, as the scroll bar moves in whole pixels.
  const auto inView = [&](ChatTab& tab) {
    return tab.titleFrame().left() >= strip().titlesFrame().left() &&
           tab.titleFrame().right() <= strip().titlesFrame().right() + 1;
  };
  ASSERT_GT(row->widget()->width(), strip().titlesFrame().width());
  ASSERT_GT(scroll.maximum(), 0);
  EXPECT_TRUE(inView(strip().selected())) << "the new last tab is scrolled into view";
  EXPECT_FALSE(inView(*strip().items()[0]));

  // An upright wheel over the row scrolls it back, and a refresh leaves it where it was put.
  const int before = scroll.value();
  const QPoint at = row->viewport()->rect().center();
  // One notch of an ordinary wheel, given as 120 upright and 0 sideways. The row only scrolls
  // sideways, so the upright turn has to be carried over to it.
  QWheelEvent wheel(at, row->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(row->viewport(), &wheel);
  settle();
  EXPECT_LT(scroll.value(), before);
  const int scrolled = scroll.value();
  // The selected tab is still the last one, so a refresh that scrolled to the selection would undo
  // the user's scrolling.
  bar.refresh();
  EXPECT_EQ(scroll.value(), scrolled);

  // Selecting the first tab brings it into view.
  strip().select(strip().items()[0]->workspace());
  settle();
  EXPECT_EQ(scroll.value(), 0);
  EXPECT_TRUE(inView(*strip().items()[0]));
}

TEST_F(WindowShellTest, OnlyANewCurrentWorkspaceIsRecordedInTheLibrary) {
  Library& library = store->library();
  // No chat has this id, so any write by the shell would show.
  library.set("last", std::string("Z"));
  shell->windowDidBecomeKey(*first);
  EXPECT_EQ(library.setting<std::string>("last", ""), "Z") << "already current: nothing written";

  // Opened in the background, so the first workspace stays current and select() makes a real
  // change.
  auto b = openTab(front(), "B", false);
  shell->select(*b);
  EXPECT_EQ(shell->current(), b.get());
  EXPECT_EQ(library.setting<std::string>("last", ""), "B");
  EXPECT_EQ(store->front(), b);
}

TEST_F(WindowShellTest, TheSettingsWindowIsOneAndFollowsTheWorkspaceItShows) {
  int views = 0;
  WindowShell::Hooks hooks;
  hooks.settingsView = [&](Workspace&) {
    // Counts how often a view is built: once for each change of workspace, not once for each
    // showing.
    ++views;
    return new QWidget;
  };
  shell->setHooks(std::move(hooks));
  front().hooks().showSettings();
  QWidget* settings = shell->settingsWindow();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(settings->minimumSize(), QSize(610, 400));
  EXPECT_EQ(settings->size(), QSize(710, 520));
  front().hooks().showSettings();
  EXPECT_EQ(views, 1) << "the same workspace keeps its view";
  auto b = openTab(front(), "B");
  b->hooks().showSettings();
  EXPECT_EQ(shell->settingsWindow(), settings);
  EXPECT_EQ(views, 2);
}

TEST_F(WindowShellTest, TheMainWindowKeepsItsFrameAcrossLaunches) {
  WindowShell::Hooks hooks;
  hooks.frames = std::make_shared<UserDefaults>("Quorl", fixture.folder / "config");
  shell->setHooks(hooks);
  // The second argument makes this the window whose frame is kept. SetUp opened its own window
  // with false, so that one takes no part.
  ChatWindow& saved = shell->openWindow(
      shell->makeTab(TabModel::further(*strip().selected().model(), std::string("B"))), true);
  settle();
  // Changed and settled before the close, so the frame to be remembered is the one set here and
  // not the one the window opened with.
  saved.setGeometry(QRect(30, 40, 700, 500));
  settle();
  saved.close();
  settle();
  ChatWindow& reopened = shell->openWindow(
      shell->makeTab(TabModel::further(*strip().selected().model(), std::string("C"))), true);
  settle();
  EXPECT_EQ(reopened.geometry(), QRect(30, 40, 700, 500));

  // The settings window keeps its own.
  front().hooks().showSettings();
  shell->settingsWindow()->setGeometry(QRect(50, 60, 640, 450));
  shell->settingsWindow()->close();
  // Stands for the next launch: a second shell that shares only the hooks, and so finds the frame
  // through the stored defaults.
  WindowShell next;
  next.setHooks(hooks);
  next.showSettings(front());
  EXPECT_EQ(next.settingsWindow()->geometry(), QRect(50, 60, 640, 450));
}

TEST_F(WindowShellTest, FittingTheReadingWidthResizesOnlyTheActiveWindow) {
  front().setInspector(false);
  first->setGeometry(QRect(20, 30, 780, 500));
  ChatWindow& second = openWindow(front(), "B");
  second.setGeometry(QRect(10, 20, 760, 480));
  settle();
  // Activation is asynchronous in Qt, hence the settle and the assertion before anything relies on
  // this window being the active one.
  first->activateWindow();
  settle();
  ASSERT_TRUE(first->isActiveWindow());
  shell->fitWindowToReadingWidth(second.tabs().selected().workspace());
  EXPECT_EQ(second.geometry(), QRect(10, 20, 760, 480)) << "not the active window";

  shell->fitWindowToReadingWidth(front());
  const double width = shell->readingWindowWidth(front(), first->screen());
  EXPECT_GE(width, 650);
  const QRect visible = first->screen()->availableGeometry();
  const ScreenRect fitted =
      WindowFrames::fitted({20, 30, 780, 500}, width,
                           ScreenRect{double(visible.x()), double(visible.y()),
                                      double(visible.width()), double(visible.height())});
  // Only the left edge and the width may change. The top of 30 and the height of 500 are the ones
  // set above.
  EXPECT_EQ(first->geometry(), QRect(int(std::lround(fitted.x)), 30, int(std::lround(width)), 500));
}

TEST_F(WindowShellTest, ASingleTabWindowReleasedOverAnotherStripJoinsIt) {
  first->setGeometry(QRect(20, 30, 700, 480));
  ChatWindow& second = openWindow(front(), "B");
  // Starts at y 200, below both the first window's strip and the body point at 320, 150, so
  // neither drop point lies over the dragged window itself.
  second.setGeometry(QRect(60, 200, 660, 480));
  settle();
  ChatTab& b = second.tabs().selected();
  // Over the first window's body: nothing happens.
  shell->dropDraggedTab(b, first->geometry().topLeft() + QPoint(300, 120));
  settle();
  ASSERT_EQ(shell->windows().size(), 2u);
  // Over its strip: the dragged window closes and its chat joins, selected.
  shell->dropDraggedTab(b, titleCentre(strip().selected()));
  settle();
  ASSERT_EQ(shell->windows().size(), 1u);
  // B was dropped on A's title, so it stands before A, and it is selected.
  EXPECT_EQ(chatsOf(strip()), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(front().editor().get().chat.id, "B");
  EXPECT_EQ(store->liveSessions().size(), 2u) << "the moved chat's workspace lives on";
}

TEST_F(WindowShellTest, ShowingATabWithADrawerOpenOnlyAdvancesTheFocusTicket) {
  auto b = openTab(front(), "B", false);
  b->setDrawer(Drawer{});
  // Read just before the tab is shown, so that exactly one step can be checked. With a drawer open
  // the ticket still advances, but the canvas must not take the focus.
  const auto ticket = b->focusTicket().get();
  strip().select(*b);
  EXPECT_EQ(b->focusTicket().get(), ticket + 1);
  EXPECT_FALSE(strip().selected().canvas()->hasFocus());
}

TEST_F(WindowShellTest, AToolsPanelShowsItsManualToolSheetAndClosingThePanelRemovesIt) {
  MCPServer server = MCPServer::make("S", "Search", MCPServer::Kind::stdio, "/bin/true");
  // The catalog is filled by hand, so the tool is known without asking a server. The first nullopt
  // leaves out the description.
  server.catalog = {MCPTool{"lookup", std::nullopt, JSONObject{{"type", "object"}}, std::nullopt}};
  store->mcp().configure(server, {});
  // The panel is named by the server's id and the tool's name with a slash between them.
  front().setPanel(std::string("S/lookup"));
  settle();
  auto* sheet = first->findChild<ManualToolView*>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->model().tool().tool.name, "lookup");
  // A tool without a description shows no description.
  EXPECT_FALSE(sheet->descriptionLabel());
  // Cancelling has to clear the workspace's panel and also remove the view; the settle lets a
  // deferred deletion finish before the search.
  sheet->cancelButton().click();
  settle();
  EXPECT_EQ(front().panel().get(), std::nullopt);
  EXPECT_FALSE(first->findChild<ManualToolView*>());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
