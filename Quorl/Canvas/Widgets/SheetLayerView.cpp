#include "Quorl/Canvas/Widgets/SheetLayerView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace quorl {

namespace {

constexpr int cardRadius = 10;
constexpr int edge = 12;

} // namespace

SheetLayerView::SheetLayerView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("sheetLayer");
  hide();
  watch_ = workspace_->panel().changed.connect([this](const auto&) { panelChanged(); });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { update(); });
}

void SheetLayerView::setFactory(Factory factory) {
  factory_ = std::move(factory);
  shown_.reset();
  panelChanged();
}

void SheetLayerView::dismiss() {
  workspace_->setPanel(std::nullopt);
}

void SheetLayerView::panelChanged() {
  const std::optional<std::string>& panel = workspace_->panel().get();
  if (panel == shown_ && (content_ || !panel)) return;
  shown_ = panel;
  // The old content may be what dismissed the panel: it goes once its event is over.
  if (content_) {
    content_->removeEventFilter(this);
    content_->hide();
    content_->deleteLater();
    content_ = nullptr;
  }
  if (!panel) {
    hide();
    return;
  }
  QWidget* made = factory_ ? factory_(
                                 *panel, [this] { dismiss(); }, this)
                           : nullptr;
  if (!made) {
    hide();
    // Nothing to show: a sheet without content would only block the tab.
    QPointer<SheetLayerView> self(this);
    const std::string stale = *panel;
    QTimer::singleShot(0, this, [self, stale] {
      if (self && self->workspace_->panel().get() == stale) self->dismiss();
    });
    return;
  }
  content_ = made;
  // Check boxes and fields stand out from the sheet's paper in both appearances.
  QPalette colors = content_->palette();
  colors.setColor(QPalette::Base, Appearance::color(Palette::Role::raised));
  content_->setPalette(colors);
  content_->installEventFilter(this);
  show();
  raise();
  place();
  content_->show();
  content_->setFocus();
  if (QWidget* next = content_->nextInFocusChain(); next && content_->isAncestorOf(next)) {
    next->setFocus();
  }
}

void SheetLayerView::place() {
  if (!content_) {
    card_ = {};
    return;
  }
  const QSize wanted = content_->sizeHint().expandedTo(content_->minimumSizeHint());
  const int w = std::min(wanted.width(), std::max(width() - 2 * edge, 0));
  const int h = std::min(wanted.height(), std::max(height() - 2 * edge, 0));
  // Near the top, as a sheet hangs from the title bar, but never off the pane.
  const int top = std::clamp((height() - h) / 4, edge, std::max(edge, height() - h - edge));
  card_ = QRect((width() - w) / 2, top, w, h);
  content_->setGeometry(card_);
  update();
}

void SheetLayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor scrim = ApplicationLook::shared().isDark() ? QColor(0, 0, 0) : QColor(20, 20, 28);
  scrim.setAlphaF(ApplicationLook::shared().isDark() ? 0.45 : 0.22);
  painter.fillRect(rect(), scrim);
  if (card_.isEmpty()) return;
  // A soft shadow under the card, then the card on the paper colour.
  for (int ring = 8; ring >= 1; --ring) {
    QPainterPath shadow;
    shadow.addRoundedRect(QRectF(card_).adjusted(-ring, -ring + 3, ring, ring + 3),
                          cardRadius + ring, cardRadius + ring);
    painter.fillPath(shadow, QColor(0, 0, 0, 6));
  }
  QPainterPath card;
  card.addRoundedRect(QRectF(card_).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
  painter.fillPath(card, Appearance::color(Palette::Role::paper));
  painter.strokePath(card, QPen(Appearance::color(Palette::Role::rule), 1));
}

void SheetLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void SheetLayerView::mousePressEvent(QMouseEvent* event) {
  // Modal: a click beside the sheet goes nowhere.
  event->accept();
}

bool SheetLayerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, event);
}

} // namespace quorl
