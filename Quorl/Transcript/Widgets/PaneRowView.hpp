#pragma once

// One labelled row of a mode line's pane: a title in its own column and the row's items beside
// it, the whole row one button that runs its action (`clicked`). It lights up under the pointer
// and while focused.

#include <QAbstractButton>

class QLabel;
class QVBoxLayout;

namespace quorl {

class PaneRowView : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PaneRowView(const QString& title, QWidget* parent = nullptr);

  // Stacks an item under the ones before; the row takes its clicks.
  void addItem(QWidget* item);
  bool highlighted() const { return over_ || hasFocus(); }
  QLabel* titleLabel() const { return title_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }

 private:
  void restyle();

  bool over_ = false;
  QLabel* title_;
  QWidget* items_;
  QVBoxLayout* itemsLayout_;
};

} // namespace quorl
