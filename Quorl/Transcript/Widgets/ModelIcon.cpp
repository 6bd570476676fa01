#include "Quorl/Transcript/Widgets/ModelIcon.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"

#include <QPainter>

#include <cmath>

namespace quorl {

QString modelIconLetter(const std::string& model) {
  std::optional<std::string> name = ModelID::iconName(model);
  if (!name) name = ModelID::provider(model);
  if (!name || name->empty()) {
    if (model.empty()) return QStringLiteral("?");
    name = model;
  }
  return QString::fromStdString(*name).left(1).toUpper();
}

void paintModelIcon(QPainter& painter, const QRectF& frame, const std::string& model,
                    const QColor& tint) {
  const double side = std::min(frame.width(), frame.height());
  const QRectF ring(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(tint);
  pen.setWidthF(std::max(1.0, side / 12));
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(
      ring.adjusted(pen.widthF() / 2, pen.widthF() / 2, -pen.widthF() / 2, -pen.widthF() / 2));
  QFont font = Appearance::interfaceFont(13, FontWeight::bold);
  font.setPixelSize(std::max(1, static_cast<int>(std::round(side * 0.6))));
  painter.setFont(font);
  painter.drawText(ring, Qt::AlignCenter, modelIconLetter(model));
  painter.restore();
}

ModelIconView::ModelIconView(std::string model, double size, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), size_(size),
      tint_(Appearance::color(Palette::Role::secondary)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

void ModelIconView::setTint(const QColor& tint) {
  tint_ = tint;
  update();
}

QSize ModelIconView::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return QSize(side, side);
}

void ModelIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintModelIcon(painter, QRectF(rect()), model_, tint_);
}

} // namespace quorl
