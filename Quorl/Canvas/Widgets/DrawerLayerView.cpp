#include "Quorl/Canvas/Widgets/DrawerLayerView.hpp"

#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/DrawerFrame.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/Drawers.hpp"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

DrawerLayerView::DrawerLayerView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("drawerLayer");
  // The scrim: clear, but every press inside the layer and outside the drawer lands here.
  setAttribute(Qt::WA_NoSystemBackground);
  setAccessibleName(QString());
  motion_ = new LayerMotion(this);
  watch_ = workspace_->drawer().changed.connect([this](const auto&) { drawerChanged(); });
  drawerChanged();
}

void DrawerLayerView::setFactory(Factory factory) {
  factory_ = std::move(factory);
  rebuild();
}

void DrawerLayerView::drawerChanged() {
  const std::optional<Drawer>& drawer = workspace_->drawer().get();
  const bool opened = drawer && !shown_;
  const bool otherKind = drawer && shown_ && drawer->kind != shown_->kind;
  if (drawer) shown_ = drawer;
  // A fresh opening starts with fresh content; a drawer closing keeps its content while it leaves.
  if (opened || otherKind) rebuild();
  if (!drawer) {
    shown_.reset();
    pickerHeight_.set(0);
  }
  motion_->setShown(drawer.has_value());
  place();
}

void DrawerLayerView::rebuild() {
  // Later: the old content may be delivering the click or key that switched the drawer.
  if (QWidget* old = content_.data()) {
    old->hide();
    old->removeEventFilter(this);
    old->deleteLater();
  }
  content_ = nullptr;
  if (shown_ && factory_) content_ = factory_(*shown_, this);
  if (content_) {
    // The layer owns what the factory built, whatever parent the factory gave it.
    if (content_->parentWidget() != this) content_->setParent(this);
    content_->installEventFilter(this);
    content_->show();
  }
  place();
}

void DrawerLayerView::place() {
  if (!shown_) {
    frame_ = {};
    return;
  }
  const DrawerFrame limits = DrawerFrame::of(shown_->kind, height());
  const int width = static_cast<int>(std::min<double>(this->width(), limits.maxWidth));
  const int padX = static_cast<int>(DrawerFrame::horizontalPadding);
  const int padY = static_cast<int>(DrawerFrame::verticalPadding);
  const int contentWidth = std::max(width - 2 * padX, 0);
  const int wanted = heightAtWidth(content_, contentWidth);
  const int contentHeight = static_cast<int>(std::floor(limits.contentHeight(wanted, height())));
  const int frameHeight = content_ ? contentHeight + 2 * padY : 0;
  frame_ = QRect((this->width() - width) / 2, height() - frameHeight, width, frameHeight);
  if (content_) {
    content_->setGeometry(frame_.x() + padX, frame_.y() + padY, contentWidth, contentHeight);
  }
  pickerHeight_.set(content_ ? Canvas::pickerHeight(frameHeight) : 0);
}

void DrawerLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void DrawerLayerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !frame_.contains(event->position().toPoint()) &&
      workspace_->drawer().get()) {
    // Beside a previewed chat this opens it; otherwise it closes the drawer.
    workspace_->drawers().dismissDrawer();
  }
  event->accept();
}

bool DrawerLayerView::eventFilter(QObject* watched, QEvent* event) {
  // Content that grows or shrinks moves the drawer's top.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, event);
}

} // namespace quorl
