// Run-finished notifications on a real notification server: the program on the scene's X server
// and bus, dunst as the desktop's notification server on that bus, and a chat service on
// 127.0.0.1 that holds its one reply until the scene lets it finish.
//
// The service is a custom connection of the fixture library (keyless, as a local server is), so
// the reply runs through the program's own provider, run queue and store; a private, unlocked
// keyring answers the program's look-up of the connection's key.

#include "tests/scenes/Scene.hpp"

#include "tests/Platform/LocalHTTPServer.hpp"

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

constexpr const char* fakeConnection = "6B29FC40-CA47-1067-B31D-00DD010662DA";
// What the service answers: markup characters a server rendering markup must show as typed.
constexpr const char* heldAnswer = "Berries & <cream>,\n\n  \"fresh\" today.";

class NotificationScene : public Scene {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Scene::SetUp());
    startService();
    writeConnectionAndDraft();
    ASSERT_NO_FATAL_FAILURE(startKeyring());
    if (withServer) {
      ASSERT_NO_FATAL_FAILURE(startNotificationServer());
    }
  }

  void TearDown() override {
    // The reply the service still holds ends, so its server thread can stop.
    gate.open();
    for (QProcess* process : {&elsewhere, &dunst, &keyring}) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(30000);
      }
    }
    Scene::TearDown();
  }

  // Runs dunstctl on the scene's bus; its output, or none when it failed.
  std::optional<std::string> dunstctl(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(programEnvironment());
    tool.start(QStringLiteral("dunstctl"), arguments);
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
      if (tool.state() != QProcess::NotRunning) tool.kill();
      tool.waitForFinished();
      return std::nullopt;
    }
    return tool.readAllStandardOutput().trimmed().toStdString();
  }

  // The notifications dunst keeps in its history: summary and body of each, newest first.
  std::vector<std::pair<std::string, std::string>> history() {
    std::vector<std::pair<std::string, std::string>> found;
    const std::optional<std::string> out = dunstctl({QStringLiteral("history")});
    if (!out) return found;
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(*out)).object();
    const QJsonArray entries = document.value(QStringLiteral("data")).toArray().at(0).toArray();
    for (const auto& entry : entries) {
      const QJsonObject fields = entry.toObject();
      const auto text = [&](const char* name) {
        return fields.value(QLatin1String(name))
            .toObject()
            .value(QStringLiteral("data"))
            .toString()
            .toStdString();
      };
      found.emplace_back(text("summary"), text("body"));
    }
    return found;
  }
  // The top-level window under a point of the screen.
  QString topWindowAt(int x, int y) {
    const std::string out = xdotool(
        {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x),
         QString::number(y), QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith(QStringLiteral("WINDOW="))) return line.mid(7).trimmed();
    }
    return {};
  }
  int displayed() {
    const std::optional<std::string> count =
        dunstctl({QStringLiteral("count"), QStringLiteral("displayed")});
    return count ? std::stoi(*count) : -1;
  }

  // Whether a program serves `name` on the scene's bus.
  bool busHasName(const char* name) {
    QProcess ask;
    ask.setProcessEnvironment(programEnvironment());
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
               QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:") + QLatin1String(name)});
    if (!ask.waitForFinished(30000)) {
      ask.kill();
      ask.waitForFinished();
      return false;
    }
    return ask.readAllStandardOutput().contains("true");
  }

  // Sends the draft of "Apples", then turns to another program's window, which covers it while the
  // reply runs: the program is no longer the active application. Answers the chat's window.
  QString sendAndTurnAway() {
    const QString apples = windows().at(0);
    place(apples, 0, 0);
    key(QStringLiteral("ctrl+Return"));
    EXPECT_TRUE(waitFor([&] { return requests > 0; })) << "the draft was not sent; " << appErrors();
    start(elsewhere,
          {QStringLiteral("-name"), QStringLiteral("elsewhere"), QStringLiteral("-geometry"),
           QStringLiteral("900x700+0+0"), QStringLiteral("Another program")},
          QStringLiteral("xmessage"));
    QString window;
    EXPECT_TRUE(waitFor([&] {
      window = QString::fromStdString(
                   xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--classname"), QStringLiteral("^elsewhere$")}))
                   .section('\n', 0, 0);
      return !window.isEmpty();
    }));
    focus(window);
    EXPECT_TRUE(waitFor([&] { return topWindowAt(300, 300) != apples; }));
    // The toolkit hears of the lost focus a moment after the X server moved it; only then is the
    // program inactive. Nothing of it shows outside the program, so the scene gives it a second.
    QThread::msleep(1000);
    return apples;
  }

  // Whether the library holds the service's answer as a finished reply of "Apples".
  bool answerStored() {
    for (const Message& message : ChatStore(*Library::openReadOnly(library)).messages("A")) {
      if (message.text == heldAnswer && message.state == RunState::complete) return true;
    }
    return false;
  }

  bool withServer = true;
  testing::LocalHTTPServer service;
  testing::Gate gate;
  std::atomic<int> requests{0};
  QProcess keyring;
  QProcess dunst;
  // Another program's window, in front while the reply finishes.
  QProcess elsewhere;

 private:
  // One streamed reply per request, sent once the gate opens.
  void startService() {
    service.server.Post("/v1/chat/completions", [this](const httplib::Request&,
                                                       httplib::Response& response) {
      ++requests;
      gate.waitFor(std::chrono::seconds(120));
      const auto chunk = [](const QJsonObject& delta, const QJsonValue& finish) {
        const QJsonObject choice{{"index", 0}, {"delta", delta}, {"finish_reason", finish}};
        const QJsonObject body{{"id", "chatcmpl-scene"},
                               {"object", "chat.completion.chunk"},
                               {"model", "fake"},
                               {"choices", QJsonArray{choice}}};
        return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
      };
      response.set_content(chunk({{"role", "assistant"}, {"content", heldAnswer}}, QJsonValue()) +
                               chunk({}, QStringLiteral("stop")) + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    service.server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"object":"list","data":[{"id":"fake","object":"model"}]})",
                           "application/json");
    });
    service.start();
  }

  // The service as a connection, and a draft for "Apples" that asks its model.
  void writeConnectionAndDraft() {
    auto writer = Library::open(library);
    ConnectionSettings(*writer, std::make_shared<MemoryKeychain>())
        .configureConnection(
            ChatConnection{fakeConnection, "Scene service", service.url("/v1"), std::nullopt}, "");
    Draft draft;
    draft.text = "Any berries today?";
    draft.recipe.models = {"@" + std::string(fakeConnection) + "/fake"};
    LocalDrafts(*writer).storeLocalDraft(draft, "A", Draft::replyKey);
  }

  void startKeyring() {
    keyring.setProcessEnvironment(programEnvironment());
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                   QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted(30000));
    // The password, and the end of input that tells the keyring it is whole; nothing runs an event
    // loop here, so the write is waited for.
    keyring.write("scene");
    ASSERT_TRUE(keyring.waitForBytesWritten(30000));
    keyring.closeWriteChannel();
    ASSERT_TRUE(waitFor([&] {
      return busHasName("org.freedesktop.secrets") || keyring.state() == QProcess::NotRunning;
    })) << keyring.readAllStandardError().toStdString();
    ASSERT_EQ(keyring.state(), QProcess::Running) << keyring.readAllStandardError().toStdString();
  }

  // dunst with its notifications kept on screen until acted on, and a history to read.
  void startNotificationServer() {
    const QString config = QString::fromStdString((root / "dunstrc").string());
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[global]\n"
               "    markup = full\n"
               "    history_length = 20\n"
               "    mouse_left_click = do_action, close_current\n"
               "[urgency_normal]\n"
               "    timeout = 0\n");
    file.close();
    dunst.setProcessEnvironment(programEnvironment());
    dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});
    ASSERT_TRUE(dunst.waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return displayed() == 0 || dunst.state() != QProcess::Running; }))
        << dunst.readAllStandardError().toStdString();
    ASSERT_EQ(dunst.state(), QProcess::Running) << dunst.readAllStandardError().toStdString();
  }
};

TEST_F(NotificationScene,
       AReplyFinishingBehindAnotherProgramIsNotifiedAndItsActionBringsItForward) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QString apples = sendAndTurnAway();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(displayed(), 0);

  gate.open();
  ASSERT_TRUE(waitFor([&] { return displayed() == 1; })) << appErrors();

  // The default action (what a click does) brings the chat's window forward. The stacking shows
  // it: without a window manager the input focus stays where xdotool put it.
  ASSERT_TRUE(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
  EXPECT_TRUE(waitFor([&] { return topWindowAt(300, 300) == apples; }))
      << titleOf(topWindowAt(300, 300));
  // Whether a notification stays after its action is the server's business; closed, it joins the
  // history with what the program sent.
  ASSERT_TRUE(dunstctl({QStringLiteral("close-all")}));
  EXPECT_TRUE(waitFor([&] { return !history().empty(); }));
  const auto kept = history();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, "Apples");
  EXPECT_EQ(kept[0].second, "Berries &amp; &lt;cream&gt;, &quot;fresh&quot; today.");
  EXPECT_TRUE(running()) << appErrors();
}

class SilentNotificationScene : public NotificationScene {
 public:
  SilentNotificationScene() { withServer = false; }

  // A session bus that activates nothing, so it cannot start the notification server installed
  // here.
  QString busConfiguration() override {
    const QString path = QString::fromStdString((root / "bus.conf").string());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    return QStringLiteral("--config-file=") + path;
  }
};

TEST_F(SilentNotificationScene, WithoutANotificationServerTheReplyFinishesAndOneLineIsLogged) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QString apples = sendAndTurnAway();
  ASSERT_FALSE(HasFailure());
  gate.open();
  ASSERT_TRUE(waitFor([&] { return answerStored(); })) << appErrors();
  // The program's error output, read as it arrives (nothing here runs an event loop), a while
  // beyond the announcement's post, which meets no server either.
  QByteArray errors;
  const auto read = [&] {
    app.waitForReadyRead(50);
    errors += app.readAllStandardError();
    return false;
  };
  waitFor(read, 3000);
  EXPECT_TRUE(running());
  EXPECT_NE(topWindowAt(300, 300), apples);
  EXPECT_EQ(errors.count("no notification server"), 1) << errors.toStdString();
  // The bus may start a notification server on demand; this scene means to have none.
  EXPECT_FALSE(busHasName("org.freedesktop.Notifications"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
