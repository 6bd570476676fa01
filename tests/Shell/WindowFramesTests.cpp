/*
 * Checks the arithmetic for window frames, the tab drag gesture and the routing of mouse presses
 * on plain values, with no window or application. Most of it is tables of input and expected
 * result, since those functions depend on their arguments alone. TabDragGesture is the exception:
 * it carries state from press() through moved() and started() to release(), so its calls have to
 * come in that order.
 */
#include "Quorl/Shell/MouseRouting.hpp"
#include "Quorl/Shell/TabDragging.hpp"
#include "Quorl/Shell/WindowFrames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(WindowFrames, ReadingWidthAddsTheMarginsAndTheInspectorWithinTheScreen) {
  struct Case {
    double column;
    bool inspector;
    std::optional<double> screen;
    double width;
  };
  for (const Case& c : std::vector<Case>{
           {640, false, std::nullopt, 732},
           {640, true, std::nullopt, 732 + 260 + 24},
           {640, true, 900, 900},
           {400, false, std::nullopt, 650}, // never below the minimum
           {640, false, 500, 650},          // not even on a narrow screen
       }) {
    // The column gets 92 for margins, and with the inspector 260 and 24 more; the screen caps the
    // sum, and the minimum of 650 is applied last. So 640 gives 1016, cut to 900, while a screen
    // of 500 still gives 650.
    EXPECT_EQ(WindowFrames::readingWindowWidth(c.column, c.inspector, 260, c.screen), c.width)
        << c.column << " " << c.inspector;
  }
}

TEST(WindowFrames, ATornOffTabPutsItsNewStripUnderThePointer) {
  // The old window at (100, 100), 800 × 600; its strip 40 high at its top.
  const ScreenRect window{100, 100, 800, 600};
  const ScreenRect strip{100, 100, 800, 40};
  const ScreenRect screen{0, 0, 1920, 1080};
  struct Case {
    ScreenPoint p;
    std::optional<ScreenRect> visible;
    ScreenRect frame;
  };
  for (const Case& c : std::vector<Case>{
           // The pointer stands 32 right of the new strip's left edge, at its middle.
           {{500, 400}, screen, {468, 380, 800, 600}},
           // Near the top of the screen the top stays on it.
           {{500, 5}, screen, {468, 0, 800, 600}},
           // Near its bottom at least a strip's height stays above the bottom.
           {{500, 1075}, screen, {468, 1040, 800, 600}},
           // No screen holds the point: the top is not adjusted.
           {{500, -300}, std::nullopt, {468, -320, 800, 600}},
           // A screen shorter than a strip: its top wins.
           {{500, 10}, ScreenRect{0, 0, 1920, 30}, {468, 0, 800, 600}},
       }) {
    // For the pointer at 500, 400 the left is 500 - 32 = 468 and the top 400 - 20 = 380, half a
    // strip above it. At y 1075 the top would be 1055 and is held at 1080 - 40 = 1040. The size
    // stays that of the old window.
    EXPECT_EQ(WindowFrames::tornOff(window, strip, c.p, c.visible), c.frame) << c.p.y;
  }
}

TEST(WindowFrames, FittingMovesTheLeftEdgeOnlyAsFarAsTheScreenNeeds) {
  const ScreenRect visible{0, 25, 1440, 875};
  EXPECT_EQ(WindowFrames::fitted({100, 50, 1200, 700}, 800, visible),
            (ScreenRect{100, 50, 800, 700}));
  // Kept at 1000, the window would end at 1800 on a screen 1440 wide, so the left edge moves to
  // 1440 - 800 = 640.
  EXPECT_EQ(WindowFrames::fitted({1000, 50, 400, 700}, 800, visible),
            (ScreenRect{640, 50, 800, 700}));
  EXPECT_EQ(WindowFrames::fitted({-50, 50, 400, 700}, 800, visible), (ScreenRect{0, 50, 800, 700}));
  EXPECT_EQ(WindowFrames::fitted({-50, 50, 400, 700}, 800, std::nullopt),
            (ScreenRect{-50, 50, 800, 700}));
}

TEST(WindowFrames, AFurtherWindowCascadesAndStaysOnTheScreen) {
  const ScreenRect visible{0, 0, 1000, 800};
  EXPECT_EQ(WindowFrames::cascaded({100, 100, 700, 500}, visible),
            (ScreenRect{124, 124, 700, 500}));
  // Moved by 24 the frame would end at 1014 by 814 on a screen of 1000 by 800, so it starts again
  // from the screen's corner.
  EXPECT_EQ(WindowFrames::cascaded({290, 290, 700, 500}, visible), (ScreenRect{0, 0, 700, 500}));
}

TEST(TabDragging, APressBecomesADragAtFourPoints) {
  TabDragGesture click;
  click.press({10, 10});
  EXPECT_FALSE(click.moved({13, 10}));
  EXPECT_TRUE(click.release(true)) << "a click selects";

  TabDragGesture drag;
  drag.press({10, 10});
  EXPECT_FALSE(drag.moved({12.8, 12.8})) << "3.96 points on the diagonal";
  // 2.9 each way is about 4.10 points, just over the threshold; the distance is measured in a
  // straight line and not for each axis.
  EXPECT_TRUE(drag.moved({12.9, 12.9}));
  ASSERT_TRUE(drag.moved({10, 14})) << "exactly 4 points";
  EXPECT_TRUE(drag.moved({10, 14})) << "kept until the drag starts";
  // The owner has to report the start. Until then moved() goes on answering true, and afterwards
  // it answers false however far the pointer goes.
  drag.started();
  EXPECT_FALSE(drag.moved({40, 40}));
  EXPECT_FALSE(drag.release(true)) << "the release after a drag selects nothing";

  TabDragGesture away;
  away.press({10, 10});
  // The argument tells whether the release selects at all: with false it does not, even though the
  // pointer never moved far enough for a drag.
  EXPECT_FALSE(away.release(false));
}

TEST(TabDragging, TheEndOfAnUntakenDragTearsOffAwayFromItsOwnStrip) {
  const ScreenRect window{100, 100, 800, 600};
  const ScreenRect strip{100, 100, 800, 40};
  struct Case {
    bool taken;
    bool released;
    ScreenPoint p;
    bool tears;
  };
  for (const Case& c : std::vector<Case>{
           {false, true, {2000, 500}, true},   // the desktop
           {false, true, {300, 400}, true},    // its own window's body
           {false, true, {300, 140}, false},   // its own strip (edge included)
           {false, false, {2000, 500}, false}, // cancelled
           {true, true, {2000, 500}, false},   // taken by a window
       }) {
    // The strip reaches from y 100 to 140 and its lower edge still belongs to it, so 140 does not
    // tear off.
    EXPECT_EQ(TabDragging::tearsOff(c.taken, c.released, c.p, window, strip), c.tears)
        << c.p.x << "," << c.p.y;
  }
  EXPECT_EQ(TabDragging::dropOver({300, 120}, window, strip), TabDragging::Drop::intoStrip);
  EXPECT_EQ(TabDragging::dropOver({300, 141}, window, strip), TabDragging::Drop::newWindow);
  // Level with the strip but left of it, so the height alone does not make it a drop on the strip.
  EXPECT_EQ(TabDragging::dropOver({50, 120}, window, strip), TabDragging::Drop::newWindow);
}

TEST(MouseRouting, APlainPressOnTheTranscriptGoesToItsMessage) {
  // A default press lies inside the content with no overlay, modifier or text to clear. Each line
  // below changes one field, and that alone is enough to refuse.
  EXPECT_TRUE(MouseRouting::routesToMessage({}));
  EXPECT_FALSE(MouseRouting::routesToMessage({.clickClearsText = true}));
  EXPECT_FALSE(MouseRouting::routesToMessage({.overlay = true}));
  EXPECT_FALSE(MouseRouting::routesToMessage({.modifier = true}));
  EXPECT_FALSE(MouseRouting::routesToMessage({.insideContent = false}));
  EXPECT_TRUE(MouseRouting::forgetsFirstTextClick({.clickCount = 1}));
  EXPECT_FALSE(MouseRouting::forgetsFirstTextClick({.clickCount = 2}));
}

TEST(MouseRouting, APressOutsideThePictureClosesTheViewer) {
  using L = MouseRouting::Lightbox;
  // The arguments are whether the viewer is open, whether the press is on the picture and whether
  // it is on the strip. Only a press on the strip both closes the viewer and goes on to its
  // target.
  EXPECT_EQ(MouseRouting::lightboxPress(false, false, false), L::pass);
  EXPECT_EQ(MouseRouting::lightboxPress(true, true, false), L::pass);
  EXPECT_EQ(MouseRouting::lightboxPress(true, false, true), L::closeAndPass);
  EXPECT_EQ(MouseRouting::lightboxPress(true, false, false), L::closeAndSwallow);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
