#pragma once

// The desktop's notification server (org.freedesktop.Notifications) on the session bus, as the
// notifier's port. Calls are asynchronous, so a slow or missing server never holds up the window;
// a bus without the server answers none.

#include "Quorl/Sharing/Notifier.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace quorl {

class DesktopNotifications : public QObject, public NotificationPort {
  Q_OBJECT

 public:
  explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

  void capabilities(std::function<void(std::optional<std::vector<std::string>>)> answer) override;
  void notify(const DesktopNotification& notification,
              std::function<void(std::optional<std::uint32_t>)> answer) override;
  void close(std::uint32_t id) override;

  // The application's name and icon, and the desktop entry the server may group by.
  static constexpr const char* applicationName = "Quorl";
  static constexpr const char* iconName = "quorl";
  static constexpr const char* desktopEntry = "quorl";

 private Q_SLOTS:
  void serverActionInvoked(uint id, const QString& key);
  void serverClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
};

} // namespace quorl
