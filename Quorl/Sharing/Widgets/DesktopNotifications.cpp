/*
 * Carries the notifier's requests to the session bus and the server's signals back. Requests that
 * need an answer go through `callLater`, which turns the pending D-Bus reply into a callback; any
 * error in the reply reaches the notifier as an empty optional. The server's two signals arrive in
 * private slots, which pass them on through `actionInvoked` and `closed`.
 */
#include "Quorl/Sharing/Widgets/DesktopNotifications.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace quorl {

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");

// The interface has the same name as the service, so one constant fills both places.
QDBusMessage notificationCall(const QString& method) {
  return QDBusMessage::createMethodCall(notificationService, notificationPath, notificationService,
                                        method);
}

// Calls `message` without waiting and hands the reply to `done` on the main thread; a bus that
// is not connected answers at once with its error.
template <class Reply, class Done>
void callLater(QDBusConnection& bus, const QDBusMessage& message, QObject* owner, Done done) {
  // Here `done` runs before `callLater` returns, so a caller can't count on the answer coming
  // later.
  if (!bus.isConnected()) {
    done(Reply(QDBusPendingCall::fromError(bus.lastError())));
    return;
  }
  // Being a child of `owner`, the watcher is destroyed with it, and `done` is then never called.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
                     // Deleted later, not now, because the watcher is still emitting the signal
                     // that runs this function.
                     finished->deleteLater();
                     done(Reply(*finished));
                   });
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // The slots are matched by their text at run time, so a change to a slot's name or parameter
  // types must be made here too.
  bus_.connect(notificationService, notificationPath, notificationService,
               QStringLiteral("ActionInvoked"), this, SLOT(serverActionInvoked(uint, QString)));
  bus_.connect(notificationService, notificationPath, notificationService,
               QStringLiteral("NotificationClosed"), this, SLOT(serverClosed(uint, uint)));
}

void DesktopNotifications::capabilities(
    std::function<void(std::optional<std::vector<std::string>>)> answer) {
  callLater<QDBusPendingReply<QStringList>>(
      bus_, notificationCall(QStringLiteral("GetCapabilities")), this,
      [answer = std::move(answer)](const QDBusPendingReply<QStringList>& reply) {
        // An empty list is still an answer: only an error counts as no server.
        if (reply.isError()) return answer(std::nullopt);
        std::vector<std::string> found;
        for (const QString& capability : reply.value()) found.push_back(capability.toStdString());
        answer(std::move(found));
      });
}

void DesktopNotifications::notify(const DesktopNotification& notification,
                                  std::function<void(std::optional<std::uint32_t>)> answer) {
  QStringList actions;
  for (const std::string& action : notification.actions) {
    actions << QString::fromStdString(action);
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry));
  // The desktop's default sound for a message that arrived.
  hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  QDBusMessage call = notificationCall(QStringLiteral("Notify"));
  // The order and the D-Bus type of each argument are fixed by the Notify method, hence the casts
  // to `uint` and `int`. The final -1 leaves the time on screen to the server.
  call << QString::fromLatin1(applicationName) << static_cast<uint>(notification.replaces)
       << QString::fromLatin1(iconName) << QString::fromStdString(notification.summary)
       << QString::fromStdString(notification.body) << actions << hints << static_cast<int>(-1);
  callLater<QDBusPendingReply<uint>>(
      bus_, call, this, [answer = std::move(answer)](const QDBusPendingReply<uint>& reply) {
        if (reply.isError()) return answer(std::nullopt);
        answer(static_cast<std::uint32_t>(reply.value()));
      });
}

void DesktopNotifications::close(std::uint32_t id) {
  if (!bus_.isConnected()) return;
  QDBusMessage call = notificationCall(QStringLiteral("CloseNotification"));
  call << static_cast<uint>(id);
  // Nothing to wait for: the server's closed signal reports the outcome.
  bus_.asyncCall(call);
}

void DesktopNotifications::serverActionInvoked(uint id, const QString& key) {
  actionInvoked.emit(static_cast<std::uint32_t>(id), key.toStdString());
}

// The reason is dropped, so expiry, dismissal and a requested close all look alike to the
// notifier.
void DesktopNotifications::serverClosed(uint id, uint /*reason*/) {
  closed.emit(static_cast<std::uint32_t>(id));
}

} // namespace quorl
