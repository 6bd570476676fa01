#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include "tests/Platform/ProcessEnding.hpp"
#include "tests/Platform/QueueRunning.hpp"
#include "tests/Platform/UnusedPort.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

constexpr std::string_view connectionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string customModel = "@" + std::string(connectionID) + "/mock";

const std::filesystem::path peers = QUORL_PEERS_DIR;
const std::filesystem::path mockServer = peers / "node_modules/@dwmkerr/mock-llm/dist/main.js";

// The first line the process writes on stdout that `wanted` accepts; none when the process ends
// or 30 seconds pass first. `all` gathers every line read.
std::optional<std::string> awaitLine(Process& process,
                                     const std::function<bool(std::string_view)>& wanted,
                                     std::string* all = nullptr) {
  LineBuffer lines;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto status = process.read(lines, 4096, 100ms);
    while (auto line = lines.nextLine()) {
      if (all) *all += std::string(*line) + "\n";
      if (wanted(*line)) return std::string(*line);
    }
    if (status == Process::ReadStatus::endOfFile || status == Process::ReadStatus::failed) break;
  }
  return std::nullopt;
}

// The mock chat server on 127.0.0.1, answering every chat completion with `content` (the inside
// of a JSON string, escapes and all), streamed in pieces of `chunkSize` UTF-16 units.
class MockServer {
 public:
  MockServer(const std::filesystem::path& folder, std::string_view content, int chunkSize) {
    const std::filesystem::path config = folder / "mock-llm.yaml";
    std::ofstream(config)
        << "streaming:\n"
        << "  chunkSize: " << chunkSize << "\n"
        << "  chunkIntervalMs: 1\n"
        << "rules:\n"
        << "  - path: \"/v1/chat/completions\"\n"
        << "    method: \"POST\"\n"
        << "    response:\n"
        << "      status: 200\n"
        << "      content: |\n"
        << "        {\"id\": \"chatcmpl-mock\", \"model\": \"mock\", \"choices\": "
        << "[{\"message\": {\"role\": \"assistant\", \"content\": \"" << content
        << "\"}, \"finish_reason\": \"stop\"}]}\n";
    std::string failure;
    // The port is free when chosen; should another program take it first, the server exits.
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
      port_ = testing::unusedPort();
      Process::Options options;
      options.arguments = {"node", mockServer.string(), "--config", config.string()};
      options.environment = inheritableEnvironment();
      options.environment["HOST"] = "127.0.0.1";
      options.environment["PORT"] = std::to_string(port_);
      std::unique_ptr<Process> process = Process::spawn(options);
      if (awaitLine(*process, [](std::string_view line) {
            return line.find("server running on") != std::string_view::npos;
          })) {
        process_ = std::move(process);
      } else {
        failure = process->stderrTail();
        testing::endAndWait(*process);
      }
    }
    if (!process_) ADD_FAILURE() << "The mock server did not start: " << failure;
  }
  ~MockServer() {
    if (process_) testing::endAndWait(*process_);
  }
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

// What the openai client, as a JavaScript application uses it, reads from a streamed reply.
struct ClientReading {
  std::string text;
  // Pieces that begin or end inside a character.
  std::int64_t split = 0;
};

ClientReading readWithClient(const std::string& baseURL, const std::string& model) {
  Process::Options options;
  options.arguments = {"node", QUORL_PEER_SCRIPTS "/openai-stream-text.mjs", peers.string(),
                       baseURL, model};
  options.environment = inheritableEnvironment();
  std::unique_ptr<Process> process = Process::spawn(options);
  const auto line =
      awaitLine(*process, [](std::string_view text) { return text.starts_with("{"); });
  testing::endAndWait(*process);
  if (!line) {
    ADD_FAILURE() << "The openai client read nothing: " << process->stderrTail();
    return {};
  }
  const JSONValue reading = parseJSON(*line);
  ClientReading result;
  result.text = base64Decode(*reading.object()->find("text")->string()).value_or("(not Base64)");
  readJSON(*reading.object()->find("split"), result.split);
  return result;
}

// A server that cuts text by UTF-16 units sends the two halves of a character in two events; the
// reply a window sends to it keeps the character whole, as a JavaScript client does, and each half
// without its partner becomes U+FFFD. No copy of the reply, shown or stored, ever holds a half.
TEST(MockServerSendTest, AReplyWhoseCharactersTheServerCutIsShownAndStoredWhole) {
  ASSERT_TRUE(std::filesystem::exists(mockServer))
      << "The mock chat server is missing from " << peers
      << ": run scripts/setup (node and npm) and rebuild.";
  testing::WorkspaceFixture fixture;
  // In pieces of three units the server cuts the first two emoji, and a piece holds a low half and
  // a high half at once. Three halves have no partner: one before other text, one alone, one last.
  MockServer server(fixture.folder.path(),
                    R"(A \ud83c\udf89 \ud83d\udc4d\ud83c\udffd and \ud835\udd38: )"
                    R"(\ud83dZ \udc00 end\ud83d)",
                    3);
  const std::string expected = "A 🎉 👍🏽 and 𝔸: \uFFFDZ \uFFFD end\uFFFD";

  const ClientReading client = readWithClient(server.url("/v1"), "mock");
  EXPECT_GE(client.split, 5) << "the server must cut characters for this test to mean anything";
  EXPECT_EQ(client.text, expected);

  std::shared_ptr<Workspace> window = fixture.startOnOneChat();
  window->store().setConnections(
      {ChatConnection{std::string(connectionID), "Mock", server.url("/v1"), {}}});
  std::vector<std::string> shown;
  ScopedConnection watch = window->tree().changed.connect([&](const Tree& tree) {
    for (const Message& message : tree) {
      if (message.role == Role::assistant && message.id != "A-r") shown.push_back(message.text);
    }
  });
  Draft draft = window->draft().get();
  draft.text = "Celebrate.";
  draft.recipe.models = {customModel};
  window->setDraft(draft);
  window->sending().send();
  ASSERT_EQ(window->notice().get(), "");
  const std::string prompt = *window->sentPrompt().get();
  auto reply = [&]() -> std::optional<Message> {
    for (const Message& message : window->tree().get().children(prompt)) return message;
    return std::nullopt;
  };
  // Virtual time moves on as the events arrive, so the reply is also shown while it streams.
  ASSERT_TRUE(testing::runUntil(fixture.scheduler, [&] {
    fixture.advance(100ms);
    return reply() && reply()->state != RunState::queued && reply()->state != RunState::streaming;
  }));

  EXPECT_EQ(reply()->state, RunState::complete) << reply()->error;
  EXPECT_EQ(reply()->text, expected);
  const std::vector<Message> stored = ChatStore(window->store().library()).messages("A");
  const auto kept = std::find_if(stored.begin(), stored.end(),
                                 [&](const Message& m) { return m.id == reply()->id; });
  ASSERT_NE(kept, stored.end());
  EXPECT_EQ(kept->state, RunState::complete);
  EXPECT_EQ(kept->text, expected);
  // Every copy shown on the way was the start of the final text: a half waited for its partner
  // out of sight.
  EXPECT_GT(shown.size(), 2u);
  for (const std::string& text : shown) {
    EXPECT_EQ(expected.compare(0, text.size(), text), 0) << text;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
