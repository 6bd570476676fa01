/*
 * Builds a message box from an Alert, runs it modally and translates the outcome back into
 * positions in the alert's own lists. The optional list and text field are inserted into the box's
 * layout before it opens and read after it closes.
 */
#include "Quorl/App/QtAlerts.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace quorl {

Alerts::Answer QtAlerts::ask(const Alert& alert) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(alert.field ? QMessageBox::NoIcon : QMessageBox::Warning);
  // Plain text keeps markup in a message from being rendered.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informative));
  // Kept in the alert's order, because the answer is an index into it, wherever the box places the
  // buttons on screen.
  std::vector<QPushButton*> buttons;
  QPushButton* escape = nullptr;
  for (const Alert::Button& button : alert.buttons) {
    QPushButton* added =
        box.addButton(QString::fromStdString(button.title),
                      button.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    if (!button.destructive && !escape) escape = added;
    buttons.push_back(added);
  }
  // An index past the end leaves the choice of default button to Qt.
  if (alert.returnButton < buttons.size()) box.setDefaultButton(buttons[alert.returnButton]);
  if (escape) box.setEscapeButton(escape);

  // The accessories stand between the text and the buttons, in the text's column.
  const auto addAccessory = [&box](QWidget* accessory) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttonRow = box.findChild<QDialogButtonBox*>();
    const int at = grid && buttonRow ? grid->indexOf(buttonRow) : -1;
    if (at >= 0) {
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(at, &row, &column, &rows, &columns);
      grid->removeWidget(buttonRow);
      // The accessory takes the button row's place and the buttons move one row down. If they
      // stood in row 2, a list goes to row 2 and the buttons to row 3; a field added next takes
      // row 3 and the buttons row 4.
      grid->addWidget(accessory, row, grid->columnCount() - 1, Qt::AlignLeft);
      grid->addWidget(buttonRow, row + 1, column, rows, columns);
    } else if (box.layout()) {
      box.layout()->addWidget(accessory);
    }
  };
  QComboBox* list = nullptr;
  if (!alert.choices.empty()) {
    list = new QComboBox(&box);
    list->setFixedSize(320, 26);
    for (const std::string& choice : alert.choices) list->addItem(QString::fromStdString(choice));
    list->setCurrentIndex(0);
    addAccessory(list);
  }
  QLineEdit* field = nullptr;
  if (alert.field) {
    field = new QLineEdit(QString::fromStdString(*alert.field), &box);
    field->setFixedSize(200, 24);
    addAccessory(field);
    // The field has the keyboard as the alert opens; Return still presses the default button.
    QTimer::singleShot(0, field, [field] {
      // Runs once exec() starts processing events; `field` as the context drops the call if the
      // field is gone.
      field->setFocus(Qt::OtherFocusReason);
      field->selectAll();
    });
  }
  // Blocks until the box closes. The box and its children live until the function returns, so
  // their values can still be read below.
  box.exec();
  Answer answer;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // If no listed button was clicked, answer.button keeps its initial value.
    if (box.clickedButton() == buttons[i]) answer.button = i;
  }
  // currentIndex() is -1 when nothing is selected; that becomes 0, since a cast of -1 would give a
  // huge index.
  if (list) answer.choice = static_cast<std::size_t>(std::max(0, list->currentIndex()));
  if (field) answer.text = field->text().toStdString();
  return answer;
}

} // namespace quorl
