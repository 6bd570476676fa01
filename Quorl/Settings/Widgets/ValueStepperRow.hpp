#pragma once

// The content of a value stepper row: the value text in monospaced digits and the secondary
// style, then a stepper of two arrows, 8 points apart and vertically centred. The row's label is
// the form's (`SettingsSection::addRow(title, row)`). The value is bound by a getter and a setter:
// a click writes one step through the setter and the row reads the getter again; call `refresh`
// when the value changed elsewhere (a page does on every change of the preferences).

#include "Quorl/Settings/ValueStepper.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace quorl {

class ValueStepperRow : public QWidget {
 public:
  ValueStepperRow(const QString& title, std::function<QString(double)> valueText,
                  ValueStepper range, std::function<double()> get, std::function<void(double)> set,
                  QWidget* parent = nullptr);

  // Reads the value again and shows it; the arrows are enabled while a step can move it.
  void refresh();
  // One click of the upper or lower arrow.
  void stepUp() { move(1); }
  void stepDown() { move(-1); }

  QLabel* valueLabel() const { return value_; }
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void move(int steps);

  std::function<QString(double)> valueText_;
  ValueStepper range_;
  std::function<double()> get_;
  std::function<void(double)> set_;
  QLabel* value_ = nullptr;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

} // namespace quorl
