/*
 * Draws the dictation controls and keeps them in step with the window's voice input. Clicks go to
 * the workspace's dictation, and the resulting state change comes back through `stateWatch_` to
 * `refresh`. There `VoiceButton::of` turns state, level and time into one presentation, which sets
 * the visibility, texts and glyph of the child widgets. While recording or transcribing, `ticker_`
 * calls `refresh` too, since level and elapsed time move on between state changes; `refresh`
 * itself starts and stops that timer.
 */
#include "Quorl/Composer/Widgets/VoiceButtonView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Dictation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Providers/VoiceInput.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace quorl {

namespace voice_button_detail {

// The microphone, outlined or filled, in a square box.
void paintMicrophone(QPainter& painter, const QRectF& box, const QColor& color, bool filled) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  // Turns fractions of the box's side, measured from its centre, into painter coordinates, so the
  // whole drawing scales with the box.
  auto at = [&](double x, double y) { return QPointF(c.x() + x * s, c.y() + y * s); };
  // A 14-point box gives a stroke of 1.26; a 12-point box would give 1.08 and is held at 1.2 so
  // that the lines don't get too faint.
  const double stroke = std::max(1.2, s * 0.09);
  painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
  // The corner radius is half the body's width, 0.17 of 0.34, which makes both ends full half
  // circles.
  const QRectF body(at(-0.17, -0.48), QSizeF(0.34 * s, 0.58 * s));
  painter.drawRoundedRect(body, 0.17 * s, 0.17 * s);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The cup
  // starts at 180 degrees and sweeps 180 more, along the bottom half.
  painter.setBrush(Qt::NoBrush);
  // The stand: a cup under the body, a stem and a foot.
  painter.drawArc(QRectF(at(-0.32, -0.3), QSizeF(0.64 * s, 0.6 * s)), 180 * 16, 180 * 16);
  // The cup's box runs from -0.3 to 0.3, so the stem starts at its lowest point and ends at the
  // foot, at 0.46.
  painter.drawLine(at(0, 0.3), at(0, 0.46));
  painter.drawLine(at(-0.16, 0.46), at(0.16, 0.46));
  painter.restore();
}

// "xmark", bold.
class DiscardButton : public HoverButton {
 public:
  explicit DiscardButton(QWidget* parent)
      : HoverButton(QString(), MicrophoneButton::buttonStyle, parent) {
    setFixedSize(20, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBackground(painter);
    painter.setPen(
        QPen(Appearance::color(Palette::Role::secondary), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = QRectF(rect()).center();
    // Half the cross's extent: each stroke spans 6.8 points across and down.
    const double h = 3.4;
    painter.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
    painter.drawLine(c + QPointF(-h, h), c + QPointF(h, -h));
  }
};

} // namespace voice_button_detail

// Shared with the discard button. Both set a fixed size and paint their own glyph, so the style
// adds no padding.
const HoverButtonStyle MicrophoneButton::buttonStyle{
    .horizontal = 0, .vertical = 0, .raised = true, .radius = 7, .dimsWhenDisabled = true};

MicrophoneButton::MicrophoneButton(QWidget* parent) : HoverButton(QString(), buttonStyle, parent) {
  setFixedSize(28, 28);
  // Clicking the button leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

void MicrophoneButton::setPresentation(const VoiceButton& shown) {
  // `refresh` passes a presentation on each tick, so an equal one is dropped to save a repaint.
  if (shown == shown_) return;
  shown_ = shown;
  update();
}

void MicrophoneButton::setSpin(double turn) {
  spin_ = turn;
  // The turn is stored for any glyph, but it shows just in the progress ring, so the other glyphs
  // need no repaint.
  if (shown_.glyph == VoiceButton::Glyph::progress) update();
}

void MicrophoneButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintBackground(painter);
  const QRectF frame(rect());
  const QPointF c = frame.center();
  switch (shown_.glyph) {
  case VoiceButton::Glyph::microphone:
    voice_button_detail::paintMicrophone(painter, QRectF(c - QPointF(7, 7), QSizeF(14, 14)),
                                         Appearance::color(shown_.color), false);
    break;
  case VoiceButton::Glyph::recording: {
    const QColor trouble = Appearance::color(Palette::Role::trouble);
    QColor pulse = trouble;
    pulse.setAlphaF(0.28);
    // The circle is inset 3 points; the pulse swells with the level as far as the frame allows.
    const double radius = std::min(11.0 * shown_.pulseScale, frame.width() / 2);
    // The pulse goes first and the solid circle on top, leaving a ring visible. In the 28-point
    // frame a scale of 1.2 gives a radius of 13.2, while 1.5 would give 16.5 and is cut to 14.
    painter.setPen(Qt::NoPen);
    painter.setBrush(pulse);
    painter.drawEllipse(c, radius, radius);
    painter.setBrush(trouble);
    painter.drawEllipse(c, 11.0, 11.0);
    voice_button_detail::paintMicrophone(painter, QRectF(c - QPointF(6, 6), QSizeF(12, 12)),
                                         Appearance::color(shown_.color), true);
    break;
  }
  case VoiceButton::Glyph::progress: {
    QPen pen(Appearance::color(Palette::Role::secondary), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring(c - QPointF(7, 7), QSizeF(14, 14));
    // A turn of 0 starts the arc at the top, 90 degrees in Qt's terms, and a growing turn moves it
    // clockwise: 0.25 gives 0 degrees, three o'clock. The negative span then draws three quarters
    // of the ring clockwise, leaving a gap that makes the rotation visible.
    const int start = static_cast<int>((90 - spin_ * 360) * 16);
    painter.drawArc(ring, start, -270 * 16);
    break;
  }
  }
}

VoiceButtonView::VoiceButtonView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  discard_ = new voice_button_detail::DiscardButton(this);
  const QString discardLabel =
      QString::fromUtf8(VoiceButton::discardLabel.data(), VoiceButton::discardLabel.size());
  discard_->setAccessibleName(discardLabel);
  discard_->setToolTip(plainToolTip(discardLabel));
  elapsed_ = new QLabel(this);
  elapsed_->setTextFormat(Qt::PlainText);
  elapsed_->setFixedHeight(28);
  elapsed_->setAccessibleName(
      QString::fromUtf8(VoiceButton::timeLabel.data(), VoiceButton::timeLabel.size()));
  microphone_ = new MicrophoneButton(this);
  row->addWidget(discard_, 0, Qt::AlignVCenter);
  row->addWidget(elapsed_, 0, Qt::AlignVCenter);
  row->addWidget(microphone_, 0, Qt::AlignVCenter);

  ticker_ = new QTimer(this);
  ticker_->setInterval(
      std::chrono::duration_cast<std::chrono::milliseconds>(VoiceButton::levelInterval));
  connect(ticker_, &QTimer::timeout, this, [this] {
    ++spinStep_;
    // Twenty ticks make one turn: step 5 gives 0.25, and step 20 is back at 0.
    microphone_->setSpin((spinStep_ % 20) / 20.0);
    refresh();
  });

  std::weak_ptr<Workspace> weak = workspace_;
  connect(microphone_, &QAbstractButton::clicked, this, [weak] {
    // The locked pointer keeps the workspace alive until the call returns; if it is already gone,
    // the click does nothing.
    if (auto window = weak.lock()) window->dictation().toggleVoiceInput();
  });
  connect(discard_, &QAbstractButton::clicked, this, [weak] {
    if (auto window = weak.lock()) window->dictation().voiceInput().cancel();
  });
  auto restyle = [this] {
    elapsed_->setFont(Appearance::interfaceFont(11));
    QPalette palette = elapsed_->palette();
    palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
    elapsed_->setPalette(palette);
    update();
    microphone_->update();
    discard_->update();
  };
  // `changed` reports later changes of look, so the first styling has to be applied by hand.
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, restyle);
  stateWatch_ = workspace_->dictation().voiceInput().state.changed.connect(
      [this](const VoiceState&) { refresh(); });
  // A window may already be recording when this view is made; reading the state once shows that
  // and starts the ticker without waiting for a change.
  refresh();
}

VoiceButtonView::~VoiceButtonView() = default;

void VoiceButtonView::refresh() {
  const VoiceInput& voice = workspace_->dictation().voiceInput();
  // One copy of the state serves both the presentation and the ticker decision below, so the two
  // agree.
  const VoiceState state = voice.state.get();
  shown_ = VoiceButton::of(state, voice.level(), workspace_->store().scheduler().now());
  discard_->setVisible(shown_.showsDiscard);
  elapsed_->setVisible(shown_.elapsed.has_value());
  // Ticks come more often than the texts change. Comparing first spares the label a new layout,
  // and the same goes for the name and tooltip below.
  if (shown_.elapsed && elapsed_->text().toStdString() != *shown_.elapsed) {
    elapsed_->setText(QString::fromStdString(*shown_.elapsed));
  }
  const QString name = QString::fromStdString(shown_.accessibleName);
  if (microphone_->accessibleName() != name) microphone_->setAccessibleName(name);
  const QString tip = plainToolTip(QString::fromStdString(shown_.tooltip));
  if (microphone_->toolTip() != tip) microphone_->setToolTip(tip);
  microphone_->setPresentation(shown_);
  const bool moving =
      state.kind == VoiceState::Kind::recording || state.kind == VoiceState::Kind::transcribing;
  // Starting a running `QTimer` restarts its interval, so without the check each refresh from a
  // state change would push the next tick back.
  if (moving && !ticker_->isActive()) ticker_->start();
  if (!moving && ticker_->isActive()) ticker_->stop();
}

} // namespace quorl
