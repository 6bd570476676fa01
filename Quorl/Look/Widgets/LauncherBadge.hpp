#pragma once

// A count or progress on the application's launcher entry, sent as the
// com.canonical.Unity.LauncherEntry "Update" signal that docks and task bars listen for on the
// session bus. Nothing answers a signal, so a desktop without such a listener simply shows none.

#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdint>
#include <optional>

namespace quorl {

struct LauncherBadge {
  static constexpr const char* interface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* applicationURI = "application://quorl.desktop";

  // None hides the count; a count of 0 is shown as 0.
  std::optional<std::int64_t> count;
  // 0…1; none hides the progress bar.
  std::optional<double> progress;
  // Asks for the user's attention.
  bool urgent = false;

  // The signal, on the object path /com/canonical/unity/launcherentry/<id> of the application's
  // URI.
  QDBusMessage message() const;
  // Returns whether the bus took the signal.
  bool send(QDBusConnection bus = QDBusConnection::sessionBus()) const;
};

} // namespace quorl
