/*
 * Records the time of the latest keyboard, mouse, tablet, touch or input-method event through an
 * event filter on the application object, and reports the time passed since.
 */
#include "Quorl/App/InputIdleness.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace quorl {

InputIdleness::InputIdleness(QObject* parent) : QObject(parent) {
  // Needs the application object to exist already; without one no filter is installed and
  // sinceInput() stays empty.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

std::optional<Instant> InputIdleness::sinceInput() const {
  if (!last_) return std::nullopt;
  return clock_.now() - *last_;
}

bool InputIdleness::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Wheel:
  case QEvent::TabletPress:
  case QEvent::TabletMove:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::InputMethod:
    last_ = clock_.now();
    break;
  default:
    break;
  }
  // The base filter returns false, so input is only observed and still reaches its target.
  return QObject::eventFilter(watched, event);
}

} // namespace quorl
