#pragma once

// A D-Bus daemon of the test's own, so that desktop services can be played by the test without
// touching the user's session bus.

#include "QuorlCore/Platform/Process.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorl::testing {

class PrivateBus {
 public:
  PrivateBus() {
    // The bus's socket lies in a folder of its own, removed with it even when the daemon is killed.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorl-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    std::vector<std::string> arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                          "--print-address=1"};
    if (!folder_.empty()) arguments.push_back("--address=unix:dir=" + folder_.string());
    daemon_ = Process::spawn({.arguments = arguments, .environment = inheritableEnvironment()});
    LineBuffer lines;
    for (int tries = 0; tries < 100 && address_.empty(); ++tries) {
      if (daemon_->read(lines, 4096, std::chrono::milliseconds(100)) ==
          Process::ReadStatus::endOfFile) {
        break;
      }
      if (auto line = lines.nextLine()) address_ = std::string(*line);
    }
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  bool started() const { return !address_.empty(); }
  // A new connection of its own to the bus.
  QDBusConnection connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Process> daemon_;
  std::string address_;
  std::vector<QString> names_;
};

// An object on the bus that answers every call through `answer`.
class ScriptedObject : public QDBusVirtualObject {
 public:
  explicit ScriptedObject(std::function<QDBusMessage(const QDBusMessage&)> answer)
      : answer_(std::move(answer)) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    connection.send(answer_(message));
    return true;
  }

 private:
  std::function<QDBusMessage(const QDBusMessage&)> answer_;
};

// Runs the event loop until `done` holds or ten seconds pass; returns whether it held.
template <class F> bool spinUntil(F&& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

} // namespace quorl::testing
