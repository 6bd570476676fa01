#pragma once

// Whole-window scenes: the real program on an X server and a session bus of the scene's own,
// driven with xdotool, its results read from the X server and from the library file.
//
// Every scene starts its own Xvfb (a free display, large enough to hold two windows side by side),
// its own session bus and private folders, so nothing reaches the user's display, bus, settings or
// library. There is no window manager: windows are focused and placed directly with xdotool.

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Waits for `done`, polling; false after 20 s, far beyond what a loaded machine needs.
bool waitFor(const std::function<bool()>& done, int limit = 20000) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > limit) return false;
    QThread::msleep(50);
  }
  return true;
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where a window's tab strip lies, in the window's own coordinates: below the menu bar, a row of
// tabs whose first title starts at the left; the mark (a tab's number, or its close button) stands
// at each tab's left, so presses aim past it.
constexpr int stripY = 44;
constexpr int firstTitleX = 60;

class Scene : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    root = folder.path().toStdString();
    for (const char* name : {"config", "data", "runtime", "home", "cache", "fontcache", "tmp"}) {
      std::filesystem::create_directories(root / name);
      std::filesystem::permissions(root / name, std::filesystem::perms::owner_all);
    }
    writeFontConfig();
    writeLibrary();
    startServer();
    startBus();
  }

  void TearDown() override {
    for (QProcess* process : {&app, &bus}) stop(*process, false);
    // Xvfb is asked to end: a killed one leaves its display's lock and socket behind, and two
    // servers starting together can both take such a stale display, one clients then can't reach.
    stop(server, true);
  }

  static void stop(QProcess& process, bool politely) {
    if (process.state() == QProcess::NotRunning) return;
    if (politely) {
      process.terminate();
      if (process.waitForFinished(10000)) return;
    }
    process.kill();
    process.waitForFinished(30000);
  }

  // ---- The program

  QProcessEnvironment programEnvironment() const {
    QProcessEnvironment environment;
    const auto at = [&](const char* name) {
      return QString::fromStdString((root / name).string());
    };
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), at("home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), at("config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), at("data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), at("cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), at("runtime"));
    // A killed program's temporary files go with the scene's folder.
    environment.insert(QStringLiteral("TMPDIR"), at("tmp"));
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), at("fonts.conf"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"), QStringLiteral("0"));
    environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
  }

  // How the scene's bus is configured: the session's own rules and services by default.
  virtual QString busConfiguration() { return QStringLiteral("--session"); }

  void start(QProcess& process, const QStringList& arguments,
             const QString& program = QStringLiteral(QUORL_PROGRAM)) {
    process.setProcessEnvironment(programEnvironment());
    process.setWorkingDirectory(QString::fromStdString(root.string()));
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted(30000));
  }

  // Starts the program on the fixture library and waits for its window, focused.
  void launch() {
    start(app, {QStringLiteral("--library"), QStringLiteral("library.sqlite3")});
    // A first start on a loaded machine may take a while: a minute is still far beyond it.
    ASSERT_TRUE(waitFor(
        [&] { return titles() == std::vector<std::string>{"Apples"} || !running(); }, 60000))
        << "windows: " << titles().size() << "; " << appErrors() << appStacks();
    ASSERT_TRUE(running()) << "the program ended at start (" << exitDescription()
                           << "): " << appErrors();
    focus(windows().at(0));
  }

  // The scenes wait without running Qt's event loop, so the program's end and its output are
  // taken in here, when asked: otherwise a program that died would still count as running, with
  // nothing to say.
  bool running() {
    takeInProgram();
    return app.state() == QProcess::Running;
  }
  std::string appErrors() {
    takeInProgram();
    return app.readAllStandardError().toStdString();
  }
  std::string exitDescription() const {
    if (app.state() != QProcess::NotRunning) return "still running";
    return app.exitStatus() == QProcess::CrashExit
               ? "killed by a signal"
               : "exit status " + std::to_string(app.exitCode());
  }
  // Where each of the program's threads stands, for a failure that finds it stuck: a wait that
  // a loaded machine cannot explain is a hang, and a red run should say where.
  std::string appStacks() {
    if (!running()) return {};
    QProcess debugger;
    debugger.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(app.processId()),
                                           QStringLiteral("-batch"), QStringLiteral("-ex"),
                                           QStringLiteral("thread apply all bt 40")});
    if (!debugger.waitForFinished(60000)) {
      debugger.kill();
      debugger.waitForFinished();
      return "\n(gdb did not finish)";
    }
    const QByteArray stacks = debugger.readAllStandardOutput();
    if (stacks.isEmpty())
      return "\n(no stacks: " + debugger.readAllStandardError().toStdString() + ")";
    return "\nthe program's threads:\n" + stacks.toStdString();
  }

  // Reads what the program wrote and notices whether it ended, without waiting.
  void takeInProgram() {
    if (app.state() == QProcess::Running) app.waitForFinished(0);
  }

  // Waits for the program to end on its own; its exit status, or -1 when it did not end.
  int exitStatus() {
    if (!app.waitForFinished(30000)) return -1;
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
  }

  // ---- X

  std::string xdotool(const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000)) {
      tool.kill();
      tool.waitForFinished();
      ADD_FAILURE() << "xdotool hangs: " << arguments.join(' ').toStdString();
      return "";
    }
    return tool.readAllStandardOutput().trimmed().toStdString();
  }

  // The program's visible top-level windows (chat windows, and a dialog while one shows).
  std::vector<QString> visibleWindows() {
    std::vector<QString> found;
    const std::string out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--class"), QStringLiteral("^quorl$")});
    for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
      found.push_back(line.trimmed());
    }
    return found;
  }
  // The chat windows: the visible windows but the "Quorl" alert.
  std::vector<QString> windows() {
    std::vector<QString> chats;
    for (const QString& window : visibleWindows()) {
      if (titleOf(window) != "Quorl") chats.push_back(window);
    }
    return chats;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const QString& window : windows()) out.push_back(titleOf(window));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string titleOf(const QString& window) {
    return xdotool({QStringLiteral("getwindowname"), window});
  }
  std::string focusedTitle() {
    return titleOf(QString::fromStdString(xdotool({QStringLiteral("getwindowfocus")})));
  }
  void focus(const QString& window) {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
  }
  // One chord or key per call ("ctrl+t", "Escape", "question"), typed into the focused window.
  void key(const QString& chord) {
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), chord});
  }
  Geometry geometry(const QString& window) {
    Geometry g;
    const QString out = QString::fromStdString(
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}));
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
      const QStringList pair = line.split('=');
      if (pair.size() != 2) continue;
      const int value = pair[1].toInt();
      if (pair[0] == "X") g.x = value;
      if (pair[0] == "Y") g.y = value;
      if (pair[0] == "WIDTH") g.width = value;
      if (pair[0] == "HEIGHT") g.height = value;
    }
    return g;
  }
  void place(const QString& window, int x, int y) {
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QString::number(x),
             QString::number(y)});
    waitFor([&] { return geometry(window).x == x && geometry(window).y == y; });
  }
  // Presses the left button at one screen point, moves in steps to another and releases there.
  void drag(int fromX, int fromY, int toX, int toY) {
    // A synchronous move waits for the pointer to move, so it never aims where the pointer is.
    const auto moveTo = [&](int x, int y) {
      if (pointer == std::pair(x, y)) return;
      xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x),
               QString::number(y)});
      pointer = {x, y};
    };
    moveTo(fromX, fromY);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    constexpr int steps = 12;
    for (int i = 1; i <= steps; ++i) {
      moveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
      QThread::msleep(30);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  }

  // ---- The library, read as another program would

  std::string lastShown() {
    return Library::openReadOnly(library)->setting<std::string>("last", "");
  }
  std::size_t chatCount() { return ChatStore(*Library::openReadOnly(library)).chatList().size(); }
  // Runs one statement on the library over a connection of another program's.
  void writeSQL(const QString& sql) {
    QProcess writer;
    writer.start(QStringLiteral(QUORL_SQL_WRITER), {QString::fromStdString(library.string()), sql});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
  }

  QTemporaryDir folder;
  std::filesystem::path root;
  std::filesystem::path library;
  QString display;
  QString busAddress;
  QProcess server;
  QProcess bus;
  QProcess app;
  std::pair<int, int> pointer{-1, -1};

 private:
  // Only DejaVu, with a cache of the scene's own, so the strip's measures are the same anywhere.
  void writeFontConfig() {
    QFile file(QString::fromStdString((root / "fonts.conf").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>%1</cachedir>
  <match target="pattern">
    <edit name="family" mode="append_last"><string>DejaVu Sans</string></edit>
  </match>
</fontconfig>
)")
                   .arg(QString::fromStdString((root / "fontcache").string()))
                   .toUtf8());
  }

  // Three chats with one exchange each; "A" opens first.
  void writeLibrary() {
    library = root / "library.sqlite3";
    auto writer = Library::open(library);
    ChatStore store(*writer);
    writer->transaction([&] {
      for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
               {"A", "Apples"}, {"B", "Berries"}, {"C", "Cherries"}}) {
        store.save(Chat{.id = id, .title = title}, true, TitleSource::manual);
        Message prompt{.role = Role::user, .text = "Tell me about " + title + "."};
        prompt.info.created = Date::now();
        store.insert(prompt, id);
        Message reply{.parent = prompt.id,
                      .role = Role::assistant,
                      .text = title + " are fruit.",
                      .model = "vendor/model-a"};
        reply.info.created = Date::now();
        store.insert(reply, id);
      }
      writer->set("last", std::string("A"));
    });
  }

  // Xvfb picks a free display and writes its number on the descriptor given. It must not reset
  // when its last client leaves: the scenes poll it with short-lived xdotool clients while the
  // program starts, and a reset drops a client whose connection it has not yet answered.
  void startServer() {
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("2200x1300x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ASSERT_TRUE(server.waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return server.canReadLine() || server.waitForReadyRead(50); }))
        << server.readAllStandardError().toStdString();
    display = QStringLiteral(":") + QString::fromUtf8(server.readLine()).trimmed();
  }

  // The bus starts what it activates (a notification server, a keyring) with its own
  // environment: the scene's, so nothing reaches the user's display or folders.
  void startBus() {
    bus.setProcessEnvironment(programEnvironment());
    // Its socket lies in the scene's folder, which outlives no killed daemon.
    const QString address =
        QStringLiteral("--address=unix:dir=") + QString::fromStdString((root / "runtime").string());
    bus.start(QStringLiteral("dbus-daemon"), {busConfiguration(), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1"), address});
    ASSERT_TRUE(bus.waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return bus.canReadLine() || bus.waitForReadyRead(50); }));
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(busAddress.isEmpty());
  }
};

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
