#pragma once

// A sideways scroller around one content widget shown at its natural width. It takes at least
// the column's width; content that fits shows unscrolled, wider content scrolls under horizontal
// wheel and trackpad moves (and Shift with a vertical wheel), with its right edge faded while more
// lies to the right. Vertical moves go on to the parent, which scrolls the transcript.
//
// The fade is a band over the right edge that draws the content beneath it itself, masked, and
// only where it is exposed: a tall block (thousands of lines of code) costs what is in sight, not
// its whole height, on every paint.

#include "Quorl/Passage/PassageOverflow.hpp"

#include <QWidget>

namespace quorl {

class PassageOverflowView : public QWidget {
  Q_OBJECT

 public:
  PassageOverflowView(QWidget* content, double columnWidth, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  void setColumnWidth(double columnWidth);
  bool scrolling() const;
  bool moreToRight() const { return moreToRight_; }
  bool fading() const;
  double offset() const { return offset_; }
  void setOffset(double offset);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void moreToRightChanged(bool moreToRight);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize naturalSize() const;
  void relayout();

  PassageOverflow overflow_;
  class FadeBand;

  QWidget* viewport_;
  QWidget* content_;
  FadeBand* fade_;
  double offset_ = 0;
  // True until the first layout, so the fade shows until the geometry is known.
  bool moreToRight_ = true;
};

} // namespace quorl
