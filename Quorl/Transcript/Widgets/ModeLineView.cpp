/*
 * Lays out child controls in rows. `items` wraps the controls as measurable entries, `layout_`
 * turns those into frames, and `place` applies the frames to the widgets. `sizeHint` and
 * `heightForWidth` pass the same entries through the same layout, so the reported size follows the
 * same measures as the placement. Controls, editor flags and priorities sit in parallel vectors
 * that share one index.
 */
#include "Quorl/Transcript/Widgets/ModeLineView.hpp"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace quorl {

ModeLineView::ModeLineView(double rowHeight, QWidget* parent)
    : QWidget(parent), layout_{.rowHeight = rowHeight} {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ModeLineView::addControl(QWidget* control, bool editorControl, double priority) {
  control->setParent(this);
  controls_.push_back(control);
  editors_.push_back(editorControl);
  priorities_.push_back(priority);
  control->show();
  // The parent may answer the new hint without resizing this widget, so the rows are placed here
  // too instead of waiting for a resize.
  updateGeometry();
  place();
}

void ModeLineView::setPriority(QWidget* control, double priority) {
  const auto found = std::find(controls_.begin(), controls_.end(), control);
  if (found == controls_.end()) return;
  priorities_[static_cast<std::size_t>(found - controls_.begin())] = priority;
  updateGeometry();
  place();
}

void ModeLineView::setRowHeight(double rowHeight) {
  layout_.rowHeight = rowHeight;
  updateGeometry();
  place();
}

std::vector<ModeLineItem> ModeLineView::items() const {
  std::vector<ModeLineItem> items;
  items.reserve(controls_.size());
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    QWidget* control = controls_[i];
    items.push_back({.measure = [control](std::optional<double> proposed) -> double {
                       // A hidden control measures 0 but keeps its entry, so that entries and
                       // controls still match by index.
                       if (control->isHidden()) return 0;
                       const int ideal = control->sizeHint().width();
                       QSize least = control->minimumSizeHint();
                       // Capping the minimum at the ideal keeps the clamp's bounds in order. With
                       // a minimum of 40 and an ideal of 120, a proposal of 75.6 gives 75, 10
                       // gives 40 and 300 gives 120.
                       const int minimum = least.isValid() ? std::min(least.width(), ideal) : ideal;
                       if (!proposed) return ideal;
                       return std::clamp(std::floor(*proposed), static_cast<double>(minimum),
                                         static_cast<double>(ideal));
                     },
                     .priority = priorities_[i],
                     .editorControl = editors_[i]});
  }
  return items;
}

QSize ModeLineView::sizeHint() const {
  const ModeLineSize size = layout_.sizeThatFits(items(), std::nullopt);
  return {static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))};
}

QSize ModeLineView::minimumSizeHint() const {
  return {0, static_cast<int>(std::ceil(layout_.rowHeight))};
}

int ModeLineView::heightForWidth(int width) const {
  return static_cast<int>(
      std::ceil(layout_.sizeThatFits(items(), static_cast<double>(width)).height));
}

bool ModeLineView::event(QEvent* event) {
  // Qt posts this when a child's hints or visibility change; with no QLayout installed, the rows
  // must be placed again here.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
  }
  return QWidget::event(event);
}

void ModeLineView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ModeLineView::place() {
  const std::vector<ModeLineFrame> frames = layout_.rows(items(), width());
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    QWidget* control = controls_[i];
    // Frames are read by control index, so the layout has to return one per entry, in the same
    // order.
    const ModeLineFrame& frame = frames[i];
    if (control->isHidden()) continue;
    // The height comes from the control, not the row: a 20-pixel control in a row with its middle
    // at 15 starts at 5. A frame without width also gets no height.
    const int height = control->sizeHint().height();
    control->setGeometry(static_cast<int>(std::round(frame.x)),
                         static_cast<int>(std::round(frame.midY() - height / 2.0)),
                         static_cast<int>(std::round(frame.width)), frame.width > 0 ? height : 0);
  }
}

} // namespace quorl
