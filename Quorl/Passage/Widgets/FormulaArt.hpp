#pragma once

// The picture of a typeset formula: MathJax's SVG drawn by QtSvg, its black ink (and a boxed
// formula's frame) recoloured at draw time. The frame is a 1-point rounded rectangle inset 0.75
// from the image's edge, corner radius 4, in black at 0.55 alpha before recolouring, so that it
// comes out in the formula's colour at 55 % of its alpha.

#include "Quorl/Passage/FormulaImageCache.hpp"

#include <QColor>
#include <QImage>
#include <QRectF>

#include <memory>

class QPainter;
class QSvgRenderer;

namespace quorl {

class FormulaArt {
 public:
  // None when the SVG cannot be read. Any thread: the picture is handed to the main thread.
  static std::shared_ptr<const FormulaArt> make(const TypesetFormula& formula,
                                                const FormulaLayout& layout, const RGB& color);

  FormulaArt(std::unique_ptr<QSvgRenderer> renderer, const FormulaLayout& layout, QColor color);
  ~FormulaArt();
  FormulaArt(const FormulaArt&) = delete;
  FormulaArt& operator=(const FormulaArt&) = delete;

  QSizeF size() const { return {layout_.width, layout_.height}; }
  const QColor& color() const { return color_; }

  // Draws the formula's image into `target`, the image's rectangle in the text.
  void draw(QPainter& painter, const QRectF& target) const;
  // The image at `target`'s size, `pixelRatio` device pixels to the point. The last one is kept,
  // so a formula redrawn at the same size is not rendered again.
  QImage render(QSizeF target, qreal pixelRatio) const;

 private:
  std::unique_ptr<QSvgRenderer> renderer_;
  FormulaLayout layout_;
  QColor color_;
  mutable QImage rendered_;
};

} // namespace quorl
