#include "Quorl/Transcript/Widgets/ModeLineView.hpp"

#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A control with fixed hints: `ideal` wide, shrinking to `least`.
class Box : public QWidget {
 public:
  Box(int ideal, int least, int height = 16) : ideal_(ideal), least_(least), height_(height) {}
  QSize sizeHint() const override { return {ideal_, height_}; }
  QSize minimumSizeHint() const override { return {least_, height_}; }

 private:
  int ideal_;
  int least_;
  int height_;
};

TEST(ModeLineView, PlacesControlsInRowsCentredAndSkipsHiddenOnes) {
  ModeLineView line(24);
  auto* models = new Box(120, 60);
  auto* instruction = new Box(100, 100);
  auto* hidden = new Box(50, 50);
  auto* toggle = new Box(30, 30, 10);
  line.addControl(models, true);
  line.addControl(instruction, true, 2);
  line.addControl(hidden);
  line.addControl(toggle);
  hidden->hide();

  // Unproposed: 10 plus each ideal width and 2; the hidden control measures nothing.
  EXPECT_EQ(line.sizeHint(), QSize(10 + 122 + 102 + 2 + 32, 24));
  line.resize(400, line.heightForWidth(400));
  line.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
  EXPECT_EQ(line.height(), 24);
  EXPECT_EQ(models->geometry(), QRect(0, 4, 120, 16));
  EXPECT_EQ(instruction->geometry(), QRect(122, 4, 100, 16));
  EXPECT_EQ(toggle->geometry(), QRect(370, 7, 30, 10)); // at the right edge, centred in the row

  // Narrow: the pickers break, the toggle joins the last row of pickers; the wide picker narrows.
  EXPECT_EQ(line.heightForWidth(150), 48);
  line.resize(150, 48);
  EXPECT_EQ(models->geometry(), QRect(0, 4, 120, 16));
  EXPECT_EQ(instruction->geometry(), QRect(0, 28, 100, 16));
  EXPECT_EQ(toggle->geometry(), QRect(120, 31, 30, 10));
  line.resize(110, line.heightForWidth(110));
  EXPECT_EQ(line.height(), 72);
  EXPECT_EQ(models->geometry(), QRect(0, 4, 110, 16));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
