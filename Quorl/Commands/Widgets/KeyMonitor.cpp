/*
 * Filters key presses before widgets see them and translates each into a `KeyPress` for the
 * handler. A press passes three gates in order: repeats from propagation are let go, lone
 * modifiers are let go, and the holder may swallow it before the handler is asked. The last event
 * and its receiver are remembered between calls to recognize propagation.
 */
#include "Quorl/Commands/Widgets/KeyMonitor.hpp"

#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace quorl {

namespace {

std::optional<NamedKey> named(int key) {
  switch (key) {
  case Qt::Key_Return:
    return NamedKey::return_;
  case Qt::Key_Enter:
    return NamedKey::enter;
  // Qt reports Shift+Tab as Backtab; both become tab, and shift is still told by the modifiers.
  case Qt::Key_Tab:
  case Qt::Key_Backtab:
    return NamedKey::tab;
  case Qt::Key_Space:
    return NamedKey::space;
  case Qt::Key_Backspace:
    return NamedKey::delete_;
  case Qt::Key_Escape:
    return NamedKey::escape;
  case Qt::Key_Home:
    return NamedKey::home;
  case Qt::Key_PageUp:
    return NamedKey::pageUp;
  case Qt::Key_End:
    return NamedKey::end;
  case Qt::Key_PageDown:
    return NamedKey::pageDown;
  case Qt::Key_Left:
    return NamedKey::left;
  case Qt::Key_Right:
    return NamedKey::right;
  case Qt::Key_Down:
    return NamedKey::down;
  case Qt::Key_Up:
    return NamedKey::up;
  default:
    return std::nullopt;
  }
}

// The characters of the key with shift applied and no other modifier: Qt's key code is already
// the shifted symbol ("}" for ⇧]), and upper case for every letter.
std::string characters(const QKeyEvent& event, bool shift) {
  switch (event.key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    return std::string(KeyCharacter::returnKey);
  case Qt::Key_Up:
    return std::string(KeyCharacter::up);
  case Qt::Key_Down:
    return std::string(KeyCharacter::down);
  case Qt::Key_Left:
    return std::string(KeyCharacter::left);
  case Qt::Key_Right:
    return std::string(KeyCharacter::right);
  case Qt::Key_Backspace:
    return "\x7f";
  case Qt::Key_Tab:
  case Qt::Key_Backtab:
    return "\t";
  case Qt::Key_Escape:
    return "\x1b";
  default:
    break;
  }
  const int key = event.key();
  // Qt's codes for keys such as F1 lie above the Unicode range and yield an empty string. Key_A is
  // 0x41, giving "a" without shift and "A" with it.
  if (key >= Qt::Key_Space && key <= 0x10FFFF) {
    const char32_t code = static_cast<char32_t>(key);
    const QString text = QString::fromUcs4(&code, 1);
    return (shift ? text : text.toLower()).toStdString();
  }
  return {};
}

} // namespace

KeyMonitor::KeyMonitor(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

KeyPress KeyMonitor::keyPress(const QKeyEvent& event) {
  const Qt::KeyboardModifiers held = event.modifiers();
  KeyPress press;
  press.named = named(event.key());
  if (held & Qt::ShiftModifier) press.modifiers |= Modifier::shift;
  // Ctrl stands for command and Meta for control. `sequence` in MainMenu.cpp makes the same
  // mapping, and the two must agree or menus would show keys that don't work.
  if (held & Qt::ControlModifier) press.modifiers |= Modifier::command;
  if (held & Qt::AltModifier) press.modifiers |= Modifier::option;
  if (held & Qt::MetaModifier) press.modifiers |= Modifier::control;
  press.characters = characters(event, held & Qt::ShiftModifier);
  press.isRepeat = event.isAutoRepeat();
  return press;
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // An unhandled press travels up to the receiver's ancestors as the same event.
  if (event == delivering_ && receiver_ && widget != receiver_ && widget->isAncestorOf(receiver_)) {
    return false;
  }
  // Recorded before any decision, so the ancestors are skipped whichever way this press goes.
  delivering_ = event;
  receiver_ = widget;
  const auto& key = static_cast<const QKeyEvent&>(*event);
  // A modifier pressed alone is no key of the chain; it only changes the keys that follow.
  switch (key.key()) {
  case Qt::Key_Shift:
  case Qt::Key_Control:
  case Qt::Key_Alt:
  case Qt::Key_Meta:
  case Qt::Key_AltGr:
  case Qt::Key_CapsLock:
    return false;
  default:
    break;
  }
  if (holder_ && holder_(key, watched)) {
    // Qt passes an unaccepted key press on to the parent widget even when a filter returned true,
    // so a taken press must also be accepted.
    event->accept();
    return true;
  }
  const bool taken = handler_(keyPress(key), watched);
  if (taken) event->accept();
  return taken;
}

} // namespace quorl
