/*
 * Shows one content widget at its natural size inside a clipping viewport and shifts it sideways
 * by an offset. Wheel moves go through setOffset to relayout, which places the viewport, the
 * content and the fade band together and signals when the answer to whether more lies to the right
 * flips. relayout clamps the offset again because the view's width or the content's size may have
 * changed since it was set. The band finds its piece of the content from the positions of the
 * viewport and the content, so both must be placed before it paints.
 */
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

namespace quorl {

namespace {

// What one wheel notch moves, as Qt's scroll areas do: three lines of 20 pixels per 120 units.
constexpr double pixelsPerAngleUnit = 0.5;

} // namespace

// The right edge's band: the content under it, drawn part by exposed part and masked from opaque
// at its left to the fade's opacity at its right. The viewport stops where the band begins.
class PassageOverflowView::FadeBand : public QWidget {
 public:
  FadeBand(PassageOverflowView& view) : QWidget(&view), view_(view) {
    // Mouse and wheel events over the band go to the view behind it, as if the band were not
    // there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect exposed = event->rect();
    if (exposed.isEmpty()) return;
    const double ratio = devicePixelRatioF();
    // Sized in device pixels: at a ratio of 2, an exposed 10 by 10 part gets 20 by 20 pixels, and
    // the ratio set on the pixmap lets the drawing below use logical coordinates.
    QPixmap part(exposed.size() * ratio);
    part.setDevicePixelRatio(ratio);
    part.fill(Qt::transparent);
    // The band's rectangle in the content's coordinates.
    const QPoint origin =
        exposed.topLeft() + pos() - view_.viewport_->pos() - view_.content_->pos();
    // With the band at x 276, the viewport at 0 and the content at -30, an exposed x of 4 is the
    // content's 4 + 276 + 30 = 310; render puts that corner at the pixmap's origin.
    view_.content_->render(&part, QPoint(), QRegion(QRect(origin, exposed.size())),
                           QWidget::DrawWindowBackground | QWidget::DrawChildren);
    {
      QPainter mask(&part);
      // DestinationIn keeps the content's colours and multiplies their alpha by the gradient's, so
      // only the gradient's alpha counts.
      mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      // The gradient spans the whole band in the part's coordinates, so a partial repaint matches
      // its surroundings: with x 10 exposed in a band 24 wide it runs from -10 to 14.
      QLinearGradient band(QPointF(-exposed.x(), 0), QPointF(width() - exposed.x(), 0));
      band.setColorAt(0, QColor::fromRgbF(0, 0, 0, 1));
      band.setColorAt(1,
                      QColor::fromRgbF(0, 0, 0, static_cast<float>(PassageOverflow::fadeOpacity)));
      mask.fillRect(QRectF(QPointF(), QSizeF(exposed.size())), band);
    }
    QPainter painter(this);
    painter.drawPixmap(exposed.topLeft(), part);
  }

 private:
  PassageOverflowView& view_;
};

PassageOverflowView::PassageOverflowView(QWidget* content, double columnWidth, QWidget* parent)
    : QWidget(parent), overflow_{.columnWidth = columnWidth}, viewport_(new QWidget(this)),
      content_(content), fade_(new FadeBand(*this)) {
  content_->setParent(viewport_);
  // The content's own size changes reach the viewport as layout requests.
  viewport_->installEventFilter(this);
  fade_->hide();
  // The fixed height policy holds the view to the height of its hint, which is the content's
  // natural height.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // A change signalled by this first layout comes before a caller can connect to the new view, so
  // a host has to read moreToRight() for the starting state.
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
  // Content whose height depends on its width is asked for the height at the width it will really
  // get; a negative answer, meaning none, becomes 0.
  const int height =
      content_->hasHeightForWidth() ? content_->heightForWidth(hint.width()) : hint.height();
  return {std::max(hint.width(), 0), std::max(height, 0)};
}

bool PassageOverflowView::scrolling() const {
  return PassageOverflow::scrolls(naturalSize().width(), width());
}

bool PassageOverflowView::fading() const {
  // Asks for the band's own hidden flag, not isVisible, so the answer holds while the view itself
  // is not on screen.
  return !fade_->isHidden();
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
  offset_ = PassageOverflow::clampedOffset(offset_, natural.width(), width());
  const bool scrolls = PassageOverflow::scrolls(natural.width(), width());
  const bool more = scrolls && PassageOverflow::moreToRight(offset_ + width(), natural.width());
  // Never wider than the view, so the viewport's width does not fall below 0.
  const int band = more ? std::min(static_cast<int>(PassageOverflow::fadeWidth), width()) : 0;
  viewport_->setGeometry(0, 0, width() - band, natural.height());
  // offset_ keeps its fraction and only the position is rounded, so small moves add up: two of 0.4
  // make 0.8 and shift the content by one pixel.
  content_->setGeometry(static_cast<int>(-std::round(offset_)), 0, natural.width(),
                        natural.height());
  fade_->setGeometry(width() - band, 0, band, natural.height());
  fade_->setVisible(more);
  // The content may have moved under a band whose own geometry stayed the same, so the band is
  // repainted explicitly.
  if (more) fade_->update();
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
  // The larger movement decides the direction; a tie counts as vertical.
  if (std::abs(dx) > std::abs(dy)) {
    along = dx;
  } else if ((event->modifiers() & Qt::ShiftModifier) && dy != 0) {
    along = dy;
  }
  // An ignored event goes on to the parent widget.
  if (along == 0 || !scrolling()) {
    event->ignore();
    return;
  }
  // A negative delta moves towards the right end: -60 takes the offset from 0 to 60 if there is
  // that much to scroll. At either end the event is still accepted, so the parent does not take
  // over a sideways move.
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
