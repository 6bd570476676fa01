/*
 * Draws named symbols with painter calls, scaled to whatever frame they are given. The free
 * painting function does all the drawing; the icon function runs it on a transparent pixmap, and
 * the view runs it in its paint event and repaints when its symbol or colour changes. Measures are
 * fractions of the square's side or of the line width, so a symbol keeps its proportions at
 * different sizes, apart from the smallest line width.
 */
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace quorl {

void paintSettingsSymbol(QPainter& painter, const QRectF& frame, std::string_view name,
                         const QColor& color) {
  // The symbol uses the largest square centred in the frame: a frame of 20 by 16 gives a side of
  // 16, moved in by 2 at the left, and a line of 16 / 12, about 1.33.
  const double side = std::min(frame.width(), frame.height());
  const QRectF box(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
  const double line = std::max(1.2, side / 12);
  // The branches change pen, brush and font freely; the restore at the end gives the caller its
  // painter back as it was.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Half of a stroke lies outside its path, so outlines are drawn inside this smaller square to
  // stay within the frame.
  const QRectF inner = box.adjusted(line, line, -line, -line);
  const QPointF c = box.center();
  if (name == "gearshape") {
    const double outer = inner.width() / 2, rim = outer * 0.74;
    QPainterPath gear;
    constexpr int teeth = 8;
    // Four points make a tooth, two on the outer radius and two on the rim, 32 points in all and
    // 11.25 degrees apart. The half-step offset puts points 0 and 1 at about -5.6 and 5.6 degrees,
    // which centres the first tooth on the horizontal axis.
    for (int i = 0; i < teeth * 4; ++i) {
      const double angle = (i - 0.5) * M_PI * 2 / (teeth * 4);
      const double r = (i % 4 < 2) ? outer : rim;
      const QPointF p(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
      i == 0 ? gear.moveTo(p) : gear.lineTo(p);
    }
    gear.closeSubpath();
    painter.drawPath(gear);
    painter.drawEllipse(c, outer * 0.3, outer * 0.3);
  } else if (name == "circle.lefthalf.filled") {
    painter.drawEllipse(inner);
    QPainterPath half;
    half.moveTo(c.x(), inner.top());
    // Starts at the top and sweeps 180 degrees counter-clockwise, through the left side to the
    // bottom; closing the path adds the straight edge.
    half.arcTo(inner, 90, 180);
    half.closeSubpath();
    painter.fillPath(half, color);
  } else if (name == "textformat.size") {
    QFont font = painter.font();
    // With a side of 16 the large letter is 12 pixels and the small one 8, as int() drops the
    // fraction.
    font.setPixelSize(int(side * 0.8));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(box.left(), box.top(), side * 0.62, side), Qt::AlignCenter, "A");
    font.setPixelSize(int(side * 0.5));
    painter.setFont(font);
    painter.drawText(
        QRectF(box.left() + side * 0.55, box.top() + side * 0.2, side * 0.45, side * 0.8),
        Qt::AlignCenter, "A");
  } else if (name == "key") {
    // A ring at the upper left, its shaft to the lower right, two teeth across the shaft's end.
    const double w = inner.width();
    const double r = w * 0.24;
    const QPointF ring(inner.left() + r, inner.top() + r);
    painter.drawEllipse(ring, r, r);
    // The ring's point at 45 degrees lies r / sqrt(2) away from its centre on both axes, so the
    // shaft starts on the ring's edge and not inside it.
    const double d = r / std::sqrt(2.0);
    const QPointF from(ring.x() + d, ring.y() + d);
    const QPointF to(inner.right() - w * 0.04, inner.bottom() - w * 0.04);
    painter.drawLine(from, to);
    // Equal steps right and up, at right angles to the shaft, which runs at 45 degrees because the
    // inner square has equal sides.
    const QPointF across(w * 0.13, -w * 0.13);
    for (const double at : {0.62, 0.86}) {
      const QPointF on = from + (to - from) * at;
      painter.drawLine(on, on + across);
    }
  } else if (name == "internaldrive") {
    const QRectF body(inner.left(), c.y() - inner.height() * 0.28, inner.width(),
                      inner.height() * 0.56);
    painter.drawRoundedRect(body, side * 0.1, side * 0.1);
    painter.drawLine(QPointF(body.left(), c.y() + side * 0.02),
                     QPointF(body.right(), c.y() + side * 0.02));
    painter.setBrush(color);
    painter.drawEllipse(QPointF(body.right() - side * 0.16, c.y() + side * 0.15), line * 0.5,
                        line * 0.5);
  } else if (name == "circle.dashed") {
    // Dashes are measured in pen widths. The round caps add half a width at both ends of a dash,
    // so a gap of 2 looks like 1.
    pen.setDashPattern({2.0, 2.0});
    painter.setPen(pen);
    painter.drawEllipse(inner);
  } else if (name == "checkmark.circle.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(inner);
    // The mark is white whatever colour was passed, since it has to stand out on a disc filled
    // with that colour.
    painter.setPen(QPen(Qt::white, line * 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double w = inner.width();
    QPainterPath tick;
    tick.moveTo(inner.left() + w * 0.28, inner.top() + w * 0.52);
    tick.lineTo(inner.left() + w * 0.44, inner.top() + w * 0.68);
    tick.lineTo(inner.left() + w * 0.72, inner.top() + w * 0.34);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  } else if (name == "ellipsis.circle") {
    painter.drawEllipse(inner);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const double dx : {-0.22, 0.0, 0.22}) {
      painter.drawEllipse(QPointF(c.x() + side * dx, c.y()), line * 0.75, line * 0.75);
    }
  } else if (name == "minus.circle") {
    painter.drawEllipse(inner);
    painter.drawLine(QPointF(c.x() - side * 0.2, c.y()), QPointF(c.x() + side * 0.2, c.y()));
  } else if (name == "exclamationmark.triangle.fill") {
    QPainterPath triangle;
    triangle.moveTo(c.x(), inner.top());
    triangle.lineTo(inner.right(), inner.bottom() - side * 0.05);
    triangle.lineTo(inner.left(), inner.bottom() - side * 0.05);
    triangle.closeSubpath();
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(triangle);
    painter.setPen(QPen(Qt::white, line * 1.1, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(c.x(), inner.top() + side * 0.35),
                     QPointF(c.x(), inner.top() + side * 0.6));
    // With a round cap a point is drawn as a dot as wide as the pen, which finishes the
    // exclamation mark.
    painter.drawPoint(QPointF(c.x(), inner.top() + side * 0.74));
  }
  painter.restore();
}

QIcon settingsSymbolIcon(std::string_view name, const QColor& color, int size) {
  // Twice the pixels at a device ratio of 2: size 16 gives a 32 by 32 pixmap, still painted in
  // units from 0 to 16. The ratio must be set before the painter is opened for those units to
  // apply.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintSettingsSymbol(painter, QRectF(0, 0, size, size), name, color);
  // Painting has to end before the pixmap is copied into the icon.
  painter.end();
  return QIcon(pixmap);
}

SettingsSymbolView::SettingsSymbolView(std::string symbol, QColor color, QSize size,
                                       QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), size_(size) {
  setFixedSize(size);
}

void SettingsSymbolView::setSymbol(std::string symbol, QColor color) {
  if (symbol == symbol_ && color == color_) return;
  symbol_ = std::move(symbol);
  color_ = color;
  update();
}

void SettingsSymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The symbol takes 80 percent of the shorter side: in a 20 by 20 view it is 16 wide with a
  // margin of 2.
  const double side = std::min(width(), height()) * 0.8;
  paintSettingsSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                      symbol_, color_);
}

} // namespace quorl
