#pragma once

// One running Quorl per user session. The first instance owns the session-bus name
// "app.quorl.Quorl" and serves one method on "/app/quorl/Quorl"; a later launch (a second
// `quorl`, or a browser opening a "quorl:" link) hands its arguments and its working folder to it
// and ends. Without a session bus every launch runs on its own, as before.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "app.quorl.Quorl")

 public:
  static constexpr const char* serviceName = "app.quorl.Quorl";
  static constexpr const char* objectPath = "/app/quorl/Quorl";

  // Takes a later launch's arguments and its working folder; answers an error sentence for the
  // later launch to print, or nothing when it took them.
  using Receiver = std::function<std::optional<std::string>(const std::vector<std::string>&,
                                                            const std::string&)>;

  enum class Claim {
    // This process is the first instance and serves the name.
    owned,
    // Another process holds the name: hand the arguments over.
    taken,
    // No session bus: this process runs alone.
    alone,
  };

  explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus());
  ~SingleInstance() override;

  Claim claim();
  void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

  // Hands `arguments` to the instance that holds the name. Returns the sentence to report when the
  // instance refused them or could not be reached; none when it took them.
  std::optional<std::string> handOff(const std::vector<std::string>& arguments,
                                     const std::string& workingFolder);

 public Q_SLOTS:
  // The method later launches call: an error sentence, empty when the arguments were taken.
  Q_SCRIPTABLE QString Open(const QStringList& arguments, const QString& workingFolder);

 private:
  QDBusConnection bus_;
  Receiver receiver_;
  bool owned_ = false;
};

} // namespace quorl
