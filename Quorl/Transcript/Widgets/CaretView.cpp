/*
 * Draws the small caret of a run indicator and runs its blink. `configure`, showing and hiding
 * lead to `setBlink`, the one place that starts or stops the timer; `step` then works out the
 * opacity from the time since the start, so a late tick does not shift the rhythm.
 * `RunIndicatorView` is the frame around it: it passes the state on and keeps the caret centred.
 */
#include "Quorl/Transcript/Widgets/CaretView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

// Often enough for a smooth fade; nothing repaints while the opacity holds still.
constexpr int caretBlinkStepMs = 16;

} // namespace

CaretView::CaretView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  blink_.setInterval(caretBlinkStepMs);
  connect(&blink_, &QTimer::timeout, this, &CaretView::step);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          qOverload<>(&QWidget::update));
  size_ = RunIndicator::caretSize(Appearance::look().preferences().get());
  preferences_ =
      Appearance::look().preferences().changed.connect([this](const auto&) { resize(); });
}

QColor CaretView::tint() const {
  return Appearance::color(RunIndicator::tint(selected_));
}

void CaretView::resize() {
  const CaretSize size = RunIndicator::caretSize(Appearance::look().preferences().get());
  if (size == size_) return;
  size_ = size;
  updateGeometry();
  update();
}

// The size is checked first, because it can have changed while the three flags have not.
void CaretView::configure(bool selected, bool writing, bool still) {
  resize();
  if (selected == selected_ && writing == writing_ && still == still_) return;
  selected_ = selected;
  writing_ = writing;
  still_ = still;
  update();
  setBlink();
}

// Stopping also puts the opacity back to 1, so a bar caught mid-fade does not stay dim.
void CaretView::setBlink() {
  if (RunIndicator::blinks(writing_, still_, isVisible())) {
    // A running blink keeps its phase.
    if (blink_.isActive()) return;
    since_.start();
    blink_.start();
    return;
  }
  blink_.stop();
  if (opacity_ != 1) {
    opacity_ = 1;
    update();
  }
}

void CaretView::step() {
  const double opacity = RunIndicator::blinkOpacity(static_cast<double>(since_.elapsed()) / 1000.0);
  // Measured against the last opacity taken over, so small moves add up: from 1, 0.997 is skipped
  // and 0.994 is painted.
  if (std::abs(opacity - opacity_) < 0.005) return;
  opacity_ = opacity;
  update();
}

QSize CaretView::sizeHint() const {
  return {size_.width, size_.height};
}

void CaretView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  const QRectF bar(0, 0, size_.width, size_.height);
  const QColor color = tint();
  if (writing_) {
    QPainterPath path;
    path.addRoundedRect(bar, 1, 1);
    painter.fillPath(path, color);
  } else {
    painter.setPen(QPen(color, 1));
    // The outline is inset by half the 1-wide pen, so the stroke stays within the bar.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 1, 1);
  }
}

void CaretView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setBlink();
}

void CaretView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Qt already counts the widget as hidden here, so `setBlink` sees the change.
  setBlink();
}

RunIndicatorView::RunIndicatorView(QWidget* parent) : QWidget(parent), caret_(new CaretView(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Only a mark; the tab names the run.
  setAccessibleName(QString());
  caret_->setAccessibleName(QString());
}

void RunIndicatorView::setIndicator(const RunIndicator& indicator) {
  caret_->configure(indicator.selected, indicator.writing, indicator.reduceMotion);
  // The caret's size can change in `configure`, so it is placed afterwards.
  place();
}

QSize RunIndicatorView::sizeHint() const {
  return {static_cast<int>(RunIndicator::frameWidth), caret_->sizeHint().height()};
}

void RunIndicatorView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void RunIndicatorView::place() {
  const QSize size = caret_->sizeHint();
  // A caret 3 wide in a 13-wide frame starts at (13 - 3) / 2 = 5.
  caret_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                      size.height());
}

} // namespace quorl
