#include "Quorl/Canvas/ZoomableImage.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Phase = ZoomableImage::Phase;
using Swipe = ZoomableImage::Swipe;

TEST(ZoomableImage, FitsTheWholePictureWithoutEnlargingItAndTogglesItsZoom) {
  // pixels, scale, space: fit, maximum, the first and second double click's magnification.
  const std::vector<std::tuple<double, double, double, double, double, double, double, double>>
      cases = {
          {4000, 3000, 2, 1000, 600, 0.4, 8, 1.0}, // larger than the space: to 100 %
          {200, 100, 2, 1000, 600, 1.0, 16, 2.0},  // shown whole at 100 %: to 200 %
          {3000, 1000, 1, 600, 1000, 0.2, 8, 1.0}, // the width decides
          {800, 800, 0, 300, 600, 0.75, 12, 1.0},  // no scale known: 2
      };
  for (const auto& [w, h, scale, spaceW, spaceH, fit, maximum, toggled] : cases) {
    ZoomableImage viewer;
    viewer.show(w, h, scale);
    ASSERT_TRUE(viewer.layout(spaceW, spaceH));
    EXPECT_DOUBLE_EQ(viewer.fit(), fit) << w << "x" << h;
    EXPECT_DOUBLE_EQ(viewer.magnification(), fit);
    EXPECT_DOUBLE_EQ(viewer.minimum(), fit);
    EXPECT_DOUBLE_EQ(viewer.maximum(), maximum);
    viewer.toggleZoom({spaceW / 2, spaceH / 2});
    EXPECT_DOUBLE_EQ(viewer.magnification(), toggled);
    viewer.toggleZoom({10, 10});
    EXPECT_DOUBLE_EQ(viewer.magnification(), fit);
  }
}

TEST(ZoomableImage, ASmallPictureStaysCentredAndAZoomKeepsTheClickedPointInPlace) {
  ZoomableImage viewer;
  viewer.show(200, 100, 2);
  viewer.layout(1000, 600);
  EXPECT_EQ(viewer.frame(), (ZoomableImage::Rect{450, 275, 100, 50}));

  ZoomableImage large;
  large.show(4000, 3000, 2);
  large.layout(1000, 600);
  // At fit (800 × 600 points) the picture is centred across.
  EXPECT_EQ(large.frame(), (ZoomableImage::Rect{100, 0, 800, 600}));
  // The point under (300, 150) stays under it at 100 %.
  const ZoomableImage::Rect before = large.frame();
  const double u = (300 - before.x) / before.width;
  const double v = (150 - before.y) / before.height;
  large.toggleZoom({300, 150});
  const ZoomableImage::Rect after = large.frame();
  EXPECT_DOUBLE_EQ(after.width, 2000);
  EXPECT_NEAR(after.x + u * after.width, 300, 1e-9);
  EXPECT_NEAR(after.y + v * after.height, 150, 1e-9);
  // Scrolling never uncovers the space.
  large.scrollBy(-100000, 100000);
  EXPECT_EQ(large.frame().x, 0);
  EXPECT_EQ(large.frame().y, 600 - 1500);
  // Wheel zoom stays within the bounds.
  large.zoomBy(100, {0, 0});
  EXPECT_DOUBLE_EQ(large.magnification(), 8);
  large.zoomBy(-100, {0, 0});
  EXPECT_DOUBLE_EQ(large.magnification(), 0.4);
}

TEST(ZoomableImage, AResizeRefitsAtFitAndKeepsAZoomAboveTheNewFit) {
  ZoomableImage viewer;
  viewer.show(4000, 3000, 2);
  viewer.layout(1000, 600);
  viewer.layout(500, 600);
  EXPECT_DOUBLE_EQ(viewer.magnification(), 0.25);
  viewer.zoom(3, {0, 0});
  viewer.layout(1000, 600);
  EXPECT_DOUBLE_EQ(viewer.magnification(), 3);
  EXPECT_DOUBLE_EQ(viewer.fit(), 0.4);
  // Nothing happens while the space is empty.
  EXPECT_FALSE(viewer.layout(0, 600));
  EXPECT_DOUBLE_EQ(viewer.magnification(), 3);
}

TEST(ZoomableImage, AHorizontalSwipeAtFitPagesAndAVerticalOneNeverDoes) {
  ZoomableImage viewer;
  viewer.show(4000, 3000, 2);
  viewer.layout(1000, 600);
  // 50 points sideways with 10 down, towards negative deltas: the next picture.
  EXPECT_EQ(viewer.scroll(Phase::began, -20, 4, false), Swipe{});
  EXPECT_EQ(viewer.scroll(Phase::changed, -30, 6, false), (Swipe{true, 1}));
  // The gesture paged once; what follows of it scrolls.
  EXPECT_EQ(viewer.scroll(Phase::changed, -30, 0, false), Swipe{});
  EXPECT_EQ(viewer.scroll(Phase::began, 50, 10, false), (Swipe{true, -1}));

  // 20 points vertically first: a scroll, however far it then goes sideways.
  EXPECT_EQ(viewer.scroll(Phase::began, 0, 20, false), Swipe{});
  EXPECT_EQ(viewer.scroll(Phase::changed, -200, 0, false), Swipe{});
  // Momentum never pages.
  EXPECT_EQ(viewer.scroll(Phase::began, -10, 0, false), Swipe{});
  EXPECT_EQ(viewer.scroll(Phase::changed, -60, 0, true), Swipe{});

  // Zoomed in, the same swipe scrolls the picture.
  viewer.zoom(1, {0, 0});
  EXPECT_EQ(viewer.scroll(Phase::began, -50, 10, false), Swipe{});
}

TEST(ZoomableImage, TheBarNamesThePositionAndTheZoomAndPagingNeverWraps) {
  EXPECT_EQ(ZoomableImage::positionText(0, 1), std::nullopt);
  EXPECT_EQ(ZoomableImage::positionText(1, 3), "2 / 3");
  EXPECT_EQ(ZoomableImage::positionLabel(1, 3), "Image 2 of 3");
  EXPECT_EQ(ZoomableImage::zoomText(1), "100%");
  EXPECT_EQ(ZoomableImage::zoomText(0.4), "40%");
  EXPECT_EQ(ZoomableImage::zoomText(0.3333), "33%");
  EXPECT_EQ(ZoomableImage::zoomLabel(1), "Zoom 100 percent");
  const std::vector<std::tuple<std::size_t, std::size_t, int, std::optional<std::size_t>>> steps = {
      {0, 3, 1, 1},
      {2, 3, 1, std::nullopt},
      {0, 3, -1, std::nullopt},
      {1, 3, -1, 0},
      {0, 1, 1, std::nullopt}};
  for (const auto& [index, count, delta, next] : steps) {
    EXPECT_EQ(ZoomableImage::stepped(index, count, delta), next) << index << " " << delta;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
