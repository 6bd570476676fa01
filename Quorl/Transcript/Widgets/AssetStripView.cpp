/*
 * Places picture and file tiles left to right in wrapping rows and paints each as a rounded box
 * with a centred label. The tile list is fixed at construction. The reported height and the
 * painting both come from the same layout pass, so the height given for a width matches the rows
 * drawn at that width.
 */
#include "Quorl/Transcript/Widgets/AssetStripView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

constexpr int tileGap = 8;
constexpr int fileHeight = 28;
constexpr int fileMaxWidth = 220;

} // namespace

AssetStripView::AssetStripView(const std::vector<std::string>& pictures,
                               const std::vector<Attachment>& files, QWidget* parent)
    : QWidget(parent) {
  // Only the number of pictures matters here: each one gets the same label, and they come before
  // the files.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    tiles_.push_back(Tile{QStringLiteral("Image"), true});
  }
  for (const Attachment& file : files) tiles_.push_back(Tile{QString::fromStdString(file.name)});
  QStringList names;
  for (const Tile& tile : tiles_) names << tile.label;
  setAccessibleName(names.join(", "));
}

int AssetStripView::tileWidth(const Tile& tile) const {
  if (tile.picture) return pictureSide;
  const QFontMetricsF metrics(Appearance::interfaceFont(11));
  // The 20 is the 10 px inset that paintEvent takes on either side. A label 100.2 px wide gives
  // 101 + 20 = 121; past 220 the label is elided instead.
  return std::min(fileMaxWidth,
                  static_cast<int>(std::ceil(metrics.horizontalAdvance(tile.label))) + 20);
}

std::vector<QRect> AssetStripView::layout(int width) const {
  std::vector<QRect> rects;
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (const Tile& tile : tiles_) {
    const int w = tileWidth(tile);
    const int h = tile.picture ? pictureSide : fileHeight;
    // The x > 0 test keeps a tile wider than the strip on its own row instead of leaving an empty
    // row above it. At width 200, pictures start at 0 and 80; the third would end at 232, so it
    // moves to y = 80.
    if (x > 0 && x + w > width) {
      x = 0;
      y += lineHeight + tileGap;
      lineHeight = 0;
    }
    rects.emplace_back(x, y, w, h);
    x += w + tileGap;
    lineHeight = std::max(lineHeight, h);
  }
  return rects;
}

int AssetStripView::heightForWidth(int width) const {
  int bottom = 0;
  // QRect::bottom() is top + height - 1, hence the added 1. Without tiles the height is 0.
  for (const QRect& rect : layout(width)) bottom = std::max(bottom, rect.bottom() + 1);
  return bottom;
}

QSize AssetStripView::sizeHint() const {
  return QSize(width(), heightForWidth(width()));
}

void AssetStripView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const std::vector<QRect> rects = layout(width());
  painter.setFont(Appearance::interfaceFont(11));
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    // The half-pixel inset centres the 1 px outline on whole pixels, so it is not cut at the edge.
    const QRectF box = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, Appearance::color(Palette::Role::well));
    painter.setPen(QPen(Appearance::color(Palette::Role::rule), 1));
    painter.drawPath(shape);
    painter.setPen(
        Appearance::color(tiles_[i].picture ? Palette::Role::tertiary : Palette::Role::secondary));
    const QRectF inner = box.adjusted(10, 0, -10, 0);
    const QString text =
        QFontMetricsF(painter.font()).elidedText(tiles_[i].label, Qt::ElideMiddle, inner.width());
    painter.drawText(inner, Qt::AlignCenter, text);
  }
}

} // namespace quorl
