/*
 * Learns from the desktop portal over D-Bus whether dark colours are preferred. The constructor
 * subscribes to changes and asks for the current value without waiting; the reply comes to
 * answered() and later changes to settingChanged(). Both decode the value with prefersDarkValue()
 * and pass it to update(), which emits only on a real change.
 */
#include "Quorl/Look/Widgets/ColorSchemeWatcher.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quorl {

namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    // Without a bus no answer will ever come, so the watcher counts as settled at once.
    settled_ = true;
    return;
  }
  // QtDBus finds the slot's parameter types by name, which a type has only once registered.
  qRegisterMetaType<QDBusVariant>();
  // Subscribed before the value is read, so a change made between the two is not missed.
  bus_.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
               QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), this,
               SLOT(settingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(
      QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
      QString::fromLatin1(settingsInterface), QStringLiteral("Read"));
  read << appearanceGroup << colorSchemeKey;
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* finished) { answered(finished); });
}

bool ColorSchemeWatcher::prefersDarkValue(const QVariant& value) {
  QVariant inner = value;
  // The value can arrive inside one or more variant wrappers, so they are peeled off until a plain
  // value is left.
  while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>()) {
    inner = inner.value<QDBusVariant>().variant();
  }
  bool isNumber = false;
  const uint scheme = inner.toUInt(&isNumber);
  // Only 1 means dark; another number, or a value that is not a number, gives false.
  return isNumber && scheme == 1;
}

void ColorSchemeWatcher::answered(QDBusPendingCallWatcher* call) {
  // Deleted later, not here, because the call object is still emitting the signal that led here.
  call->deleteLater();
  const QDBusMessage reply = call->reply();
  // Set before the checks below, so a failed read settles the watcher too.
  settled_ = true;
  // No portal, or one without the setting: the desktop stays light.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  update(prefersDarkValue(reply.arguments().constFirst()));
}

void ColorSchemeWatcher::settingChanged(const QString& group, const QString& key,
                                        const QDBusVariant& value) {
  // The portal sends this signal for other settings as well.
  if (group != appearanceGroup || key != colorSchemeKey) return;
  update(prefersDarkValue(value.variant()));
}

void ColorSchemeWatcher::update(bool dark) {
  if (dark == prefersDark_) return;
  // Stored before the signal, so a receiver that asks the watcher gets the new value.
  prefersDark_ = dark;
  Q_EMIT prefersDarkChanged(dark);
}

} // namespace quorl
