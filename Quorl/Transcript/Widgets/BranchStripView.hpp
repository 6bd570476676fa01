#pragma once

// The sideways scrolling strip around a row's branch tabs when they do not fit: a mouse drag
// scrolls it with a rubber band past its ends, its ends fade where more tabs lie beyond, and on
// its first appearance it centres the selected tab or returns to the pan of the clicked strip.

#include "Quorl/Transcript/MouseScroll.hpp"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace quorl {

class BranchStripView : public QWidget {
  Q_OBJECT

 public:
  // Takes `content` (sized to its own size hint) as its child.
  BranchStripView(QWidget* content, std::optional<TabPan> restoring, QWidget* parent = nullptr);

  // The middle of the selected tab in the content's coordinates.
  void setSelectedCenter(std::optional<double> center);
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  const MouseScroll& scroll() const { return scroll_; }
  double offset() const { return offset_; }
  // How far the content is shown stretched now.
  double shownOverdrag() const { return shownOverdrag_; }
  // Scrolls to `x`, clamped to the strip's range.
  void scrollTo(double x);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void panChanged(quorl::TabPan pan);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);
  void relayout();
  void applyFade();
  void springBack();

  QWidget* viewport_;
  QWidget* content_;
  QGraphicsOpacityEffect* fade_;
  QVariantAnimation* spring_ = nullptr;
  MouseScroll scroll_;
  double offset_ = 0;
  double shownOverdrag_ = 0;
  bool reduceMotion_ = false;
  std::optional<QPointF> pressAt_;
  QPointer<QWidget> pressed_;
  bool dragging_ = false;
  bool synthesizing_ = false;
};

} // namespace quorl
