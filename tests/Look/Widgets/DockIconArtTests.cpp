/*
 * Checks the icon from the drawing to the places where it is shown. The artwork is rendered in two
 * colours, recoloured through a dock icon's ground and ink, set on a rounded tile with a shadow,
 * and then either written as files into an icon theme or given to the application's windows. The
 * tests sample pixels where the colour is known and allow a small tolerance or a minimum count
 * where antialiasing blurs the edges.
 */
#include "Quorl/Look/Widgets/DockIconArt.hpp"

#include "tests/Store/LibraryTestSupport.hpp"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The result is opaque, so comparing it with a whole pixel checks the alpha as well; masking both
// with 0xFFFFFF leaves the alpha out.
QRgb rgb(std::uint32_t color) {
  return qRgb(static_cast<int>(color >> 16), static_cast<int>((color >> 8) & 0xFF),
              static_cast<int>(color & 0xFF));
}

// How far a colour lies from the line between cream and brown, in channel units.
double offTheLine(QRgb pixel) {
  // The two ends of the line have to stay equal to the cream and brown of the dock icon, or the
  // artwork is measured against the wrong colours.
  const double c[3] = {250, 235, 231}, b[3] = {97, 68, 66};
  const double p[3] = {static_cast<double>(qRed(pixel)), static_cast<double>(qGreen(pixel)),
                       static_cast<double>(qBlue(pixel))};
  double d[3], along = 0, length = 0;
  for (int i = 0; i < 3; ++i) {
    d[i] = b[i] - c[i];
    along += (p[i] - c[i]) * d[i];
    length += d[i] * d[i];
  }
  // The pixel's place along the line, 0 at cream and 1 at brown, found by projection. Pure white
  // gives about −0.10, and its nearest point on the line is 10.7 away in red, far beyond the limit
  // of 2 used below.
  const double t = along / length;
  double off = 0;
  // The distance is the largest error of any one channel, not the length of the difference.
  for (int i = 0; i < 3; ++i) off = std::max(off, std::abs(c[i] + d[i] * t - p[i]));
  return off;
}

TEST(DockIconArtTest, TheArtworkIsDrawnInCreamAndBrownOnly) {
  const QImage art = DockIconArt::artwork(256);
  ASSERT_FALSE(art.isNull());
  int brown = 0;
  for (int y = 0; y < art.height(); ++y) {
    for (int x = 0; x < art.width(); ++x) {
      const QRgb pixel = art.pixel(x, y);
      // Blended edges are mixtures of the two colours and lie on the line too, apart from the
      // rounding of their channels.
      ASSERT_LE(offTheLine(pixel), 2) << x << "," << y;
      if ((pixel & 0xFFFFFF) == (rgb(DockIcon::brown) & 0xFFFFFF)) ++brown;
    }
  }
  EXPECT_EQ(art.pixel(0, 0), rgb(DockIcon::cream));
  // More than a twentieth of the picture, 3276 pixels, must be pure brown, so an empty ground does
  // not pass.
  EXPECT_GT(brown, 256 * 256 / 20);
  // A file that cannot be read gives a null image.
  EXPECT_TRUE(DockIconArt::artwork(64, QStringLiteral("/no/such/AppIcon.svg")).isNull());
}

TEST(DockIconArtTest, RecolouringKeepsThePlainIconAndPaintsAnyOther) {
  const QImage art = DockIconArt::artwork(128);
  const QImage plain = DockIconArt::recolored(art, DockIcon{});
  EXPECT_EQ(plain.pixel(0, 0), art.pixel(0, 0));
  // A pixel of an antialiased edge lies a little off the line and is put back on it.
  for (int x = 0; x < 128; ++x) {
    // Row 64 runs through the middle of the drawing.
    const QRgb before = art.pixel(x, 64), after = plain.pixel(x, 64);
    EXPECT_NEAR(qRed(after), qRed(before), 2) << x;
    EXPECT_NEAR(qGreen(after), qGreen(before), 2) << x;
    EXPECT_NEAR(qBlue(after), qBlue(before), 2) << x;
  }

  const QImage blue = DockIconArt::recolored(art, DockIcon{0x0000ff, 0xffff00});
  EXPECT_EQ(blue.pixel(0, 0), rgb(0x0000ff));
  int ink = 0;
  for (int y = 0; y < 128; ++y) {
    // Counts exact matches, so blended edge pixels add nothing.
    for (int x = 0; x < 128; ++x) ink += blue.pixel(x, y) == rgb(0xffff00);
  }
  EXPECT_GT(ink, 128 * 128 / 20);
}

TEST(DockIconArtTest, ATileIsTheRoundedShapeOverItsShadow) {
  const QImage art =
      DockIconArt::recolored(DockIconArt::artwork(1024), DockIcon{0x0000ff, 0xffff00});
  // At 256 the design measures are a quarter: the inset is 25 and the side 206, so the shape runs
  // from 25 to 231. Row 30 is just inside its top, row 22 just above it and row 233 just below its
  // foot.
  const QImage tile = DockIconArt::tile(art, 256, 0x0000ff);
  ASSERT_EQ(tile.size(), QSize(256, 256));
  // Inside the shape: the artwork's ground, opaque.
  EXPECT_EQ(tile.pixel(128, 30), rgb(0x0000ff));
  // Beyond a corner of the rounded square (inset 25 px, radius 46 px) nothing but faint shadow.
  EXPECT_LT(qAlpha(tile.pixel(27, 27)), 40);
  // The shadow falls below the shape, not above it.
  EXPECT_GT(qAlpha(tile.pixel(128, 256 - 23)), qAlpha(tile.pixel(128, 22)));
  // Close to the tile's own corner even the shadow has run out.
  EXPECT_EQ(qAlpha(tile.pixel(2, 2)), 0);

  const QIcon icon = DockIconArt::icon(DockIcon{0x0000ff, 0xffff00}, std::array{64, 32});
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(64, 64), QSize(32, 32)}));
}

TEST(DockIconArtTest, TheIconThemeGetsTheAppearancesIconAndLosesItForStock) {
  testing::TemporaryFolder folder;
  const std::filesystem::path data = folder.path() / "share";
  const DockIcon::Variants variants{DockIcon{0xff0000, 0x00ff00}, DockIcon{0x0000ff, 0xffff00}};
  // The flag picks the dark variant, so the blue ground is expected in the files and not the red
  // one.
  DockIconArt::writeIconTheme(variants, true, data);
  for (int size : DockIconArt::themeSizes) {
    const std::filesystem::path file = DockIconArt::iconThemeFile(data, size);
    SCOPED_TRACE(file.string());
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else.
    EXPECT_EQ(status.st_mode & 0777, 0600);
    const QImage png(QString::fromStdString(file.string()));
    ASSERT_EQ(png.size(), QSize(size, size));
    // The shape starts at about a tenth of the edge, so an eighth down the middle is just inside
    // it: at 64 the inset is 6.25 and the row 8. Smaller files have just their size checked.
    if (size >= 64) {
      EXPECT_EQ(png.pixel(size / 2, size / 8) & 0xFFFFFF, rgb(0x0000ff) & 0xFFFFFF);
    }
  }
  EXPECT_EQ(DockIconArt::iconThemeFile(data, 48), data / "icons/hicolor/48x48/apps/quorl.png");

  // Light, the light variant; a missing variant is the plain icon.
  DockIconArt::writeIconTheme({DockIcon{0xff0000, 0x00ff00}, std::nullopt}, false, data);
  EXPECT_EQ(
      QImage(QString::fromStdString(DockIconArt::iconThemeFile(data, 128).string())).pixel(64, 16) &
          0xFFFFFF,
      rgb(0xff0000) & 0xFFFFFF);
  // The dark variant is not borrowed for the missing light one.
  DockIconArt::writeIconTheme({std::nullopt, DockIcon{0x0000ff, 0xffff00}}, false, data);
  EXPECT_EQ(
      QImage(QString::fromStdString(DockIconArt::iconThemeFile(data, 128).string())).pixel(64, 16) &
          0xFFFFFF,
      rgb(DockIcon::cream) & 0xFFFFFF);

  // Stock needs no files of its own, so the ones written above have to go at every size.
  DockIconArt::writeIconTheme(DockIcon::Variants::stock(), false, data);
  for (int size : DockIconArt::themeSizes) {
    EXPECT_FALSE(std::filesystem::exists(DockIconArt::iconThemeFile(data, size)));
  }
}

TEST(DockIconArtTest, TheWindowsTakeTheIconOfTheAppearance) {
  DockIconArt::applyToApplication({std::nullopt, DockIcon{0x0000ff, 0xffff00}}, true);
  const QImage shown = QApplication::windowIcon().pixmap(QSize(128, 128)).toImage();
  ASSERT_FALSE(shown.isNull());
  // The position is taken from the image received, as an icon may return a pixmap of another size
  // than the one asked for.
  EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 8) & 0xFFFFFF,
            rgb(0x0000ff) & 0xFFFFFF);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
