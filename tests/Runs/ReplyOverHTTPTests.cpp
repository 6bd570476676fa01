/*
 * Runs replies end to end, from a scripted local server through the HTTP client and a custom
 * endpoint into a library file. A test scripts the stream, queues a run and drives the scheduler
 * until the run queue is idle, then checks the message read back from the library. The last test
 * leaves the run to a separate process, kills it and reopens the same file.
 */
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::event;
using testing::Script;

// The same value must appear in the reply's model, in the endpoint's ChatConnection and in the
// runner's arguments.
constexpr std::string_view connection = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Makes one stream event. The content goes into the JSON unescaped, so it must hold no quotes or
// backslashes. For example, piece("lo", "stop") puts "lo" in the delta and adds
// "finish_reason":"stop" beside it; without a finish that key is left out.
std::string piece(std::string_view content, std::string_view finish = "") {
  std::string json =
      R"({"id":"g1","choices":[{"index":0,"delta":{"content":")" + std::string(content) + R"("})";
  if (!finish.empty()) json += R"(,"finish_reason":")" + std::string(finish) + "\"";
  return event(json + "}]}");
}

// A reply streamed by a local OpenAI-compatible server through the HTTP client and the custom
// endpoint's client, into a library on disk.
class ReplyOverHTTPTest : public ::testing::Test {
 protected:
  ReplyOverHTTPTest() {
    library->transaction([&] {
      ChatStore(*library).save(Chat{"chat", "Talk", std::nullopt}, true, TitleSource::provisional);
      ChatStore(*library).insert(testing::messageNamed("p", std::nullopt, Role::user), "chat");
    });
    reportWatch = runs.changes().runReport.connect(
        [this](const std::string& text) { reports.push_back(text); });
    runs.writeInBackground(true);
  }

  // The reply is stored before its run is returned, so the queue finds an existing row. Its model
  // names the connection and the model, while the request body carries just "local". A new id on
  // each call lets cases share one prompt.
  QueuedRun queued() {
    Message reply = testing::messageNamed(newID(), "p", Role::assistant, RunState::queued, "");
    reply.model = "@" + std::string(connection) + "/local";
    ChatStore(*library).insert(reply, "chat");
    QueuedRun run;
    run.reply = reply;
    run.chat = "chat";
    run.body.model = "local";
    run.body.messages = {WireMessage{Role::user, "Hi"}};
    run.connection = endpoint;
    return run;
  }
  Message stored(const std::string& id) { return *ChatStore(*library).message(id); }

  testing::TemporaryFolder folder;
  std::filesystem::path path = folder / "library.sqlite";
  // Declared after the folder and before the run queue, so the library outlives the queue that
  // refers to it and closes before the folder goes.
  std::unique_ptr<Library> library = Library::open(path);
  ManualScheduler queue;
  testing::ScriptedServer server;
  HTTPClient client; // after the server, so it closes its connections first
  std::shared_ptr<CustomEndpoint> endpoint = std::make_shared<CustomEndpoint>(
      queue, client, ChatConnection{std::string(connection), "Box", server.url("/v1"), {}}, "");
  RunQueue runs{*library, *endpoint, queue};
  ScopedConnection reportWatch;
  std::vector<std::string> reports;
};

TEST_F(ReplyOverHTTPTest, AReplyEndsAsItsStreamSays) {
  struct Case {
    std::string name;
    Script script;
    RunState state;
    std::string text;
    std::string error;
    bool stop = false;
  };
  Script complete, truncated, broken, stalled;
  complete.pieces = {piece("Hel"), piece("lo", "stop"), "data: [DONE]\n\n"};
  truncated.pieces = {piece("Hel"), piece("lo", "length"), "data: [DONE]\n\n"};
  broken.pieces = {piece("Hel"), event(R"({"error":{"message":"Upstream overloaded"}})")};
  stalled.pieces = {piece("Hel")};
  // Holds the response open after its last piece, so the reply can't end before the test stops it.
  stalled.stall = true;
  // The refused case leaves its error empty here because its text is checked separately below.
  const std::vector<Case> cases{
      {"complete", complete, RunState::complete, "Hello", ""},
      {"truncated", truncated, RunState::truncated, "Hello", ""},
      {"failed in the stream", broken, RunState::failed, "Hel", "Upstream overloaded"},
      {"refused", testing::json(R"({"error":{"message":"model is loading"}})", 503),
       RunState::failed, "", ""},
      {"stopped", stalled, RunState::stopped, "Hel", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/v1/chat/completions", c.script);
    QueuedRun run = queued();
    runs.add({run});
    if (c.stop) {
      // Waits for the text to reach the library, since stopping earlier could leave a reply
      // without "Hel".
      ASSERT_TRUE(testing::runUntil(queue, [&] { return stored(run.reply.id).text == "Hel"; }));
      EXPECT_TRUE(runs.stop(run.reply.id));
    }
    ASSERT_TRUE(testing::runUntil(queue, [&] { return !runs.busy(); }));
    const Message reply = stored(run.reply.id);
    EXPECT_EQ(reply.state, c.state);
    EXPECT_EQ(reply.text, c.text);
    if (c.name == "refused") {
      EXPECT_NE(reply.error.find("model is loading"), std::string::npos) << reply.error;
    } else {
      // Searching for an empty string succeeds in any text, so the next check is what proves that
      // a reply expected to have no error has none.
      EXPECT_NE(reply.error.find(c.error), std::string::npos) << reply.error;
      EXPECT_EQ(reply.error.empty(), c.error.empty());
    }
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(ReplyOverHTTPTest, AReplyOutlivesALibraryThatTurnsReadOnlyMidStream) {
  Script script;
  script.pieces = {piece("Kept "), piece("in "), piece("memory", "stop"), "data: [DONE]\n\n"};
  server.serve("/v1/chat/completions", script);
  QueuedRun run = queued();
  // Once the reply is under way the library refuses every write.
  ScopedConnection refuse =
      runs.changes().messageChanged.connect([&](const Message& message, const std::string&) {
        if (message.state == RunState::streaming) library->script("PRAGMA query_only=1");
      });
  runs.add({run});
  ASSERT_TRUE(testing::runUntil(queue, [&] { return !runs.busy(); }));
  // The run finishes although its last write was refused, and the full text waits in held() while
  // the stored row still says streaming.
  ASSERT_EQ(runs.held().count(run.reply.id), 1u);
  EXPECT_EQ(runs.held().at(run.reply.id).text, "Kept in memory");
  EXPECT_EQ(stored(run.reply.id).state, RunState::streaming);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().rfind("Reply held in memory: ", 0), 0u) << reports.back();

  // Disconnected first, or another streaming change could make the library read-only again.
  refuse.disconnect();
  library->script("PRAGMA query_only=0");
  // Moves scheduler time far enough for the held reply to be written again, which empties held().
  queue.advance(2s);
  EXPECT_TRUE(runs.held().empty());
  EXPECT_EQ(stored(run.reply.id).state, RunState::complete);
  EXPECT_EQ(stored(run.reply.id).text, "Kept in memory");
}

TEST_F(ReplyOverHTTPTest, AReplyKilledMidStreamIsInterruptedWithItsLastWrittenText) {
  Script script;
  script.pieces = {piece("Written before the end")};
  script.stall = true;
  server.serve("/v1/chat/completions", script);
  library.reset();

  auto environment = inheritableEnvironment();
  // Keeps the runner's data directory inside the temporary folder.
  environment["XDG_DATA_HOME"] = (folder / "data").string();
  auto runner = Process::spawn(
      {{QUORL_REPLY_RUNNER, path.string(), server.url("/v1"), std::string(connection), "chat", "p"},
       environment});
  std::string id;
  // A read may bring only part of the line, so reading goes on until the newline that ends the
  // reply's id, or until no data comes.
  while (id.find('\n') == std::string::npos &&
         runner->read(id, 64, 30s) == Process::ReadStatus::data) {
  }
  ASSERT_NE(id.find('\n'), std::string::npos) << runner->stderrTail();
  id.pop_back();
  // Real time, because the other process doesn't follow this test's scheduler.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::optional<Message> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    // Opens the file afresh on each pass to see what the runner has written so far.
    seen = ChatStore(*Library::openReadOnly(path)).message(id);
    if (seen && seen->text == "Written before the end") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(seen && seen->text == "Written before the end")
      << (seen ? std::string(name(seen->state)) + " " + seen->text : "no reply") << " "
      << runner->running() << runner->stderrTail();
  EXPECT_EQ(seen->state, RunState::streaming);
  // SIGKILL can't be caught, so the runner has no chance to store a final state.
  ASSERT_EQ(::kill(runner->pid(), SIGKILL), 0);
  while (runner->running()) std::this_thread::sleep_for(5ms);

  // The row was last seen as streaming and its writer is dead, so the interrupted state comes from
  // opening the library again.
  library = Library::open(path);
  const Message reply = stored(id);
  EXPECT_EQ(reply.state, RunState::interrupted);
  EXPECT_EQ(reply.text, "Written before the end");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
