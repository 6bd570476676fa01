#pragma once

// A reply's figures as a two-column table: each title in the secondary colour, its value beside
// it, aligned trailing and selectable.

#include "QuorlCore/Model/ReplyFigures.hpp"

#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;

namespace quorl {

class FiguresView : public QWidget {
  Q_OBJECT

 public:
  explicit FiguresView(QWidget* parent = nullptr);

  void setRows(const std::vector<FigureRow>& rows);
  const std::vector<FigureRow>& rows() const { return rows_; }
  // The value label of each row, in order.
  const std::vector<QLabel*>& values() const { return values_; }

 private:
  void restyle();

  std::vector<FigureRow> rows_;
  QGridLayout* grid_;
  std::vector<QLabel*> titles_;
  std::vector<QLabel*> values_;
};

} // namespace quorl
