/*
 * Sends synthetic key clicks through an event filter installed on the application, and checks what
 * the filter's callback is told and whether the widget still gets the key. The fixture's callback
 * appends to two lists in step, the press and its receiver, and its answer decides whether the key
 * stops there. The tests send clicks and read the lists back. Qt's Control modifier comes out as
 * command and its Meta modifier as control.
 */
#include "Quorl/Commands/Widgets/KeyMonitor.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A line edit on the offscreen platform with the monitor installed on the application; the monitor
// takes ⌘K and hands everything else on.
class KeyMonitorTest : public ::testing::Test {
 public:
  // The callback writes to presses and receivers, which are declared after monitor and so are
  // constructed after it. That is why the filter goes onto the application in the constructor's
  // body, when both vectors exist.
  KeyMonitorTest()
      : monitor([this](const KeyPress& press, QObject* receiver) {
          presses.push_back(press);
          receivers.push_back(receiver);
          return press.exactly(Modifier::command) && press.key() == "k";
        }) {
    qApp->installEventFilter(&monitor);
    edit.show();
    edit.setFocus();
  }
  // Members are destroyed in reverse order, the vectors before edit and monitor. The filter comes
  // off first, while what the callback writes to is still alive.
  ~KeyMonitorTest() override { qApp->removeEventFilter(&monitor); }

  KeyMonitor monitor;
  QLineEdit edit;
  std::vector<KeyPress> presses;
  std::vector<QObject*> receivers;
};

TEST_F(KeyMonitorTest, TakenKeysNeverReachTheWidget) {
  QTest::keyClick(&edit, Qt::Key_K, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_A);
  EXPECT_EQ(edit.text(), QStringLiteral("a"));
  ASSERT_EQ(presses.size(), 2u);
  // The command press still carries the plain letter, and it was recorded although the callback
  // took it: the line edit's text is just "a".
  EXPECT_EQ(presses[0].characters, "k");
  EXPECT_EQ(presses[0].modifiers, Modifier::command);
  EXPECT_EQ(presses[1].characters, "a");
  EXPECT_EQ(presses[1].modifiers, 0u);
  EXPECT_EQ(receivers[0], &edit);
}

TEST_F(KeyMonitorTest, AnIgnoredPressIsRoutedOnceOnItsWayUp) {
  QWidget parent;
  QWidget* child = new QWidget(&parent);
  child->setFocusPolicy(Qt::StrongFocus);
  parent.show();
  // A plain QWidget ignores key presses, so Qt offers the same event to the parent, where the
  // application's filter meets it again. Two clicks must give two presses, not four, and the
  // second identical click must not be dropped as a repeat of the first.
  QTest::keyClick(child, Qt::Key_B);
  QTest::keyClick(child, Qt::Key_B);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(receivers[0], child);
  EXPECT_EQ(receivers[1], child);
}

TEST_F(KeyMonitorTest, KeysAsTheRouterReadsThem) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    KeyPress expected;
  };
  // Return and Enter share "\r" and differ only in the named key. Shift is already applied to the
  // characters yet stays among the modifiers.
  const std::vector<Case> cases = {
      {Qt::Key_N,
       Qt::ControlModifier | Qt::ShiftModifier,
       {.characters = "N", .modifiers = Modifier::shift | Modifier::command}},
      {Qt::Key_BraceRight,
       Qt::ControlModifier | Qt::ShiftModifier,
       {.characters = "}", .modifiers = Modifier::shift | Modifier::command}},
      {Qt::Key_Return,
       Qt::ControlModifier | Qt::AltModifier,
       {.named = NamedKey::return_,
        .characters = "\r",
        .modifiers = Modifier::option | Modifier::command}},
      {Qt::Key_Enter, Qt::NoModifier, {.named = NamedKey::enter, .characters = "\r"}},
      {Qt::Key_Left,
       Qt::NoModifier,
       {.named = NamedKey::left, .characters = std::string(KeyCharacter::left)}},
      {Qt::Key_Tab,
       Qt::MetaModifier,
       {.named = NamedKey::tab, .characters = "\t", .modifiers = Modifier::control}},
      {Qt::Key_Escape, Qt::NoModifier, {.named = NamedKey::escape, .characters = "\x1b"}},
      {Qt::Key_Backspace, Qt::NoModifier, {.named = NamedKey::delete_, .characters = "\x7f"}},
      {Qt::Key_Question, Qt::ShiftModifier, {.characters = "?", .modifiers = Modifier::shift}},
  };
  for (const Case& c : cases) {
    presses.clear();
    QTest::keyClick(&edit, c.key, c.modifiers);
    // keyClick sends a press and a release; a single entry shows that the release is not reported.
    ASSERT_EQ(presses.size(), 1u) << c.key;
    EXPECT_EQ(presses[0].named, c.expected.named) << c.key;
    EXPECT_EQ(presses[0].characters, c.expected.characters) << c.key;
    EXPECT_EQ(presses[0].modifiers, c.expected.modifiers) << c.key;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
