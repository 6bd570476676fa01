/*
 * Shows a content widget through a clipping child viewport and slides it sideways by wheel, by
 * mouse drag or by the scroll model's own placement. These routes set the offset and end in one
 * relayout step, which clamps it, hands the geometry to the model, moves the content, refreshes
 * the edge fade and reports a changed pan. Drags are seen through an event filter on the content
 * and its descendants, since the widgets under the pointer receive the mouse events first.
 */
#include "Quorl/Transcript/Widgets/BranchStripView.hpp"

#include <QChildEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

BranchStripView::BranchStripView(QWidget* content, std::optional<TabPan> restoring, QWidget* parent)
    : QWidget(parent), viewport_(new QWidget(this)), content_(content),
      fade_(new QGraphicsOpacityEffect(viewport_)), scroll_(restoring) {
  content_->setParent(viewport_);
  content_->resize(content_->sizeHint());
  content_->show();
  fade_->setOpacity(1);
  viewport_->setGraphicsEffect(fade_);
  // The effect stays off until an end has to fade; while disabled, the viewport is drawn directly.
  fade_->setEnabled(false);
  watch(content_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Installs the filter on the whole widget subtree. Widgets added later are picked up by the
// ChildAdded branch of eventFilter.
void BranchStripView::watch(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) watch(child);
  }
}

QSize BranchStripView::sizeHint() const {
  return content_->sizeHint();
}

QSize BranchStripView::minimumSizeHint() const {
  // A zero minimum width lets a layout make the strip narrower than its content, which is what
  // leaves something to scroll.
  return QSize(0, content_->sizeHint().height());
}

void BranchStripView::setSelectedCenter(std::optional<double> center) {
  scroll_.setSelectedCenter(center);
  relayout();
}

void BranchStripView::scrollTo(double x) {
  // Content 500 wide in a strip of 300 scrolls from 0 to 200. Content that fits has a range of 0
  // only.
  offset_ = std::clamp(x, 0.0, std::max(0.0, content_->width() - static_cast<double>(width())));
  relayout();
}

void BranchStripView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  viewport_->setGeometry(rect());
  relayout();
}

void BranchStripView::relayout() {
  const double contentWidth = content_->width();
  const double limit = std::max(contentWidth - width(), 0.0);
  // Clamped again because a resize can shrink the range under an offset that used to be valid.
  offset_ = std::clamp(offset_, 0.0, limit);
  const TabPan before = scroll_.pan();
  scroll_.geometryChanged(contentWidth, width(), offset_);
  // The model can place only once it knows the geometry. It is then told the placed offset, so the
  // fade and pan read below belong to the new position.
  if (const std::optional<double> placed = scroll_.place()) {
    offset_ = *placed;
    scroll_.geometryChanged(contentWidth, width(), offset_);
  }
  // The stretch shifts only what is drawn and leaves the offset within its range. At offset 0 with
  // a stretch of 12 the content sits at x = 12.
  const double stretch = reduceMotion_ ? 0 : shownOverdrag_;
  content_->move(static_cast<int>(std::lround(-offset_ + stretch)), 0);
  applyFade();
  if (scroll_.pan() != before) Q_EMIT panChanged(scroll_.pan());
}

void BranchStripView::applyFade() {
  const StripFade fade = scroll_.fade();
  const bool fades = fade.before || fade.after;
  fade_->setEnabled(fades);
  if (!fades || width() <= 0) return;
  // The opacity mask uses only the alpha of its brush, so the black carries no meaning.
  QLinearGradient mask(0, 0, width(), 0);
  for (const StripFade::Stop& stop : fade.stops(width())) {
    mask.setColorAt(stop.at, QColor(0, 0, 0, static_cast<int>(std::lround(stop.alpha * 255))));
  }
  fade_->setOpacityMask(QBrush(mask));
}

void BranchStripView::wheelEvent(QWheelEvent* event) {
  // Without pixel deltas, a wheel notch of 120 angle units becomes 30 px. Purely vertical
  // movement, or a strip that fits, is ignored so that the event can go on to the parent.
  const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
  if (delta.x() == 0 || scroll_.pan().limit <= 0) {
    event->ignore();
    return;
  }
  scrollTo(offset_ - delta.x());
  event->accept();
}

void BranchStripView::springBack() {
  const double from = shownOverdrag_;
  if (reduceMotion_ || from == 0) {
    shownOverdrag_ = 0;
    relayout();
    return;
  }
  // Created and connected once, then reused, so repeated drags don't stack up connections.
  if (!spring_) {
    spring_ = new QVariantAnimation(this);
    spring_->setDuration(300);
    spring_->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      shownOverdrag_ = v.toDouble();
      relayout();
    });
  }
  spring_->stop();
  spring_->setStartValue(from);
  spring_->setEndValue(0.0);
  spring_->start();
}

bool BranchStripView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) watch(child);
    return false;
  }
  // The release sent below passes through this same filter. Without this check it would count as
  // the end of the drag and clear the state just set.
  if (synthesizing_) return false;
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton && scroll_.pan().limit > 0) {
      pressAt_ = press->globalPosition();
      pressed_ = qobject_cast<QWidget*>(watched);
    }
    return false;
  }
  case QEvent::MouseMove: {
    auto* move = static_cast<QMouseEvent*>(event);
    if (!pressAt_ || !(move->buttons() & Qt::LeftButton)) return false;
    const QPointF travel = move->globalPosition() - *pressAt_;
    if (!dragging_) {
      if (std::hypot(travel.x(), travel.y()) < MouseScroll::dragThreshold) return false;
      dragging_ = true;
      if (spring_) spring_->stop();
      // The press becomes a drag: the widget that took it is let go outside itself, so it
      // never sees a click.
      if (pressed_) {
        // The point at -10000 lies outside the widget, so a button that tests the release position
        // drops its pressed state without clicking.
        QMouseEvent away(QEvent::MouseButtonRelease, QPointF(-1e4, -1e4), QPointF(-1e4, -1e4),
                         Qt::LeftButton, Qt::NoButton, move->modifiers());
        synthesizing_ = true;
        QCoreApplication::sendEvent(pressed_, &away);
        synthesizing_ = false;
      }
    }
    // The travel is the whole distance since the press, not the step since the last move.
    offset_ = scroll_.dragChanged(travel.x());
    shownOverdrag_ = scroll_.drag().overdrag;
    relayout();
    return true;
  }
  case QEvent::MouseButtonRelease: {
    auto* release = static_cast<QMouseEvent*>(event);
    if (release->button() != Qt::LeftButton) return false;
    // Kept before the reset, since it decides who gets the release. Without a drag the event goes
    // on to the widget as a normal click; after one it is swallowed, because the widget was
    // already sent its release.
    const bool dragged = dragging_;
    pressAt_.reset();
    pressed_ = nullptr;
    dragging_ = false;
    if (!dragged) return false;
    scroll_.dragEnded();
    springBack();
    return true;
  }
  default:
    return false;
  }
}

} // namespace quorl
