/*
 * Drives real message boxes through QtAlerts::ask and checks the button index and field text that
 * come back. Since ask blocks in a modal loop, whileUp must be called before it: the timer fires
 * inside that loop, finds the visible box and presses a button, which lets ask return.
 */
#include "Quorl/App/QtAlerts.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Acts on the alert once it is up, from inside its modal loop.
void whileUp(std::function<void(QMessageBox&)> act) {
  // The action is moved into the timer's callback because whileUp has returned long before it
  // runs.
  QTimer::singleShot(50, [act = std::move(act)] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
        act(*box);
        return;
      }
    }
    ADD_FAILURE() << "no alert is up";
  });
}

TEST(QtAlertsTest, AFieldStartsWithTheKeyboardAndItsTextComesBack) {
  QtAlerts alerts;
  const Alert alert{.message = "Assign ⌘K key for Tag chats…",
                    .informative = "Enter one key, or clear the field to remove the binding.",
                    .buttons = {{"Save"}, {"Cancel"}},
                    .field = "t"};

  whileUp([](QMessageBox& box) {
    auto* field = box.findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "t");
    EXPECT_EQ(field->size(), QSize(200, 24));
    // Focus arrives through events, so the pending ones are served before it is checked.
    QApplication::processEvents();
    EXPECT_EQ(box.focusWidget(), field);
    field->clear();
    QTest::keyClicks(field, "q", Qt::NoModifier);
    // Return in the field presses the default button, Save.
    QTest::keyClick(field, Qt::Key_Return);
  });
  Alerts::Answer answer = alerts.ask(alert);
  // The index follows the order of alert.buttons: Save is 0 and Cancel is 1.
  EXPECT_EQ(answer.button, 0u);
  EXPECT_EQ(answer.text, "q");

  whileUp([](QMessageBox& box) {
    for (QAbstractButton* button : box.buttons())
      if (button->text() == "Cancel") button->click();
  });
  answer = alerts.ask(alert);
  EXPECT_EQ(answer.button, 1u);
  // The second box starts again from the alert's own "t", not from the "q" typed into the first.
  EXPECT_EQ(answer.text, "t");

  // An alert without a field has none.
  whileUp([](QMessageBox& box) {
    EXPECT_FALSE(box.findChild<QLineEdit*>());
    box.buttons().front()->click();
  });
  EXPECT_EQ(alerts.ask({.message = "Delete?", .buttons = {{"Delete", true}, {"Cancel"}}}).text, "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
