/*
 * Draws a code block's header and keeps its copy button in step with the block's copied state. A
 * click goes to the block with the view's writer; the button does not switch on the click itself,
 * but when the block's copied state changes and reaches setConfirming. That swaps the text at once
 * and animates swap_, from which each paint mixes the two symbols. A new look comes in through the
 * view, which passes it on to its label and button.
 */
#include "Quorl/Passage/Widgets/CodeBlockHeaderView.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

constexpr double symbolSize = 12;
constexpr double labelSpacing = 4;
constexpr int crossFadeMilliseconds = 150;

QImage blankSymbol(double size, double pixelRatio) {
  // Rounded up so a fractional ratio cuts nothing off: size 12 at ratio 1.3 is 15.6, so 16 pixels.
  // The ratio set on the image lets the painters work in unscaled points.
  const int side = static_cast<int>(std::ceil(size * pixelRatio));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(pixelRatio);
  // A new QImage holds undefined pixels, so it is cleared before anything is painted.
  image.fill(Qt::transparent);
  return image;
}

QPen symbolPen(const QColor& color, double size) {
  // The line grows with the symbol but stays at least 1 wide. Size 12 gives 1.2; the check mark
  // passes 12 * 1.2 and gets 1.44.
  QPen pen(color, std::max(1.0, size / 10));
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

QString buttonText(bool confirming) {
  return confirming ? "Copied" : "Copy";
}

} // namespace

QImage copySymbol(const QColor& color, double size, double pixelRatio) {
  QImage image = blankSymbol(size, pixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(symbolPen(color, size));
  // At size 12 the side is 7.44 and the inset 1.2, so the back square runs from 1.2 to 8.64 and
  // the front one from 3.36 to 10.8.
  const double side = size * 0.62;
  const double inset = size * 0.1;
  const double radius = size * 0.12;
  // The front square whole, the one behind it showing only where the front does not cover it.
  const QRectF front(size - inset - side, size - inset - side, side, side);
  const QRectF back(inset, inset, side, side);
  QPainterPath behind;
  behind.addRoundedRect(back, radius, radius);
  QPainterPath covered;
  // The front square is only outlined, so the back one's lines would show through it. The cut
  // starts 0.96 above and left of the front at size 12, leaving a gap, and reaches well past it to
  // the right and below.
  covered.addRect(front.adjusted(-size * 0.08, -size * 0.08, size, size));
  painter.drawPath(behind.subtracted(covered));
  painter.drawRoundedRect(front, radius, radius);
  return image;
}

QImage checkSymbol(const QColor& color, double size, double pixelRatio) {
  QImage image = blankSymbol(size, pixelRatio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(symbolPen(color, size * 1.2));
  QPainterPath mark;
  mark.moveTo(size * 0.15, size * 0.55);
  mark.lineTo(size * 0.4, size * 0.8);
  mark.lineTo(size * 0.85, size * 0.22);
  painter.drawPath(mark);
  return image;
}

const HoverButtonStyle CodeCopyButton::buttonStyle{
    .horizontal = 6, .vertical = 3, .raised = false, .radius = 7, .dimsWhenDisabled = true};

CodeCopyButton::CodeCopyButton(QWidget* parent)
    : HoverButton(buttonText(false), buttonStyle, parent) {
  setAccessibleName("Copy code");
  crossFade_.setStartValue(0.0);
  crossFade_.setEndValue(1.0);
  crossFade_.setDuration(crossFadeMilliseconds);
  connect(&crossFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    swap_ = value.toDouble();
    update();
  });
}

void CodeCopyButton::setLook(const CodeHeaderLook& look) {
  look_ = look;
  // The font decides the size hint, so the layout has to ask for it again.
  updateGeometry();
  update();
}

void CodeCopyButton::setConfirming(bool confirming) {
  // A repeated value must not restart a running fade.
  if (confirming == confirming_) return;
  confirming_ = confirming;
  setText(buttonText(confirming));
  crossFade_.stop();
  // Starts from where the symbols are now, so a change in mid-fade does not jump: turned off at
  // 0.4, it runs from 0.4 to 0, over the full duration.
  crossFade_.setStartValue(swap_);
  crossFade_.setEndValue(confirming ? 1.0 : 0.0);
  crossFade_.start();
}

QSize CodeCopyButton::sizeHint() const {
  const QFontMetricsF metrics(look_.font);
  // As wide as the longer of the two labels, so the button does not jump when it confirms.
  const double text = std::max(metrics.horizontalAdvance(buttonText(false)),
                               metrics.horizontalAdvance(buttonText(true)));
  const double width = symbolSize + labelSpacing + text + 2 * buttonStyle.horizontal;
  const double height = std::max(symbolSize, metrics.height()) + 2 * buttonStyle.vertical;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CodeCopyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(buttonStyle.opacity(isEnabled()));
  QColor fill = look_.hover;
  fill.setAlphaF(static_cast<float>(backgroundOpacity()));
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), buttonStyle.radius, buttonStyle.radius);
  painter.fillPath(shape, fill);

  // The colour, like the text, switches at once; both symbols are drawn in it while they fade.
  const QColor color = confirming_ ? look_.confirmed : look_.button;
  const double ratio = devicePixelRatioF();
  const QRectF symbol(buttonStyle.horizontal, (height() - symbolSize) / 2, symbolSize, symbolSize);
  const double opacity = painter.opacity();
  // The two shares add up to the button's own opacity: with swap_ at 0.25 and full opacity, the
  // squares get 0.75 and the check mark 0.25. The opacity is put back afterwards for the label.
  painter.setOpacity(opacity * (1 - swap_));
  painter.drawImage(symbol, copySymbol(color, symbolSize, ratio));
  painter.setOpacity(opacity * swap_);
  painter.drawImage(symbol, checkSymbol(color, symbolSize, ratio));
  painter.setOpacity(opacity);

  painter.setFont(look_.font);
  painter.setPen(color);
  const QRectF label(symbol.right() + labelSpacing, 0,
                     width() - symbol.right() - labelSpacing - buttonStyle.horizontal, height());
  painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
}

CodeBlockHeaderView::CodeBlockHeaderView(CodeBlock& block, PlainTextWriter writer,
                                         const CodeHeaderLook& look, QWidget* parent)
    : QWidget(parent), block_(block), writer_(std::move(writer)), language_(new QLabel(this)),
      copy_(new CodeCopyButton(this)) {
  setFixedHeight(static_cast<int>(CodeBlock::headerHeight));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(static_cast<int>(CodeBlock::headerLeading), 0,
                          static_cast<int>(CodeBlock::headerTrailing), 0);
  row->setSpacing(0);
  // The language may be any text, so markup in it has to show as written.
  language_->setTextFormat(Qt::PlainText);
  if (const auto label = block_.label()) {
    language_->setText(QString::fromUtf8(label->data(), static_cast<qsizetype>(label->size())));
  } else {
    // A hidden label takes no room in the row, and the stretch still holds the button at the
    // trailing edge.
    language_->hide();
  }
  row->addWidget(language_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(copy_, 0, Qt::AlignVCenter);

  // Takes over the block's present state first, as the connection below only brings later changes.
  copy_->setConfirming(block_.copied().get());
  connect(copy_, &QAbstractButton::clicked, this, [this] { block_.copy(writer_); });
  copied_ = block_.copied().changed.connect([this](bool on) { copy_->setConfirming(on); });
  setLook(look);
}

void CodeBlockHeaderView::setLook(const CodeHeaderLook& look) {
  language_->setFont(look.font);
  // Changes one role in a copy of the label's palette, leaving its other colours alone.
  QPalette colors = language_->palette();
  colors.setColor(QPalette::WindowText, look.label);
  language_->setPalette(colors);
  copy_->setLook(look);
}

} // namespace quorl
