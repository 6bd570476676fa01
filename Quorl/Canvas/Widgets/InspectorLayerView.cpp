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
}

void InspectorLayerView::setRows(QWidget* rows) {
  if (rows_ == rows) return;
  if (QWidget* old = scroll_->takeWidget(); old && old != rows) old->deleteLater();
  rows_ = rows;
  if (rows) {
    rows->setAutoFillBackground(false);
    scroll_->setWidget(rows);
  }
  updateGeometry();
}

bool InspectorLayerView::scrolls() const {
  return scroll_->verticalScrollBar()->maximum() > 0;
}

int InspectorLayerView::heightFor(int width, int room) const {
  if (!rows_) return 0;
  const int natural = heightAtWidth(rows_, std::max(width - 2 * padding, 0)) + 2 * padding;
  return std::clamp(natural, 0, std::max(room, 0));
}

void InspectorLayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  region_->setGeometry(rect());
  scroll_->setGeometry(rect().adjusted(padding, padding, -padding, -padding));
}

} // namespace quorl
