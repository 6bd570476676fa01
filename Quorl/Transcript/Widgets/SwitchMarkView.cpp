/*
 * Paints a fixed-size switch from a single on/off flag, reading the palette afresh at each paint,
 * so a change of state or of the application look needs only a repaint.
 */
#include "Quorl/Transcript/Widgets/SwitchMarkView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/PaneRow.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quorl {

namespace {

// A mini switch.
constexpr int switchTrackWidth = 26;
constexpr int switchTrackHeight = 15;
constexpr double switchKnobInset = 1.5;

} // namespace

SwitchMarkView::SwitchMarkView(bool on, QWidget* parent) : QWidget(parent), on_(on) {
  // Clicks pass through to the widget beneath, so the mark doesn't swallow one meant for its row.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(on ? "On" : "Off");
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          qOverload<>(&QWidget::update));
}

void SwitchMarkView::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  setAccessibleName(on ? "On" : "Off");
  update();
}

double SwitchMarkView::opacity() const {
  return SwitchMark::opacity(on_, ApplicationLook::shared().isDark());
}

QSize SwitchMarkView::sizeHint() const {
  return {switchTrackWidth, switchTrackHeight};
}

void SwitchMarkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity());
  // Inset by half a pixel, so the outline, one wide and centred on this edge, stays inside the 26
  // by 15 widget.
  const QRectF track(0.5, 0.5, switchTrackWidth - 1, switchTrackHeight - 1);
  QPainterPath trackShape;
  trackShape.addRoundedRect(track, track.height() / 2, track.height() / 2);
  painter.fillPath(trackShape,
                   Appearance::color(on_ ? Palette::Role::accent : Palette::Role::well));
  if (!on_) painter.strokePath(trackShape, QPen(Appearance::color(Palette::Role::rule), 1));
  // The knob is 15 - 2 * 1.5 = 12 across. Its left edge is at 1.5 when off and at 26 - 1.5 - 12 =
  // 12.5 when on, which leaves the same gap at either end.
  const double knob = switchTrackHeight - 2 * switchKnobInset;
  const double x = on_ ? switchTrackWidth - switchKnobInset - knob : switchKnobInset;
  const QRectF knobRect(x, switchKnobInset, knob, knob);
  painter.setBrush(Appearance::color(Palette::Role::raised));
  painter.setPen(QPen(Appearance::color(Palette::Role::rule), 0.5));
  painter.drawEllipse(knobRect);
}

} // namespace quorl
