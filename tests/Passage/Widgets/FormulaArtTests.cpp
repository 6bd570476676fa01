/*
 * Checks how typeset formulas become pictures, first on small hand-written SVGs and then through
 * the real typesetter. The first tests lay out a formula, make its art in a colour and read single
 * pixels of the rendering. The later ones request images from makeApplicationFormulaImages(): the
 * first request answers pending, runUntil() turns the scheduler until the worker's result has
 * arrived, and the next request finds it ready. They are skipped where MathJax is not installed.
 */
#include "Quorl/Passage/FormulaImageCache.hpp"
#include "Quorl/Passage/Widgets/ApplicationFormulaImages.hpp"
#include "Quorl/Passage/Widgets/FormulaArt.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"
#include "tests/App/InstalledTree.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Black ink on the left half of a 2 × 1 em formula.
const TypesetFormula kHalfInked{
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">)"
    R"(<rect x="0" y="0" width="100" height="100" fill="black"/></svg>)",
    2, 1, 0.25};
// The same size without ink, so whatever appears in the boxed test comes from the frame.
const TypesetFormula kBlank{R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"/>)", 2,
                            1, 0.25};

TEST(FormulaArtTest, TheInkTakesTheRequestedColourAndKeepsItsAlpha) {
  const auto art =
      FormulaArt::make(kHalfInked, layOutFormula(kHalfInked, 14, false), RGB::fromHex(0xcc2200));
  ASSERT_TRUE(art);
  // At a font size of 14 the em is 16 points, so 2 by 1 em makes 32 by 16.
  EXPECT_EQ(art->size(), QSizeF(32, 16));
  const QImage image = art->render(art->size(), 1).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(32, 16));
  // The ink ends at x = 16: column 4 lies well inside it and column 28 well outside, clear of the
  // antialiased edge.
  EXPECT_EQ(image.pixelColor(4, 8), QColor(0xcc, 0x22, 0x00)) << "ink, recoloured";
  EXPECT_EQ(image.pixelColor(28, 8).alpha(), 0) << "no ink, nothing drawn";
}

TEST(FormulaArtTest, ABoxedFormulaHasAOnePointFrameInsetThreeQuartersOfAPoint) {
  const FormulaLayout layout = layOutFormula(kBlank, 14, true);
  const auto art = FormulaArt::make(kBlank, layout, RGB::fromHex(0x0044ff));
  ASSERT_TRUE(art);
  // The box adds 9 points on the left and right and 6 above and below.
  EXPECT_EQ(art->size(), QSizeF(32 + 18, 16 + 12));
  // Two pixels to the point: the frame's line covers device pixels 0.5 to 2.5 of each edge.
  const QImage image = art->render(art->size(), 2).convertToFormat(QImage::Format_ARGB32);
  const int middleY = image.height() / 2;
  const QColor edge = image.pixelColor(1, middleY);
  // Column 1 lies fully under the line, so its alpha is 0.55 * 255, about 140. Columns 0 and 2 are
  // half covered and come to about 70.
  EXPECT_NEAR(edge.alpha(), 0.55 * 255, 3) << "black at 0.55, recoloured, keeps 55 % alpha";
  EXPECT_NEAR(edge.red(), 0x00, 2);
  EXPECT_NEAR(edge.green(), 0x44, 2);
  EXPECT_NEAR(edge.blue(), 0xff, 2);
  // The image is 100 pixels wide and the right line covers 97.5 to 99.5, so column 98 is fully
  // covered.
  EXPECT_NEAR(image.pixelColor(image.width() - 2, middleY).alpha(), 0.55 * 255, 3);
  EXPECT_EQ(image.pixelColor(4, middleY).alpha(), 0) << "inside the frame";
  EXPECT_NEAR(image.pixelColor(0, middleY).alpha(), 0.55 * 255 / 2, 3)
      << "half-covered on the outer side of the line";
  EXPECT_NEAR(image.pixelColor(2, middleY).alpha(), 0.55 * 255 / 2, 3) << "and on the inner side";
  // The corner is rounded with radius 4: the image's corner pixel lies outside the frame.
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(FormulaArtTest, AnSVGQtCannotReadMakesNoArt) {
  const TypesetFormula broken{"<svg", 1, 1, 0};
  EXPECT_FALSE(FormulaArt::make(broken, layOutFormula(broken, 14, false), RGB{}));
}

TEST(FormulaArtTest, DrawingPaintsTheRenderedImageIntoItsRectangle) {
  const auto art = FormulaArt::make(kHalfInked, layOutFormula(kHalfInked, 14, false), RGB{});
  QImage canvas(64, 32, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  // The art covers 16 to 48 across and 8 to 24 down, with ink up to 32. The three points read
  // below fall on the ink, on the clear half and outside the art.
  art->draw(painter, QRectF(QPointF(16, 8), art->size()));
  painter.end();
  EXPECT_EQ(canvas.pixelColor(20, 16), QColor(Qt::black));
  EXPECT_EQ(canvas.pixelColor(44, 16), QColor(Qt::white));
  EXPECT_EQ(canvas.pixelColor(8, 16), QColor(Qt::white));
}

// Two clocks run here: the worker needs real time, which waitForWork() lets pass, while the
// scheduler's own delays move by advance() alone. The condition is tested before the first wait,
// and after 60 real seconds the function gives up and returns false.
template <class Done> bool runUntil(ManualScheduler& main, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    main.waitForWork(100ms);
    main.advance(20ms); // the announcement waits a frame of virtual time
  }
  return true;
}

bool mathJaxInstalled() {
  // The macro has to be a string literal, since the path is joined to it by the compiler.
  return std::filesystem::exists(QUORL_NODE_MODULES "/mathjax");
}

// Asks for a boxed formula until it is drawn, as a passage would.
void expectTypesetFrom(const std::filesystem::path& programFolder) {
  ManualScheduler main;
  const auto images = makeApplicationFormulaImages(main, programFolder);
  int announced = 0;
  // The connection has to be held for as long as the count is needed, and it is declared after the
  // counter it writes to.
  ScopedConnection counting = images->typeset.connect([&] { ++announced; });
  const Formula boxed{"$\\boxed{x^2}$", "\\boxed{x^2}", false};
  const RGB ink = RGB::fromHex(0x224466);
  // This request is what starts the typesetting.
  EXPECT_EQ(images->image(boxed, ink, 14).state, FormulaState::pending);
  ASSERT_TRUE(runUntil(main, [&] { return announced > 0; }));
  const FormulaLookup ready = images->image(boxed, ink, 14);
  ASSERT_EQ(ready.state, FormulaState::ready);
  EXPECT_EQ(ready.image->source, "$\\boxed{x^2}$");
  // The formula's own 1.0086 em come to 16.14 points, and the box's two sides of 9 bring that to
  // 34.14. The descent gains just the lower 6.
  EXPECT_NEAR(ready.image->width, 1.0086 * 16 + 18, 0.05);
  EXPECT_NEAR(ready.image->height, 0.8449 * 16 + 12, 0.05);
  EXPECT_NEAR(ready.image->descent, 0.011 * 16 + 6, 0.05);
  const QImage image = ready.image->art->render(ready.image->art->size(), 2);
  // Set QUORL_SAVE_FORMULA to a file path to look at the picture.
  if (const char* save = std::getenv("QUORL_SAVE_FORMULA")) image.save(save);
  int inked = 0;
  // The box's margin of 6 by 9 points is 12 by 18 pixels at this ratio. It is skipped because the
  // frame has the same colour and an alpha near 140, and so would be counted as glyphs.
  for (int y = 12; y < image.height() - 12; ++y) {
    for (int x = 18; x < image.width() - 18; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() > 128 && std::abs(pixel.red() - 0x22) < 4 &&
          std::abs(pixel.blue() - 0x66) < 4) {
        ++inked;
      }
    }
  }
  EXPECT_GT(inked, 40) << "the glyphs are drawn in the ink inside the frame";
}

TEST(ApplicationFormulaImagesTest, TypesetsThroughTheWorkerBesideTheBuiltProgram) {
  if (!mathJaxInstalled()) GTEST_SKIP() << "MathJax is not installed (scripts/setup installs it)";
  expectTypesetFrom(std::filesystem::path(QUORL_PROGRAM).parent_path());
}

// MathJax keeps each node's LaTeX in an attribute, written as HTML would: a "<" there must not
// cost the picture.
TEST(ApplicationFormulaImagesTest, AFormulaComparingWithLessThanIsDrawn) {
  if (!mathJaxInstalled()) GTEST_SKIP() << "MathJax is not installed (scripts/setup installs it)";
  ManualScheduler main;
  const auto images =
      makeApplicationFormulaImages(main, std::filesystem::path(QUORL_PROGRAM).parent_path());
  const Formula ordered{"$$\\sum_{i<j} a_i a_j$$", "\\sum_{i<j} a_i a_j", true};
  EXPECT_EQ(images->image(ordered, RGB{}, 14).state, FormulaState::pending);
  // Waits for the queue to empty rather than for an announcement; the state read next tells
  // whether a picture came of it.
  ASSERT_TRUE(runUntil(main, [&] { return images->pending() == 0; }));
  EXPECT_EQ(images->image(ordered, RGB{}, 14).state, FormulaState::ready);
}

using InstalledFormulaTest = testing::InstalledTreeTest;

TEST_F(InstalledFormulaTest, TypesetsThroughTheWorkerBesideTheInstalledProgram) {
  if (!mathJaxInstalled()) GTEST_SKIP() << "MathJax is not installed (scripts/setup installs it)";
  // A copy, not a link into the sources: the checkout may be gone.
  EXPECT_FALSE(std::filesystem::is_symlink(programs / "typesetter"));
  EXPECT_TRUE(std::filesystem::is_regular_file(programs / "typesetter" / "typeset.mjs"));
  // The same expectations as for the built program, now with the worker found in the installed
  // folder.
  expectTypesetFrom(programs);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
