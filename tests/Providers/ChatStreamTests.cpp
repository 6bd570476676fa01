/*
 * Sends scripted HTTP answers from a local server through ChatHTTP::events and checks what reaches
 * the caller. stream() puts a Script at /chat, start() sends the request with callbacks that
 * record into an Outcome, and the test thread runs the queue until the done callback has come. The
 * cases cover whole streams, early ends, characters cut in two, the dialects of local servers,
 * error answers, timeouts and cancellation. Tests in which done must not come, or in which no
 * server is needed, call start() directly.
 */
#include "QuorlCore/Providers/ChatHTTP.hpp"

#include "tests/Providers/ScriptedServer.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::event;
using testing::Script;
using testing::ScriptedServer;

// What one stream handed over.
struct Outcome {
  std::vector<StreamChunk> chunks;
  // Built up chunk by chunk with receive(), so it shows what a whole stream adds up to.
  MessageInfo info;
  std::string content;
  // Set by the done callback; stream() waits for it, and a second call is reported as an error.
  bool finished = false;
  std::string error; // empty for a success
  std::optional<Date> retryAfter;
  // Becomes true if a chunk arrives on another thread than the one that called start().
  bool offThread = false;
};

class ChatStreamTest : public ::testing::Test {
 protected:
  // Streams `script` through ChatHTTP::events and returns what arrived.
  Outcome stream(Script script, std::string name = "OpenRouter", bool allowFinishedEOF = false,
                 std::string key = "sk-test", std::chrono::milliseconds idle = 10s) {
    server.serve("/chat", std::move(script));
    HTTPRequest request;
    request.method = "POST";
    request.url = server.url("/chat");
    request.idleTimeout = idle;
    Outcome outcome;
    start(request, outcome, std::move(name), allowFinishedEOF, std::move(key));
    // An EXPECT because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(testing::runUntil(queue, [&] { return outcome.finished; }));
    return outcome;
  }

  // Starts the request and returns without waiting. The callbacks hold the outcome by reference,
  // so it must stay where it is until done has run or the request has been cancelled. The optional
  // last function sees each chunk after it was recorded, which lets a test act from inside the
  // receiver.
  void start(HTTPRequest request, Outcome& outcome, std::string name, bool allowFinishedEOF,
             std::string key, CancellationToken cancel = {},
             std::function<void(const StreamChunk&)> also = {}) {
    const auto here = std::this_thread::get_id();
    ChatHTTP::events(
        client, std::move(request), queue, std::move(name), allowFinishedEOF, std::move(key),
        std::move(cancel),
        [&outcome, here, also](const StreamChunk& chunk) {
          if (std::this_thread::get_id() != here) outcome.offThread = true;
          outcome.chunks.push_back(chunk);
          receive(outcome.info, chunk);
          // Each level can be absent: a chunk that carries just the usage may have an empty list
          // of choices, and a delta may have no content.
          if (chunk.choices && !chunk.choices->empty() && chunk.choices->front().delta &&
              chunk.choices->front().delta->content) {
            outcome.content += *chunk.choices->front().delta->content;
          }
          if (also) also(chunk);
        },
        [&outcome](Result<void> result) {
          EXPECT_FALSE(outcome.finished) << "done ran twice";
          outcome.finished = true;
          try {
            // value() throws the failure, if there is one, so an error text left empty stands for
            // success. A RouterFailure also brings the retry date.
            result.value();
          } catch (const RouterFailure& e) {
            outcome.error = e.message();
            outcome.retryAfter = e.retryAfter();
          } catch (const AppError& e) {
            outcome.error = e.message();
          }
        });
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to and
  // the queue it hands its answers to.
  ManualScheduler queue;
  ScriptedServer server;
  HTTPClient client;
};

// An answer as the routing service streams it: a processing comment first, reasoning, text split
// mid-character, a citation, a picture, the finish and the usage with its cost, then the marker.
Script routerStream() {
  const std::string reasoning =
      R"({"id":"gen-1","provider":"Acme","model":"acme/m","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"","reasoning":"Thinking","reasoning_details":[{"type":"reasoning.text","text":"Thinking","format":"unknown","index":0}]},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})";
  // Here the "é" is a JSON escape, while the next event has it as raw UTF-8 bytes, so both ways of
  // writing it are read.
  const std::string text1 =
      R"({"id":"gen-1","provider":"Acme","model":"acme/m","choices":[{"index":0,"delta":{"role":"assistant","content":"Caf\u00e9 "},"finish_reason":null}]})";
  const std::string text2 =
      R"({"id":"gen-1","provider":"Acme","model":"acme/m","choices":[{"index":0,"delta":{"role":"assistant","content":"olé ✓","annotations":[{"type":"url_citation","url_citation":{"url":"https://example.com/a","title":"A","content":"…","start_index":0,"end_index":4}}]},"finish_reason":null}]})";
  const std::string picture =
      R"({"id":"gen-1","provider":"Acme","model":"acme/m","choices":[{"index":0,"delta":{"role":"assistant","content":"","images":[{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]},"finish_reason":null}]})";
  const std::string finish =
      R"({"id":"gen-1","provider":"Acme","model":"acme/m","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":"stop","native_finish_reason":"stop"}]})";
  // Comes after the finishing event and has a null finish reason of its own. A reader has to go on
  // past the finish to get it, and must not let the null erase "stop".
  const std::string usage =
      R"({"id":"gen-1","provider":"Acme","model":"acme/m","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}],"usage":{"prompt_tokens":12,"completion_tokens":7,"total_tokens":19,"cost":0.00042,"is_byok":false,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":3}}})";
  // Lines that begin with a colon are comments in an event stream and make no chunk. That leaves
  // six events with a payload, the number the test below expects.
  std::string all = ": OPENROUTER PROCESSING\n\n" + event(reasoning) + event(text1) + event(text2) +
                    ": OPENROUTER PROCESSING\n\n" + event(picture) + event(finish) + event(usage) +
                    "data: [DONE]\n\n";
  // Split into uneven pieces, one of them inside the two bytes of "é".
  Script script;
  // "o" and "l" take one byte each and "é" two, so 3 bytes on from the match lies between the two
  // halves of "é". The earlier "Caf" text can't match, since its accent is written as an escape.
  const std::size_t cut = all.find("olé") + 3;
  // The first cut, after 7 bytes, falls inside the opening comment, so a line too has to be put
  // together from two pieces.
  script.pieces = {all.substr(0, 7), all.substr(7, cut - 7), all.substr(cut, 50),
                   all.substr(cut + 50)};
  return script;
}

TEST_F(ChatStreamTest, HandsOnEveryChunkOfARoutedStreamInOrderOnTheQueue) {
  const Outcome outcome = stream(routerStream());
  EXPECT_EQ(outcome.error, "");
  EXPECT_FALSE(outcome.offThread);
  ASSERT_EQ(outcome.chunks.size(), 6u);
  // Joined from two events. The others have empty content and add nothing.
  EXPECT_EQ(outcome.content, "Café olé ✓");
  EXPECT_EQ(outcome.info.remoteID, "gen-1");
  EXPECT_EQ(outcome.info.provider, "Acme");
  EXPECT_EQ(outcome.info.reasoning, "Thinking");
  // Still "stop", although the usage chunk that followed had no finish reason.
  EXPECT_EQ(outcome.info.finish, "stop");
  ASSERT_TRUE(outcome.info.sources);
  ASSERT_EQ(outcome.info.sources->size(), 1u);
  EXPECT_EQ(outcome.info.sources->front().url, "https://example.com/a");
  ASSERT_TRUE(outcome.info.usage);
  EXPECT_EQ(outcome.info.usage->cost, 0.00042);
  EXPECT_EQ(outcome.info.usage->completion_tokens_details->reasoning_tokens, 3);
}

TEST_F(ChatStreamTest, EndsAsTheServiceAndItsStreamSay) {
  const std::string hello = event(
      R"({"id":"c1","choices":[{"index":0,"delta":{"content":"Hello"},"finish_reason":null}]})");
  const std::string stop =
      event(R"({"id":"c1","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})");
  // chunks counts what the receiver got before the outcome, including a chunk that itself brings
  // the failure.
  struct Case {
    std::string label;
    std::vector<std::string> pieces;
    bool allowFinishedEOF;
    std::string error;
    std::size_t chunks;
  };
  // In the first case the event after the marker is dropped, so one chunk remains. An error object
  // fails while it is being read and is not handed on, which leaves 1. A finish reason of "error"
  // is handed on first and fails afterwards, which makes 2.
  for (
      const Case& c : std::vector<Case>{
          {"marker ends", {hello, "data: [DONE]\n\n", hello}, false, "", 1},
          {"marker without a finish", {hello, "data: [DONE]\n\n"}, false, "", 1},
          {"closed after a finish, router",
           {hello, stop},
           false,
           "Stream closed before OpenRouter finished",
           2},
          {"closed after a finish, endpoint", {hello, stop}, true, "", 2},
          {"closed before a finish, endpoint",
           {hello},
           true,
           "Stream closed before Box finished",
           1},
          {"error object inside a 200 stream",
           {hello,
            event(
                R"({"id":"c1","object":"chat.completion.chunk","error":{"code":502,"message":"Upstream failed","metadata":{"provider_name":"Acme","raw":"{\"error\":{\"message\":\"overloaded\"}}"}},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})")},
           false,
           "Upstream failed: Acme: overloaded",
           1},
          {"finish reason error",
           {hello,
            event(R"({"id":"c1","choices":[{"index":0,"delta":{},"finish_reason":"error"}]})")},
           true,
           "Provider interrupted this reply",
           2},
          {"event that is no chunk",
           {hello, event(R"({"choices":"many"})")},
           false,
           "can’t be read",
           1},
      }) {
    SCOPED_TRACE(c.label);
    Script script;
    script.pieces = c.pieces;
    // The name goes with the flag: "Box" may close after a finish, "OpenRouter" has to send the
    // marker. The expected sentences contain the matching name.
    const Outcome outcome =
        stream(script, c.allowFinishedEOF ? "Box" : "OpenRouter", c.allowFinishedEOF);
    if (c.error.empty()) {
      EXPECT_EQ(outcome.error, "");
    } else {
      // Looks for a part of the sentence, because the one for an unreadable event also names the
      // service and the bad value.
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(outcome.chunks.size(), c.chunks);
  }
}

// A server that cuts text by UTF-16 units splits a character between two events; the receiver
// gets it whole, and a half still waiting when the choice finishes or the body ends comes as
// U+FFFD before the outcome.
TEST_F(ChatStreamTest, CharactersCutBetweenEventsArriveWhole) {
  // D83C at the end of the first event and DF89 at the start of the second are the two halves of
  // 🎉. The D83D at the very end never gets its second half and so becomes U+FFFD.
  const std::string cut = event(R"({"choices":[{"delta":{"content":"a\ud83c"}}]})") +
                          event(R"({"choices":[{"delta":{"content":"\udf89b\ud83d"}}]})");
  struct Case {
    const char* label;
    std::string end;
    std::string error;
  };
  // Three ways to end with a half still waiting: the marker, a bare close and an error finish. The
  // replacement character has to arrive in each, also when the outcome is a failure.
  for (const Case& c : std::vector<Case>{
           {"end marker", "data: [DONE]\n\n", ""},
           {"closed", "", "Stream closed before Box finished"},
           {"interrupted", event(R"({"choices":[{"delta":{},"finish_reason":"error"}]})"),
            "Provider interrupted this reply"},
       }) {
    SCOPED_TRACE(c.label);
    Script script;
    script.pieces = {cut, c.end};
    // The service may close early, but the "closed" case still fails because no finish reason came
    // before it.
    const Outcome outcome = stream(script, "Box", true);
    EXPECT_EQ(outcome.content, "a🎉b\uFFFD");
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST_F(ChatStreamTest, ReadsTheStreamsOfLocalServers) {
  // llama.cpp: no usage, its timings on the finishing event, no marker needed.
  Script llama;
  llama.pieces = {
      event(
          R"({"choices":[{"finish_reason":null,"index":0,"delta":{"content":"Hi"}}],"created":1733000000,"id":"chatcmpl-x","model":"gpt-3.5-turbo","system_fingerprint":"b4000","object":"chat.completion.chunk"})"),
      event(
          R"({"choices":[{"finish_reason":"stop","index":0,"delta":{}}],"created":1733000000,"id":"chatcmpl-x","model":"gpt-3.5-turbo","system_fingerprint":"b4000","object":"chat.completion.chunk","timings":{"cache_n":10,"prompt_n":5,"prompt_ms":12.5,"prompt_per_token_ms":2.5,"prompt_per_second":400.0,"predicted_n":20,"predicted_ms":80.1,"predicted_per_token_ms":4.0,"predicted_per_second":249.6}})"),
  };
  Outcome outcome = stream(llama, "Box", true);
  EXPECT_EQ(outcome.error, "");
  ASSERT_TRUE(outcome.info.usage);
  // Worked out from the timings: 10 cached and 5 new prompt tokens make 15, and with the 20
  // predicted the total is 35. The cached 10 are also listed on their own.
  EXPECT_EQ(outcome.info.usage->prompt_tokens, 15);
  EXPECT_EQ(outcome.info.usage->completion_tokens, 20);
  EXPECT_EQ(outcome.info.usage->total_tokens, 35);
  EXPECT_EQ(outcome.info.usage->prompt_tokens_details->cached_tokens, 10);

  // Ollama's OpenAI-compatible stream.
  Script ollama;
  // The last text and the finish reason share an event here, and the usage follows in one whose
  // list of choices is empty.
  ollama.pieces = {
      event(
          R"({"id":"chatcmpl-529","object":"chat.completion.chunk","created":1733000000,"model":"llama3.2","system_fingerprint":"fp_ollama","choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"},"finish_reason":null}]})"),
      event(
          R"({"id":"chatcmpl-529","object":"chat.completion.chunk","created":1733000000,"model":"llama3.2","system_fingerprint":"fp_ollama","choices":[{"index":0,"delta":{"role":"assistant","content":"lo"},"finish_reason":"stop"}]})"),
      event(
          R"({"id":"chatcmpl-529","object":"chat.completion.chunk","created":1733000000,"model":"llama3.2","system_fingerprint":"fp_ollama","choices":[],"usage":{"prompt_tokens":26,"completion_tokens":2,"total_tokens":28}})"),
      "data: [DONE]\n\n",
  };
  outcome = stream(ollama, "Box", true);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.content, "Hello");
  EXPECT_EQ(outcome.info.usage->total_tokens, 28);

  // vLLM's, with its reasoning under "reasoning_content" and a usage-only last chunk.
  Script vllm;
  // The earlier events carry "usage":null, which has to read as no usage and not as an error.
  vllm.pieces = {
      event(
          R"({"id":"chatcmpl-9f","object":"chat.completion.chunk","created":1733000000,"model":"Qwen/Qwen3-8B","choices":[{"index":0,"delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}],"usage":null})"),
      event(
          R"({"id":"chatcmpl-9f","object":"chat.completion.chunk","created":1733000000,"model":"Qwen/Qwen3-8B","choices":[{"index":0,"delta":{"reasoning_content":"Hmm."},"logprobs":null,"finish_reason":null}],"usage":null})"),
      event(
          R"({"id":"chatcmpl-9f","object":"chat.completion.chunk","created":1733000000,"model":"Qwen/Qwen3-8B","choices":[{"index":0,"delta":{"content":"Yes."},"logprobs":null,"finish_reason":"stop","stop_reason":null}],"usage":null})"),
      event(
          R"({"id":"chatcmpl-9f","object":"chat.completion.chunk","created":1733000000,"model":"Qwen/Qwen3-8B","choices":[],"usage":{"prompt_tokens":9,"total_tokens":14,"completion_tokens":5}})"),
      "data: [DONE]\n\n",
  };
  outcome = stream(vllm, "Box", true);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.content, "Yes.");
  // Arrived as "reasoning_content" but lands in the same field as the routing service's
  // "reasoning".
  EXPECT_EQ(outcome.info.reasoning, "Hmm.");
  EXPECT_EQ(outcome.info.usage->prompt_tokens, 9);
}

TEST_F(ChatStreamTest, ToolCallArgumentsArriveInPiecesInOrder) {
  Script script;
  // Only the first event has the call's id and name; the later ones refer to it by index. The
  // arguments are fragments that are not valid JSON by themselves: {"ci, then ty":"Par, then is"}.
  script.pieces = {
      event(
          R"({"id":"g","choices":[{"index":0,"delta":{"role":"assistant","content":null,"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"weather","arguments":""}}]},"finish_reason":null}]})"),
      event(
          R"({"id":"g","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"ci"}}]},"finish_reason":null}]})"),
      event(
          R"({"id":"g","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"ty\":\"Par"}}]},"finish_reason":null}]})"),
      event(
          R"({"id":"g","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"is\"}"}}]},"finish_reason":"tool_calls"}]})"),
      "data: [DONE]\n\n",
  };
  const Outcome outcome = stream(script);
  EXPECT_EQ(outcome.error, "");
  std::string arguments;
  std::optional<std::string> name;
  for (const StreamChunk& chunk : outcome.chunks) {
    // value_or returns a copy, empty when the chunk has no calls, which lives as long as the loop.
    // The dereferences before it rely on this script, where each event has a choice with a delta.
    for (const auto& call : chunk.choices->front().delta->tool_calls.value_or(
             std::vector<StreamChunk::Choice::Delta::Call>())) {
      EXPECT_EQ(call.index, 0);
      // The name is kept from the event that has it, whereas the arguments are appended in order
      // of arrival.
      if (call.function && call.function->name) name = call.function->name;
      if (call.function && call.function->arguments) arguments += *call.function->arguments;
    }
  }
  EXPECT_EQ(name, "weather");
  EXPECT_EQ(arguments, R"({"city":"Paris"})");
  EXPECT_EQ(outcome.info.finish, "tool_calls");
}

TEST_F(ChatStreamTest, AFailedAnswerBecomesItsSentence) {
  const std::string rateBody =
      R"({"error":{"message":"Provider returned error","code":429,"metadata":{"raw":"{\"error\":{\"message\":\"Slow down\"}}","provider_name":"Acme"}}})";
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string expected;
    // Given just for an absolute date. The relative header has none here, because its date depends
    // on when the answer is read.
    std::optional<Date> retryAfter;
  };
  // The key in the fifth line of messages is stream()'s default, "sk-test", so the sentence must
  // show [redacted] in its place. The HTML page for 413 has no readable explanation and adds
  // nothing to the phrase.
  for (const Case& c : std::vector<Case>{
           {429,
            {{"Retry-After", "30"}},
            rateBody,
            "OpenRouter 429: Rate limit reached — Acme: Slow down (retry after 30)",
            std::nullopt},
           {429,
            {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
            "",
            "OpenRouter 429: Rate limit reached (retry after Wed, 21 Oct 2026 07:28:00 GMT)",
            Date::fromUnix(1792567680)},
           {401,
            {},
            R"({"error":{"message":"No auth credentials found","code":401}})",
            "OpenRouter 401: API key rejected — No auth credentials found",
            std::nullopt},
           {401,
            {},
            R"({"error":{"message":"Key sk-test is not valid","code":401}})",
            "OpenRouter 401: API key rejected — Key [redacted] is not valid",
            std::nullopt},
           {413,
            {},
            "<html><body>Too big</body></html>",
            "OpenRouter 413: Request too large",
            std::nullopt},
           {503,
            {},
            R"({"error":{"message":"No endpoints available","code":503}})",
            "OpenRouter 503: Provider unavailable — No endpoints available",
            std::nullopt},
       }) {
    SCOPED_TRACE(c.expected);
    Script script;
    script.status = c.status;
    script.headers = c.headers;
    script.contentType = "application/json";
    script.pieces = {c.body};
    // Taken before the request, since "30" is counted from the real time at which the answer is
    // judged.
    const Date before = Date::now();
    const Outcome outcome = stream(script);
    EXPECT_EQ(outcome.error, c.expected);
    EXPECT_TRUE(outcome.chunks.empty());
    // Three cases: an absolute date has to match exactly, no header has to give no date, and the
    // relative header is held against a lower bound.
    if (c.retryAfter) {
      EXPECT_EQ(outcome.retryAfter, c.retryAfter);
    } else if (c.headers.empty()) {
      EXPECT_FALSE(outcome.retryAfter);
    } else {
      ASSERT_TRUE(outcome.retryAfter);
      // The answer is judged at or after the time noted above, so the date can't be earlier than
      // that time plus 30 s.
      EXPECT_GE(outcome.retryAfter->sinceReferenceDate, before.sinceReferenceDate + 30);
    }
  }
}

TEST_F(ChatStreamTest, AFailedAnswerIsJudgedOnItsFirstPartWithoutWaitingForTheRest) {
  // An error page that never ends: the sentence comes once the first 16 KB are in.
  Script script;
  script.status = 500;
  // A type the test server does not compress, so the bytes arrive as they are written.
  script.contentType = "application/octet-stream";
  // 20,000 bytes are more than the 16 KB (16,384) that are looked at. They are blanks, so they
  // explain nothing and the sentence is the bare phrase.
  script.pieces = {std::string(20000, ' ')};
  // Keeps the body going after its pieces, so a client that waited for the end would never call
  // done.
  script.trickle = true;
  const Outcome outcome = stream(script);
  EXPECT_EQ(outcome.error, "OpenRouter 500: Internal Server Error");
  // The client has to drop the connection once it has judged the answer, and not go on reading in
  // the background.
  EXPECT_TRUE(testing::runUntil(queue, [&] { return server.sawClose.load(); }));
}

TEST_F(ChatStreamTest, AServerThatGoesQuietEndsTheStreamAfterTheIdleTimeout) {
  Script script;
  script.pieces = {event(R"({"id":"c","choices":[{"index":0,"delta":{"content":"Hi"}}]})")};
  // The server falls silent after its one event but leaves the connection open, so only the
  // timeout can end the stream.
  script.stall = true;
  // 300 ms instead of the usual 10 s keeps the test short. The chunk that came before the silence
  // is still handed on.
  const Outcome outcome = stream(script, "OpenRouter", false, "k", 300ms);
  EXPECT_EQ(outcome.chunks.size(), 1u);
  EXPECT_EQ(outcome.error, "The server stopped answering.");
}

TEST_F(ChatStreamTest, CancellingMidStreamEndsTheTransferAndCallsNothingMore) {
  // Once the token is cancelled inside the chunk callback, while the stream is being delivered,
  // and once from the test after the chunk has arrived.
  for (const bool fromReceiver : {false, true}) {
    SCOPED_TRACE(fromReceiver ? "from the receiver" : "from outside");
    // Both rounds share one server, and the first leaves this flag set; without the reset the
    // second would see a close that isn't its own.
    server.sawClose = false;
    Script script;
    script.pieces = {event(R"({"id":"c","choices":[{"index":0,"delta":{"content":"Hi"}}]})")};
    script.trickle = true;
    server.serve("/chat", script);
    HTTPRequest request;
    request.method = "POST";
    request.url = server.url("/chat");
    CancellationToken cancel;
    Outcome outcome;
    // Not stream(), which waits for done: after a cancellation done must not be called.
    start(request, outcome, "OpenRouter", false, "k", cancel, [&](const StreamChunk&) {
      if (fromReceiver) cancel.cancel();
    });
    ASSERT_TRUE(testing::runUntil(queue, [&] { return !outcome.chunks.empty(); }));
    // In the round from the receiver this is a second cancel(), which must have no further effect.
    cancel.cancel();
    // The server notices the closed connection; nothing reaches the caller meanwhile.
    EXPECT_TRUE(testing::runUntil(queue, [&] { return server.sawClose.load(); }));
    // Runs whatever was queued before the close, so a late chunk or a late done would show in the
    // two checks that follow.
    queue.runUntilIdle();
    EXPECT_EQ(outcome.chunks.size(), 1u);
    EXPECT_FALSE(outcome.finished);
  }
}

TEST_F(ChatStreamTest, NoConnectionIsTheHTTPClientsSentence) {
  HTTPRequest request;
  request.method = "POST";
  // Relies on nothing listening on port 1 of the local machine, so the connection fails before any
  // HTTP answer exists.
  request.url = "http://127.0.0.1:1/chat";
  Outcome outcome;
  start(request, outcome, "OpenRouter", false, "k");
  ASSERT_TRUE(testing::runUntil(queue, [&] { return outcome.finished; }));
  // The sentence has neither the service's name nor a status in front, unlike those made from an
  // HTTP answer.
  EXPECT_EQ(outcome.error, "Couldn’t connect to the server.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
