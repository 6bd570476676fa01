/*
 * Draws small line symbols picked by name, and a button that shows one of them. `paintAssetSymbol`
 * gives its shapes in fractions of a square, 0 to 1 from the top left, and fits that square
 * centred into the frame, so the same numbers serve any size. `SymbolButton` keeps a name and a
 * fixed size; its paint handler draws the background first and then the symbol in the middle.
 */
#include "Quorl/Composer/Widgets/AssetSymbols.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorl {

void paintAssetSymbol(QPainter& painter, const QRectF& frame, std::string_view name,
                      const QColor& color) {
  const double side = std::min(frame.width(), frame.height());
  const QRectF box(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
  const auto at = [&](double x, double y) {
    return QPointF(box.left() + x * side, box.top() + y * side);
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The line is at least 1.2 wide: a side of 10 alone would give 0.9. Above a side of 13.2 it
  // grows with the symbol.
  QPen pen(color, std::max(1.2, side / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath path;
  if (name == "xmark") {
    painter.drawLine(at(0.22, 0.22), at(0.78, 0.78));
    painter.drawLine(at(0.78, 0.22), at(0.22, 0.78));
  } else if (name == "arrow.left") {
    painter.drawLine(at(0.15, 0.5), at(0.85, 0.5));
    path.moveTo(at(0.45, 0.2));
    path.lineTo(at(0.15, 0.5));
    path.lineTo(at(0.45, 0.8));
    painter.drawPath(path);
  } else if (name == "doc.text" || name == "doc.richtext") {
    path.moveTo(at(0.22, 0.08));
    path.lineTo(at(0.6, 0.08));
    path.lineTo(at(0.8, 0.28));
    path.lineTo(at(0.8, 0.92));
    path.lineTo(at(0.22, 0.92));
    path.closeSubpath();
    painter.drawPath(path);
    if (name == "doc.text") {
      for (double y : {0.42, 0.58, 0.74}) painter.drawLine(at(0.34, y), at(0.68, y));
    } else {
      painter.drawRect(QRectF(at(0.34, 0.38), at(0.68, 0.58)));
      painter.drawLine(at(0.34, 0.74), at(0.68, 0.74));
    }
  } else if (name == "waveform") {
    const double heights[] = {0.2, 0.5, 0.8, 0.4, 0.65, 0.3};
    for (int i = 0; i < 6; ++i) {
      // Six bars run from 0.12 to 0.12 + 5 × 0.152 = 0.88, so both margins are equal.
      const double x = 0.12 + i * 0.152;
      painter.drawLine(at(x, 0.5 - heights[i] / 2), at(x, 0.5 + heights[i] / 2));
    }
  } else if (name == "photo") {
    painter.drawRoundedRect(QRectF(at(0.08, 0.18), at(0.92, 0.82)), side * 0.08, side * 0.08);
    path.moveTo(at(0.16, 0.74));
    path.lineTo(at(0.42, 0.46));
    path.lineTo(at(0.6, 0.62));
    path.lineTo(at(0.7, 0.52));
    path.lineTo(at(0.84, 0.74));
    painter.drawPath(path);
    painter.drawEllipse(QRectF(at(0.64, 0.28), at(0.76, 0.4)));
  } else if (name == "icloud.and.arrow.down") {
    // The cloud's outline stays open along the bottom, from 0.26 to 0.74, where the arrow comes
    // through.
    path.moveTo(at(0.26, 0.7));
    path.cubicTo(at(0.02, 0.7), at(0.04, 0.38), at(0.28, 0.4));
    path.cubicTo(at(0.32, 0.14), at(0.7, 0.14), at(0.72, 0.38));
    path.cubicTo(at(0.98, 0.38), at(0.98, 0.7), at(0.74, 0.7));
    painter.drawPath(path);
    painter.drawLine(at(0.5, 0.42), at(0.5, 0.9));
    QPainterPath head;
    head.moveTo(at(0.38, 0.78));
    head.lineTo(at(0.5, 0.9));
    head.lineTo(at(0.62, 0.78));
    painter.drawPath(head);
  } else if (name == "arrow.clockwise") {
    // Qt counts arcs in sixteenths of a degree, counterclockwise. Starting at 70° and going 300°
    // clockwise ends at 130°, which leaves a 60° gap at the top beside the arrowhead.
    painter.drawArc(QRectF(at(0.16, 0.16), at(0.84, 0.84)), 70 * 16, -300 * 16);
    path.moveTo(at(0.5, 0.06));
    path.lineTo(at(0.64, 0.16));
    path.lineTo(at(0.52, 0.28));
    painter.drawPath(path);
  } else if (name == "arrow.down.to.line") {
    painter.drawLine(at(0.5, 0.12), at(0.5, 0.7));
    path.moveTo(at(0.26, 0.46));
    path.lineTo(at(0.5, 0.7));
    path.lineTo(at(0.74, 0.46));
    painter.drawPath(path);
    painter.drawLine(at(0.2, 0.88), at(0.8, 0.88));
  } else if (name == "chevron.left" || name == "chevron.right") {
    const bool left = name == "chevron.left";
    // The right chevron mirrors the left one, x becoming 1 - x: 0.62 and 0.36 turn into 0.38 and
    // 0.64.
    path.moveTo(at(left ? 0.62 : 0.38, 0.2));
    path.lineTo(at(left ? 0.36 : 0.64, 0.5));
    path.lineTo(at(left ? 0.62 : 0.38, 0.8));
    painter.drawPath(path);
  } else if (name == "play.fill") {
    path.moveTo(at(0.28, 0.16));
    path.lineTo(at(0.84, 0.5));
    path.lineTo(at(0.28, 0.84));
    path.closeSubpath();
    // The pen stays on, so the outline still rounds the filled triangle's corners.
    painter.setBrush(color);
    painter.drawPath(path);
  } else if (name == "pause.fill") {
    painter.setBrush(color);
    painter.drawRect(QRectF(at(0.26, 0.18), at(0.42, 0.82)));
    painter.drawRect(QRectF(at(0.58, 0.18), at(0.74, 0.82)));
  }
  painter.restore();
}

// Keeps a view of the name, not a copy: the characters must outlive the button, as those of a
// string literal do. The same goes for `setSymbol`.
SymbolButton::SymbolButton(std::string_view symbol, QSize size, QWidget* parent)
    : HoverButton(QString(),
                  HoverButtonStyle{.horizontal = 0, .vertical = 0, .raised = true, .radius = 7},
                  parent),
      symbol_(symbol), size_(size) {
  setFixedSize(size);
  setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::setSymbol(std::string_view symbol) {
  symbol_ = symbol;
  // The button's size doesn't depend on the symbol, so a repaint is enough.
  update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Set before both draws, so that one opacity covers the background and the symbol.
  painter.setOpacity(style().opacity(isEnabled()));
  paintBackground(painter);
  // The system font at 10 points: a symbol about ten points high.
  const double side = 10;
  paintAssetSymbol(painter, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                   symbol_, Appearance::color(Palette::Role::secondary));
}

} // namespace quorl
