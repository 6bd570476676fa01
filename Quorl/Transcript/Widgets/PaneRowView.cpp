/*
 * Lays out a title beside a stack of items inside one button and paints its highlight by hand.
 * Hover, focus, an added item and a change of the application's look all go through restyle, which
 * resets the title's font, width, colour and top margin and asks for a repaint. paintEvent then
 * fills the rounded background only while the row is highlighted. The pressed state runs apart
 * from this, through an opacity effect switched by the button's own signals.
 */
#include "Quorl/Transcript/Widgets/PaneRowView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/PaneRow.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

namespace {

constexpr double paneRowRadius = 6;

} // namespace

// The title and the items widget start without a parent; adding them to the row's layout makes
// them children of this widget. items_ is declared before itemsLayout_, so it exists when the
// layout is built on it.
PaneRowView::PaneRowView(const QString& title, QWidget* parent)
    : QAbstractButton(parent), title_(new QLabel(title)), items_(new QWidget),
      itemsLayout_(new QVBoxLayout(items_)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setText(title);
  setAccessibleName(title);
  const int h = static_cast<int>(PaneRow::horizontalPadding);
  const int v = static_cast<int>(PaneRow::verticalPadding);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(h, v, h, v);
  row->setSpacing(static_cast<int>(PaneRow::spacing));
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  itemsLayout_->setContentsMargins(0, 0, 0, 0);
  itemsLayout_->setSpacing(static_cast<int>(PaneRow::itemSpacing));
  itemsLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The row is one button: its items show, the row takes the clicks.
  items_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(title_, 0, Qt::AlignTop);
  row->addWidget(items_, 1);
  // Stays installed for the row's life and is only enabled while the button is down; a disabled
  // effect leaves the drawing as it is. setGraphicsEffect hands it to the widget.
  auto* pressedLook = new QGraphicsOpacityEffect(this);
  pressedLook->setOpacity(PaneRow::pressedOpacity);
  pressedLook->setEnabled(false);
  setGraphicsEffect(pressedLook);
  connect(this, &QAbstractButton::pressed, this, [pressedLook] { pressedLook->setEnabled(true); });
  connect(this, &QAbstractButton::released, this,
          [pressedLook] { pressedLook->setEnabled(false); });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, &PaneRowView::restyle);
  // No items exist yet, so the title gets no offset here; addItem runs restyle again because the
  // first item decides it.
  restyle();
}

void PaneRowView::addItem(QWidget* item) {
  itemsLayout_->addWidget(item, 0, Qt::AlignLeft);
  restyle();
}

void PaneRowView::restyle() {
  title_->setFont(Appearance::interfaceFont(11));
  title_->setFixedWidth(PaneRow::titleWidth(Appearance::look().preferences().get().uiSize));
  QPalette palette = title_->palette();
  palette.setColor(
      QPalette::WindowText,
      Appearance::color(highlighted() ? Palette::Role::ink : Palette::Role::secondary));
  title_->setPalette(palette);
  // The title sits on the first item's first baseline, as far as a text item's font tells it.
  int lower = 0;
  // With an item ascent of 14 and a title ascent of 11 the title moves down 3. A first item in a
  // smaller font would give a negative offset, which is held at 0.
  if (QLayoutItem* first = itemsLayout_->itemAt(0); first && first->widget()) {
    lower = std::max(0, QFontMetrics(first->widget()->font()).ascent() -
                            QFontMetrics(title_->font()).ascent());
  }
  title_->setContentsMargins(0, lower, 0, 0);
  update();
}

QSize PaneRowView::sizeHint() const {
  return layout()->sizeHint();
}

QSize PaneRowView::minimumSizeHint() const {
  return layout()->minimumSize();
}

void PaneRowView::paintEvent(QPaintEvent*) {
  if (!highlighted()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), paneRowRadius, paneRowRadius);
  painter.fillPath(shape, Appearance::color(Palette::Role::hover));
}

void PaneRowView::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // Set before restyle, which reads it through highlighted() to choose the title's colour.
  over_ = true;
  restyle();
}

void PaneRowView::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  over_ = false;
  restyle();
}

void PaneRowView::focusInEvent(QFocusEvent* event) {
  // No flag is needed for focus: hasFocus() already gives the new state when the focus events
  // arrive.
  QAbstractButton::focusInEvent(event);
  restyle();
}

void PaneRowView::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  restyle();
}

} // namespace quorl
