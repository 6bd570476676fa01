#include "Quorl/Transcript/Widgets/ReplyFooterOverlayView.hpp"

#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// Three turns; the middle reply runs many screens long, the others about a screen.
Tree chatWithALongReply() {
  std::vector<Message> messages;
  std::optional<std::string> parent;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    Message prompt{.id = "p" + n, .parent = parent, .role = Role::user, .text = "Question " + n};
    std::string text;
    for (int k = 0; k < (i == 1 ? 120 : 12); ++k)
      text += "A paragraph of the reply that runs long enough to wrap over more than one line "
              "of the reading column, number " +
              std::to_string(k) + ".\n\n";
    Message reply{.id = "r" + n, .parent = prompt.id, .role = Role::assistant, .text = text};
    parent = reply.id;
    messages.push_back(std::move(prompt));
    messages.push_back(std::move(reply));
  }
  return Tree(std::move(messages));
}

// Records which widget each press reached.
struct PressWatch : QObject {
  QWidget* pressed = nullptr;
  PressWatch() { qApp->installEventFilter(this); }
  ~PressWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && !pressed)
      pressed = static_cast<QWidget*>(watched);
    return false;
  }
};

struct Stage {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  TranscriptView view{workspace, fixture.scheduler};

  Stage() {
    view.resize(800, 600);
    view.show();
    workspace->setTree(chatWithALongReply());
    workspace->navigation().scrollToEdge(true);
    settle();
  }
  void settle() {
    for (int i = 0; i < 10; ++i) fixture.advance(std::chrono::milliseconds(100));
  }
  QWidget* viewport() const { return view.viewport(); }
  double height() const { return viewport()->height(); }
  ReplyFooterOverlayView& footers() const { return view.footers(); }
  std::optional<ReplyFooterOverlay::Placement> placement(const std::string& id) const {
    for (const auto& placement : footers().placements())
      if (placement.footer.id == id) return placement;
    return std::nullopt;
  }
  QRect frame(const std::string& id) const {
    const ReadingRect f = placement(id).value().frame;
    return QRect(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                 static_cast<int>(f.height));
  }
  MessageActionsView* controls(const std::string& id) const {
    auto* row = static_cast<MessageRowView*>(view.rowView(id));
    return row ? row->footerControls() : nullptr;
  }
  // The pointer, as the window system reports it: the window finds the widget under it.
  QPoint inWindow(QPoint at) const { return viewport()->mapTo(&view, at); }
  void move(QPoint at) { QTest::mouseMove(view.windowHandle(), inWindow(at)); }
  void click(QPoint at) {
    QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, inWindow(at));
    QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, inWindow(at));
  }
  bool shown(const std::string& id) const {
    MessageActionsView* bar = controls(id);
    return bar && bar->isVisible() && bar->buttons().front()->shown();
  }
  // The long reply's top at the viewport's top, then `down` points further.
  void scrollIntoLongReply(double down) {
    view.scrollToOffset(view.stack().top(*view.stack().indexOf("r1")) + 8 + down);
    settle();
  }
  // The viewport's y of the long reply's bottom edge.
  double longReplyBottom() const {
    QWidget* row = view.rowView("r1");
    return row->mapTo(viewport(), QPoint(0, row->height())).y();
  }
};

TEST(ReplyFooterOverlayView, ALongReplysFooterStaysPinnedThenRidesWithItsRowsBottom) {
  Stage stage;
  stage.scrollIntoLongReply(300);
  ASSERT_GT(stage.longReplyBottom(), stage.height());
  const double pinnedY = stage.height() - 34;
  for (int step = 0; step < 6 && stage.longReplyBottom() > stage.height() + 200; ++step) {
    const auto placed = stage.placement("r1");
    ASSERT_TRUE(placed) << step;
    EXPECT_TRUE(placed->pinned) << step;
    EXPECT_EQ(placed->frame.y, pinnedY) << step;
    QWidget* row = stage.view.rowView("r1");
    EXPECT_EQ(placed->frame.maxX(), row->mapTo(stage.viewport(), QPoint(row->width(), 0)).x() - 14);
    // The bar stands where it was placed, over the rows.
    EXPECT_EQ(stage.controls("r1")->parentWidget(), &stage.footers());
    EXPECT_EQ(stage.controls("r1")->geometry(), stage.frame("r1")) << step;
    stage.view.scrollToOffset(stage.view.offset() + 200);
    stage.settle();
  }
  // Shown while pinned, it stands on a backdrop.
  static_cast<MessageRowView*>(stage.view.rowView("r1"))->setOver(true);
  EXPECT_TRUE(stage.shown("r1"));
  EXPECT_EQ(stage.footers().backdrops(), std::vector<QRect>{stage.frame("r1")});

  // Once the row's bottom is well in sight, the footer rides on it, without a backdrop.
  stage.view.scrollToOffset(stage.view.offset() + (stage.longReplyBottom() - stage.height()) + 120);
  stage.settle();
  const auto riding = stage.placement("r1");
  ASSERT_TRUE(riding);
  EXPECT_FALSE(riding->pinned);
  EXPECT_EQ(riding->frame.maxY(), stage.longReplyBottom());
  EXPECT_EQ(stage.controls("r1")->geometry(), stage.frame("r1"));
  EXPECT_TRUE(stage.shown("r1"));
  EXPECT_TRUE(stage.footers().backdrops().empty());

  // Scrolled back to the top, where the row lies below the visible area, it has no footer.
  stage.view.scrollToOffset(0);
  stage.settle();
  ASSERT_GE(stage.view.stack().top(*stage.view.stack().indexOf("r1")) + 8, stage.height());
  EXPECT_FALSE(stage.placement("r1"));
  EXPECT_FALSE(stage.controls("r1") && stage.controls("r1")->isVisible());
}

TEST(ReplyFooterOverlayView, AHoverOnlyFooterShowsUnderThePointerAndTakesNoOtherPointer) {
  Stage stage;
  stage.scrollIntoLongReply(300);
  // Nothing shown: the overlay takes no pointer at all.
  EXPECT_FALSE(stage.shown("r1"));
  const QRect frame = stage.frame("r1");
  EXPECT_TRUE(stage.view.rowView("r1")->isAncestorOf(stage.viewport()->childAt(frame.center())));

  // The pointer over the footer shows it, even where the row no longer counts as hovered.
  stage.move(frame.center() - QPoint(0, 40));
  stage.move(frame.center());
  EXPECT_EQ(stage.footers().hovered(), "r1");
  static_cast<MessageRowView*>(stage.view.rowView("r1"))->setOver(false);
  EXPECT_TRUE(stage.shown("r1"));
  EXPECT_TRUE(stage.controls("r1")->isAncestorOf(stage.viewport()->childAt(frame.center())));

  // Beside the shown footer, a press still reaches the row.
  {
    PressWatch watch;
    stage.click(QPoint(frame.left() - 30, frame.center().y()));
    ASSERT_NE(watch.pressed, nullptr);
    EXPECT_TRUE(stage.view.rowView("r1")->isAncestorOf(watch.pressed));
  }

  // A wheel turn over the footer scrolls the transcript.
  stage.move(frame.center());
  QWidget* under = stage.viewport()->childAt(frame.center());
  ASSERT_TRUE(stage.controls("r1")->isAncestorOf(under));
  const double before = stage.view.offset();
  const QPoint local = under->mapFrom(stage.viewport(), frame.center());
  QWheelEvent wheel(local, under->mapToGlobal(QPointF(local)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // As from the window system: a turn its target does not take passes on to the parents.
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::sendEvent(under, &wheel);
  EXPECT_GT(stage.view.offset(), before);

  // The pointer in another window of the application, even at the same coordinates, is not over
  // the footer.
  stage.move(frame.center());
  ASSERT_EQ(stage.footers().hovered(), "r1");
  QWidget other;
  other.setGeometry(stage.view.geometry());
  other.show();
  QTest::mouseMove(other.windowHandle(), stage.inWindow(frame.center()));
  EXPECT_EQ(stage.footers().hovered(), std::nullopt);

  // Off the footer and off its row, it hides again.
  stage.move(QPoint(frame.left() - 200, frame.top() - 200));
  static_cast<MessageRowView*>(stage.view.rowView("r1"))->setOver(false);
  EXPECT_EQ(stage.footers().hovered(), std::nullopt);
  EXPECT_FALSE(stage.shown("r1"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
