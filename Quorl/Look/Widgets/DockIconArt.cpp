/*
 * Renders the SVG artwork once, maps its colours through a DockIcon, and then scales that one
 * recoloured picture into tiles of several sizes. A tile is built from the bottom up: a blurred
 * shadow, a rounded ground shape, and the picture clipped to that shape. The tiles end up either
 * as a QIcon for the application's windows or as PNG files in the user's icon theme. A picture
 * that cannot be drawn travels through these steps as a null image, which the window icon path
 * skips and the theme writer turns into an exception.
 */
#include "Quorl/Look/Widgets/DockIconArt.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Paths.hpp"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
#include <system_error>
#include <vector>

// Resources of a static library are registered by hand.
static void registerLookArt() {
  // Q_INIT_RESOURCE declares a function at global scope and cannot be used inside a namespace, so
  // this helper has to stay outside quorl.
  Q_INIT_RESOURCE(LookArt);
}

namespace quorl::DockIconArt {

namespace {

// Three box blurs in a row come close to a Gaussian of the given radius; on the alpha channel
// of a premultiplied image, which the shadow is.
void blurAlpha(QImage& image, double radius) {
  // The window reaches `box` pixels to each side, so a radius of 8 gives a box of 4 and averages 9
  // pixels. The floor of 1 keeps a tiny radius from turning the blur off.
  const int box = std::max(1, static_cast<int>(std::lround(radius / 2)));
  const int w = image.width(), h = image.height();
  std::vector<int> alpha(static_cast<std::size_t>(w) * h), next(alpha.size());
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y) * w + x] = qAlpha(line[x]);
  }
  const auto pass = [&](bool horizontal) {
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      // Maps a position along the current line to the row-by-row buffer, so one loop serves both
      // directions: horizontally neighbours are 1 apart, vertically they are w apart.
      const auto at = [&](int i) -> std::size_t {
        return horizontal ? static_cast<std::size_t>(l) * w + i
                          : static_cast<std::size_t>(i) * w + l;
      };
      long sum = 0;
      // The sum starts as the window around pixel 0. Positions outside the line count as
      // transparent while the divisor stays the same, so the shadow fades at the image's edge.
      for (int i = -box; i <= box; ++i) sum += (i >= 0 && i < length) ? alpha[at(i)] : 0;
      for (int i = 0; i < length; ++i) {
        next[at(i)] = static_cast<int>(sum / (2 * box + 1));
        // Slides the window one pixel on instead of adding it up again, so the cost does not grow
        // with the radius. With a box of 1, moving from pixel 3 to 4 drops pixel 2 and takes in
        // pixel 5.
        const int out = i - box, in = i + box + 1;
        if (out >= 0) sum -= alpha[at(out)];
        if (in < length) sum += alpha[at(in)];
      }
    }
    alpha.swap(next);
  };
  for (int round = 0; round < 3; ++round) {
    pass(true);
    pass(false);
  }
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Black with any alpha is already a valid premultiplied pixel, so the blurred alpha can be
    // stored without scaling colour channels.
    for (int x = 0; x < w; ++x)
      line[x] = qRgba(0, 0, 0, alpha[static_cast<std::size_t>(y) * w + x]);
  }
}

// Reads the number as 0xRRGGBB and ignores the top byte: 0x336699 becomes 51, 102, 153.
QColor colorOf(std::uint32_t rgb) {
  return QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                         static_cast<int>(rgb & 0xFF));
}

} // namespace

QImage artwork(int pixels, const QString& svg) {
  // Must run before the renderer opens its file, since the default path lies in the resources
  // registered here.
  registerLookArt();
  QSvgRenderer renderer(svg);
  if (!renderer.isValid() || pixels <= 0) return {};
  QImage image(pixels, pixels, QImage::Format_RGBX8888);
  image.fill(0);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  return image;
}

QImage recolored(const QImage& art, const DockIcon& icon) {
  if (art.isNull()) return {};
  // Drawn onto cleared pixels without alpha, so transparency in the artwork reads as black.
  QImage pixels(art.size(), QImage::Format_RGBX8888);
  pixels.fill(0);
  {
    // The painter lives in its own block so that it has finished with the image before the rows
    // are edited in place below.
    QPainter painter(&pixels);
    painter.drawImage(0, 0, art);
  }
  for (int y = 0; y < pixels.height(); ++y) {
    // RGBX8888 keeps four bytes a pixel in the order red, green, blue, filler, so a row 1024
    // pixels wide is handed over as 4096 bytes.
    icon.recolor(std::span(pixels.scanLine(y), static_cast<std::size_t>(pixels.width()) * 4));
  }
  return pixels;
}

QImage tile(const QImage& image, int pixels, std::uint32_t ground) {
  if (pixels <= 0) return {};
  const DockIcon::Tile shape = DockIcon::tile(pixels);
  const QRectF rect(shape.origin, shape.origin, shape.size, shape.size);
  QPainterPath path;
  path.addRoundedRect(rect, shape.radius, shape.radius);

  // The shadow gets a layer of its own because the blur keeps nothing but alpha and rewrites every
  // pixel as black.
  QImage shadow(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  {
    QPainter painter(&shadow);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path.translated(0, shape.shadowDrop),
                     QColor::fromRgbF(0, 0, 0, DockIcon::Tile::shadowOpacity));
  }
  blurAlpha(shadow, shape.shadowBlur);

  QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.drawImage(0, 0, shadow);
  painter.fillPath(path, colorOf(ground));
  // The clip is set only after the shadow is down, since it would otherwise cut away the part that
  // shows outside the tile. A null image draws nothing and leaves a plain tile of the ground
  // colour.
  painter.setClipPath(path);
  painter.drawImage(rect, image);
  return result;
}

std::vector<QImage> tiles(const DockIcon& colors, std::span<const int> sizes) {
  // Rendering and recolouring happen once, at the artwork's default size, and each tile scales
  // from that result.
  const QImage art = recolored(artwork(), colors);
  std::vector<QImage> drawn;
  if (art.isNull()) return drawn;
  for (int size : sizes) {
    // A size of zero or less yields a null tile and is left out, so the result can be shorter than
    // `sizes`; the rest keep their order.
    QImage one = tile(art, size, colors.ground);
    if (!one.isNull()) drawn.push_back(std::move(one));
  }
  return drawn;
}

QIcon icon(const std::vector<QImage>& tiles) {
  QIcon result;
  for (const QImage& drawn : tiles) result.addPixmap(QPixmap::fromImage(drawn));
  return result;
}

QIcon icon(const DockIcon& colors, std::span<const int> sizes) {
  return icon(tiles(colors, sizes));
}

void applyToApplication(const DockIcon::Variants& variants, bool dark) {
  const QIcon drawn = icon(variants.forAppearance(dark));
  // If the artwork could not be drawn, the icon is null and the window icon already set stays.
  if (!drawn.isNull()) QApplication::setWindowIcon(drawn);
}

std::filesystem::path iconThemeFile(const std::filesystem::path& dataHome, int pixels) {
  return dataHome / "icons" / "hicolor" / (std::to_string(pixels) + "x" + std::to_string(pixels)) /
         "apps" / (std::string(iconName) + ".png");
}

void writeIconTheme(const DockIcon::Variants& variants, bool dark,
                    const std::filesystem::path& dataHome) {
  const std::filesystem::path theme = dataHome / "icons" / "hicolor";
  // The comparison covers the variants as a whole, so for the stock icon `dark` makes no
  // difference.
  if (variants == DockIcon::Variants::stock()) {
    for (int size : themeSizes) {
      std::error_code ignored;
      // A file that is not there is no error, and a failed removal does not stop the other sizes
      // from being tried.
      std::filesystem::remove(iconThemeFile(dataHome, size), ignored);
    }
  } else {
    const DockIcon colors = variants.forAppearance(dark);
    const QImage art = recolored(artwork(), colors);
    // Thrown before the first write, so files from an earlier call stay as they were.
    if (art.isNull()) throw AppError("Couldn’t draw the Quorl icon.");
    for (int size : themeSizes) {
      // The PNG is encoded in memory first, because the file is replaced with its complete
      // contents in one call. If a later size throws, the sizes before it keep their new files.
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      tile(art, size, colors.ground).save(&buffer, "PNG");
      const std::filesystem::path file = iconThemeFile(dataHome, size);
      Paths::createPrivateDirectories(file.parent_path());
      Paths::replaceFile(file,
                         std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                         "the Quorl icon");
    }
  }
  // Icon theme caches notice a change by the theme folder's modification time.
  std::error_code ignored;
  // Removing the stock icon's files may find no theme folder at all; then there is nothing to
  // touch. A failure to set the time is ignored, as the icon files themselves are already in
  // place.
  if (std::filesystem::exists(theme, ignored)) {
    std::filesystem::last_write_time(theme, std::filesystem::file_time_type::clock::now(), ignored);
  }
}

} // namespace quorl::DockIconArt
