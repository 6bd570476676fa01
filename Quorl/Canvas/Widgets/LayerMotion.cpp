/*
 * Fades a layer in and out and decides when it is really hidden. setShown records the goal and
 * either jumps there or animates; every step, the last included, goes through apply, which sets
 * opacity, effect and visibility together.
 */
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"

#include "Quorl/Canvas/PaneMotion.hpp"
#include "Quorl/Look/ViewStyles.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace quorl {

namespace {
bool stillLayers = false;
}

void LayerMotion::setStill(bool still) {
  stillLayers = still;
}

LayerMotion::LayerMotion(QWidget* layer)
    : QObject(layer), layer_(layer), animation_(new QVariantAnimation(this)) {
  animation_->setDuration(PaneMotion::durationMilliseconds);
  QEasingCurve curve;
  curve.setCustomType([](qreal t) { return PaneMotion::progress(t); });
  animation_->setEasingCurve(curve);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { apply(value.toDouble()); });
  // The last value arrives while the animation still counts as running; only this call, after it
  // has stopped, can drop the effect or hide the layer.
  connect(animation_, &QVariantAnimation::finished, this, [this] { apply(shown_ ? 1 : 0); });
  layer->hide();
}

bool LayerMotion::running() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void LayerMotion::setShown(bool shown) {
  if (shown == shown_ || !layer_) return;
  shown_ = shown;
  animation_->stop();
  if (stillLayers || !layer_->window()->isVisible()) {
    apply(shown ? 1 : 0);
    return;
  }
  // Starts from where the layer stands: one reversed at 0.4 fades out from 0.4, without a jump.
  animation_->setStartValue(visibility_);
  animation_->setEndValue(shown ? 1.0 : 0.0);
  animation_->start();
}

void LayerMotion::finish() {
  if (!running()) return;
  animation_->stop();
  // Stopping early does not emit finished, so the end state is applied here.
  apply(shown_ ? 1 : 0);
}

void LayerMotion::apply(double visibility) {
  visibility_ = visibility;
  if (!layer_) return;
  // The spring overshoots; the fade stops at full.
  const Arriving arriving{.amount = 1 - std::clamp(visibility, 0.0, 1.0)};
  const bool settled = visibility >= 1 && !running();
  if (settled) {
    // A settled layer draws without an effect, which would render it through a pixmap.
    layer_->setGraphicsEffect(nullptr);
  } else {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(layer_->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(layer_);
      layer_->setGraphicsEffect(effect);
    }
    effect->setOpacity(arriving.opacity());
  }
  // A closing layer stays visible until its fade has ended.
  const bool visible = shown_ || running();
  if (layer_->isHidden() == visible) layer_->setVisible(visible);
}

} // namespace quorl
