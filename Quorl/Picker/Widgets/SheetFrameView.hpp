#pragma once

// A sheet's chrome: a 52-point title bar with the title and a "Close" button (which Escape also
// presses), a hairline, and a scrolling column of the content, 20 points in from every edge, with
// 10 points between its items. The sheet is exactly the size given, on the paper colour.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorl {

class SheetFrameView : public QWidget {
  Q_OBJECT

 public:
  SheetFrameView(const QString& title, QSize size, std::function<void()> close,
                 QWidget* parent = nullptr);

  // The column the content's items go into, in order.
  QVBoxLayout& column() const { return *column_; }
  QWidget& body() const { return *body_; }
  QPushButton& closeButton() const { return *close_; }
  QLabel& titleLabel() const { return *title_; }
  QScrollArea& scroller() const { return *scroller_; }

  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();

  QSize size_;
  std::function<void()> closeAction_;
  QLabel* title_;
  QPushButton* close_;
  QScrollArea* scroller_;
  QWidget* body_;
  QVBoxLayout* column_;
};

} // namespace quorl
