/*
 * Draws a faint ring with an arc of 100 degrees over it, and turns the arc with a timer that runs
 * only from the show event to the hide event, so a hidden indicator asks for no repaints.
 */
#include "Quorl/Settings/Widgets/SettingsSpinnerView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QPainter>

namespace quorl {

SettingsSpinnerView::SettingsSpinnerView(int side, QWidget* parent) : QWidget(parent), side_(side) {
  setFixedSize(side, side);
  turn_.setInterval(80);
  connect(&turn_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 80 ms make a turn in about 960 ms; the remainder keeps the
    // angle between 0 and 330.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void SettingsSpinnerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A side of 14 gives 1.75; a side of 8 would give 1 and is raised to 1.5.
  const double line = std::max(1.5, side_ / 8.0);
  const QRectF frame = QRectF(rect()).adjusted(line, line, -line, -line);
  QColor track = Appearance::color(Palette::Role::secondary);
  track.setAlphaF(0.25);
  painter.setPen(QPen(track, line));
  painter.drawEllipse(frame);
  painter.setPen(
      QPen(Appearance::color(Palette::Role::secondary), line, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus sign turns the arc
  // clockwise: angle 30 starts at -480.
  painter.drawArc(frame, -angle_ * 16, 100 * 16);
}

void SettingsSpinnerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_.start();
}

void SettingsSpinnerView::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

} // namespace quorl
