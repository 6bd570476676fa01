/*
 * Drives footnote popovers with real widgets and simulated mouse and key events: showing after a
 * rest on a label, pinning by a click, closing, nesting and hit testing. A Stage parses Markdown,
 * hands the notes to the selection group that its two passages share, and shows them in an active
 * window. Popovers wait on the Stage's ManualScheduler, which is installed for the whole
 * FootnotePopoverView class, so a test decides when a delay or a pointer check falls due. The
 * popover is reached through the passage view that holds the label, and its window through the
 * popover's port.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FootnotePopover.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/FootnotePopoverView.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include <QAction>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Styles one block with the application's current preferences and palette in the system font at 14
// points. The metrics are a local that the environment refers to, so they have to be declared
// before it and live through the call.
StyledPassage styled(const MarkdownDocument::Block& block) {
  QtPassageMetrics metrics;
  const PassageEnvironment environment{Appearance::look().preferences().get(),
                                       Appearance::look().palette().get(), false, metrics, nullptr};
  PassageStyle style;
  style.font = PassageFont{FontSpec{"System", 14}};
  return style.attributedText(block.value(), std::nullopt, environment);
}

// A window with a passage holding two labels and a plain passage under it, on the test
// scheduler; the first label's note is short, the second's holds a label of its own.
struct Stage {
  static constexpr const char* markdown =
      "Rested on[^a] the label and[^b] the other.\n\n[^a]: The first note.\n\n"
      "[^b]: Second note, pointing on[^a] again.";

  // Declared before the window and the views, so it outlives both.
  ManualScheduler scheduler;
  std::shared_ptr<PassageSelection> group = std::make_shared<PassageSelection>();
  QWidget window;
  // Adding the views to the window's layout gives them a parent, yet the destructor deletes them
  // itself because their order against the scheduler matters.
  PassageTextView* view = new PassageTextView;
  PassageTextView* plain = new PassageTextView;

  explicit Stage(std::string_view text = markdown, int width = 600, int height = 400) {
    // The scheduler is shared by the class, so two Stages must not be alive at once: the second
    // would replace the first one's, and either destructor clears it.
    FootnotePopoverView::setScheduler(&scheduler);
    const auto blocks = MarkdownDocument::parse(text);
    const auto notes = footnoteDefinitions(blocks);
    // Popovers find their notes through the group, not through the passage text, so a label
    // without an entry here has nothing to show.
    group->setDefinitions({notes.begin(), notes.end()});
    auto* column = new QVBoxLayout(&window);
    column->addWidget(view);
    column->addWidget(plain);
    column->addStretch();
    // The blocks' first entry is the paragraph with the labels. The orders 0 and 1 put the two
    // passages one after the other in the group.
    PassageText{.text = styled(blocks.front()), .group = group, .order = {0}}.update(*view);
    PassageText{.text = styled(MarkdownDocument::parse("Plain words here.").front()),
                .group = group,
                .order = {1}}
        .update(*plain);
    // The size is fixed because the popover's own size is derived from the window's.
    window.setFixedSize(width, height);
    window.move(100, 100);
    window.show();
    window.activateWindow();
    // Focus and key events depend on an active window, so nothing may be simulated before this.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ~Stage() {
    // Popovers go with their views, before the scheduler they wait on.
    delete view;
    delete plain;
    FootnotePopoverView::setScheduler(nullptr);
  }

  // The centre of label `index` of a view, in that view's coordinates.
  static QPoint label(PassageTextView& in, std::size_t index = 0) {
    // at() throws for an index the view has no label for, so a wrong index ends the test instead
    // of pointing at some other place.
    const auto marker = in.footnoteMarker(in.footnoteRanges().at(index).location);
    return in.rect(*marker)->center().toPoint();
  }
  FootnotePopover* popover() const { return view->notePopover(); }
  // The result is null until a popover has been put on screen. The cast relies on the port being a
  // FootnotePopoverView, and the note itself must not be null.
  static QWidget* windowOf(FootnotePopover* note) {
    return static_cast<FootnotePopoverView&>(note->port()).popover();
  }
};

// The passages a popover shows.
std::vector<PassageTextView*> shownPassages(QWidget* popover) {
  // Without a window the list is empty, so shownText() gives an empty string for a popover that
  // was never shown.
  if (!popover) return {};
  const QList<PassageTextView*> found = popover->findChildren<PassageTextView*>();
  return {found.begin(), found.end()};
}

// Joins the passages without a separator, in the order findChildren() returns them.
std::u16string shownText(QWidget* popover) {
  std::u16string text;
  for (PassageTextView* view : shownPassages(popover)) text += view->passage().text();
  return text;
}

TEST(FootnotePopoverViewTest, RestingOnALabelShowsTheNoteBelowItAfterTheDelay) {
  Stage stage;
  ASSERT_EQ(stage.view->footnoteRanges().size(), 2u);
  QTest::mouseMove(stage.view, Stage::label(*stage.view));
  ASSERT_NE(stage.popover(), nullptr);
  EXPECT_TRUE(stage.popover()->isWaiting());
  // The delay is 280 ms: at 279 the popover is still waiting, and one more millisecond shows it.
  stage.scheduler.advance(279ms);
  EXPECT_FALSE(stage.popover()->isOnScreen());
  stage.scheduler.advance(1ms);
  ASSERT_TRUE(stage.popover()->isOnScreen());

  QWidget* popover = Stage::windowOf(stage.popover());
  ASSERT_TRUE(popover && popover->isVisible());
  EXPECT_EQ(shownText(popover), u"The first note.");
  // 600 wide: 544 points, plus the frame; below the label.
  EXPECT_EQ(popover->width(), 380 + 2);
  // The label's rectangle is in the view's coordinates while the popover is a window of its own,
  // so the two are compared on the global screen.
  const QRectF label = *stage.view->rect(*stage.popover()->marker());
  EXPECT_GE(popover->y(), stage.view->mapToGlobal(label.bottomLeft()).y());
  const QScrollArea* scroll = popover->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The short note fits, so the popover is as tall as its content plus a frame line of one point
  // above and below.
  EXPECT_EQ(popover->height(), scroll->widget()->height() + 2);

  // The pointer leaves for plain text: gone on the second check.
  QTest::mouseMove(stage.plain, QPoint(550, 5));
  // The pointer is checked every 100 ms. One check off the label is forgiven, which gives the
  // pointer time to cross to the popover, and the second closes it.
  stage.scheduler.advance(100ms);
  EXPECT_TRUE(popover->isVisible());
  stage.scheduler.advance(100ms);
  EXPECT_FALSE(popover->isVisible());
  EXPECT_EQ(stage.popover()->marker(), std::nullopt);
}

TEST(FootnotePopoverViewTest, ALongNoteScrollsInAPopoverOfAtMostMoreThanHalfTheWindow) {
  std::string note = "Short[^a].\n\n[^a]:";
  // The 160 words are far more than a window of 300 by 300 can show.
  for (int i = 0; i < 80; ++i) note += " many words";
  Stage stage(note, 300, 300);
  QTest::mouseMove(stage.view, Stage::label(*stage.view));
  stage.scheduler.advance(FootnotePopover::showDelay);
  QWidget* popover = Stage::windowOf(stage.popover());
  ASSERT_TRUE(popover && popover->isVisible());
  // 55 % of the window's frame, and the popover's own frame line.
  const int limit = static_cast<int>(std::floor(stage.window.frameGeometry().height() * 0.55));
  // For a frame 330 high, 0.55 of it is 181.5, cut to 181, and the popover is 183.
  EXPECT_EQ(popover->height(), limit + 2);
  EXPECT_EQ(popover->findChild<QScrollArea*>()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(FootnotePopoverViewTest, ALabelWithoutADefinitionShowsNothing) {
  Stage stage;
  // The group knows the first note only.
  const auto blocks = MarkdownDocument::parse(Stage::markdown);
  std::vector<MarkdownDocument::Block> first;
  for (const MarkdownDocument::Block& block : footnoteDefinitions(blocks)) {
    if (block.noteNumber == 1) first.push_back(block);
  }
  // Replaces both definitions the Stage registered, so the label of the second note is still in
  // the text but leads nowhere.
  stage.group->setDefinitions(std::move(first));
  QTest::mouseMove(stage.view, Stage::label(*stage.view, 1));
  stage.scheduler.advance(FootnotePopover::showDelay);
  // Resting on the label still makes the popover object. What must not follow is a marker or a
  // window.
  ASSERT_NE(stage.popover(), nullptr);
  EXPECT_FALSE(stage.popover()->isOnScreen());
  EXPECT_EQ(stage.popover()->marker(), std::nullopt);
  EXPECT_EQ(Stage::windowOf(stage.popover()), nullptr);
}

TEST(FootnotePopoverViewTest, AClickPinsAndEscapeClosesAndPutsFocusBackOnTheLabel) {
  Stage stage;
  QTest::mouseClick(stage.view, Qt::LeftButton, {}, Stage::label(*stage.view, 1));
  ASSERT_NE(stage.popover(), nullptr);
  // The scheduler has not moved since the click, so a click opens the popover without the delay.
  ASSERT_TRUE(stage.popover()->isOnScreen());
  EXPECT_TRUE(stage.popover()->isPinned());
  EXPECT_EQ(stage.popover()->marker()->number, 2);
  // A pinned popover stays with the pointer elsewhere.
  QTest::mouseMove(stage.plain, QPoint(550, 5));
  // Ten times the interval of the pointer checks, so an unpinned popover would have closed long
  // before.
  stage.scheduler.advance(1s);
  EXPECT_TRUE(stage.popover()->isOnScreen());

  // Escape with a modifier is not for the popover; a plain one is, before the window's shortcut.
  int shortcuts = 0;
  auto* action = new QAction(&stage.window);
  action->setShortcut(Qt::Key_Escape);
  stage.window.addAction(action);
  QObject::connect(action, &QAction::triggered, [&shortcuts] { ++shortcuts; });
  // Keys go to the window's handle rather than to a widget, so they arrive as the platform's would
  // and the window's shortcut could take them.
  QTest::keyClick(stage.window.windowHandle(), Qt::Key_Escape, Qt::ControlModifier);
  EXPECT_TRUE(stage.popover()->isOnScreen());
  QTest::keyClick(stage.window.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(stage.popover()->isOnScreen());
  // The popover was open and used up the plain Escape, so the action never fired.
  EXPECT_EQ(shortcuts, 0);
  EXPECT_TRUE(stage.view->hasFocus());
  // The label gets the keyboard focus and is also selected, which lets the Space below act on it
  // without another click.
  EXPECT_EQ(stage.view->focusedNote(), stage.view->footnoteRanges()[1]);
  EXPECT_EQ(stage.view->selectedRange(), stage.view->footnoteRanges()[1]);

  // Space on the focused label opens it pinned again.
  QTest::keyClick(stage.view, Qt::Key_Space);
  EXPECT_TRUE(stage.popover()->isOnScreen());
  EXPECT_TRUE(stage.popover()->isPinned());

  // New text without that label closes it; so does the view leaving the screen.
  PassageText{.text = styled(MarkdownDocument::parse(Stage::markdown).front()),
              .group = stage.group,
              .order = {0}}
      .update(*stage.view);
  EXPECT_TRUE(stage.popover()->isOnScreen()); // the same text keeps it
  PassageText{.text = styled(MarkdownDocument::parse("Rested on[^a] only.\n\n[^a]: A.").front()),
              .group = stage.group,
              .order = {0}}
      .update(*stage.view);
  // The popover was open for the second label, which the new text lacks. The label that remains
  // does not keep it open.
  EXPECT_FALSE(stage.popover()->isOnScreen());
  QTest::mouseClick(stage.view, Qt::LeftButton, {}, Stage::label(*stage.view));
  ASSERT_TRUE(stage.popover()->isOnScreen());
  stage.window.hide();
  EXPECT_FALSE(stage.popover()->isOnScreen());
}

TEST(FootnotePopoverViewTest, APressOnTheLabelKeepsThePopoverAndOneElsewhereClosesIt) {
  Stage stage;
  // Opened by resting, so the popover is not pinned when the click arrives.
  QTest::mouseMove(stage.view, Stage::label(*stage.view));
  stage.scheduler.advance(FootnotePopover::showDelay);
  ASSERT_TRUE(stage.popover()->isOnScreen());
  // The click on the label shown pins it rather than closing it.
  QTest::mouseClick(stage.view, Qt::LeftButton, {}, Stage::label(*stage.view));
  EXPECT_TRUE(stage.popover()->isOnScreen());
  EXPECT_TRUE(stage.popover()->isPinned());
  // Being pinned protects the popover from the pointer moving away, not from a press outside it.
  QTest::mouseClick(stage.plain, Qt::LeftButton, {}, QPoint(550, 5));
  EXPECT_FALSE(stage.popover()->isOnScreen());

  // Another application taking over closes it too.
  QTest::mouseClick(stage.view, Qt::LeftButton, {}, Stage::label(*stage.view));
  ASSERT_TRUE(stage.popover()->isOnScreen());
  // The signal is emitted by hand, so no other application has to come to the front.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(stage.popover()->isOnScreen());
}

TEST(FootnotePopoverViewTest, ALabelInsideANoteOpensANestedPopoverThatClosesWithItsParent) {
  Stage stage;
  QTest::mouseClick(stage.view, Qt::LeftButton, {}, Stage::label(*stage.view, 1));
  ASSERT_TRUE(stage.popover()->isOnScreen());
  QWidget* parentWindow = Stage::windowOf(stage.popover());
  const std::vector<PassageTextView*> inside = shownPassages(parentWindow);
  // The second note is a single passage, and its one label points back to the first note.
  ASSERT_EQ(inside.size(), 1u);
  PassageTextView* inner = inside[0];
  ASSERT_EQ(inner->footnoteRanges().size(), 1u);

  QTest::mouseClick(inner, Qt::LeftButton, {}, Stage::label(*inner));
  // The passage inside the popover has a popover of its own, just as the view in the main window
  // has, and that is how notes nest.
  FootnotePopover* child = inner->notePopover();
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->isOnScreen());
  EXPECT_TRUE(stage.popover()->isOnScreen());
  // The parent holds the child, and shown() names the innermost popover, not the first one opened.
  EXPECT_EQ(stage.popover()->childNote().get(), child);
  EXPECT_EQ(FootnotePopover::shown().get(), child);
  QWidget* childWindow = Stage::windowOf(child);
  EXPECT_EQ(shownText(childWindow), u"The first note.");

  // Escape in the child's window closes the child only.
  QTest::keyClick(shownPassages(childWindow).at(0), Qt::Key_Escape);
  EXPECT_FALSE(childWindow->isVisible());
  EXPECT_TRUE(parentWindow->isVisible());
  // With the child gone, shown() falls back to the parent.
  EXPECT_EQ(FootnotePopover::shown().get(), stage.popover());

  // Opened again, it closes with its parent, on a press in the main window.
  QTest::mouseClick(inner, Qt::LeftButton, {}, Stage::label(*inner));
  // The child is shown again in the window it had before, so the pointer taken earlier still
  // serves.
  ASSERT_TRUE(childWindow->isVisible());
  // The press lands outside both popovers and takes down the whole chain, leaving none as shown.
  QTest::mouseClick(stage.plain, Qt::LeftButton, {}, QPoint(550, 5));
  EXPECT_FALSE(childWindow->isVisible());
  EXPECT_FALSE(parentWindow->isVisible());
  EXPECT_EQ(FootnotePopover::shown(), nullptr);
}

TEST(FootnotePopoverViewTest, TheHitTestTakesALittleSlackAroundALabelButNeverALink) {
  // The link touches the label with no space between, so slack on the left would reach into the
  // link.
  Stage stage("A [link](https://example.com)[^a] then text.\n\n[^a]: Note.");
  PassageTextView& view = *stage.view;
  const auto marker = view.footnoteMarker(view.footnoteRanges().at(0).location);
  ASSERT_TRUE(marker);
  const QRectF glyphs = *view.rect(*marker);
  // This overload of footnoteMarker() takes window coordinates, so the view's origin in the window
  // is added to each point.
  const QPointF origin = view.mapTo(view.window(), QPointF(0, 0));
  struct Case {
    const char* what;
    QPointF at; // view coordinates
    bool found;
  };
  const double middle = glyphs.center().y();
  const Case cases[] = {
      {"on the label", glyphs.center(), true},
      {"just right of it", {glyphs.right() + 1, middle}, true},
      {"well right of it", {glyphs.right() + 12, middle}, false},
      {"just left, on the link", {glyphs.left() - 2, middle}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.footnoteMarker(c.at + origin).has_value(), c.found) << c.what;
  }
  // A marker that no longer names the label has no rectangle.
  EXPECT_EQ(view.rect(FootnoteMarker{marker->number + 1, marker->range}), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
