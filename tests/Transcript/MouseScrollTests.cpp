#include "Quorl/Transcript/MouseScroll.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(MouseScrollTest, StripThatFitsIsNeverPlacedAndDoesNotFade) {
  MouseScroll strip;
  strip.setSelectedCenter(40);
  strip.geometryChanged(150, 200, 0);
  EXPECT_EQ(strip.pan(), (TabPan{0, 0}));
  EXPECT_FALSE(strip.place());
  EXPECT_FALSE(strip.placed());
  EXPECT_EQ(strip.fade(), (StripFade{.before = false, .after = false, .width = 22}));
}

TEST(MouseScrollTest, FirstPlacementCentresTheSelectedTabOrRestoresTheClickedPan) {
  MouseScroll centred;
  centred.setSelectedCenter(300);
  centred.geometryChanged(600, 200, 0);
  EXPECT_EQ(centred.place(), 200);
  // Placed once: later geometry never places it again.
  centred.geometryChanged(600, 200, 200);
  EXPECT_FALSE(centred.place());

  // A restore beyond the limit scrolls to the limit and is done once reached.
  MouseScroll restored(TabPan{.x = 120, .limit = 120});
  restored.setSelectedCenter(10);
  restored.geometryChanged(280, 200, 0);
  EXPECT_EQ(restored.fade(), (StripFade{.before = true, .after = false, .width = 22}));
  EXPECT_EQ(restored.place(), 80);
  EXPECT_TRUE(restored.restoring());
  restored.geometryChanged(280, 200, 79.5);
  EXPECT_FALSE(restored.restoring());
  EXPECT_EQ(restored.fade(), (StripFade{.before = true, .after = false, .width = 22}));

  // Nothing is known before the strip has a width.
  MouseScroll unsized;
  unsized.setSelectedCenter(300);
  EXPECT_FALSE(unsized.wantedOffset());
}

TEST(MouseScrollTest, EdgesFadeOnlyWhereMoreLiesBeyond) {
  struct Case {
    double offset;
    bool before;
    bool after;
  };
  for (const Case& c : {Case{0, false, true}, Case{1, false, true}, Case{50, true, true},
                        Case{99, true, false}, Case{100, true, false}}) {
    MouseScroll strip;
    strip.geometryChanged(300, 200, c.offset);
    EXPECT_EQ(strip.fade().before, c.before) << c.offset;
    EXPECT_EQ(strip.fade().after, c.after) << c.offset;
  }
}

TEST(MouseScrollTest, DragClampsTheOffsetAndStretchesPastTheEnds) {
  MouseScroll strip;
  strip.geometryChanged(300, 200, 0);
  // 26 points past the leading end: stretched by 26 / (0.5 + 2.5).
  EXPECT_EQ(strip.dragChanged(26), 0);
  EXPECT_NEAR(strip.drag().overdrag, 26 / 3.0, 1e-9);
  // Within the range the drag scrolls and nothing stretches; it measures from where it began.
  EXPECT_EQ(strip.dragChanged(-60), 60);
  EXPECT_EQ(strip.drag().overdrag, 0);
  strip.geometryChanged(300, 200, 60);
  EXPECT_EQ(strip.dragChanged(-400), 100);
  EXPECT_LT(strip.drag().overdrag, 0);
  EXPECT_GT(strip.drag().overdrag, -MouseScroll::maxStretch);
  strip.dragEnded();
  EXPECT_EQ(strip.drag(), MouseScroll::Drag{});
  EXPECT_NEAR(MouseScroll::rubberBand(0, -1e6), MouseScroll::maxStretch, 0.01);
}

TEST(StripFadeTest, MaskIsOpaqueExceptOverTheFadingEnds) {
  const StripFade none{.before = false, .after = false, .width = 22};
  for (double x : {0.0, 11.0, 100.0, 200.0}) EXPECT_EQ(none.alphaAt(x, 200), 1);
  const StripFade both{.before = true, .after = true, .width = 22};
  EXPECT_EQ(both.alphaAt(0, 200), 0);
  EXPECT_NEAR(both.alphaAt(11, 200), 0.5, 1e-9);
  EXPECT_EQ(both.alphaAt(100, 200), 1);
  EXPECT_EQ(both.alphaAt(200, 200), 0);
  // Narrower than both fades together: they meet in the middle.
  EXPECT_NEAR(both.alphaAt(15, 30), 1, 1e-9);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
