#include "Quorl/Transcript/ScrollGlide.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(ScrollGlide, EasesInAndOutAlongTheStandardCurve) {
  struct Case {
    double t;
    double progress;
  };
  // The curve's values, worked out independently by bisection.
  for (const Case& c :
       {Case{-1, 0}, Case{0, 0}, Case{0.1, 0.01972}, Case{0.25, 0.12916}, Case{0.5, 0.5},
        Case{0.75, 0.87084}, Case{0.9, 0.98028}, Case{1, 1}, Case{2, 1}}) {
    EXPECT_NEAR(easeInOut(c.t), c.progress, 1e-4) << "at " << c.t;
  }
  double last = 0;
  for (int i = 0; i <= 1000; ++i) {
    const double p = easeInOut(i / 1000.0);
    ASSERT_GE(p, last) << "the curve never turns back, at " << i;
    last = p;
  }
}

TEST(ScrollGlide, RunsFromItsStartToItsTargetAndFollowsAMovedTarget) {
  ScrollGlide up(1000, 200, 0.28);
  EXPECT_DOUBLE_EQ(up.at(0), 1000);
  EXPECT_NEAR(up.at(0.14), 600, 1e-6);
  EXPECT_FALSE(up.finished(0.2));
  EXPECT_TRUE(up.finished(0.28));
  EXPECT_DOUBLE_EQ(up.at(0.3), 200);

  // Rows measured on the way move the target: the glide ends there, and a moment's change in
  // the target moves the offset by no more than the change.
  ScrollGlide down(0, 500, 0.4);
  const double before = down.at(0.2);
  down.retarget(540);
  EXPECT_LE(std::abs(down.at(0.2) - before), 40);
  EXPECT_DOUBLE_EQ(down.at(0.4), 540);

  // No duration: at the target at once.
  EXPECT_DOUBLE_EQ(ScrollGlide(10, 90, 0).at(0), 90);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
