#pragma once

// The run indicator's bar: hollow while the run's replies wait, solid while one writes, and then
// blinking unless motion is reduced or the view is not shown. The blink is the view's own timer,
// which repaints only this small view and only while the opacity moves.

#include "Quorl/Transcript/RunIndicator.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace quorl {

class CaretView : public QWidget {
  Q_OBJECT

 public:
  explicit CaretView(QWidget* parent = nullptr);

  void configure(bool selected, bool writing, bool still);

  bool writing() const { return writing_; }
  bool still() const { return still_; }
  bool selected() const { return selected_; }
  QColor tint() const;
  bool blinking() const { return blink_.isActive(); }
  // The bar's opacity now.
  double opacity() const { return opacity_; }
  // Milliseconds since the blink began; -1 while it does not run.
  qint64 blinkAge() const { return blink_.isActive() ? since_.elapsed() : -1; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setBlink();
  void step();
  void resize();

  bool selected_ = false;
  bool writing_ = false;
  bool still_ = false;
  CaretSize size_;
  double opacity_ = 1;
  QTimer blink_;
  QElapsedTimer since_;
  ScopedConnection preferences_;
};

// The run indicator as a branch tab places it: the caret centred in its 13-point-wide frame,
// hidden from accessibility.
class RunIndicatorView : public QWidget {
  Q_OBJECT

 public:
  explicit RunIndicatorView(QWidget* parent = nullptr);

  void setIndicator(const RunIndicator& indicator);
  CaretView& caret() const { return *caret_; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  CaretView* caret_;
};

} // namespace quorl
