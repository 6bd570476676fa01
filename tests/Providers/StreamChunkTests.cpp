#include "QuorlCore/Providers/StreamChunk.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace {

using Chunk = StreamChunk;

Chunk chunk(std::string_view json) {
  return Chunk::decode(json);
}

TEST(StreamChunkTest, DecodesWhatIsThereAndFailsWholeOnAMistypedPiece) {
  Chunk c = chunk(R"({"choices":[{"delta":{"content":"Hi"}}]})");
  EXPECT_EQ(c.id, std::nullopt);
  EXPECT_EQ(c.usage, std::nullopt);
  EXPECT_EQ(c.error, std::nullopt);
  EXPECT_EQ(c.choices->front().delta->content, "Hi");

  Chunk full = chunk(R"({"id":"gen-1","model":"m","provider":"P","object":"chunk",
    "usage":{"prompt_tokens":5,"completion_tokens":7,"cost":0.25},
    "choices":[{"index":0,"finish_reason":null,"delta":{"role":"assistant","content":null,
      "tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{\"a"}}]}}]})");
  EXPECT_EQ(full.usage->cost, 0.25);
  EXPECT_EQ(full.choices->front().finish_reason, std::nullopt);
  EXPECT_EQ(full.choices->front().delta->content, std::nullopt);
  EXPECT_EQ(full.choices->front().delta->tool_calls->front().function->arguments, "{\"a");

  for (const char* bad : {
           R"({"choices":[{"delta":{"tool_calls":[{"id":"c1"}]}}]})", // a call without its index
           R"({"error":{"code":429}})",                               // an error without a message
           R"({"choices":[{"delta":{"content":5}}]})",
           R"({"usage":{"cost":"free"}})",
           R"({"choices":[{"delta":{"reasoning_details":["text"]}}]})",
           R"([1])",
           R"({"id":)",
       }) {
    EXPECT_THROW(chunk(bad), JSONError) << bad;
  }
}

TEST(StreamChunkTest, ExplainedFindsTheProvidersSentence) {
  struct Case {
    std::string json;
    std::string expected;
  };
  const std::string longText(401, 'x');
  for (
      const Case& c : std::vector<Case>{
          {R"({"message":"Bad request"})", "Bad request"},
          {R"({"message":"Provider returned error","metadata":{"raw":"{\"error\":{\"message\":\"Too many\"}}","provider_name":"Acme"}})",
           "Acme: Too many"},
          {R"({"message":"Upstream","metadata":{"raw":"  plain words\n"}})",
           "Upstream: plain words"},
          {R"({"message":"Same","metadata":{"raw":"Same","provider_name":"Acme"}})", "Same"},
          {R"({"message":"M","metadata":{"raw":"   "}})", "M"},
          {R"({"message":"","metadata":{"raw":{"detail":[1,{"message":"deep"}]},"provider_name":""}})",
           "deep"},
          {R"({"message":"M","metadata":{"raw":12}})", "M"},
          {R"({"message":"M","metadata":{"raw":"{\"code\":1}"}})", "M: {\"code\":1}"},
          {R"({"message":"M","metadata":{"raw":")" + std::string(400, 'y') + R"("}})",
           "M: " + std::string(400, 'y')},
          {R"({"message":"M","metadata":{"raw":")" + longText + R"("}})",
           "M: " + std::string(400, 'x') + "…"},
      }) {
    Chunk::APIError error = decodeJSON<Chunk::APIError>(c.json);
    EXPECT_EQ(error.explained(), c.expected) << c.json;
  }
}

TEST(StreamChunkTest, ThoughtPrefersReasoning) {
  Chunk::Choice::Delta delta;
  EXPECT_EQ(delta.thought(), std::nullopt);
  delta.reasoning_content = "b";
  EXPECT_EQ(delta.thought(), "b");
  delta.reasoning = "a";
  EXPECT_EQ(delta.thought(), "a");
}

// ---- Folding into the reply ------------------------------------------------------------------

TEST(ReceiveTest, IdentityUsageAndFinishFollowTheLatestChunk) {
  MessageInfo info;
  receive(info, chunk(R"({"id":"g1","model":"m1","usage":{"total_tokens":3}})"));
  receive(info, chunk(R"({"provider":"P","choices":[{"finish_reason":"length"}]})"));
  EXPECT_EQ(info.remoteID, "g1");
  EXPECT_EQ(info.resolvedModel, "m1");
  EXPECT_EQ(info.provider, "P");
  EXPECT_EQ(info.usage, (Usage{.total_tokens = 3}));
  EXPECT_EQ(info.finish, "length");
  receive(info, chunk(R"({"usage":{"prompt_tokens":9}})"));
  EXPECT_EQ(info.usage, (Usage{.prompt_tokens = 9})); // replaced whole, not added
}

TEST(ReceiveTest, InToolRoundsUsageGoesToTheRoundAndIsTotalled) {
  MessageInfo info;
  ToolRound done;
  done.usage = Usage{.prompt_tokens = 10, .completion_tokens = 1, .cost = 0.5};
  info.toolRounds = std::vector<ToolRound>{done};
  receive(info,
          chunk(R"({"id":"g2","usage":{"prompt_tokens":20,"completion_tokens":2,"cost":0.25}})"));
  EXPECT_EQ(info.roundUsage, (Usage{.prompt_tokens = 20, .completion_tokens = 2, .cost = 0.25}));
  EXPECT_EQ(info.usage->prompt_tokens, 30);
  EXPECT_EQ(info.usage->cost, 0.75);
  // A chunk without usage keeps the round's and totals again.
  receive(info, chunk(R"({"choices":[]})"));
  EXPECT_EQ(info.usage->prompt_tokens, 30);
}

TEST(ReceiveTest, ReasoningIsAppendedAndRemembersItsField) {
  MessageInfo info;
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning":"a","reasoning_content":"x"}}]})"));
  EXPECT_EQ(info.reasoning, "a");
  EXPECT_EQ(info.reasoningContentField, std::nullopt);
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning":""}}]})"));
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning_content":"b"}}]})"));
  EXPECT_EQ(info.reasoning, "ab");
  EXPECT_EQ(info.reasoningContentField, true);
}

TEST(ReceiveTest, AnnotationsGiveParsedFilesAndSourcesOnce) {
  MessageInfo info;
  const char* annotations = R"({"choices":[{"delta":{"annotations":[
    {"type":"file","file":{"name":"a.pdf"}},
    {"type":"url_citation","url_citation":{"url":"https://a.example/x","title":"A"}},
    {"url_citation":{"url":"HTTP://b.example/","title":""}},
    {"type":"url_citation","url_citation":{"url":"ftp://c.example/"}},
    {"type":"url_citation","url_citation":{"url":"not a url"}},
    {"type":"url_citation","url_citation":{"url":5}},
    {"type":"url_citation","url_citation":{}},
    {"type":"url_citation","url_citation":"https://d.example/"},
    {"type":"file","file":{"name":"a.pdf"}}]}}]})";
  receive(info, chunk(annotations));
  receive(info, chunk(annotations));
  ASSERT_TRUE(info.parsed);
  EXPECT_EQ(info.parsed->size(), 1u);
  EXPECT_EQ(info.sources, (std::vector<Source>{{"https://a.example/x", "A"},
                                               {"HTTP://b.example/", std::nullopt}}));
}

TEST(ReceiveTest, ReasoningDetailsGrowByIdOrIndexAndType) {
  MessageInfo info;
  auto piece = [&](std::string json) {
    receive(info, chunk(R"({"choices":[{"delta":{"reasoning_details":[)" + json + "]}}]}"));
  };
  piece(R"({"type":"reasoning.text","index":0,"text":"Hel"})");
  piece(R"({"type":"reasoning.text","index":0,"text":"lo","signature":null})");
  piece(R"({"type":"reasoning.summary","index":0,"summary":"S"})"); // another type: new entry
  piece(R"({"type":"reasoning.text","index":1,"text":"second"})");
  piece(R"({"id":"r1","type":"reasoning.encrypted","index":2,"data":"AB"})");
  piece(R"({"id":"r1","index":7,"data":"CD"})");            // the id matches whatever the index
  piece(R"({"type":"reasoning.text","index":1,"text":3})"); // a number replaces
  piece(R"({"type":"reasoning.text","text":"no index"})");
  ASSERT_TRUE(info.details);
  EXPECT_EQ(
      *info.details,
      (std::vector<JSONObject>{
          {{"type", "reasoning.text"}, {"index", 0}, {"text", "Hello"}, {"signature", nullptr}},
          {{"type", "reasoning.summary"}, {"index", 0}, {"summary", "S"}},
          {{"type", "reasoning.text"}, {"index", 1}, {"text", 3}},
          {{"id", "r1"}, {"type", "reasoning.encrypted"}, {"index", 7}, {"data", "ABCD"}},
          {{"type", "reasoning.text"}, {"text", "no index"}},
      }));
}

TEST(ReceiveTest, TheLastOfSeveralMatchingDetailsTakesThePiece) {
  MessageInfo info;
  info.details =
      std::vector<JSONObject>{{{"index", 0}, {"text", "a"}}, {{"index", 0}, {"text", "b"}}};
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning_details":[{"index":0,"text":"!"}]}}]})"));
  EXPECT_EQ((*info.details)[0], (JSONObject{{"index", 0}, {"text", "a"}}));
  EXPECT_EQ((*info.details)[1], (JSONObject{{"index", 0}, {"text", "b!"}}));
}

TEST(LlamaTimingsTest, UsageComesFromCompleteNonNegativeTimings) {
  EXPECT_EQ(
      LlamaTimings::usage(parseJSON(R"({"timings":{"cache_n":10,"prompt_n":5,"predicted_n":20}})")),
      (Usage{.prompt_tokens = 15,
             .completion_tokens = 20,
             .total_tokens = 35,
             .prompt_tokens_details = Usage::Prompt{.cached_tokens = 10}}));
  for (const char* json : {
           R"({"timings":{"cache_n":-1,"prompt_n":5,"predicted_n":20}})",
           R"({"timings":{"prompt_n":5,"predicted_n":20}})",
           R"({"timings":{"cache_n":1,"prompt_n":5,"predicted_n":3000000000}})",
           R"({"choices":[]})",
           R"([1])",
       }) {
    EXPECT_EQ(LlamaTimings::usage(parseJSON(json)), std::nullopt) << json;
  }
}

} // namespace
} // namespace quorl
