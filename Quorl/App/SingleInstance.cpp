#include "Quorl/App/SingleInstance.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace quorl {

SingleInstance::SingleInstance(QDBusConnection bus) : bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
  if (owned_) {
    bus_.unregisterObject(QString::fromLatin1(objectPath));
    bus_.unregisterService(QString::fromLatin1(serviceName));
  }
}

SingleInstance::Claim SingleInstance::claim() {
  if (!bus_.isConnected() || !bus_.interface()) return Claim::alone;
  // The object first, so a launch that finds the name finds the method behind it.
  // Only `Open` is exported (scriptable), not the slots every QObject has.
  if (!bus_.registerObject(QString::fromLatin1(objectPath), this,
                           QDBusConnection::ExportScriptableSlots)) {
    return Claim::alone;
  }
  // Never queued: a name held by another process means that process serves it.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus_.interface()->registerService(QString::fromLatin1(serviceName),
                                        QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    owned_ = true;
    return Claim::owned;
  }
  bus_.unregisterObject(QString::fromLatin1(objectPath));
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
    return Claim::taken;
  }
  return Claim::alone;
}

std::optional<std::string> SingleInstance::handOff(const std::vector<std::string>& arguments,
                                                   const std::string& workingFolder) {
  QStringList list;
  for (const auto& argument : arguments) list.push_back(QString::fromStdString(argument));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
      QString::fromLatin1(serviceName), QStringLiteral("Open"));
  call << list << QString::fromStdString(workingFolder);
  // The running instance answers once it has queued the links; a long wait means it hangs.
  const QDBusReply<QString> reply = bus_.call(call, QDBus::Block, 25000);
  if (!reply.isValid()) {
    return "Couldn’t reach the running Quorl: " + reply.error().message().toStdString();
  }
  if (reply.value().isEmpty()) return std::nullopt;
  return reply.value().toStdString();
}

QString SingleInstance::Open(const QStringList& arguments, const QString& workingFolder) {
  if (!receiver_) return {};
  std::vector<std::string> list;
  for (const QString& argument : arguments) list.push_back(argument.toStdString());
  const auto refusal = receiver_(list, workingFolder.toStdString());
  return refusal ? QString::fromStdString(*refusal) : QString();
}

} // namespace quorl
