#pragma once

// The pixels behind a formula image, as the passage views draw them: the formula images' side
// defines the art and how it paints, the passages only say where.

#include <QPainter>
#include <QRectF>

namespace quorl {

class FormulaArt {
 public:
  virtual ~FormulaArt() = default;
  // Paints the formula, already in its colour, into `rect` (the image's bounds in points).
  virtual void draw(QPainter& painter, const QRectF& rect) const = 0;
};

} // namespace quorl
