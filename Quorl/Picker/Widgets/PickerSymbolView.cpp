/*
 * Draws small symbols by name with painter strokes, so they scale with their frame and take the
 * colour handed in. paintPickerSymbol() centres a square in the frame, maps fractions from 0 to 1
 * onto it and chooses the drawing by comparing the name. PickerSymbolView keeps a name and a fixed
 * size and looks its colour up at paint time, so a new symbol or a changed look needs no more than
 * a repaint.
 */
#include "Quorl/Picker/Widgets/PickerSymbolView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorl {

namespace {

// Ten points, 36 degrees apart, alternate between the outer and the inner radius, starting
// straight up because y grows downwards. A box 20 wide gives radii of 10 and 4.5. The centre sits
// 4% low since the lower tips reach only about 0.81 of the radius below it, while the top tip
// reaches the full radius above.
QPainterPath starPath(const QRectF& box) {
  QPainterPath path;
  const QPointF centre = box.center() + QPointF(0, box.height() * 0.04);
  const double outer = box.width() / 2;
  const double inner = outer * 0.45;
  for (int i = 0; i < 10; ++i) {
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const double radius = i % 2 == 0 ? outer : inner;
    const QPointF point = centre + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  return path;
}

} // namespace

void paintPickerSymbol(QPainter& painter, const QRectF& frame, std::string_view name,
                       const QColor& color) {
  const double side = std::min(frame.width(), frame.height());
  const QRectF box(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
  // The stroke grows with the symbol down to a floor of 1.2: a side of 22 gives 2, while a side of
  // 11 would give 1 and is raised.
  const double line = std::max(1.2, side / 11);
  // The branches change pen and brush freely because restore() at the end gives the caller its own
  // state back; a branch that returned early would skip that.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const auto at = [&](double x, double y) {
    return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
  };
  if (name == "magnifyingglass") {
    painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.68, 0.68)));
    painter.drawLine(at(0.62, 0.62), at(0.9, 0.9));
  } else if (name == "circle") {
    // A stroke is centred on its path, so half its width comes off each side as well. The outer
    // edge then lies 0.5 inside the box, just where the filled disc below ends, and the two
    // circles look equally large.
    painter.drawEllipse(
        box.adjusted(line / 2 + 0.5, line / 2 + 0.5, -line / 2 - 0.5, -line / 2 - 0.5));
  } else if (name == "checkmark.circle.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen mark(Qt::white, line * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(at(0.29, 0.52));
    tick.lineTo(at(0.44, 0.67));
    tick.lineTo(at(0.72, 0.36));
    painter.drawPath(tick);
  } else if (name == "star" || name == "star.fill") {
    if (name == "star.fill") painter.setBrush(color);
    painter.drawPath(starPath(box.adjusted(line, line, -line, -line)));
  } else if (name == "trash") {
    painter.drawLine(at(0.14, 0.24), at(0.86, 0.24));
    painter.drawLine(at(0.38, 0.24), at(0.42, 0.1));
    painter.drawLine(at(0.42, 0.1), at(0.58, 0.1));
    painter.drawLine(at(0.58, 0.1), at(0.62, 0.24));
    QPainterPath can;
    can.moveTo(at(0.22, 0.24));
    can.lineTo(at(0.28, 0.9));
    can.lineTo(at(0.72, 0.9));
    can.lineTo(at(0.78, 0.24));
    painter.drawPath(can);
    painter.drawLine(at(0.42, 0.4), at(0.43, 0.74));
    painter.drawLine(at(0.58, 0.4), at(0.57, 0.74));
  } else if (name == "command") {
    const double r = 0.14;
    painter.drawLine(at(0.36, 0.36), at(0.64, 0.36));
    painter.drawLine(at(0.36, 0.64), at(0.64, 0.64));
    painter.drawLine(at(0.36, 0.36), at(0.36, 0.64));
    painter.drawLine(at(0.64, 0.36), at(0.64, 0.64));
    for (const QPointF& c : {at(0.22, 0.22), at(0.78, 0.22), at(0.22, 0.78), at(0.78, 0.78)}) {
      painter.drawEllipse(c, r * side, r * side);
    }
  } else if (name == "brain") {
    painter.drawEllipse(QRectF(at(0.1, 0.18), at(0.52, 0.82)));
    painter.drawEllipse(QRectF(at(0.48, 0.18), at(0.9, 0.82)));
    painter.drawLine(at(0.5, 0.22), at(0.5, 0.78));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: this
    // arc is an upper half, the next one, starting at 180 degrees, a lower half.
    painter.drawArc(QRectF(at(0.2, 0.36), at(0.4, 0.56)), 0, 180 * 16);
    painter.drawArc(QRectF(at(0.6, 0.44), at(0.8, 0.64)), 180 * 16, 180 * 16);
  } else if (name == "pencil") {
    QPainterPath pencil;
    pencil.moveTo(at(0.68, 0.12));
    pencil.lineTo(at(0.88, 0.32));
    pencil.lineTo(at(0.34, 0.86));
    pencil.lineTo(at(0.12, 0.88));
    pencil.lineTo(at(0.14, 0.66));
    pencil.closeSubpath();
    painter.drawPath(pencil);
    painter.drawLine(at(0.58, 0.22), at(0.78, 0.42));
  } else if (name == "chevron.right") {
    painter.drawLine(at(0.38, 0.2), at(0.66, 0.5));
    painter.drawLine(at(0.66, 0.5), at(0.38, 0.8));
  } else if (name == "chevron.down") {
    painter.drawLine(at(0.2, 0.36), at(0.5, 0.66));
    painter.drawLine(at(0.5, 0.66), at(0.8, 0.36));
  } else if (name == "arrow.clockwise") {
    // From 60 degrees the arc runs 300 degrees counterclockwise and ends at three o'clock. The gap
    // is at the upper right, and the arrow head sits at the arc's start.
    painter.drawArc(QRectF(at(0.16, 0.16), at(0.84, 0.84)), 60 * 16, 300 * 16);
    QPainterPath head;
    head.moveTo(at(0.58, 0.06));
    head.lineTo(at(0.76, 0.2));
    head.lineTo(at(0.56, 0.32));
    painter.drawPath(head);
  } else if (name == "tag") {
    QPainterPath tag;
    tag.moveTo(at(0.12, 0.14));
    tag.lineTo(at(0.5, 0.14));
    tag.lineTo(at(0.88, 0.52));
    tag.lineTo(at(0.52, 0.88));
    tag.lineTo(at(0.12, 0.5));
    tag.closeSubpath();
    painter.drawPath(tag);
    painter.drawEllipse(at(0.32, 0.34), side * 0.06, side * 0.06);
  }
  painter.restore();
}

PickerSymbolView::PickerSymbolView(std::string symbol, QSize size, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size) {
  setFixedSize(size);
  // Clicks pass through to the widget underneath, so a symbol can lie on a button or row without
  // blocking it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { update(); });
}

void PickerSymbolView::setSymbol(std::string symbol) {
  if (symbol == symbol_) return;
  symbol_ = std::move(symbol);
  update();
}

void PickerSymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPickerSymbol(painter, QRectF(rect()).adjusted(1, 1, -1, -1), symbol_,
                    ApplicationLook::shared().color(Palette::Role::tertiary));
}

} // namespace quorl
