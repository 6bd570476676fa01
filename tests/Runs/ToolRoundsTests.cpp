/*
 * Drives replies through rounds of tool calls with a fake model stream and scripted tools, so each
 * step happens when the test runs the queue. A streamed chunk asks for calls; the run stores them
 * as a round, runs trusted ones, parks the reply for the others, and streams again with the
 * results once every call has one. The tests read the outcome in three places: the stored message,
 * the calls the tools received and the messages of the newest request. They also cover the ways
 * out of that path: failures, a stop, a replay of recorded rounds and the limit of eight.
 */
#include "QuorlCore/Runs/ToolRounds.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Runs/FakeTransport.hpp"
#include "tests/Runs/RunTestSupport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeTransport;

constexpr std::string_view unknown = ToolStep::unknownOutcome;

// Tools whose calls the test answers: each call is noted, and, unless held, dispatched and
// answered on the main queue with the tool's scripted result.
class ScriptedTools final : public ReplyTools {
 public:
  // Everything a call was given, kept so that a test can answer it later, or look at its token and
  // arguments.
  struct Call {
    OfferedTool tool;
    std::string arguments;
    std::optional<std::string> chat;
    std::function<void()> onDispatch;
    CancellationToken cancel;
    MCPConnection::Done<MCPResult> done;
  };

  explicit ScriptedTools(Scheduler& queue) : queue_(queue) {}

  std::string label(const OfferedTool& tool) const override { return "Box / " + tool.tool.name; }
  // A trusted tool runs without asking. A tool missing from the set parks the reply until the user
  // decides.
  bool trusts(const OfferedTool& tool) const override { return trusted.count(tool.tool.name); }
  MCPOperation call(const OfferedTool& tool, std::string_view arguments,
                    std::optional<std::string> chat, std::function<void()> onDispatch,
                    CancellationToken cancel, MCPConnection::Done<MCPResult> done) override {
    calls.push_back({tool, std::string(arguments), std::move(chat), std::move(onDispatch),
                     std::move(cancel), std::move(done)});
    if (!hold) {
      // Posted, so that the answer comes after this function has returned, as it would from a real
      // server. The index is captured and not a reference, since `calls` may grow and move its
      // elements before then.
      queue_.post([this, index = calls.size() - 1] { answer(index); });
    }
    return {};
  }

  // Dispatches call `index` and answers it with its tool's result (fails before it is sent when
  // the tool is refused). False when the dispatch refused to let the request go.
  bool answer(std::size_t index) {
    Call& call = calls.at(index);
    const std::string& name = call.tool.tool.name;
    // Answered calls let go of the reply, as a connection does.
    auto onDispatch = std::exchange(call.onDispatch, nullptr);
    // Taking the callbacks out also means that an index can be answered once; they are empty
    // afterwards.
    auto done = std::exchange(call.done, nullptr);
    if (refused.count(name)) {
      // Fails without calling onDispatch, so the step stays undispatched and the tool cannot have
      // acted.
      done(Result<MCPResult>::failure(
          std::make_exception_ptr(AppError("MCP server is unavailable."))));
      return false;
    }
    try {
      // Records the dispatch before the request counts as sent. If that throws, because the write
      // failed or the reply was stopped, the call ends here and `sent` stays as it was.
      onDispatch();
    } catch (...) {
      done(Result<MCPResult>::failure(std::current_exception()));
      return false;
    }
    ++sent[name];
    auto found = results.find(name);
    // Without a scripted result the answer names the tool, such as "ran look".
    done(found == results.end() ? Result<MCPResult>(MCPResult{"ran " + name, {}}) : found->second);
    return true;
  }

  std::set<std::string> trusted;
  std::set<std::string> refused;
  // Scripted outcomes by tool name; a failure stored here arrives after the dispatch, unlike one
  // from `refused`.
  std::map<std::string, Result<MCPResult>> results;
  // Counts requests that got past their dispatch, while `calls` holds those that did not as well.
  std::map<std::string, int> sent;
  std::vector<Call> calls;
  // When set, calls wait until the test answers them by index.
  bool hold = false;

 private:
  Scheduler& queue_;
};

// The alias equals the name, so a call finds the tool by its plain name. Server and name together
// give the stored tool ID, "box/look". The binding is compared when recorded calls are replayed.
OfferedTool offered(std::string name, std::optional<std::string> binding = std::nullopt) {
  OfferedTool tool;
  tool.server = "box";
  tool.tool = MCPTool{name, "Does " + name, JSONObject{{"type", "object"}}, std::nullopt};
  tool.alias = name;
  tool.binding = std::move(binding);
  return tool;
}

struct Asked {
  std::string id;
  std::string name;
  std::string arguments = "{}";
};

// A chunk that ends a round with calls, after some text.
StreamChunk asking(std::vector<Asked> calls, std::string text = "",
                   std::string generation = "gen-calls") {
  JSONArray fragments;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    fragments.push_back(JSONObject{
        {"index", std::int64_t(i)},
        {"id", calls[i].id},
        {"function", JSONObject{{"name", calls[i].name}, {"arguments", calls[i].arguments}}}});
  }
  JSONObject delta{{"tool_calls", fragments}};
  // Text is added only when there is some, so a round without it has no content field.
  if (!text.empty()) delta["content"] = text;
  const JSONObject chunk{
      {"id", generation},
      {"usage", JSONObject{{"prompt_tokens", 10}, {"completion_tokens", 2}}},
      {"choices",
       JSONArray{JSONObject{{"index", 0}, {"delta", delta}, {"finish_reason", "tool_calls"}}}}};
  // Encoded and decoded again, so the chunk passes through the same decoder as one from a service.
  return StreamChunk::decode(encodeJSON(JSONValue(chunk)));
}

class ToolRoundsTest : public ::testing::Test {
 protected:
  ToolRoundsTest() {
    testing::chatWithPrompt(*library, "chat", "p", "Hi");
    reportWatch =
        runs.changes().runReport.connect([this](const std::string& s) { reports.push_back(s); });
    // "look" and "draw" run at once; "change" is left out, so it has to be approved.
    tools->trusted = {"look", "draw"};
  }

  // By default offers one trusted tool and one that needs consent. `rounds` gives the stored reply
  // a history, as if an earlier session had left it unfinished.
  QueuedRun queued(std::vector<OfferedTool> offer = {offered("look"), offered("change")},
                   std::optional<std::vector<ToolRound>> rounds = std::nullopt) {
    QueuedRun run =
        testing::storedRun(*library, "chat", "p", "Hi", "vendor/m", "vendor/m", std::move(rounds));
    run.body.tools = std::move(offer);
    run.registry = tools;
    return run;
  }

  // Starts the run and lets it go until it waits for the service or the user.
  std::string start(QueuedRun run) {
    runs.add({run});
    queue.runUntilIdle();
    return run.reply.id;
  }
  // Ends the newest stream with `chunks`, then lets the reply go on.
  void answer(std::vector<StreamChunk> chunks) {
    // Takes the stream that is newest now; once it ends, the reply may open another, which becomes
    // the one sentSincePrompt reads.
    auto stream = transport.streams.back();
    for (const auto& chunk : chunks) transport.send(*stream, chunk);
    transport.end(*stream);
    queue.runUntilIdle();
  }
  Message stored(const std::string& id) { return *ChatStore(*library).message(id); }
  // The request messages of the newest stream after the prompt.
  std::vector<WireMessage> sentSincePrompt() {
    // Skips the first message, the prompt. What remains are the recorded rounds: the assistant's
    // message, then the results.
    const auto& messages = transport.streams.back()->body.messages;
    return {messages.begin() + 1, messages.end()};
  }

  ManualScheduler queue;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  FakeTransport transport{queue};
  RunQueue runs{*library, transport, queue};
  ScopedConnection reportWatch;
  std::shared_ptr<ScriptedTools> tools = std::make_shared<ScriptedTools>(queue);
  std::vector<std::string> reports;
};

TEST_F(ToolRoundsTest, AReplyThatCallsNoToolKeepsAnEmptyListOfRounds) {
  const std::string id = start(queued());
  answer({FakeTransport::text("Plainly.", "stop")});
  const Message reply = stored(id);
  EXPECT_EQ(reply.state, RunState::complete);
  EXPECT_EQ(reply.text, "Plainly.");
  // An empty list is not the same as no list: nullopt would fail this comparison.
  EXPECT_EQ(reply.info.toolRounds, std::vector<ToolRound>{});
  EXPECT_TRUE(tools->calls.empty());
}

TEST_F(ToolRoundsTest, AnUntrustedCallParksTheReplyAndGoesOnOnceAllowedOrDeclined) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "declined");
    // The tools outlive both passes, so the counts are cleared to hold for one reply.
    tools->sent.clear();
    const std::string id = start(queued());
    answer({asking({{"c1", "look", R"({"q":1})"}, {"c2", "change", "{}"}}, "Let me look. ")});

    // The trusted call ran and its result is stored; the other waits for the user.
    Message parked = stored(id);
    EXPECT_EQ(parked.state, RunState::awaitingTool);
    // The text streamed along with the calls went to the round; the reply's own text stays empty
    // until the final answer.
    EXPECT_EQ(parked.text, "");
    ASSERT_EQ(parked.info.toolRounds->size(), 1u);
    const ToolRound& round = parked.info.toolRounds->at(0);
    EXPECT_EQ(round.text, "Let me look. ");
    EXPECT_EQ(round.remoteID, "gen-calls");
    EXPECT_EQ(round.usage, (Usage{.prompt_tokens = 10, .completion_tokens = 2}));
    // The generation ID and the usage belong to the round that was streamed. The reply has no
    // remote ID of its own yet.
    EXPECT_FALSE(parked.info.remoteID);
    EXPECT_EQ(round.calls.at(0).result, "ran look");
    EXPECT_TRUE(round.calls.at(0).dispatched);
    EXPECT_EQ(round.calls.at(0).label, "Box / look");
    EXPECT_EQ(round.calls.at(0).toolID, "box/look");
    EXPECT_FALSE(round.calls.at(1).result);
    EXPECT_FALSE(round.calls.at(1).dispatched);
    ASSERT_EQ(runs.approvals().count(id), 1u);
    EXPECT_EQ(runs.approvals().at(id).ticket, "0/c2");
    EXPECT_EQ(tools->calls.back().chat, "chat");
    EXPECT_EQ(tools->calls.back().arguments, R"({"q":1})");

    runs.decide(id, allow);
    queue.runUntilIdle();
    // The replay ran only what had no result yet.
    EXPECT_EQ(tools->sent["look"], 1);
    EXPECT_EQ(tools->sent["change"], allow ? 1 : 0);
    const auto sent = sentSincePrompt();
    // One assistant message with both calls, then one result for each call in the same order.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].role, Role::assistant);
    EXPECT_EQ(sent[0].content, "Let me look. ");
    ASSERT_TRUE(sent[0].toolCalls);
    EXPECT_EQ(sent[0].toolCalls->size(), 2u);
    EXPECT_EQ(sent[1].toolCallID, "c1");
    EXPECT_EQ(sent[1].content, "ran look");
    EXPECT_EQ(sent[2].toolCallID, "c2");
    // A declined call still gets a result, since the model is sent an answer for every call it
    // made.
    EXPECT_EQ(sent[2].content, allow ? "ran change" : "The user declined this call.");

    answer({FakeTransport::text("All done.", "stop")});
    const Message reply = stored(id);
    EXPECT_EQ(reply.state, RunState::complete);
    EXPECT_EQ(reply.text, "All done.");
    EXPECT_EQ(reply.info.toolRounds->size(), 1u);
  }
  EXPECT_TRUE(reports.empty());
}

// Two calls to the same tool need two decisions: consent is given to a ticket, here 0/x and then
// 0/y, and does not make the tool trusted.
TEST_F(ToolRoundsTest, OneApprovalAllowsOneCall) {
  const std::string id = start(queued());
  answer({asking({{"x", "change"}, {"y", "change"}})});
  EXPECT_EQ(runs.approvals().at(id).ticket, "0/x");
  runs.decide(id, true);
  queue.runUntilIdle();
  EXPECT_EQ(runs.approvals().at(id).ticket, "0/y");
  EXPECT_EQ(tools->sent["change"], 1);
  runs.decide(id, true);
  queue.runUntilIdle();
  EXPECT_EQ(tools->sent["change"], 2);
  EXPECT_EQ(sentSincePrompt().size(), 3u);
}

TEST_F(ToolRoundsTest, CallsThatCannotRunAreAnsweredWithoutARequest) {
  const std::string id = start(queued());
  // Three ways a call cannot run: a tool that was not offered, arguments that are empty and so not
  // JSON, and arguments that are valid JSON but an array.
  answer({asking({{"a", "nowhere"}, {"b", "look", ""}, {"c", "look", "[1]"}})});
  const Message reply = stored(id);
  const auto& steps = reply.info.toolRounds->at(0).calls;
  EXPECT_EQ(steps[0].result, "Tool unavailable for this reply.");
  // With no offered tool to take a label or ID from, the step shows the name the model used.
  EXPECT_EQ(steps[0].label, "nowhere");
  EXPECT_FALSE(steps[0].toolID);
  EXPECT_EQ(steps[1].result, "Invalid arguments. Send a JSON object.");
  EXPECT_EQ(steps[2].result, "Invalid arguments. Send a JSON object.");
  EXPECT_TRUE(tools->calls.empty());
  // The model hears about every one of them and goes on.
  const auto sent = sentSincePrompt();
  // The assistant's message and three results. The reply did not stop for approval, although one
  // name was unknown.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].content, "Tool unavailable for this reply.");
  EXPECT_EQ(sent[3].content, "Invalid arguments. Send a JSON object.");
}

TEST_F(ToolRoundsTest, PicturesATextOnlyModelCannotSeeAreStoredAndNamed) {
  // Pictures without any text, so the wording in the tool message comes from the run itself.
  tools->results.insert_or_assign("draw", MCPResult{"", {"\x89PNG one", "\x89PNG two"}});
  for (const bool seesPictures : {false, true}) {
    SCOPED_TRACE(seesPictures ? "sees pictures" : "text only");
    QueuedRun run = queued({offered("draw")});
    run.acceptsToolImages = seesPictures;
    const std::string id = start(run);
    answer({asking({{"p", "draw"}})});
    const ToolStep step = stored(id).info.toolRounds->at(0).calls.at(0);
    ASSERT_TRUE(step.images);
    ASSERT_EQ(step.images->size(), 2u);
    // The step holds references; the bytes are in the attachment store and are kept whether or not
    // the model can see them.
    EXPECT_EQ(AttachmentStore(*library).bytes(step.images->at(1)), "\x89PNG two");
    const auto sent = sentSincePrompt();
    if (!seesPictures) {
      // A text-only model gets a note in place of the pictures, and no further message.
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1].content,
                "Returned 2 images.\n[image content unavailable to this text-only model]");
    } else {
      // For a model that sees pictures they follow in a message of their own, which names the tool
      // and the call they came from.
      ASSERT_EQ(sent.size(), 3u);
      EXPECT_EQ(sent[1].content, "Returned 2 images.");
      EXPECT_EQ(sent[2].content, "Images returned by tool draw (call p), in result order.");
      ASSERT_EQ(sent[2].images.size(), 2u);
      EXPECT_TRUE(sent[2].images[0].starts_with("data:image/png;base64,"));
    }
    answer({FakeTransport::text("Two pictures.", "stop")});
  }
}

TEST_F(ToolRoundsTest, AFailedCallSaysWhetherTheToolMayHaveActed) {
  // Fails after the dispatch: the request was sent, so the tool may have acted although no answer
  // came back.
  tools->results.insert_or_assign("look", Result<MCPResult>::failure(std::make_exception_ptr(
                                              AppError("The MCP server closed stdout."))));
  tools->refused = {"refused"};
  // Trusted as well, so that the call reaches the refusal and does not park the reply.
  tools->trusted.insert("refused");
  struct Case {
    std::string tool;
    std::string error;
    // nullopt means that no result is recorded. A dispatched call gets the unknown outcome as its
    // result; one that failed before leaving does not.
    std::optional<std::string> result;
    bool dispatched;
  };
  for (const Case& c :
       {Case{"look", "Box / look · The MCP server closed stdout. " + std::string(unknown),
             std::string(unknown), true},
        Case{"refused", "MCP server is unavailable.", std::nullopt, false}}) {
    SCOPED_TRACE(c.tool);
    const std::string id = start(queued({offered(c.tool)}));
    answer({asking({{"c", c.tool}})});
    const Message reply = stored(id);
    EXPECT_EQ(reply.state, RunState::failed);
    EXPECT_EQ(reply.error, c.error);
    const ToolStep& step = reply.info.toolRounds->at(0).calls.at(0);
    EXPECT_EQ(step.result, c.result);
    EXPECT_EQ(step.dispatched, c.dispatched);
  }
}

TEST_F(ToolRoundsTest, ACallWhoseDispatchCannotBeWrittenIsNeverSent) {
  tools->hold = true;
  const std::string id = start(queued());
  answer({asking({{"c", "look"}})});
  ASSERT_EQ(tools->calls.size(), 1u);
  // Makes each update of a message fail from here on, so the mark that the call was dispatched
  // cannot be written. The call is held until then because the round itself had to be stored
  // first.
  library->script("CREATE TEMP TRIGGER failing BEFORE UPDATE ON main.message "
                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  // Answering asks for the dispatch, whose failed write throws, so the request is not let go.
  EXPECT_FALSE(tools->answer(0));
  queue.runUntilIdle();
  EXPECT_EQ(tools->sent["look"], 0);
  // The failure cannot be written to the library either, so the final state is read from the
  // replies the queue holds in memory.
  const Message reply = runs.held().at(id);
  EXPECT_EQ(reply.state, RunState::failed);
  EXPECT_EQ(reply.error, "disk I/O error");
  EXPECT_FALSE(reply.info.toolRounds->at(0).calls.at(0).dispatched);
}

TEST_F(ToolRoundsTest, StoppingAReplyCancelsItsCallUnderWay) {
  tools->hold = true;
  const std::string id = start(queued());
  answer({asking({{"c", "look"}})});
  ASSERT_EQ(tools->calls.size(), 1u);
  // Stopping cancels the token given to the call and closes its dispatch, so an answer that comes
  // later changes nothing.
  EXPECT_TRUE(runs.stop(id));
  EXPECT_TRUE(tools->calls[0].cancel.isCancelled());
  EXPECT_FALSE(tools->answer(0)) << "a stopped reply lets no request leave";
  queue.runUntilIdle();
  EXPECT_EQ(stored(id).state, RunState::stopped);
  EXPECT_FALSE(stored(id).info.toolRounds->at(0).calls.at(0).dispatched);
}

TEST_F(ToolRoundsTest, ARecordedReplyIsReplayedBeforeItStreamsAgain) {
  // Was sent but has no result, so running it again could make the tool act twice. The replay
  // answers it with the unknown outcome.
  ToolStep cut; // dispatched when the app quit, never answered
  cut.call = ToolCall{"c1", {"look", "{}"}};
  cut.toolID = "box/look";
  cut.label = "Box / look";
  cut.dispatched = true;
  // Offered once under a binding the tool no longer carries.
  ToolStep rebound = cut;
  rebound.call.id = "c2";
  // Was not sent, so it could still run, but its recorded binding differs from the offered "new
  // binding" and the tool counts as unavailable.
  rebound.dispatched = false;
  rebound.binding = "old binding";
  const std::string id = start(
      queued({offered("look", "new binding")}, std::vector<ToolRound>{{.calls = {cut, rebound}}}));
  // Both steps were settled from the record alone, without a call to the tools.
  EXPECT_TRUE(tools->calls.empty());
  const Message reply = stored(id);
  const auto& steps = reply.info.toolRounds->at(0).calls;
  EXPECT_EQ(steps.at(0).result, unknown);
  EXPECT_EQ(steps.at(1).result, "Tool unavailable for this reply.");
  // Message 0 after the prompt is the assistant's with the calls, so 1 is the result of the first,
  // c1.
  EXPECT_EQ(sentSincePrompt().at(1).content, unknown);

  // Eight rounds are the most a reply asks for.
  ToolStep done = cut;
  done.binding = "new binding";
  done.result = "ran look";
  const std::string full = start(queued({offered("look", "new binding")},
                                        std::vector<ToolRound>(8, ToolRound{.calls = {done}})));
  // Eight rounds with an assistant message and one result each make sixteen messages.
  EXPECT_EQ(sentSincePrompt().size(), 16u);
  // Asks for a ninth round, which fails the reply; it is not stored, so the list below still has
  // eight.
  answer({asking({{"c9", "look"}})});
  EXPECT_EQ(stored(full).state, RunState::failed);
  EXPECT_EQ(stored(full).error, "Stopped after eight rounds of tool calls.");
  EXPECT_EQ(stored(full).info.toolRounds->size(), 8u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
