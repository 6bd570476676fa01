/*
 * Checks without a network how ChatHTTP turns statuses, headers and event payloads into chunks or
 * readable sentences. The first tests call check() through failure(), which turns a thrown error
 * into a value to compare. The stream tests feed an EventStream by hand in the order a caller must
 * keep: event() reads a payload, delivered() follows once the chunk has been handed on, and
 * ended() judges a close without the end marker. The last test covers the answers Transport gives
 * for services that don't override them.
 */
#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Providers/Transport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ChatHTTP::Answer;

// Passed to check() as the current time, so that a relative "30" gives an exact date.
const Date now = Date{700'000'000};

struct Failure {
  std::string message;
  std::optional<Date> retryAfter;
  bool routerFailure = false;
};

// Returns what check() threw as a plain value. RouterFailure is caught first so that its retry
// date is kept, and the flag tells the two kinds of error apart.
Failure failure(const Answer& answer, std::string_view body, std::string_view name = "OpenRouter",
                std::string_view key = {}) {
  try {
    ChatHTTP::check(answer, body, name, key, now);
  } catch (const RouterFailure& e) {
    return {e.message(), e.retryAfter(), true};
  } catch (const AppError& e) {
    return {e.message(), std::nullopt, false};
  }
  // A text check() doesn't produce, so a pass and a failure can be compared through the same
  // field.
  return {"(passed)", std::nullopt, false};
}

TEST(ChatHTTPCheckTest, SuccessfulStatusesPass) {
  // The range that passes is 200 to 299; 199 and 300 lie just outside it. Status 0 means there was
  // no valid answer, which is a plain AppError and not a RouterFailure.
  for (int status : {200, 204, 299}) EXPECT_EQ(failure({status}, "").message, "(passed)");
  EXPECT_EQ(failure({199}, "").message, "OpenRouter 199: Informational");
  EXPECT_EQ(failure({300}, "").message, "OpenRouter 300: Multiple Choices");
  EXPECT_EQ(failure({0}, "").message, "Invalid HTTP response");
  EXPECT_FALSE(failure({0}, "").routerFailure);
}

TEST(ChatHTTPCheckTest, MessagesJoinThePhraseAndTheProvidersExplanation) {
  struct Case {
    int status;
    std::string body;
    std::string name;
    std::string expected;
  };
  // The "raw" field holds JSON written as text inside the JSON, so it has to be parsed a second
  // time to reach "Slow down".
  const std::string raw =
      R"({"error":{"message":"Provider returned error","metadata":{"raw":"{\"error\":{\"message\":\"Slow down\"}}","provider_name":"Acme"}}})";
  // An explanation from the body follows the phrase of statuses such as 429, but stands alone for
  // 404. The generic "Provider returned error" gives way to the nested message with its provider's
  // name. An HTML page, JSON without an error and an empty or blank message leave just the phrase.
  for (const Case& c : std::vector<Case>{
           {402, "", "OpenRouter", "OpenRouter 402: Insufficient OpenRouter credit"},
           {402, "", "Box", "Box 402: Insufficient Box credit"},
           {429, raw, "OpenRouter", "OpenRouter 429: Rate limit reached — Acme: Slow down"},
           {500, "", "OpenRouter", "OpenRouter 500: Internal Server Error"},
           {404, R"({"error":{"message":"No such model"}})", "OpenRouter",
            "OpenRouter 404: No such model"},
           {401, "<html>Unauthorized</html>", "Box", "Box 401: API key rejected"},
           {502, R"({"choices":[]})", "Box", "Box 502: Bad Gateway"},
           {503, R"({"error":{"message":""}})", "Box", "Box 503: Provider unavailable"},
           {418, R"({"error":{"message":" \n"}})", "Box", "Box 418: Client Error"},
       }) {
    Failure f = failure({c.status}, c.body, c.name);
    EXPECT_TRUE(f.routerFailure);
    EXPECT_EQ(f.message, c.expected) << c.status;
    EXPECT_EQ(f.retryAfter, std::nullopt);
  }
}

TEST(ChatHTTPCheckTest, RetryAfterIsNotedAndReadWhenItCanBe) {
  struct Case {
    std::string header;
    std::optional<Date> expected;
  };
  // Numbers are seconds from now, with fractions, exponents and outer spaces allowed. Dates are
  // converted by their zone: 00:49:37 PST plus 8 hours and 10:49:37 GMT+02:00 minus 2 both give
  // 08:49:37 GMT. Negative or non-finite numbers, days that don't exist, hour 24 and a missing or
  // unknown zone give no date.
  for (const Case& c : std::vector<Case>{
           {"30", now.adding(30)},
           {"0.5", now.adding(0.5)},
           {"1e3", now.adding(1000)},
           {"Sun, 06 Nov 1994 08:49:37 GMT", Date::fromUnix(784111777)},
           {"sun, 06 nov 1994 08:49:37 UTC", Date::fromUnix(784111777)},
           {"Sun, 06 Nov 1994 00:49:37 PST", Date::fromUnix(784111777)},
           {"Sun, 06 Nov 1994 10:49:37 GMT+02:00", Date::fromUnix(784111777)},
           {"Tue, 29 Feb 2028 00:00:00 GMT", Date::fromUnix(1835395200)},
           {"soon", std::nullopt},
           {"inf", std::nullopt},
           {"nan", std::nullopt},
           {"1e400", std::nullopt},
           {"-1", std::nullopt},
           {" 30 ", now.adding(30)},
           {"", std::nullopt},
           {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
           {"Sun, 29 Feb 2027 08:49:37 GMT", std::nullopt},
           {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
           {"Sun, 06 Nov 1994 08:49:37 XYZ", std::nullopt},
           {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
       }) {
    Failure f = failure({429, c.header}, "");
    // The header is quoted as it came even when it can't be read. An empty one is quoted too,
    // unlike an absent one, which adds no note.
    EXPECT_EQ(f.message, "OpenRouter 429: Rate limit reached (retry after " + c.header + ")");
    EXPECT_EQ(f.retryAfter, c.expected) << c.header;
  }
}

TEST(ChatHTTPCheckTest, TheKeyInUseNeverAppearsInAFailure) {
  const std::string key = "sk-or-v1-0123456789abcdef";
  const std::string body =
      R"({"error":{"message":"Key sk-or-v1-0123456789abcdef is invalid","metadata":{"raw":"echo sk-or-v1-0123456789abcdef"}}})";
  // The key comes in by three ways: the message, the nested raw text and the Retry-After header.
  // Each has to be cleaned, since all three end up in the sentence.
  EXPECT_EQ(failure({401, "sk-or-v1-0123456789abcdef"}, body, "OpenRouter", key).message,
            "OpenRouter 401: API key rejected — Key [redacted] is invalid: echo [redacted] "
            "(retry after [redacted])");
  // Matches don't overlap, so four letters hold the two-letter key twice. An empty key must change
  // nothing, although an empty text would match at every position.
  EXPECT_EQ(ChatHTTP::redacted("aaaa", "aa"), "[redacted][redacted]");
  EXPECT_EQ(ChatHTTP::redacted("text", ""), "text");
}

// ---- The event stream ------------------------------------------------------------------------

std::string messageOf(const std::function<void()>& action) {
  // Only AppError becomes a sentence; an exception of another type leaves the helper and fails the
  // test.
  try {
    action();
  } catch (const AppError& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(EventStreamTest, TheEndMarkerEndsTheStream) {
  // The second argument says whether the service may close without the end marker once it has
  // finished; the third is the key to cut out of sentences.
  ChatHTTP::EventStream stream("OpenRouter", false, "");
  auto first = stream.event(R"({"choices":[{"delta":{"content":"Hi"}}]})");
  ASSERT_TRUE(first);
  stream.delivered(*first);
  EXPECT_EQ(stream.event("[DONE]"), std::nullopt);
}

TEST(EventStreamTest, ClosingEarlyFailsUnlessTheServiceMayAndFinished) {
  const std::string stop = R"({"choices":[{"delta":{},"finish_reason":"stop"}]})";
  ChatHTTP::EventStream openRouter("OpenRouter", false, "");
  // The finish is noted by delivered(), not by event(), so the two calls have to go together
  // before ended() is asked.
  openRouter.delivered(*openRouter.event(stop));
  EXPECT_EQ(messageOf([&] { openRouter.ended(); }), "Stream closed before OpenRouter finished");

  ChatHTTP::EventStream custom("Box", true, "");
  // Even a service that may leave out the marker has to send a finish reason first.
  EXPECT_EQ(messageOf([&] { custom.ended(); }), "Stream closed before Box finished");
  custom.delivered(*custom.event(stop));
  EXPECT_EQ(messageOf([&] { custom.ended(); }), "(no error)");
}

TEST(EventStreamTest, FailuresInsideTheStreamAreSentences) {
  ChatHTTP::EventStream stream("Box", true, "secret-key");
  EXPECT_EQ(messageOf([&] { (void)stream.event(R"({"error":{"message":"Bad key secret-key"}})"); }),
            "Bad key [redacted]");
  EXPECT_EQ(messageOf([&] { (void)stream.event(R"({"error":{"message":" "}})"); }),
            "Box reported an error without details.");
  // event() returns this chunk normally, and delivered() is what throws. The receiver thus gets
  // the chunk before the stream fails, and an error finish doesn't count as finished afterwards.
  auto interrupted = stream.event(R"({"choices":[{"finish_reason":"error"}]})");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(messageOf([&] { stream.delivered(*interrupted); }), "Provider interrupted this reply");
  EXPECT_EQ(messageOf([&] { stream.ended(); }), "Stream closed before Box finished");
  EXPECT_EQ(messageOf([&] { (void)stream.event(R"({"choices":[{"delta":{"content":1}}]})"); }),
            "Box sent a reply event that can’t be read. The JSON value at "
            "“choices[0].delta.content” isn’t a text.");
}

TEST(EventStreamTest, ServerTimingsStandForMissingUsageWhereAllowed) {
  const std::string last =
      R"({"choices":[{"finish_reason":"stop"}],"timings":{"cache_n":10,"prompt_n":5,"predicted_n":20}})";
  ChatHTTP::EventStream custom("Box", true, "");
  // 10 cached, 5 prompt and 20 predicted tokens add up to 35. The next check shows that a service
  // that must send the marker doesn't get this substitute.
  EXPECT_EQ(custom.event(last)->usage->total_tokens, 35);
  ChatHTTP::EventStream openRouter("OpenRouter", false, "");
  EXPECT_EQ(openRouter.event(last)->usage, std::nullopt);
  // Usage the server reports itself wins over its timings: 1, not 35.
  EXPECT_EQ(custom
                .event(R"({"usage":{"total_tokens":1},"choices":[{"finish_reason":"stop"}],)"
                       R"("timings":{"cache_n":10,"prompt_n":5,"predicted_n":20}})")
                ->usage->total_tokens,
            1);
  // Without a finish reason the timings are ignored, so no count is taken from a reply still under
  // way.
  EXPECT_EQ(custom
                .event(R"({"choices":[{"delta":{}}],)"
                       R"("timings":{"cache_n":10,"prompt_n":5,"predicted_n":20}})")
                ->usage,
            std::nullopt);
}

// ---- The interface's defaults ----------------------------------------------------------------

// A service that offers only what every service must.
class BareService final : public Transport {
 public:
  using Transport::Transport;
  // These three overrides only make the class concrete; the test uses none of them and calls the
  // inherited methods instead.
  bool ready() const override { return true; }
  void catalog(CancellationToken, Done<std::vector<CatalogModel>>) override {}
  void events(RequestBody, Receive, CancellationToken, Done<void>) override {}
};

TEST(TransportTest, DefaultsAnswerOnTheMainQueueUnlessCancelled) {
  ManualScheduler scheduler;
  BareService service(scheduler);
  std::vector<std::string> heard;
  // Generic, so that one lambda can take the results of both transcribe() and draw(), whatever
  // type each would hold.
  auto failed = [&](auto result) {
    try {
      result.value();
      heard.push_back("(value)");
    } catch (const AppError& e) {
      heard.push_back(e.message());
    }
  };
  service.transcribe("bytes", "m4a", "m", {}, failed);
  service.draw(RequestBody{}, {}, failed);
  service.transcribers({}, [&](Result<std::vector<CatalogModel>> r) {
    heard.push_back(std::to_string(r.value().size()) + " transcribers");
  });
  service.spent("gen-1", {}, [&](Result<std::optional<Usage>> r) {
    heard.push_back(r.value() ? "usage" : "no usage");
  });
  // Cancelled after the call but before the queue runs. The default therefore has to look at the
  // token when the answer is due, and the copy it was given has to see the later cancel().
  CancellationToken cancelled;
  service.spent("gen-2", cancelled, [&](Result<std::optional<Usage>>) { heard.push_back("late"); });
  cancelled.cancel();
  EXPECT_TRUE(heard.empty()); // nothing runs inside the call
  scheduler.runUntilIdle();
  // The answers come in the order of the calls, and the cancelled one leaves no entry.
  EXPECT_EQ(heard, (std::vector<std::string>{"This connection can't transcribe",
                                             "This connection can't generate images",
                                             "0 transcribers", "no usage"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
