/*
 * Builds the frame that a sheet's content is put into and paints its rounded background. The
 * constructor stacks the title bar, a hairline and a scroll area whose column callers fill through
 * column(). Closing is left to the callback passed in; the frame itself is neither hidden nor
 * deleted. restyle() sets the colours at construction and again when the application's look
 * changes, and paintEvent() reads its two colours afresh.
 */
#include "Quorl/Picker/Widgets/SheetFrameView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorl {

SheetFrameView::SheetFrameView(const QString& title, QSize size, std::function<void()> close,
                               QWidget* parent)
    : QWidget(parent), size_(size), closeAction_(std::move(close)) {
  setObjectName("sheet");
  setFixedSize(size_);
  setFont(Appearance::interfaceFont(12));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(52);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(20, 0, 20, 0);
  title_ = new QLabel(title, bar);
  title_->setTextFormat(Qt::PlainText);
  barRow->addWidget(title_);
  barRow->addStretch(1);
  close_ = new QPushButton(QStringLiteral("Close"), bar);
  // The shortcut clicks the button, so Escape and the mouse take the same way to closeAction_. An
  // empty callback makes both do nothing.
  close_->setShortcut(QKeySequence(Qt::Key_Escape));
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, [this] {
    if (closeAction_) closeAction_();
  });
  barRow->addWidget(close_);
  outer->addWidget(bar);
  outer->addWidget(new HairlineView(this));

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget(scroller_);
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(10);
  // Content shorter than the viewport stays at the top instead of being spread over the height.
  column_->setAlignment(Qt::AlignTop);
  scroller_->setWidget(body_);
  outer->addWidget(scroller_, 1);

  // This has to follow setWidget(), which switches the body's background filling on; restyle()
  // switches it off again. Otherwise the body would cover the painted paper.
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { restyle(); });
}

// Child widgets without colours of their own inherit this palette, so the content in the column is
// recoloured along with the frame.
void SheetFrameView::restyle() {
  title_->setFont(Appearance::interfaceFont(15, FontWeight::semibold));
  QPalette colors = palette();
  colors.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
  // Check boxes and fields stand out from the paper in both appearances.
  colors.setColor(QPalette::Base, Appearance::color(Palette::Role::raised));
  colors.setColor(QPalette::WindowText, Appearance::color(Palette::Role::ink));
  colors.setColor(QPalette::Text, Appearance::color(Palette::Role::ink));
  colors.setColor(QPalette::Highlight, Appearance::color(Palette::Role::accent));
  colors.setColor(QPalette::Link, Appearance::color(Palette::Role::accent));
  setPalette(colors);
  // The sheet paints the paper itself, inside its rounded border.
  body_->setAutoFillBackground(false);
  scroller_->viewport()->setAutoFillBackground(false);
  update();
}

void SheetFrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // With half a pixel off each side, the border's one-pixel stroke fills exactly the outermost row
  // of pixels and is not cut in half by the widget's edge. The corners outside the curve stay
  // unpainted.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(shape, Appearance::color(Palette::Role::paper));
  painter.strokePath(shape, QPen(Appearance::color(Palette::Role::rule), 1));
}

} // namespace quorl
