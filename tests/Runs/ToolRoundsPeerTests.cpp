// A reply with tools from end to end: a local OpenAI-compatible model server that asks for two
// tool calls and then answers, and the reference MCP server run through the registry.
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"
#include "tests/Platform/LocalHTTPServer.hpp"
#include "tests/Runs/RunTestSupport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Tools/MCPTestSupport.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Used both for the ChatConnection and in the reply's model name, "@" plus this ID plus "/local";
// the two must agree.
constexpr std::string_view connection = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Frames one server-sent event: a data line, then the blank line that ends the event.
std::string event(const JSONValue& json) {
  return "data: " + encodeJSON(json) + "\n\n";
}

// Wraps a delta as a chunk with a single choice. The finish reason is left out, not sent as null,
// until the chunk that ends the round.
JSONValue piece(JSONObject delta, std::optional<std::string> finish = std::nullopt) {
  JSONObject choice{{"index", 0}, {"delta", std::move(delta)}};
  if (finish) choice["finish_reason"] = *finish;
  return JSONObject{{"id", "gen-local"}, {"choices", JSONArray{std::move(choice)}}};
}

// The id, type and name belong to a call's first fragment. Later fragments carry the index and
// more arguments, and the index is what ties them to their call.
JSONObject fragment(std::int64_t index, std::optional<std::string> id,
                    std::optional<std::string> name, std::string arguments) {
  JSONObject function{{"arguments", std::move(arguments)}};
  if (name) function["name"] = *name;
  JSONObject call{{"index", index}, {"function", std::move(function)}};
  if (id) {
    call["id"] = *id;
    call["type"] = "function";
  }
  return call;
}

// The model: asks for the sum of 2 and 40 and for a toggle of the server's logging; once the
// request carries tool results, answers with them.
class ToolModel {
 public:
  ToolModel() {
    // The handler is registered before the server starts, so no request can arrive without one.
    local.server.Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                     httplib::Response& response) {
      const JSONValue body = parseJSON(request.body);
      std::vector<std::string> results;
      for (const JSONValue& message : *body.object()->find("messages")->array()) {
        const JSONObject& fields = *message.object();
        const JSONValue* role = fields.find("role");
        const JSONValue* content = fields.find("content");
        // Only tool messages with text count as results. Whether there are any decides the
        // response, so the model keeps no state between requests and each new reply begins again
        // with the two calls.
        if (role && role->string() && *role->string() == "tool" && content && content->string()) {
          results.push_back(*content->string());
        }
      }
      {
        // Requests are handled on the server's threads, while the test reads `bodies` on its own.
        std::lock_guard lock(mutex);
        bodies.push_back(body);
      }
      std::string stream;
      if (results.empty()) {
        stream += event(piece({{"role", "assistant"}, {"content", "Checking. "}}));
        // The arguments arrive in two halves, {"a":2, and "b":40}, neither of which is valid JSON.
        // The call can run only after both were joined under index 0.
        stream += event(
            piece({{"tool_calls", JSONArray{fragment(0, "c-sum", "get-sum", R"({"a":2,)")}}}));
        stream += event(piece({{"tool_calls", JSONArray{fragment(0, {}, {}, R"("b":40})")}}}));
        stream += event(piece(
            {{"tool_calls", JSONArray{fragment(1, "c-log", "toggle-simulated-logging", "{}")}}}));
        // The reason comes in a chunk of its own with an empty delta, after the last fragment.
        stream += event(piece({}, "tool_calls"));
      } else {
        std::string answer = "The tools said:";
        for (const auto& result : results) answer += " [" + result + "]";
        stream += event(piece({{"content", answer}}, "stop"));
      }
      stream += "data: [DONE]\n\n";
      response.set_content(stream, "text/event-stream");
    });
    local.start();
  }

  std::mutex mutex;
  std::vector<JSONValue> bodies;
  testing::LocalHTTPServer local;
};

class ToolRoundsPeerTest : public ::testing::Test {
 protected:
  // This is SetUp and not a constructor because the ASSERT macros return from the function they
  // stand in, which a constructor does not allow. A missing peer fails the test here, before any
  // process is started.
  void SetUp() override {
    const std::string missing = testing::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
    testing::chatWithPrompt(*library, "chat", "p", "Add up.");
    reportWatch = runs.changes().runReport.connect(
        [this](const std::string& text) { reports.push_back(text); });
    // Read-only tools of this server run without asking; the others wait for the user.
    const MCPServer server = registry->configure(
        MCPServer::make("everything", "Everything", MCPServer::Kind::stdio, "node",
                        {testing::everythingEntry(), "stdio"}, {}, true),
        {});
    testing::Outcome<void> refreshed;
    // The refresh starts the Node server and answers later through the queue, so the queue has to
    // be run until the outcome is in; the tools are offered after that.
    registry->refresh(server.id, refreshed.done());
    ASSERT_TRUE(testing::runUntil(
        queue, [&] { return refreshed.finished(); }, 60s));
    ASSERT_EQ(refreshed.error(), "");
  }
  // Closes the registry while the queue and the HTTP client it was given still exist.
  void TearDown() override { registry->close(); }

  // ASSERT needs a void function, so a missing tool is recorded as a failure and an empty one
  // returned.
  OfferedTool tool(std::string_view name) {
    for (const auto& offered : registry->offered()) {
      if (offered.tool.name == name) return offered;
    }
    ADD_FAILURE() << "the server offers no " << name;
    return {};
  }

  QueuedRun queued() {
    // Stores the reply first, so the run has a message to update as it goes.
    QueuedRun run = testing::storedRun(*library, "chat", "p", "Add up.",
                                       "@" + std::string(connection) + "/local", "local");
    run.body.tools = {tool("get-sum"), tool("toggle-simulated-logging")};
    run.connection = endpoint;
    run.registry = registry;
    return run;
  }
  Message stored(const std::string& id) { return *ChatStore(*library).message(id); }

  std::unique_ptr<Library> library = Library::open(std::nullopt);
  ManualScheduler queue;
  // Its constructor starts the server, so it must be declared before the endpoint, whose address
  // it provides.
  ToolModel model;
  HTTPClient client; // after the server, so it closes its connections first
  std::shared_ptr<CustomEndpoint> endpoint = std::make_shared<CustomEndpoint>(
      queue, client, ChatConnection{std::string(connection), "Box", model.local.url("/v1"), {}},
      "");
  std::shared_ptr<MCPRegistry> registry = std::make_shared<MCPRegistry>(
      nullptr, std::string(MCPRegistry::credentialService), std::nullopt, MCPPipes::factory(),
      queue, client, std::make_shared<MemoryKeychain>());
  RunQueue runs{*library, *endpoint, queue};
  ScopedConnection reportWatch;
  std::vector<std::string> reports;
};

// Runs the same reply twice, with the second call first declined and then allowed. get-sum needs
// no consent and must have its result by the time the reply waits.
TEST_F(ToolRoundsPeerTest, AReplyCallsATrustedToolWaitsForTheOtherAndAnswersWithBoth) {
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "declined");
    const QueuedRun run = queued();
    const std::string& id = run.reply.id;
    runs.add({run});
    // The approval appears once the round was streamed, stored and its first call answered by the
    // MCP server, which is why the wait is long.
    ASSERT_TRUE(testing::runUntil(
        queue, [&] { return runs.approvals().count(id) == 1; }, 60s))
        << stored(id).error;

    const Message parked = stored(id);
    EXPECT_EQ(parked.state, RunState::awaitingTool);
    ASSERT_EQ(parked.info.toolRounds->size(), 1u);
    const ToolRound& round = parked.info.toolRounds->at(0);
    EXPECT_EQ(round.text, "Checking. ");
    ASSERT_EQ(round.calls.size(), 2u);
    EXPECT_EQ(round.calls[0].call.function.arguments, R"({"a":2,"b":40})");
    EXPECT_EQ(round.calls[0].result, "The sum of 2 and 40 is 42.");
    EXPECT_EQ(round.calls[0].label, "Everything / get-sum");
    EXPECT_FALSE(round.calls[1].result);
    // The ticket is the index of the round and the id of the call: round 0, call c-log.
    EXPECT_EQ(runs.approvals().at(id).ticket, "0/c-log");

    runs.decide(id, allow);
    ASSERT_TRUE(testing::runUntil(
        queue, [&] { return !runs.busy(); }, 60s));
    const Message reply = stored(id);
    EXPECT_EQ(reply.state, RunState::complete) << reply.error;
    const auto& steps = reply.info.toolRounds->at(0).calls;
    ASSERT_TRUE(steps[1].result);
    // Both ways give the step a result for the model; `dispatched` tells whether a request went to
    // the MCP server.
    if (allow) {
      EXPECT_TRUE(steps[1].dispatched);
      EXPECT_TRUE(steps[1].result->starts_with("Started simulated")) << *steps[1].result;
    } else {
      EXPECT_FALSE(steps[1].dispatched);
      EXPECT_EQ(*steps[1].result, "The user declined this call.");
    }
    // The model quotes the tool messages it received, so this shows that both results reached it,
    // in the order of the calls.
    EXPECT_EQ(reply.text,
              "The tools said: [The sum of 2 and 40 is 42.] [" + *steps[1].result + "]");
  }
  // Each reply asked the model twice: for the calls, then with their results.
  std::lock_guard lock(model.mutex);
  // Two passes with two requests each make four.
  EXPECT_EQ(model.bodies.size(), 4u);
  EXPECT_TRUE(reports.empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
