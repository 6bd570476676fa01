#pragma once

// Small pieces of the drawer's head and foot: a hint button (a key cap and a word, the
// `KeyedLabel`), the line of key hints at the drawer's foot (`DrawerHints`), and the two-way
// switch of the head.

#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/DrawerHints.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace quorl {

// A key cap (left out when `key` is empty) followed by a title.
class KeyedButton : public HoverButton {
  Q_OBJECT

 public:
  KeyedButton(std::string key, std::string title, double fontSize = 11, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString key_;
  QString title_;
  double fontSize_;
};

class DrawerHintLineView : public QWidget {
  Q_OBJECT

 public:
  // `special` runs the hints the view handles itself (deleting for good, assigning a key).
  DrawerHintLineView(const std::shared_ptr<Workspace>& workspace,
                     std::function<void(DrawerHint::Action)> special, QWidget* parent = nullptr);

  const DrawerHintLine& line() const { return line_; }
  // Rebuilds the buttons when the line changed.
  void refresh();

 private:
  std::shared_ptr<Workspace> workspace_;
  std::function<void(DrawerHint::Action)> special_;
  DrawerHintLine line_;
  bool built_ = false;
  QHBoxLayout* row_;
};

// Two segments, one of them selected; pressing the other runs `action`.
class TwoWaySwitchView : public QWidget {
  Q_OBJECT

 public:
  TwoWaySwitchView(std::string left, std::string right, bool rightOn, std::function<void()> action,
                   QWidget* parent = nullptr);
  bool rightOn() const { return rightOn_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect segment(bool right) const;

  QString left_;
  QString right_;
  bool rightOn_;
  std::function<void()> action_;
};

} // namespace quorl
