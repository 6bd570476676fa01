#pragma once

// The mode line's figures: the chat's cost so far and the estimate of the next prompt, whose help
// lists each model's context window.

#include "Quorl/Canvas/ModeLineItems.hpp"

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace quorl {

class SpendItemsView : public QWidget {
  Q_OBJECT

 public:
  explicit SpendItemsView(QWidget* parent = nullptr);

  void setFigures(const SpendFigures& figures, bool vim);
  const SpendFigures& figures() const { return figures_; }
  // The estimate's label; none without context windows.
  QLabel* estimateLabel() const { return estimate_; }

 private:
  SpendFigures figures_;
  bool vim_ = false;
  QHBoxLayout* row_;
  QLabel* estimate_ = nullptr;
};

} // namespace quorl
