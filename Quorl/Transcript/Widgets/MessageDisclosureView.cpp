/*
 * Folds a piece of content under a clickable label line. A click goes through setExpanded, which
 * turns the chevron, has the factory build the content if there is none yet, and then shows or
 * hides it; closing keeps the widget for the next opening. heightForWidth and resizeEvent work
 * from the same line height, gap and indent and must stay in step, or the content would not fit
 * the height reported to the parent.
 */
#include "Quorl/Transcript/Widgets/MessageDisclosureView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace quorl {

namespace {

constexpr int indent = 14;
constexpr int spacing = 4;

} // namespace

MessageDisclosureButton::MessageDisclosureButton(QString label, QWidget* parent)
    : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
  setAccessibleDescription(QString::fromUtf8(MessageRow::disclosureValue(false).data()));
}

void MessageDisclosureButton::setExpanded(bool expanded) {
  setChecked(expanded);
  setAccessibleDescription(QString::fromUtf8(MessageRow::disclosureValue(expanded).data()));
  update();
}

QSize MessageDisclosureButton::sizeHint() const {
  const QFontMetricsF metrics(Appearance::interfaceFont(11));
  // The chevron's 9 points and a gap of 5 make the 14 at which paintEvent starts the label.
  return QSize(static_cast<int>(std::ceil(9 + 5 + metrics.horizontalAdvance(text()))),
               static_cast<int>(std::ceil(std::max(metrics.height(), 12.0))));
}

void MessageDisclosureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = Appearance::color(Palette::Role::secondary);
  const double middle = height() / 2.0;
  painter.save();
  // With the origin at the chevron's centre, the quarter turn spins it in place from right to
  // down.
  painter.translate(4.5, middle);
  if (isChecked()) painter.rotate(90);
  paintMessageSymbol(painter, "chevron.right", QRectF(-4.5, -4.5, 9, 9), color);
  painter.restore();
  painter.setFont(Appearance::interfaceFont(11));
  painter.setPen(color);
  painter.drawText(QRectF(14, 0, width() - 14, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

MessageDisclosureView::MessageDisclosureView(QString label, Factory content, QWidget* parent)
    : QWidget(parent), button_(new MessageDisclosureButton(std::move(label), this)),
      factory_(std::move(content)) {
  // The checkable button has already toggled itself when clicked arrives; setExpanded then sets
  // the same state and updates the accessible description.
  connect(button_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void MessageDisclosureView::setExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  button_->setExpanded(expanded);
  // A factory that returns null leaves only the label line and is asked again at the next opening.
  if (expanded && !content_ && factory_) content_ = factory_(this);
  if (content_) content_->setVisible(expanded);
  // Opening need not change this widget's size, so the content is placed by hand; the handler
  // ignores its event, which makes null fine here.
  resizeEvent(nullptr);
  updateGeometry();
}

int MessageDisclosureView::heightForWidth(int width) const {
  int height = button_->sizeHint().height();
  if (expanded_ && content_) {
    // At width 300 the content gets 286; with a 14 point line and content 40 high, the total is 14
    // + 4 + 40 = 58.
    const int inner = std::max(0, width - indent);
    height += spacing + heightAtWidth(content_, inner);
  }
  return height;
}

QSize MessageDisclosureView::sizeHint() const {
  const int width = std::max(button_->sizeHint().width(), this->width());
  return QSize(width, heightForWidth(width));
}

void MessageDisclosureView::resizeEvent(QResizeEvent*) {
  const int line = button_->sizeHint().height();
  button_->setGeometry(0, 0, width(), line);
  if (expanded_ && content_) {
    const int inner = std::max(0, width() - indent);
    content_->setGeometry(indent, line + spacing, inner, heightAtWidth(content_, inner));
  }
}

} // namespace quorl
