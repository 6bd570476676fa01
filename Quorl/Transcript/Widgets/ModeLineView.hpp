#pragma once

// The mode line: its controls laid out in rows by `ModeLineLayout`, each control measured by its
// size hints (ideal: the size hint; for a proposal of 0: the minimum size hint) and centred
// vertically in its row. Hidden controls take no part.

#include "Quorl/Transcript/ModeLineLayout.hpp"

#include <QWidget>

#include <vector>

namespace quorl {

class ModeLineView : public QWidget {
  Q_OBJECT

 public:
  explicit ModeLineView(double rowHeight, QWidget* parent = nullptr);

  // Takes the control as a child; editor controls are the pickers that edit the next send.
  void addControl(QWidget* control, bool editorControl = false, double priority = 0);
  // A control's layout priority, for controls whose importance follows what they show.
  void setPriority(QWidget* control, double priority);
  void setRowHeight(double rowHeight);
  const std::vector<QWidget*>& controls() const { return controls_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<ModeLineItem> items() const;
  void place();

  ModeLineLayout layout_;
  std::vector<QWidget*> controls_;
  std::vector<bool> editors_;
  std::vector<double> priorities_;
};

} // namespace quorl
