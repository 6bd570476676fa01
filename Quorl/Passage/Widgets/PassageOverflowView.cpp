#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

namespace quorl {

namespace {

// What one wheel notch moves, as Qt's scroll areas do: three lines of 20 pixels per 120 units.
constexpr double pixelsPerAngleUnit = 0.5;

} // namespace

PassageOverflowView::PassageOverflowView(QWidget* content, double columnWidth, QWidget* parent)
    : QWidget(parent), overflow_{.columnWidth = columnWidth}, viewport_(new QWidget(this)),
      content_(content), fade_(new QGraphicsOpacityEffect(viewport_)) {
  content_->setParent(viewport_);
  // The content's own size changes reach the viewport as layout requests.
  viewport_->installEventFilter(this);
  fade_->setOpacity(1);
  viewport_->setGraphicsEffect(fade_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  relayout();
}

void PassageOverflowView::setColumnWidth(double columnWidth) {
  overflow_.columnWidth = columnWidth;
  updateGeometry();
  relayout();
}

QSize PassageOverflowView::naturalSize() const {
  // The content's preferred size, never below its minimum.
  const QSize hint = content_->sizeHint().expandedTo(content_->minimumSize());
  const int height =
      content_->hasHeightForWidth() ? content_->heightForWidth(hint.width()) : hint.height();
  return {std::max(hint.width(), 0), std::max(height, 0)};
}

bool PassageOverflowView::scrolling() const {
  return PassageOverflow::scrolls(naturalSize().width(), width());
}

bool PassageOverflowView::fading() const {
  return fade_->isEnabled();
}

QSize PassageOverflowView::sizeHint() const {
  const QSize natural = naturalSize();
  return {static_cast<int>(std::ceil(overflow_.width(natural.width()))), natural.height()};
}

QSize PassageOverflowView::minimumSizeHint() const {
  return {static_cast<int>(std::ceil(overflow_.columnWidth)), naturalSize().height()};
}

void PassageOverflowView::setOffset(double offset) {
  const double clamped = PassageOverflow::clampedOffset(offset, naturalSize().width(), width());
  if (clamped == offset_) return;
  offset_ = clamped;
  relayout();
}

void PassageOverflowView::relayout() {
  const QSize natural = naturalSize();
  viewport_->setGeometry(0, 0, width(), natural.height());
  offset_ = PassageOverflow::clampedOffset(offset_, natural.width(), width());
  content_->setGeometry(static_cast<int>(-std::round(offset_)), 0, natural.width(),
                        natural.height());

  const bool scrolls = PassageOverflow::scrolls(natural.width(), width());
  const bool more = scrolls && PassageOverflow::moreToRight(offset_ + width(), natural.width());
  if (scrolls) {
    // Opaque up to the band, then down to the fade's opacity at the right edge.
    const double w = width();
    QLinearGradient band(QPointF(w - PassageOverflow::fadeWidth, 0), QPointF(w, 0));
    band.setColorAt(0, QColor::fromRgbF(0, 0, 0, 1));
    band.setColorAt(1, QColor::fromRgbF(0, 0, 0, static_cast<float>(PassageOverflow::fadeOpacity)));
    fade_->setOpacityMask(QBrush(band));
  }
  fade_->setEnabled(more);
  if (more != moreToRight_) {
    moreToRight_ = more;
    Q_EMIT moreToRightChanged(more);
  }
}

void PassageOverflowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void PassageOverflowView::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  const double dx = pixels.isNull() ? angle.x() * pixelsPerAngleUnit : pixels.x();
  const double dy = pixels.isNull() ? angle.y() * pixelsPerAngleUnit : pixels.y();
  double along = 0;
  if (std::abs(dx) > std::abs(dy)) {
    along = dx;
  } else if ((event->modifiers() & Qt::ShiftModifier) && dy != 0) {
    along = dy;
  }
  if (along == 0 || !scrolling()) {
    event->ignore();
    return;
  }
  setOffset(offset_ - along);
  event->accept();
}

bool PassageOverflowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    relayout();
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace quorl
