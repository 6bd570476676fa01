/*
 * Turns the badge's optional values into a D-Bus signal and hands it to the bus. The object path
 * is computed from the application's URI, so each update comes from the same path and listeners
 * can match it to the same entry.
 */
#include "Quorl/Look/Widgets/LauncherBadge.hpp"

#include <QVariantMap>

#include <algorithm>

namespace quorl {

namespace {

// The entry's id: a stable number made from the URI (FNV-1a), as object paths take digits.
QString entryPath() {
  std::uint32_t hash = 2166136261U;
  for (const char* c = LauncherBadge::applicationURI; *c; ++c) {
    // Unsigned arithmetic wraps at 32 bits, as the hash requires, and the cast keeps a signed char
    // from spreading its sign bit.
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619U;
  }
  return QStringLiteral("/com/canonical/unity/launcherentry/") + QString::number(hash);
}

} // namespace

QDBusMessage LauncherBadge::message() const {
  QDBusMessage signal = QDBusMessage::createSignal(entryPath(), QString::fromLatin1(interface),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  // Every property is sent each time, so an unset value actively hides what an earlier update
  // showed. No count gives 0 with count-visible false, while a count of 0 gives 0 with it true. A
  // progress of 1.4 is sent as 1.0.
  properties.insert(QStringLiteral("count"), static_cast<qint64>(count.value_or(0)));
  properties.insert(QStringLiteral("count-visible"), count.has_value());
  properties.insert(QStringLiteral("progress"), std::clamp(progress.value_or(0.0), 0.0, 1.0));
  properties.insert(QStringLiteral("progress-visible"), progress.has_value());
  properties.insert(QStringLiteral("urgent"), urgent);
  signal << QString::fromLatin1(applicationURI) << properties;
  return signal;
}

bool LauncherBadge::send(QDBusConnection bus) const {
  // Without a connection no message is built. True means that the signal was queued for sending,
  // not that a listener received it.
  return bus.isConnected() && bus.send(message());
}

} // namespace quorl
