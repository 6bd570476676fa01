#include "Quorl/App/SingleInstance.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Store/Library.hpp"

#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Waits, serving the event loop, until `done` holds; false after a minute, far beyond what a
// loaded machine needs.
template <class F> bool waitFor(F&& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

// A session bus of the test's own, and the program started on it with private folders on the
// offscreen platform.
class SecondLaunchTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The bus's socket lies in the test's folder, which outlives no killed daemon.
    bus.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"),
         QStringLiteral("--address=unix:dir=") + QString::fromStdString(folder.path().string())});
    ASSERT_TRUE(bus.waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return bus.canReadLine(); }));
    address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
      const auto path = folder.path() / name;
      std::filesystem::create_directories(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      environment.insert(QString::fromLatin1(name), QString::fromStdString(path.string()));
    }
    environment.remove(QStringLiteral("OPENROUTER_API_KEY"));
    auto writer = Library::open(library);
    testing::WorkspaceFixture::addChat(*writer, "A", "Apples");
    testing::WorkspaceFixture::addChat(*writer, "B", "Berries");
    writer->set("last", std::string("A"));
  }
  void TearDown() override {
    if (first.state() != QProcess::NotRunning) {
      first.kill();
      first.waitForFinished(30000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    bus.kill();
    bus.waitForFinished(30000);
  }

  void start(QProcess& process, QStringList arguments) {
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    process.start(QStringLiteral(QUORL_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForStarted(30000));
  }
  bool nameOwned() {
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
    return connection.isConnected() && connection.interface()->isServiceRegistered(
                                           QString::fromLatin1(SingleInstance::serviceName));
  }
  std::string lastShown() {
    return Library::openReadOnly(library)->setting<std::string>("last", "");
  }

  testing::TemporaryFolder folder;
  std::filesystem::path library = folder.path() / "library.sqlite3";
  QProcess bus;
  QString address;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QProcess first;
};

TEST_F(SecondLaunchTest, HandsItsLinkToTheRunningQuorlAndEnds) {
  start(first, {QStringLiteral("--library"), QStringLiteral("library.sqlite3")});
  ASSERT_TRUE(waitFor([&] { return nameOwned() || first.state() == QProcess::NotRunning; }));
  ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

  QProcess second;
  start(second, {QStringLiteral("--library"), QString::fromStdString(library.string()),
                 QString::fromStdString(ChatLink{.chat = "B"}.string())});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(waitFor([&] { return lastShown() == "B"; })) << "the first instance opened chat B";

  // A launch for another library is refused rather than opened in this one.
  QProcess other;
  start(other, {QStringLiteral("--library"), QStringLiteral("other.sqlite3"),
                QString::fromStdString(ChatLink{.chat = "A"}.string())});
  ASSERT_TRUE(other.waitForFinished(60000));
  EXPECT_EQ(other.exitCode(), 1);
  EXPECT_EQ(other.readAllStandardError().toStdString(),
            "Quorl is already running with another library.\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "other.sqlite3"));
  EXPECT_EQ(lastShown(), "B");

  // Ended as a logout ends it, the first instance quits through its own quit and says so.
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(nameOwned());
}

// The live check runs alone: no library is opened, no instance is looked for. Without a key it
// ends before asking the service anything.
TEST_F(SecondLaunchTest, TheLiveCheckOpensNothingAndEndsWithoutAKey) {
  environment.remove(QStringLiteral("OPENROUTER_API_KEY"));
  // Pointed at a service of its own, the check never reads the user's saved key.
  environment.insert(QStringLiteral("QUORL_CHECK_SERVICE"), QStringLiteral("http://127.0.0.1:9/"));
  QProcess check;
  start(check, {QString::fromStdString(ChatLink{.chat = "B"}.string()), QStringLiteral("--library"),
                QStringLiteral("fresh.sqlite3"), QStringLiteral("--live-check")});
  ASSERT_TRUE(check.waitForFinished(60000));
  EXPECT_EQ(check.exitCode(), 1);
  EXPECT_EQ(check.readAllStandardError().toStdString(),
            "Live check failed · Add an OpenRouter key in Settings or set OPENROUTER_API_KEY\n");
  EXPECT_EQ(check.readAllStandardOutput().toStdString(), "");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "fresh.sqlite3"));
  EXPECT_FALSE(nameOwned());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
