/*
 * Turns a formula's SVG into a coloured picture in two stages: black ink and frame go onto a
 * transparent image, then one fill replaces their colour and keeps the alpha. `make` refuses
 * unreadable SVG and empty layouts, because `render` divides by the layout's width and height.
 * `draw` picks the device's pixel ratio and calls `render`, which keeps its last image in
 * `rendered_` even though it is const.
 */
#include "Quorl/Passage/Widgets/FormulaArt.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace quorl {

namespace {

constexpr double kFrameInset = 0.75;
constexpr double kFrameRadius = 4;
constexpr double kFrameWidth = 1;
constexpr double kFrameAlpha = 0.55;

} // namespace

std::shared_ptr<const FormulaArt> FormulaArt::make(const TypesetFormula& formula,
                                                   const FormulaLayout& layout, const RGB& color) {
  auto renderer = std::make_unique<QSvgRenderer>(QByteArray::fromStdString(formula.svg));
  if (!renderer->isValid() || layout.width <= 0 || layout.height <= 0) return nullptr;
  // Made off the main thread, drawn on it.
  if (const auto* application = QCoreApplication::instance()) {
    // A QObject can be handed over only from the thread it lives in, so this happens here, in the
    // thread that made it.
    renderer->moveToThread(application->thread());
  }
  return std::make_shared<const FormulaArt>(std::move(renderer), layout,
                                            // The colour the key names: its 8-bit components.
                                            QColor(static_cast<QRgb>(color.hex())));
}

FormulaArt::FormulaArt(std::unique_ptr<QSvgRenderer> renderer, const FormulaLayout& layout,
                       QColor color)
    : renderer_(std::move(renderer)), layout_(layout), color_(color) {}

FormulaArt::~FormulaArt() = default;

QImage FormulaArt::render(QSizeF target, qreal pixelRatio) const {
  // Rounded up so that a fractional edge keeps its pixels: 10.2 points at ratio 2 need 20.4, hence
  // 21.
  const QSize pixels(static_cast<int>(std::ceil(target.width() * pixelRatio)),
                     static_cast<int>(std::ceil(target.height() * pixelRatio)));
  if (!rendered_.isNull() && rendered_.size() == pixels &&
      rendered_.devicePixelRatio() == pixelRatio) {
    return rendered_;
  }
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(pixelRatio);
  // A new QImage holds undefined pixels, and the final fill would colour whatever alpha they had.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The layout's points, stretched to the target.
  painter.scale(target.width() / layout_.width, target.height() / layout_.height);
  const QRectF whole(0, 0, layout_.width, layout_.height);
  renderer_->render(&painter, whole.adjusted(layout_.insetLeft, layout_.insetTop,
                                             -layout_.insetRight, -layout_.insetBottom));
  if (layout_.boxed) {
    QColor frame(Qt::black);
    frame.setAlphaF(kFrameAlpha);
    painter.setPen(QPen(frame, kFrameWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path: inset 0.75 and 1 wide, it covers 0.25 to 1.25 from the edge and
    // is not clipped.
    painter.drawRoundedRect(whole.adjusted(kFrameInset, kFrameInset, -kFrameInset, -kFrameInset),
                            kFrameRadius, kFrameRadius);
  }
  // Every pixel drawn so far takes the colour and keeps its own alpha.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(whole, color_);
  painter.end();
  rendered_ = image;
  return image;
}

void FormulaArt::draw(QPainter& painter, const QRectF& target) const {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  painter.drawImage(target, render(target.size(), ratio));
}

} // namespace quorl
