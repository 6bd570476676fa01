#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Content of a natural size, painted black, as a passage's text view offers one.
class Natural : public QWidget {
 public:
  explicit Natural(QSize size) : size_(size) {}
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_;
};

QWidget* block(int width, int height) {
  auto* content = new Natural(QSize(width, height));
  content->setAutoFillBackground(true);
  QPalette colors = content->palette();
  colors.setColor(QPalette::Window, Qt::black);
  content->setPalette(colors);
  return content;
}

// Whether the view took the move; one it ignores goes on to its parent.
bool wheel(QWidget* target, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           QPoint pixels = QPoint()) {
  QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), pixels, angle,
                    Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
  return event.isAccepted();
}

TEST(PassageOverflowView, ContentThatFitsShowsAtItsNaturalWidthWithoutScrollOrFade) {
  PassageOverflowView view(block(150, 40), 200);
  EXPECT_EQ(view.sizeHint(), QSize(200, 40));
  view.resize(200, 40);
  view.show();
  EXPECT_FALSE(view.scrolling());
  EXPECT_FALSE(view.moreToRight());
  EXPECT_FALSE(view.fading());
  EXPECT_EQ(view.content()->geometry(), QRect(0, 0, 150, 40));
  // A sideways move over content that does not scroll goes on to the parent.
  EXPECT_FALSE(wheel(&view, QPoint(-120, 0)));
}

TEST(PassageOverflowView, WideContentScrollsSidewaysAndFadesUntilItsEnd) {
  QWidget parent;
  parent.resize(700, 40);
  auto* view = new PassageOverflowView(block(500, 40), 200, &parent);
  QSignalSpy more(view, &PassageOverflowView::moreToRightChanged);
  view->resize(200, 40);
  parent.show();
  EXPECT_EQ(view->minimumSizeHint().width(), 200);
  EXPECT_TRUE(view->scrolling());
  EXPECT_TRUE(view->moreToRight());
  EXPECT_TRUE(view->fading());

  // Trackpad and horizontal wheel moves scroll it; vertical ones reach the parent untouched.
  EXPECT_TRUE(wheel(view, QPoint(-240, 0)));
  EXPECT_EQ(view->offset(), 120);
  EXPECT_EQ(view->content()->x(), -120);
  EXPECT_FALSE(wheel(view, QPoint(0, -120)));
  EXPECT_EQ(view->offset(), 120);
  // Shift turns a vertical wheel sideways, as elsewhere on the desktop.
  EXPECT_TRUE(wheel(view, QPoint(0, -120), Qt::ShiftModifier));
  EXPECT_EQ(view->offset(), 180);
  // A trackpad's pixel deltas count as they are.
  EXPECT_TRUE(wheel(view, QPoint(-120, 0), Qt::NoModifier, QPoint(-30, 2)));
  EXPECT_EQ(view->offset(), 210);
  EXPECT_TRUE(view->moreToRight());
  EXPECT_EQ(more.count(), 0);

  // At the end (within the point of slack) the fade goes; scrolling back brings it again.
  view->setOffset(299.4);
  EXPECT_EQ(view->offset(), 299.4);
  EXPECT_FALSE(view->moreToRight());
  EXPECT_FALSE(view->fading());
  view->setOffset(10'000);
  EXPECT_EQ(view->offset(), 300);
  wheel(view, QPoint(240, 0));
  EXPECT_TRUE(view->moreToRight());
  EXPECT_EQ(more.count(), 2);

  // Growing wider than the content ends the scrolling.
  view->resize(600, 40);
  EXPECT_FALSE(view->scrolling());
  EXPECT_EQ(view->offset(), 0);
  EXPECT_FALSE(view->fading());
}

TEST(PassageOverflowView, TheRightBandFadesToItsOpacity) {
  EXPECT_EQ(PassageOverflow::maskOpacity(100, 200, true), 1);
  EXPECT_EQ(PassageOverflow::maskOpacity(180, 200, true), 1);
  EXPECT_NEAR(PassageOverflow::maskOpacity(190, 200, true), 0.56, 1e-9);
  EXPECT_NEAR(PassageOverflow::maskOpacity(200, 200, true), 0.12, 1e-9);
  EXPECT_EQ(PassageOverflow::maskOpacity(200, 200, false), 1);

  // The drawn view follows it: black content shows through the mask over a white ground.
  QWidget ground;
  ground.setAutoFillBackground(true);
  QPalette colors = ground.palette();
  colors.setColor(QPalette::Window, Qt::white);
  ground.setPalette(colors);
  ground.resize(200, 40);
  auto* view = new PassageOverflowView(block(500, 40), 200, &ground);
  view->resize(200, 40);
  const QImage drawn = ground.grab().toImage();
  const auto darkness = [&](int x) { return 1 - QColor(drawn.pixel(x, 20)).valueF(); };
  EXPECT_NEAR(darkness(100), 1, 0.02);
  EXPECT_NEAR(darkness(189), PassageOverflow::maskOpacity(189.5, 200, true), 0.06);
  EXPECT_NEAR(darkness(199), PassageOverflow::maskOpacity(199.5, 200, true), 0.06);

  // Scrolled to the end, the edge is drawn in full.
  view->setOffset(300);
  const QImage atEnd = ground.grab().toImage();
  EXPECT_NEAR(1 - QColor(atEnd.pixel(199, 20)).valueF(), 1, 0.02);
}

// Tall content that keeps the largest area it was asked to paint.
class Tall : public QWidget {
 public:
  QSize sizeHint() const override { return {500, 20000}; }
  int largest = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect asked = event->rect();
    largest = std::max(largest, asked.width() * asked.height());
    QPainter(this).fillRect(asked, Qt::black);
  }
};

TEST(PassageOverflowView, AFadingTallBlockPaintsOnlyWhatIsInSight) {
  QWidget screen;
  screen.resize(200, 300);
  auto* tall = new Tall;
  auto* view = new PassageOverflowView(tall, 200, &screen);
  view->resize(200, 20000);
  view->move(0, -5000);
  screen.show();
  ASSERT_TRUE(view->fading());
  QImage image(200, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  screen.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // The screen's 300 rows, not the block's 20,000; the faded band drawn too.
  EXPECT_LE(tall->largest, 200 * 300);
  EXPECT_GT(qGray(image.pixel(195, 150)), qGray(image.pixel(100, 150)));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
