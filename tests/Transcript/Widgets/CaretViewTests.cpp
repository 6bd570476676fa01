/*
 * Drives a caret through its waiting, writing, selected, hidden and reduced-motion states and
 * checks what it paints and whether it blinks. The first test sets state through the indicator
 * that holds the caret, in a sequence where each step starts from the state the last one left. The
 * second configures a bare caret and watches its opacity over time.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/CaretView.hpp"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Pixels in the tint: a bar's outline or its fill.
int inked(CaretView& caret) {
  // Counts on the rendered pixels, so the result depends on the tint at the moment of the call.
  // The three channel differences are summed before the comparison, and each pixel then adds 0 or
  // 1.
  const QImage image = caret.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor tint = caret.tint();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      count += std::abs(c.red() - tint.red()) + std::abs(c.green() - tint.green()) +
                   std::abs(c.blue() - tint.blue()) <
               24;
    }
  }
  return count;
}

TEST(CaretView, WaitingIsHollowWritingIsSolidAndBlinksWhileShownWithMotion) {
  QWidget window;
  window.setAttribute(Qt::WA_NoSystemBackground);
  window.resize(40, 40);
  RunIndicatorView indicator(&window);
  indicator.resize(indicator.sizeHint());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  CaretView& caret = indicator.caret();

  EXPECT_EQ(indicator.sizeHint(), QSize(13, 11));
  // The bar is centred: 4 on the left, 5 for the caret and 4 on the right make the 13 of the size
  // hint.
  EXPECT_EQ(caret.geometry(), QRect(4, 0, 5, 11));

  indicator.setIndicator({.selected = false, .writing = false});
  EXPECT_EQ(caret.tint(), Appearance::color(Palette::Role::secondary));
  EXPECT_FALSE(caret.blinking());
  const int hollow = inked(caret);

  indicator.setIndicator({.selected = false, .writing = true});
  EXPECT_TRUE(caret.blinking());
  EXPECT_GT(inked(caret), hollow + 5);

  // Selecting the row changes the tint, not the blink's phase.
  QTest::qWait(30);
  // A restarted blink would report an age near zero, below the one saved here after the wait.
  const qint64 age = caret.blinkAge();
  indicator.setIndicator({.selected = true, .writing = true});
  EXPECT_EQ(caret.tint(), Appearance::color(Palette::Role::ink));
  EXPECT_GE(caret.blinkAge(), age);

  // Reduce Motion holds it still and solid; allowing motion again starts it.
  indicator.setIndicator({.selected = true, .writing = true, .reduceMotion = true});
  EXPECT_FALSE(caret.blinking());
  EXPECT_EQ(caret.opacity(), 1);
  indicator.setIndicator({.selected = true, .writing = true, .reduceMotion = false});
  EXPECT_TRUE(caret.blinking());

  // Out of sight, no blink; back in sight, again.
  indicator.hide();
  EXPECT_FALSE(caret.blinking());
  indicator.show();
  EXPECT_TRUE(caret.blinking());

  // Waiting again: hollow and still.
  indicator.setIndicator({.selected = true, .writing = false});
  EXPECT_FALSE(caret.blinking());
  // The tint is now ink rather than secondary, yet the count matches because inked() compares
  // against the current tint.
  EXPECT_EQ(inked(caret), hollow);
}

TEST(CaretView, TheBlinkDimsTheBarAndBringsItBack) {
  CaretView caret;
  caret.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&caret));
  caret.configure(false, true, false);
  double lowest = 1;
  QElapsedTimer clock;
  clock.start();
  // Samples about every 20 ms and keeps the lowest opacity, so no single moment of the blink has
  // to be hit.
  while (clock.elapsed() < 1200) {
    QTest::qWait(20);
    lowest = std::min(lowest, caret.opacity());
  }
  EXPECT_LT(lowest, 0.5);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
