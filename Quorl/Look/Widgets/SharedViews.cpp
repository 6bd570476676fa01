/*
 * Paints the shared buttons, key caps, rules, title bar backdrop and pane frames, looking up
 * colours and fonts at paint time instead of storing them. That is why a change of look needs only
 * a repaint, which each painted widget subscribes to in its constructor. Hover, enabled and cover
 * state likewise feed into the next paint through update(). The text view at the end paints
 * nothing of its own; it filters pointer events by what lies on top.
 */
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace quorl {

// Asks hasHeightForWidth() first because heightForWidth() returns -1 for a widget without such a
// height.
int heightAtWidth(const QWidget* widget, int width) {
  if (!widget) return 0;
  return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Escaping turns the markup into visible characters, and the wrapper makes Qt treat the result
  // as rich text so that the escapes are decoded again. `<b>Hi</b>` therefore appears with its
  // tags. The `pre` style keeps line breaks and runs of spaces, which HTML would fold.
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// Repaints `widget` whenever the application look changes, for as long as the widget lives.
void followLook(QWidget* widget) {
  QObject::connect(&ApplicationLook::shared(), &ApplicationLook::changed, widget,
                   [widget] { widget->update(); });
}

} // namespace

HoverButton::HoverButton(const QString& text, HoverButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(text);
  setAttribute(Qt::WA_Hover);
  // Sets the cursor for the initial state, since changeEvent reports only later changes.
  updatePointer();
  followLook(this);
}

double HoverButton::backgroundOpacity() const {
  return style_.backgroundOpacity(isEnabled(), isDown(), hovered_);
}

void HoverButton::setLabelStyle(QFont font, Palette::Role color) {
  labelFont_ = std::move(font);
  labelColor_ = color;
  // The size hint is measured with the label font, so layouts must ask for it again as well as the
  // button being repainted.
  updateGeometry();
  update();
}

QFont HoverButton::labelFont() const {
  // Resolved on each call while no font is set, so the default follows the current interface font.
  return labelFont_.value_or(Appearance::interfaceFont(13));
}

void HoverButton::paintBackground(QPainter& painter) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), style_.radius, style_.radius);
  painter.fillPath(shape, withAlpha(Appearance::color(style_.fill()), backgroundOpacity()));
}

QSize HoverButton::sizeHint() const {
  const QSizeF text = QFontMetricsF(labelFont()).size(Qt::TextSingleLine, this->text());
  // Rounded up so that a fractional text size is never cut: a text 40.2 wide with 10 of padding on
  // each side asks for 61.
  return QSize(static_cast<int>(std::ceil(text.width() + 2 * style_.horizontal)),
               static_cast<int>(std::ceil(text.height() + 2 * style_.vertical)));
}

void HoverButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Applies to everything painted after it, so it multiplies with the background's own opacity:
  // 0.5 here and 0.2 there draw the fill at 0.1.
  painter.setOpacity(style_.opacity(isEnabled()));
  paintBackground(painter);
  painter.setFont(labelFont());
  painter.setPen(Appearance::color(labelColor_));
  painter.drawText(
      rect().adjusted(static_cast<int>(style_.horizontal), static_cast<int>(style_.vertical),
                      -static_cast<int>(style_.horizontal), -static_cast<int>(style_.vertical)),
      Qt::AlignCenter, text());
}

void HoverButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void HoverButton::changeEvent(QEvent* event) {
  // The cursor depends on the enabled state and has to be set again by hand; the repaint comes
  // from the base class.
  if (event->type() == QEvent::EnabledChange) updatePointer();
  QAbstractButton::changeEvent(event);
}

void HoverButton::updatePointer() {
  setCursor(style_.pointer(isEnabled()) == PointerShape::pointingHand ? Qt::PointingHandCursor
                                                                      : Qt::ArrowCursor);
}

KeyCapView::KeyCapView(QString key, QWidget* parent) : QWidget(parent), key_(std::move(key)) {
  followLook(this);
}

QSize KeyCapView::sizeHint() const {
  // Has to be the same font that paintEvent uses, or the key's text would not fit the cap measured
  // for it.
  const QFontMetricsF metrics(Appearance::interfaceFont(KeyCap::fontSize, FontWeight::medium));
  return QSize(static_cast<int>(std::ceil(KeyCap::width(metrics.horizontalAdvance(key_)))),
               static_cast<int>(std::ceil(metrics.height() + 2 * KeyCap::verticalPadding)));
}

void KeyCapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath cap;
  cap.addRoundedRect(QRectF(rect()), KeyCap::radius, KeyCap::radius);
  painter.fillPath(cap, Appearance::color(Palette::Role::selection));
  painter.setFont(Appearance::interfaceFont(KeyCap::fontSize, FontWeight::medium));
  painter.setPen(Appearance::color(Palette::Role::secondary));
  painter.drawText(rect(), Qt::AlignCenter, key_);
}

HairlineView::HairlineView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  followLook(this);
}

void HairlineView::paintEvent(QPaintEvent*) {
  // Fills whatever rectangle the widget has; the fixed height set in the constructor is what makes
  // it a single line.
  QPainter(this).fillRect(rect(), Appearance::color(Palette::Role::rule));
}

// Keeps a reference to the cover, which must therefore outlive this view. The connection is held
// as a member, so it ends together with the view.
TitlebarGlassView::TitlebarGlassView(const TitlebarCover& cover, TitlebarGlass glass,
                                     QWidget* parent)
    : QWidget(parent), cover_(cover), glass_(glass),
      coverChanged_(cover.amount().changed.connect([this](double) { update(); })) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(QString());
  followLook(this);
}

void TitlebarGlassView::setGlass(TitlebarGlass glass) {
  glass_ = glass;
  update();
}

void TitlebarGlassView::paintEvent(QPaintEvent*) {
  const double amount = cover_.amount().get();
  // A cover at zero leaves the backdrop fully invisible, rule included.
  if (amount <= 0) return;
  QPainter painter(this);
  painter.setOpacity(amount);
  // The cover's amount and the glass's fill opacity multiply: 0.5 and 0.8 give paper at 0.4. The
  // rule along the bottom pixel row is faded by the amount alone.
  painter.fillRect(rect(),
                   withAlpha(Appearance::color(Palette::Role::paper), glass_.fillOpacity()));
  painter.fillRect(QRect(0, height() - 1, width(), 1), Appearance::color(Palette::Role::rule));
}

PaneFrame::PaneFrame(PaneStyle style, QWidget* parent) : QFrame(parent) {
  setPaneStyle(style);
  followLook(this);
}

void PaneFrame::setPaneStyle(PaneStyle style) {
  style_ = style;
  const PaneStyle::Shadow shadow = style_.shadow();
  if (shadow.opacity > 0) {
    // A new effect is made on every call; setGraphicsEffect deletes the one installed before and
    // takes ownership of this one, so nothing piles up. Passing null in the other branch deletes
    // the old effect too.
    auto* effect = new QGraphicsDropShadowEffect(this);
    effect->setColor(QColor::fromRgbF(0, 0, 0, static_cast<float>(shadow.opacity)));
    effect->setBlurRadius(shadow.blur);
    effect->setOffset(0, shadow.dropY);
    setGraphicsEffect(effect);
  } else {
    setGraphicsEffect(nullptr);
  }
  update();
}

void PaneFrame::paintEvent(QPaintEvent*) {
  const auto background = style_.background();
  const auto border = style_.border();
  if (!background && !border) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-pixel inset centres the 1-wide border within the outermost pixels. In a frame 100
  // wide the path runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100 instead of
  // being half cut off.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style_.radius, style_.radius);
  if (background) painter.fillPath(shape, Appearance::color(*background));
  if (border) painter.strokePath(shape, QPen(Appearance::color(*border), 1));
}

bool QuorlTextView::isTopmost(const QPoint& globalPosition) const {
  const QWidget* top = window();
  if (!top) return false;
  // childAt returns the deepest visible child at the point, which for a text edit is normally its
  // viewport; the view itself is hit on its frame. Widgets transparent to the mouse are passed
  // over, so an overlay such as the title bar backdrop does not count as covering. Outside the
  // window the result is null, and so the answer is false.
  const QWidget* hit = top->childAt(top->mapFromGlobal(globalPosition));
  return hit == this || hit == viewport();
}

void QuorlTextView::mouseMoveEvent(QMouseEvent* event) {
  // A move over a covering widget is dropped here and never reaches QTextEdit's own handling.
  if (isTopmost(event->globalPosition().toPoint())) QTextEdit::mouseMoveEvent(event);
}

void QuorlTextView::enterEvent(QEnterEvent* event) {
  if (isTopmost(event->globalPosition().toPoint())) QTextEdit::enterEvent(event);
}

} // namespace quorl
