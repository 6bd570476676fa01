/*
 * Shows a number held elsewhere and moves it by steps. Arrow clicks and the Up and Down keys meet
 * in `move`, which reads the value through the getter, steps it, writes it through the setter and
 * ends in `refresh`. The row keeps no copy of the value, so both callbacks must stay callable as
 * long as the row lives.
 */
#include "Quorl/Settings/Widgets/ValueStepperRow.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

// Auto-repeat emits `clicked` again while the arrow is held, so holding it keeps stepping. The
// arrows take no focus, which leaves it with the row, where the keys are handled.
QToolButton* arrowButton(Qt::ArrowType arrow, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setAutoRaise(false);
  button->setAutoRepeat(true);
  button->setFixedSize(18, 11);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAccessibleName(name);
  return button;
}

// The palette stores the colour itself, not the role it came from, so this must run again whenever
// the look changes.
void paintStepperValue(QLabel* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  label->setPalette(palette);
}

} // namespace

ValueStepperRow::ValueStepperRow(const QString& title, std::function<QString(double)> valueText,
                                 ValueStepper range, std::function<double()> get,
                                 std::function<void(double)> set, QWidget* parent)
    : QWidget(parent), valueText_(std::move(valueText)), range_(range), get_(std::move(get)),
      set_(std::move(set)) {
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(title);

  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);

  value_ = new QLabel(this);
  value_->setTextFormat(Qt::PlainText);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont digits = Appearance::interfaceFont(13);
  value_->setFont(digits);
  paintStepperValue(value_);
  // The label is the connection's context object, so the connection ends when the label is
  // destroyed.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, value_,
          [this] { paintStepperValue(value_); });
  line->addWidget(value_, 0, Qt::AlignVCenter);

  auto* arrows = new QWidget(this);
  auto* column = new QVBoxLayout(arrows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  up_ = arrowButton(Qt::UpArrow, title + QStringLiteral(" up"), arrows);
  down_ = arrowButton(Qt::DownArrow, title + QStringLiteral(" down"), arrows);
  column->addWidget(up_);
  column->addWidget(down_);
  line->addWidget(arrows, 0, Qt::AlignVCenter);
  connect(up_, &QToolButton::clicked, this, [this] { stepUp(); });
  connect(down_, &QToolButton::clicked, this, [this] { stepDown(); });

  refresh();
}

void ValueStepperRow::refresh() {
  const double value = get_();
  const QString text = valueText_(value);
  value_->setText(text);
  setAccessibleDescription(text);
  up_->setEnabled(range_.canStepUp(value));
  down_->setEnabled(range_.canStepDown(value));
}

// The setter is skipped when the step leaves the value as it was, which avoids a needless write.
// `refresh` reads the getter again instead of showing `next`, because the setter may store
// something else, such as a rounded number.
void ValueStepperRow::move(int steps) {
  const double value = get_();
  const double next = range_.stepped(value, steps);
  if (next != value) set_(next);
  refresh();
}

// The keys do not look at whether an arrow is enabled; the comparison in `move` covers that case.
// Other keys go to QWidget, which passes them on to the parent.
void ValueStepperRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up) {
    stepUp();
  } else if (event->key() == Qt::Key_Down) {
    stepDown();
  } else {
    QWidget::keyPressEvent(event);
  }
}

} // namespace quorl
