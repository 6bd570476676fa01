/*
 * Paints a button with two faces chosen by the expanded flag. setFold stores the state, derives
 * the visible and accessible texts from it, then asks for a new layout and repaint. sizeHint and
 * paintEvent both measure text() in labelFont, so the size asked for and the drawing agree.
 */
#include "Quorl/Transcript/Widgets/PromptFoldButton.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/PromptFold.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

constexpr double foldVerticalPadding = 3;
constexpr double foldSpacing = 5;
// The chevron stands for a symbol at 9 points.
constexpr double foldChevronWidth = 8;
constexpr double foldChevronHeight = 4.5;

} // namespace

PromptFoldButton::PromptFoldButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the button, but a click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The label's font comes from the look, so a change can alter the size as well as the colours.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] {
    updateGeometry();
    update();
  });
  // Gives a new button its texts before the first real state arrives.
  setFold(false, 0);
}

QFont PromptFoldButton::labelFont() const {
  return Appearance::interfaceFont(11);
}

// The texts must be set before updateGeometry, since sizeHint measures them. While expanded the
// count leaves the visible label but still goes into the accessible description.
void PromptFoldButton::setFold(bool expanded, std::int64_t hiddenLines) {
  expanded_ = expanded;
  hiddenLines_ = hiddenLines;
  const std::string text = expanded ? "Collapse" : PromptFold::label(hiddenLines);
  setText(QString::fromStdString(text));
  setAccessibleName(QString::fromStdString(PromptFold::accessibilityLabel(expanded)));
  setAccessibleDescription(
      QString::fromStdString(PromptFold::accessibilityValue(expanded, hiddenLines)));
  updateGeometry();
  update();
}

QSize PromptFoldButton::sizeHint() const {
  const QFontMetricsF metrics(labelFont());
  double width = metrics.horizontalAdvance(text());
  // Expanded adds 8 + 5 = 13 for chevron and gap. Folded adds 2 * (5 + 24) = 58, a gap and at
  // least 24 of rule on each side, so a text 70.2 wide asks for 129.
  width += expanded_ ? foldChevronWidth + foldSpacing : 2 * (foldSpacing + 24);
  return {static_cast<int>(std::ceil(width)),
          static_cast<int>(std::ceil(metrics.height() + 2 * foldVerticalPadding))};
}

QSize PromptFoldButton::minimumSizeHint() const {
  return sizeHint();
}

void PromptFoldButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  const QColor ink = Appearance::color(Palette::Role::secondary);
  const double textWidth = metrics.horizontalAdvance(text());
  const double middle = height() / 2.0;
  painter.setFont(font);
  painter.setPen(ink);
  if (expanded_) {
    QPainterPath chevron;
    const double top = middle - foldChevronHeight / 2;
    // The tip points up, as y grows downwards: at height 20 the middle is 10, the tip sits at 7.75
    // and the feet at 12.25.
    chevron.moveTo(0.5, top + foldChevronHeight);
    chevron.lineTo(0.5 + foldChevronWidth / 2, top);
    chevron.lineTo(0.5 + foldChevronWidth, top + foldChevronHeight);
    painter.strokePath(chevron, QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF label(foldChevronWidth + foldSpacing, 0, textWidth + 1, height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
    return;
  }
  // The count sits centred between two rules that take the free width.
  const double textLeft = std::round((width() - textWidth) / 2);
  const QColor rule = Appearance::color(Palette::Role::rule);
  const double ruleY = std::floor(middle);
  // In a bar 300 wide with a text of 80, the text starts at 110, the left rule ends at 105 and the
  // right one runs from 195 to 300. In a bar too narrow for text and gaps the rules shrink to
  // nothing instead of getting a negative width.
  painter.fillRect(QRectF(0, ruleY, std::max(0.0, textLeft - foldSpacing), 1), rule);
  const double rightStart = textLeft + textWidth + foldSpacing;
  painter.fillRect(QRectF(rightStart, ruleY, std::max(0.0, width() - rightStart), 1), rule);
  painter.drawText(QRectF(textLeft, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
}

void PromptFoldButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateGeometry();
}

} // namespace quorl
