#pragma once

// A small indeterminate progress indicator: an arc turning in the secondary colour while shown.

#include <QTimer>
#include <QWidget>

namespace quorl {

class SettingsSpinnerView : public QWidget {
 public:
  explicit SettingsSpinnerView(int side = 14, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int side_;
  int angle_ = 0;
  QTimer turn_;
};

} // namespace quorl
