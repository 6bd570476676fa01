/*
 * Draws a small button made of an icon and a text that can fall back to other wording when room
 * runs out. alternatives lists the possible forms in order of preference and widthOf measures
 * them; sizeHint asks for the first, minimumSizeHint settles for the last, and shownAlternative
 * picks the one that fits at paint time. paintEvent has to add up the same paddings, icons and
 * gaps as widthOf, or a form judged to fit would be cut off. The icons are drawn as strokes,
 * chosen by name.
 */
#include "Quorl/Canvas/Widgets/ChipButton.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "QuorlCore/Model/Domain.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Used both for measuring and for painting, so a change here keeps the two in agreement.
constexpr double chipTextSize = 11;
constexpr double chipSpacing = 4;
constexpr double chipModelSpacing = 8;
constexpr double chipModelIcon = 10;

// The mode line's chips: 6 and 3 points of padding, radius 7.
HoverButtonStyle chipButtonStyle() {
  return {.horizontal = 6, .vertical = 3, .radius = 7};
}

} // namespace

// Each shape is given in fractions of a square, so it scales to any frame. A name not listed below
// draws nothing. The painter's state is saved and restored, so the caller's pen and brush survive.
void paintChipIcon(QPainter& painter, const QRectF& frame, std::string_view name,
                   const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The largest square that fits, centred: a frame 20 by 10 gives a square of 10 that starts 5
  // from the left.
  const double s = std::min(frame.width(), frame.height());
  const QRectF box(frame.center().x() - s / 2, frame.center().y() - s / 2, s, s);
  // The stroke grows with the icon but never gets thinner than 1: a size of 18 gives 2, a size of
  // 6 stays at 1.
  QPen pen(color, std::max(1.0, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const auto at = [&](double x, double y) {
    return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
  };
  QPainterPath path;
  if (name == "globe") {
    // Half a point inward, because a stroke is centred on its outline and would otherwise spill
    // over the frame.
    painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.drawEllipse(QRectF(at(0.3, 0.05), at(0.7, 0.95)));
    painter.drawLine(at(0.05, 0.5), at(0.95, 0.5));
  } else if (name == "brain") {
    // Two lobes and a fold.
    painter.drawEllipse(QRectF(at(0.05, 0.12), at(0.55, 0.88)));
    painter.drawEllipse(QRectF(at(0.45, 0.12), at(0.95, 0.88)));
    painter.drawLine(at(0.5, 0.3), at(0.5, 0.7));
  } else if (name == "text.quote") {
    // Two marks, each a filled dot with a tail. The brush is cleared again after each dot, or the
    // tails, drawn together after the loop, would be filled too.
    for (double x : {0.1, 0.55}) {
      painter.setBrush(color);
      painter.drawEllipse(QRectF(at(x, 0.2), at(x + 0.3, 0.5)));
      painter.setBrush(Qt::NoBrush);
      path.moveTo(at(x + 0.3, 0.38));
      path.quadTo(at(x + 0.3, 0.75), at(x + 0.05, 0.85));
    }
    painter.drawPath(path);
  } else if (name == "wrench.and.screwdriver") {
    painter.drawLine(at(0.15, 0.85), at(0.62, 0.38));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at -45 and running 270 degrees leaves the bottom quarter open.
    painter.drawArc(QRectF(at(0.5, 0.05), at(0.95, 0.5)), -45 * 16, 270 * 16);
    painter.drawLine(at(0.2, 0.15), at(0.85, 0.8));
  } else if (name == "exclamationmark.triangle") {
    path.moveTo(at(0.5, 0.06));
    path.lineTo(at(0.96, 0.9));
    path.lineTo(at(0.04, 0.9));
    path.closeSubpath();
    painter.drawPath(path);
    painter.drawLine(at(0.5, 0.38), at(0.5, 0.62));
    // With a round cap, a single point comes out as a dot as wide as the stroke.
    painter.drawPoint(at(0.5, 0.77));
  } else if (name == "arrow.down") {
    painter.drawLine(at(0.5, 0.08), at(0.5, 0.9));
    path.moveTo(at(0.18, 0.58));
    path.lineTo(at(0.5, 0.9));
    path.lineTo(at(0.82, 0.58));
    painter.drawPath(path);
  } else if (name == "chevron.down") {
    path.moveTo(at(0.1, 0.3));
    path.lineTo(at(0.5, 0.72));
    path.lineTo(at(0.9, 0.3));
    painter.drawPath(path);
  } else if (name == "pencil") {
    painter.drawLine(at(0.2, 0.8), at(0.85, 0.15));
    path.moveTo(at(0.2, 0.8));
    path.lineTo(at(0.08, 0.92));
    painter.drawPath(path);
    painter.drawLine(at(0.68, 0.12), at(0.88, 0.32));
  } else if (name == "arrowshape.turn.up.left") {
    path.moveTo(at(0.92, 0.85));
    path.quadTo(at(0.9, 0.4), at(0.12, 0.45));
    painter.drawPath(path);
    QPainterPath head;
    head.moveTo(at(0.38, 0.18));
    head.lineTo(at(0.1, 0.45));
    head.lineTo(at(0.38, 0.72));
    painter.drawPath(head);
  } else if (name == "xmark") {
    painter.drawLine(at(0.15, 0.15), at(0.85, 0.85));
    painter.drawLine(at(0.85, 0.15), at(0.15, 0.85));
  }
  painter.restore();
}

// Without a focus policy, a click on a chip leaves the keyboard focus where it was. The height is
// fixed at the hint, while the width may shrink and so bring in another alternative.
ChipButton::ChipButton(QWidget* parent) : HoverButton(QString(), chipButtonStyle(), parent) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ChipButton::setChip(const ModeLineChip& chip) {
  if (chip == chip_) return;
  chip_ = chip;
  setToolTip(chip.help.empty() ? QString() : plainToolTip(QString::fromStdString(chip.help)));
  setAccessibleName(QString::fromStdString(chip.accessibilityLabel));
  // Qt has no accessible value for a button: the value and hint travel in the description.
  std::string description = chip.accessibilityValue;
  // The separator appears only between two parts: value "On" and hint "Opens a menu" give "On;
  // Opens a menu", and a hint alone stands without it.
  if (!chip.accessibilityHint.empty())
    description += (description.empty() ? "" : "; ") + chip.accessibilityHint;
  setAccessibleDescription(QString::fromStdString(description));
  updateGeometry();
  update();
}

// Colour does not affect the size, so a repaint is enough; the setters below change the measured
// width and tell the layout.
void ChipButton::setColor(Palette::Role role) {
  color_ = role;
  update();
}

void ChipButton::setIconSize(double size) {
  iconSize_ = size;
  updateGeometry();
}

void ChipButton::setItalicFirst(bool italic) {
  italicFirst_ = italic;
  updateGeometry();
}

void ChipButton::setIconTrailing(bool trailing) {
  iconTrailing_ = trailing;
  updateGeometry();
}

// A bare chip loses both its side padding and its background.
void ChipButton::setBare(bool bare) {
  bare_ = bare;
  updateGeometry();
}

double ChipButton::padding() const {
  return bare_ ? 0 : style().horizontal;
}

QFont ChipButton::textFont(bool italic) const {
  QFont font = Appearance::interfaceFont(chipTextSize);
  font.setItalic(italic);
  return font;
}

// The models come first, then the labels in their given order. The list is never empty: a chip
// with neither gets one blank form, so callers may take the front, the back or the shown index
// without a check.
std::vector<ChipButton::Alternative> ChipButton::alternatives() const {
  std::vector<Alternative> list;
  if (!chip_.models.empty()) list.push_back({.models = true});
  for (const std::string& label : chip_.labels)
    list.push_back({.text = QString::fromStdString(label)});
  if (list.empty()) list.push_back({});
  return list;
}

// Two models with names 40 and 50 wide and a padding of 6 take 12 + (10 + 4 + 40) + 8 + (10 + 4 +
// 50) = 138. Rounded up, so that a whole-number width does not cut the last letter.
double ChipButton::widthOf(const Alternative& alternative) const {
  double width = 2 * padding();
  if (alternative.models) {
    const QFontMetricsF metrics(textFont(false));
    for (std::size_t i = 0; i < chip_.models.size(); ++i) {
      if (i > 0) width += chipModelSpacing;
      width +=
          chipModelIcon + chipSpacing +
          metrics.horizontalAdvance(QString::fromStdString(ModelID::shortName(chip_.models[i])));
    }
    return std::ceil(width);
  }
  // The icon takes the same room on either side of the text, and the gap counts only when there is
  // both an icon and a text.
  if (!chip_.icon.empty()) width += iconSize_;
  if (!alternative.text.isEmpty()) {
    if (!chip_.icon.empty()) width += chipSpacing;
    width += QFontMetricsF(textFont(false)).horizontalAdvance(alternative.text);
  }
  return std::ceil(width);
}

QSize ChipButton::sizeHint() const {
  const std::vector<Alternative> list = alternatives();
  QFont first = textFont(italicFirst_);
  double width = widthOf(list.front());
  // widthOf measures upright text. This swaps in the italic width and adds 1 for the slant: a chip
  // of 80 whose text grows from 50 to 52 asks for 83.
  if (italicFirst_ && !list.front().models)
    width += QFontMetricsF(first).horizontalAdvance(list.front().text) -
             QFontMetricsF(textFont(false)).horizontalAdvance(list.front().text) + 1;
  const double height = QFontMetricsF(textFont(false)).height() + 2 * style().vertical;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// The last form is the narrowest the chip asks for; below that its text is elided.
QSize ChipButton::minimumSizeHint() const {
  const std::vector<Alternative> list = alternatives();
  return {static_cast<int>(widthOf(list.back())), sizeHint().height()};
}

// Returns the first form that fits, or the last one even when it does not. For needs of 120, 80
// and 40, a width of 100 gives index 1 and a width of 30 gives index 2.
int ChipButton::shownAlternative() const {
  const std::vector<Alternative> list = alternatives();
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    double need = widthOf(list[i]);
    // The first form may be italic, and only sizeHint accounts for that.
    if (i == 0) need = sizeHint().width();
    if (need <= width()) return static_cast<int>(i);
  }
  return static_cast<int>(list.size()) - 1;
}

// Empty while the models are shown, as that form carries no text of its own.
QString ChipButton::shownText() const {
  const std::vector<Alternative> list = alternatives();
  return list[static_cast<std::size_t>(shownAlternative())].text;
}

void ChipButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(style().opacity(isEnabled()));
  if (!bare_) paintBackground(painter);
  const QColor color = Appearance::color(color_);
  const std::vector<Alternative> list = alternatives();
  const int index = shownAlternative();
  const Alternative& shown = list[static_cast<std::size_t>(index)];
  const double midY = height() / 2.0;
  double x = padding();
  if (shown.models) {
    const QFont font = textFont(false);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    for (std::size_t i = 0; i < chip_.models.size(); ++i) {
      if (i > 0) x += chipModelSpacing;
      paintModelIcon(painter, QRectF(x, midY - chipModelIcon / 2, chipModelIcon, chipModelIcon),
                     chip_.models[i], color);
      x += chipModelIcon + chipSpacing;
      const QString name = QString::fromStdString(ModelID::shortName(chip_.models[i]));
      const double advance = metrics.horizontalAdvance(name);
      painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
      x += advance;
    }
    // The form with models has an icon for each model and leaves out the chip's own icon, just as
    // widthOf does.
    return;
  }
  // Fallback labels are drawn upright, which matches how widthOf measured them.
  const QFont font = textFont(italicFirst_ && index == 0);
  const QFontMetricsF metrics(font);
  const double textWidth = shown.text.isEmpty() ? 0 : metrics.horizontalAdvance(shown.text);
  const bool hasIcon = !chip_.icon.empty();
  const auto drawIcon = [&](double left) {
    paintChipIcon(painter, QRectF(left, midY - iconSize_ / 2, iconSize_, iconSize_), chip_.icon,
                  color);
  };
  if (hasIcon && !iconTrailing_) {
    drawIcon(x);
    x += iconSize_ + (textWidth > 0 ? chipSpacing : 0);
  }
  if (textWidth > 0) {
    painter.setFont(font);
    painter.setPen(color);
    // At width 100, padding 6 and an icon of 10, a leading icon puts x at 20 and leaves 74. A
    // trailing one leaves x at 6 and keeps 14 free on the right, which is 74 again.
    const double room = std::max(0.0, width() - x - padding() -
                                          (hasIcon && iconTrailing_ ? iconSize_ + chipSpacing : 0));
    painter.drawText(QRectF(x, 0, room + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(shown.text, Qt::ElideRight, room + 1));
    // Moves past the text as drawn, elided or not, so a trailing icon follows short text closely
    // and stays inside the padding after long text.
    x += std::min(room, textWidth);
  }
  if (hasIcon && iconTrailing_) drawIcon(x + chipSpacing);
}

} // namespace quorl
