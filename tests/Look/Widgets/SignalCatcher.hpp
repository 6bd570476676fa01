#pragma once

// Keeps every D-Bus signal it is connected to, whole.

#include <QDBusMessage>
#include <QList>
#include <QObject>

namespace quorl::testing {

class SignalCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QDBusMessage> caught;

 public Q_SLOTS:
  void take(const QDBusMessage& message);
};

} // namespace quorl::testing
