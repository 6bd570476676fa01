/*
 * Hosts the installed rows in a scroll area laid over a click surface, and works out how tall the
 * layer wants to be. It never sets its own height: a layout request from the rows or the viewport
 * becomes rowsResized, after which the host can ask heightFor again.
 */
#include "Quorl/Canvas/Widgets/InspectorLayerView.hpp"

#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace quorl {

InspectorLayerView::InspectorLayerView(QWidget* parent) : QWidget(parent) {
  setObjectName("inspectorLayer");
  region_ = new MessageHitRegionView(TranscriptView::regions(), this);
  region_->setObjectName("inspectorHitRegion");
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  motion_ = new LayerMotion(this);
  // A row that changes its size asks its parent, the viewport, to lay out again.
  scroll_->viewport()->installEventFilter(this);
}

void InspectorLayerView::setRows(QWidget* rows) {
  if (rows_ == rows) return;
  // takeWidget gives up the scroll area's ownership, so the old rows must be deleted here.
  if (QWidget* old = scroll_->takeWidget(); old && old != rows) old->deleteLater();
  rows_ = rows;
  if (rows) {
    rows->setAutoFillBackground(false);
    scroll_->setWidget(rows);
    // The rows' own layout asks the rows to lay out again when rows come and go.
    rows->installEventFilter(this);
  }
  updateGeometry();
}

bool InspectorLayerView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest &&
      (watched == rows_ || watched == scroll_->viewport()))
    rowsResized.emit();
  // The request is only observed; it still goes on to its receiver.
  return QWidget::eventFilter(watched, event);
}

bool InspectorLayerView::scrolls() const {
  // The bar's range is empty while the content fits its viewport.
  return scroll_->verticalScrollBar()->maximum() > 0;
}

int InspectorLayerView::heightFor(int width, int room) const {
  if (!rows_) return 0;
  // At width 300 the rows are measured at 288; if they need 200, the layer wants 212. With room
  // for only 150 it gets 150, and the rows scroll.
  const int natural = heightAtWidth(rows_, std::max(width - 2 * padding, 0)) + 2 * padding;
  return std::clamp(natural, 0, std::max(room, 0));
}

void InspectorLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  region_->setGeometry(rect());
  scroll_->setGeometry(rect().adjusted(padding, padding, -padding, -padding));
}

} // namespace quorl
