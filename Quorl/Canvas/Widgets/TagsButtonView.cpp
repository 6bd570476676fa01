/*
 * Draws a button from a tag symbol and, where the margin has room, the tags' names. The tags and
 * the margin's width are its two inputs, and their setters ask for a new layout and a repaint. The
 * size hint and the painting both ask label() which form applies, so the room asked for and what
 * is drawn follow one decision.
 */
#include "Quorl/Canvas/Widgets/TagsButtonView.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

constexpr double tagSymbolSide = 11;
constexpr double tagSymbolGap = 4;

// A luggage-tag outline with its hole, in `box`.
void paintTagSymbol(QPainter& painter, const QRectF& box, const QColor& color) {
  const double w = box.width();
  const double h = box.height() * 0.72;
  const double top = box.center().y() - h / 2;
  const double x = box.x();
  // The point is at the middle of the left edge. In a box 11 wide the slanted sides end 4.18 from
  // the left, and the hole's centre is at 4.62.
  QPainterPath outline;
  outline.moveTo(x + w * 0.38, top);
  outline.lineTo(x + w, top);
  outline.lineTo(x + w, top + h);
  outline.lineTo(x + w * 0.38, top + h);
  outline.lineTo(x, top + h / 2);
  outline.closeSubpath();
  painter.setPen(QPen(color, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(outline);
  painter.setBrush(color);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(x + w * 0.42, top + h / 2), 1.1, 1.1);
}

} // namespace

TagsButtonView::TagsButtonView(Workspace& workspace, QWidget* parent)
    : HoverButton(QString(), HoverButtonStyle{.radius = 7}, parent) {
  setObjectName("tagsButton");
  // The handler keeps a reference to the workspace, so the workspace must outlive the button.
  connect(this, &QAbstractButton::clicked, this,
          [&workspace] { Command(Command::tagChats).perform(workspace); });
}

QFont TagsButtonView::captionFont() const {
  return Appearance::interfaceFont(10);
}

double TagsButtonView::fullWidth() const {
  const double names =
      QFontMetricsF(captionFont()).horizontalAdvance(QString::fromStdString(tags_.names));
  // Names 40.3 wide need 11 + 4 + 40.3 + 2 = 57.3 and the style's padding on both sides, rounded
  // up. paintEvent subtracts the same parts, so change both together.
  return std::ceil(tagSymbolSide + tagSymbolGap + names + 2 * style().horizontal + 2);
}

void TagsButtonView::setTags(const TagsButton& tags) {
  tags_ = tags;
  setToolTip(plainToolTip(QString::fromStdString(tags.help())));
  setAccessibleName(QString::fromStdString(tags.accessibleName()));
  updateGeometry();
  update();
}

void TagsButtonView::setLeading(double leading) {
  if (leading_ == leading) return;
  leading_ = leading;
  updateGeometry();
  update();
}

TagsButton::Label TagsButtonView::label() const {
  return TagsButton::label(fullWidth(), leading_);
}

QSize TagsButtonView::sizeHint() const {
  if (!tags_.visible()) return {0, 0};
  const double height = QFontMetricsF(captionFont()).height() + 2 * style().vertical;
  const double symbolOnly = tagSymbolSide + 2 * style().horizontal;
  const double width = label() == TagsButton::Label::names ? fullWidth() : symbolOnly;
  // The width is cut to a whole number so that it stays within the margin's limit, and a negative
  // limit counts as zero. The height is rounded up so that the caption's line fits.
  return QSize(static_cast<int>(std::min(width, std::max(TagsButton::maxWidth(leading_), 0.0))),
               static_cast<int>(std::ceil(height)));
}

void TagsButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so the opacity covers the background, the symbol and the names
  // alike.
  painter.setOpacity(style().opacity(isEnabled()));
  paintBackground(painter);
  const QColor ink = Appearance::color(Palette::Role::secondary);
  const double x = style().horizontal;
  paintTagSymbol(painter, QRectF(x, 0, tagSymbolSide, height()), ink);
  if (label() != TagsButton::Label::names) return;
  painter.setFont(captionFont());
  painter.setPen(ink);
  // At the full width, this leaves the names their measured width and at least the two spare
  // pixels.
  const QRectF text(x + tagSymbolSide + tagSymbolGap, 0,
                    width() - x - tagSymbolSide - tagSymbolGap - style().horizontal, height());
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   QString::fromStdString(tags_.names));
}

} // namespace quorl
