// Scenes of the agent socket: the running program answering quorl-mcp and raw socket peers
// (socat), with the agent-send switch off and on, and bad input that never holds up the window.

#include "tests/scenes/Scene.hpp"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const std::string agentsDisabled = "Ask the user to turn on “Allow agents to send prompts through "
                                   "Quorl” in Quorl’s Connections settings.";

class AgentScene : public Scene {
 public:
  // The program's socket in the scene's runtime folder, once it listens.
  std::filesystem::path agentSocket() {
    const std::filesystem::path runtime = root / "runtime" / "Quorl";
    std::filesystem::path found;
    waitFor([&] {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
        if (entry.path().extension() == ".sock") found = entry.path();
      }
      return !found.empty();
    });
    return found;
  }

  // Writes `input` to the socket through socat, and what came back once the program closed.
  std::string socat(const QByteArray& input, bool closeInput = true) {
    QProcess peer;
    startSocat(peer);
    peer.write(input);
    if (closeInput) peer.closeWriteChannel();
    if (!peer.waitForFinished(40000)) {
      peer.kill();
      peer.waitForFinished();
      ADD_FAILURE() << "socat never ended";
    }
    return peer.readAllStandardOutput().toStdString();
  }
  // `linger`: how long socat waits for the other side once one side ended.
  void startSocat(QProcess& peer, int linger = 30) {
    peer.start(QStringLiteral("socat"),
               {QStringLiteral("-t"), QString::number(linger), QStringLiteral("-"),
                QStringLiteral("UNIX-CONNECT:") + QString::fromStdString(agentSocket().string())});
    ASSERT_TRUE(peer.waitForStarted(30000));
  }

  // Writes `size` bytes of one unfinished line, then reads what the program answered.
  std::string oversized(std::size_t size) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = agentSocket().string();
    if (path.size() >= sizeof address.sun_path) return "(socket path too long)";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "(no connection)";
    }
    const std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent < size;) {
      const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    ::close(fd);
    return answer;
  }

  // Calls quorl-mcp's tools as an agent would, one JSON-RPC line each; their answers, in order.
  std::vector<std::string> mcp(const std::vector<std::string>& calls) {
    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.start(QStringLiteral(QUORL_MCP_PROGRAM),
                  {QStringLiteral("--library"), QString::fromStdString(library.string())});
    EXPECT_TRUE(program.waitForStarted(30000));
    std::string input = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
                        R"("protocolVersion":"2025-06-18","capabilities":{},)"
                        R"("clientInfo":{"name":"scene","version":"1"}}})"
                        "\n"
                        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                        "\n";
    for (std::size_t i = 0; i < calls.size(); ++i) {
      input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
               R"(,"method":"tools/call","params":)" + calls[i] + "}\n";
    }
    program.write(QByteArray::fromStdString(input));
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(60000));
    std::vector<std::string> answers;
    const QList<QByteArray> lines = program.readAllStandardOutput().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
      if (!lines[i].isEmpty()) answers.push_back(lines[i].toStdString());
    }
    return answers;
  }
};

TEST_F(AgentScene, SwitchedOffAgentsTagChatsButNeitherListToolsNorSend) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::filesystem::path socket = agentSocket();
  ASSERT_FALSE(socket.empty()) << appErrors();
  struct stat made {};
  ASSERT_EQ(::lstat(socket.c_str(), &made), 0);
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0600u);

  // Through socat, the protocol's own lines.
  EXPECT_EQ(socat(R"({"tagChats":{"tag":"Fruit","chats":["A","B"],"present":true}})"
                  "\n"),
            "{\"changedChats\":2}\n");
  EXPECT_EQ(socat(R"({"listTools":""})"
                  "\n"),
            "{\"error\":\"" + agentsDisabled + "\"}\n");
  EXPECT_EQ(socat(R"({"prompt":"Hello","source":{"name":"socat"},"attachments":[]})"
                  "\n"),
            "{\"error\":\"" + agentsDisabled + "\"}\n");

  // Through quorl-mcp, as an agent calls its tools.
  const std::vector<std::string> answers = mcp({
      R"({"name":"tag_chats","arguments":{"tag":"Fruit","chats":["C"]}})",
      R"({"name":"tag_chats","arguments":{"tag":"Fruit","chats":["A"],"action":"remove"}})",
      R"({"name":"list_chat_tools","arguments":{}})",
      R"({"name":"send_prompt","arguments":{"prompt":"Hello","wait_seconds":0}})",
  });
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_NE(answers[0].find("1 chat changed."), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("1 chat changed."), std::string::npos) << answers[1];
  for (std::size_t i : {2u, 3u}) {
    EXPECT_NE(answers[i].find(agentsDisabled), std::string::npos) << answers[i];
    EXPECT_NE(answers[i].find("\"isError\":true"), std::string::npos) << answers[i];
  }
  // What the edits left in the library: "Fruit" on B and C.
  const SQLRows tagged = Library::openReadOnly(library)->query(
      "SELECT m.chat FROM main.chat_tag m JOIN main.tag t ON t.id=m.tag WHERE t.name='Fruit' "
      "ORDER BY m.chat");
  EXPECT_EQ(tagged, (SQLRows{{"B"}, {"C"}}));
  EXPECT_TRUE(running());
}

TEST_F(AgentScene, SwitchedOnAnAgentsSendStreamsItsReplyIntoTheWindow) {
  // A local OpenAI-compatible model server, reached as a custom connection of the library.
  QProcess model;
  model.start(QStringLiteral("python3"),
              {QStringLiteral(QUORL_PEER_SCRIPTS "/openai-chat-stream.py"), QStringLiteral("0.3")});
  ASSERT_TRUE(model.waitForStarted(30000));
  ASSERT_TRUE(waitFor([&] { return model.canReadLine() || model.waitForReadyRead(50); }));
  const std::string port = model.readLine().trimmed().toStdString();
  const ChatConnection peer = ChatConnection::make("Peer", "http://127.0.0.1:" + port + "/v1");
  std::string reply;
  {
    auto writer = Library::open(library);
    writer->set("connections", std::vector<ChatConnection>{peer});
    writer->set("agentSpending", true);
    for (const Message& m : ChatStore(*writer).messages("A")) {
      if (m.role == Role::assistant) reply = m.id;
    }
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(agentSocket().empty()) << appErrors();

  EXPECT_EQ(socat(R"({"listTools":"no such tool"})"
                  "\n"),
            "{\"toolList\":\"No matching configured chat tools.\"}\n");

  // A follow-up to the reply the window shows: the answer names chat, prompt and reply.
  const std::string answer =
      socat(QByteArray::fromStdString(R"({"prompt":"Tell me more.","models":[")" +
                                      peer.qualified("peer-model") + R"("],"replyTo":")" + reply +
                                      R"(","source":{"name":"socat"},"attachments":[]})"
                                      "\n"));
  ASSERT_TRUE(answer.starts_with(R"({"exchange":{"chat":"A","prompt":")")) << answer;
  const std::size_t promptAt = answer.find(R"("prompt":")") + 10;
  const std::string prompt = answer.substr(promptAt, answer.find('"', promptAt) - promptAt);
  // The reply queued under the prompt.
  std::string sent;
  ASSERT_TRUE(waitFor([&] {
    for (const Message& m : ChatStore(*Library::openReadOnly(library)).messages("A")) {
      if (m.parent == prompt && m.role == Role::assistant) sent = m.id;
    }
    return !sent.empty();
  })) << answer;
  // The reply streams: part of it is stored before the rest, and the window stays on the chat.
  const auto textOf = [&](const std::string& id) {
    for (const Message& m : ChatStore(*Library::openReadOnly(library)).messages("A")) {
      if (m.id == id) return m.text;
    }
    return std::string("(missing)");
  };
  EXPECT_TRUE(waitFor([&] { return textOf(sent) == "Streamed reply from the peer."; }, 30000))
      << textOf(sent) << appErrors();
  EXPECT_EQ(titles(), std::vector<std::string>{"Apples"});

  // Through quorl-mcp: a new chat, sent to the peer's model.
  const std::vector<std::string> answers =
      mcp({R"({"name":"send_prompt","arguments":{)"
           R"("prompt":"Start something new.","models":[")" +
           peer.qualified("peer-model") + R"("],"wait_seconds":0}})"});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].find("\"isError\":true"), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find("quorl://chat/"), std::string::npos) << answers[0];
  EXPECT_TRUE(waitFor([&] { return chatCount() == 4; })) << chatCount();
  model.closeWriteChannel();
  EXPECT_TRUE(running());
}

TEST_F(AgentScene, BadInputIsAnsweredAndAStalledPeerNeverHoldsUpTheWindow) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(agentSocket().empty()) << appErrors();

  // Half a frame, then silence: the program keeps the connection open for its 15 s time-out.
  QProcess stalled;
  ASSERT_NO_FATAL_FAILURE(startSocat(stalled, 1));
  stalled.write(R"({"tagChats":{"tag":"Half)");
  ASSERT_TRUE(stalled.waitForBytesWritten(5000));
  QElapsedTimer since;
  since.start();

  // Meanwhile the window answers keys and other peers are served.
  const QString window = windows().at(0);
  key(QStringLiteral("ctrl+t"));
  EXPECT_TRUE(waitFor([&] { return titleOf(window) == "New chat"; }, 5000)) << titleOf(window);
  EXPECT_EQ(socat(R"({"tagChats":{"tag":"Quick","chats":["B"],"present":true}})"
                  "\n"),
            "{\"changedChats\":1}\n");
  EXPECT_LT(since.elapsed(), 14000);
  EXPECT_EQ(stalled.state(), QProcess::Running);

  // Not UTF-8, not JSON, not a command: each answered with the decoder's sentence.
  for (const QByteArray& bad : {QByteArray("{\"listTools\":\"\xC3\x28\"}\n"),
                                QByteArray("{\"listTools\":\n"), QByteArray("[1,2,3]\n")}) {
    const std::string answer = socat(bad);
    EXPECT_TRUE(answer.starts_with("{\"error\":\"")) << answer;
    EXPECT_TRUE(answer.ends_with("\"}\n")) << answer;
  }

  // A 100 MB frame is refused once it passes 64 MiB. socat gives up when its write fails, so a
  // plain client writes until the program stops reading, then reads the answer.
  EXPECT_EQ(oversized(100'000'000), "{\"error\":\"The encoded request exceeds 64 MiB\"}\n");

  ASSERT_TRUE(stalled.waitForFinished(40000));
  EXPECT_GE(since.elapsed(), 14000);
  EXPECT_LT(since.elapsed(), 25000);
  EXPECT_EQ(stalled.readAllStandardOutput().toStdString(),
            "{\"error\":\"Couldn't read the Quorl socket: Resource temporarily unavailable.\"}\n");
  EXPECT_TRUE(running());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
