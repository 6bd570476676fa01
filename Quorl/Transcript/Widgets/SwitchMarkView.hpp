#pragma once

// A small read-only switch: it shows a state and cannot be flipped by itself (the pane row around
// it does that). Off, it is dimmed in dark appearance only.

#include <QWidget>

namespace quorl {

class SwitchMarkView : public QWidget {
  Q_OBJECT

 public:
  explicit SwitchMarkView(bool on = false, QWidget* parent = nullptr);

  void setOn(bool on);
  bool isOn() const { return on_; }
  // What the switch is drawn at now.
  double opacity() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_;
};

} // namespace quorl
