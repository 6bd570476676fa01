/*
 * Checks how one JSON chunk of a streamed chat answer is decoded, and how a run of chunks is
 * folded into a MessageInfo. The first tests read single chunks and error objects; the next ones
 * call receive() repeatedly on one info and check what is replaced, added up, appended or dropped
 * as a duplicate. The last group sends events through ChatHTTP::EventStream, which holds half of a
 * surrogate pair until its other half arrives in a later event. There the order of events matters,
 * and rest() must follow the last one to release what is still held.
 */
#include "QuorlCore/Providers/StreamChunk.hpp"

#include "QuorlCore/Providers/ChatHTTP.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Chunk = StreamChunk;

// Decodes the text on its own, without an EventStream, so nothing is carried over from an earlier
// chunk. Malformed or mistyped JSON throws JSONError.
Chunk chunk(std::string_view json) {
  return Chunk::decode(json);
}

TEST(StreamChunkTest, DecodesWhatIsThereAndFailsWholeOnAMistypedPiece) {
  Chunk c = chunk(R"({"choices":[{"delta":{"content":"Hi"}}]})");
  EXPECT_EQ(c.id, std::nullopt);
  EXPECT_EQ(c.usage, std::nullopt);
  EXPECT_EQ(c.error, std::nullopt);
  EXPECT_EQ(c.choices->front().delta->content, "Hi");

  // A JSON null reads like a missing field, as `finish_reason` and `content` show. The tool call's
  // arguments are a fragment that is not valid JSON by itself, so they must be kept as plain text.
  Chunk full = chunk(R"({"id":"gen-1","model":"m","provider":"P","object":"chunk",
    "usage":{"prompt_tokens":5,"completion_tokens":7,"cost":0.25},
    "choices":[{"index":0,"finish_reason":null,"delta":{"role":"assistant","content":null,
      "tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{\"a"}}]}}]})");
  EXPECT_EQ(full.usage->cost, 0.25);
  EXPECT_EQ(full.choices->front().finish_reason, std::nullopt);
  EXPECT_EQ(full.choices->front().delta->content, std::nullopt);
  EXPECT_EQ(full.choices->front().delta->tool_calls->front().function->arguments, "{\"a");

  // One wrong piece fails the whole chunk, however deep it sits; no part of it is returned. The
  // last text is cut off after a key and fails as JSON.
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
  // One character past the longest detail shown in full: the 400 y's below come back whole, while
  // these 401 x's are cut to 400 and given an ellipsis.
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
    // The rows show where the detail in `raw` comes from: a message nested in JSON text or in an
    // object, or else the trimmed text itself. A blank or numeric `raw` adds nothing, and a detail
    // equal to the message is not repeated, even when a provider is named.
    Chunk::APIError error = decodeJSON<Chunk::APIError>(c.json);
    EXPECT_EQ(error.explained(), c.expected) << c.json;
  }
}

TEST(StreamChunkTest, ThoughtPrefersReasoning) {
  Chunk::Choice::Delta delta;
  EXPECT_EQ(delta.thought(), std::nullopt);
  delta.reasoning_content = "b";
  EXPECT_EQ(delta.thought(), "b");
  // `reasoning_content` still holds "b" here, so the answer "a" shows which field wins when both
  // are set.
  delta.reasoning = "a";
  EXPECT_EQ(delta.thought(), "a");
}

// ---- Folding into the reply ------------------------------------------------------------------

TEST(ReceiveTest, IdentityUsageAndFinishFollowTheLatestChunk) {
  MessageInfo info;
  receive(info, chunk(R"({"id":"g1","model":"m1","usage":{"total_tokens":3}})"));
  // This chunk has no id, model or usage, and the values from the first one must survive it. A
  // chunk overwrites only what it carries.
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
  // The total is worked out afresh from the rounds each time. Adding the round's 20 to the old
  // total again would give 50.
  EXPECT_EQ(info.usage->prompt_tokens, 30);
}

TEST(ReceiveTest, ReasoningIsAppendedAndRemembersItsField) {
  MessageInfo info;
  // With both fields in one delta only `reasoning` is taken, so "x" is lost and the field marker
  // stays unset. The marker turns true only when text really comes from `reasoning_content`.
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning":"a","reasoning_content":"x"}}]})"));
  EXPECT_EQ(info.reasoning, "a");
  EXPECT_EQ(info.reasoningContentField, std::nullopt);
  // An empty `reasoning` adds nothing, and the next chunk can still switch to the other field.
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning":""}}]})"));
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning_content":"b"}}]})"));
  EXPECT_EQ(info.reasoning, "ab");
  EXPECT_EQ(info.reasoningContentField, true);
}

TEST(ReceiveTest, AnnotationsGiveParsedFilesAndSourcesOnce) {
  MessageInfo info;
  // Two links are kept: one with a title, and one whose scheme is in capitals, which has no type
  // and an empty title that becomes no title. Another scheme, text that is no URL, a url that is a
  // number or missing, and a citation that is not an object are passed over without failing the
  // chunk.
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
  // The same chunk again: the file has now come four times and each good link twice, yet each is
  // stored once.
  receive(info, chunk(annotations));
  ASSERT_TRUE(info.parsed);
  EXPECT_EQ(info.parsed->size(), 1u);
  EXPECT_EQ(info.sources, (std::vector<Source>{{"https://a.example/x", "A"},
                                               {"HTTP://b.example/", std::nullopt}}));
}

TEST(ReceiveTest, ReasoningDetailsGrowByIdOrIndexAndType) {
  MessageInfo info;
  // Wraps one reasoning detail in a chunk and folds it into the shared `info`, so the calls below
  // build on one another in order.
  auto piece = [&](std::string json) {
    receive(info, chunk(R"({"choices":[{"delta":{"reasoning_details":[)" + json + "]}}]}"));
  };
  piece(R"({"type":"reasoning.text","index":0,"text":"Hel"})");
  // Text is appended to the entry with the same type and index, giving "Hello", while a key the
  // entry lacks is added even when its value is null.
  piece(R"({"type":"reasoning.text","index":0,"text":"lo","signature":null})");
  piece(R"({"type":"reasoning.summary","index":0,"summary":"S"})"); // another type: new entry
  piece(R"({"type":"reasoning.text","index":1,"text":"second"})");
  piece(R"({"id":"r1","type":"reasoning.encrypted","index":2,"data":"AB"})");
  piece(R"({"id":"r1","index":7,"data":"CD"})");            // the id matches whatever the index
  piece(R"({"type":"reasoning.text","index":1,"text":3})"); // a number replaces
  // With neither id nor index there is nothing to match on, so the piece starts its own entry.
  piece(R"({"type":"reasoning.text","text":"no index"})");
  ASSERT_TRUE(info.details);
  // Eight pieces leave five entries, in the order in which each first appeared. In the fourth,
  // `data` grew from "AB" to "ABCD" while `index` was replaced by 7, so not every field is added
  // to.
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
  // Two entries that both match a piece with index 0 and no type. The search must settle on the
  // later one, so "b" grows and "a" stays.
  info.details =
      std::vector<JSONObject>{{{"index", 0}, {"text", "a"}}, {{"index", 0}, {"text", "b"}}};
  receive(info, chunk(R"({"choices":[{"delta":{"reasoning_details":[{"index":0,"text":"!"}]}}]})"));
  EXPECT_EQ((*info.details)[0], (JSONObject{{"index", 0}, {"text", "a"}}));
  EXPECT_EQ((*info.details)[1], (JSONObject{{"index", 0}, {"text", "b!"}}));
}

TEST(LlamaTimingsTest, UsageComesFromCompleteNonNegativeTimings) {
  // Prompt tokens are the cached and the newly read ones together, 10 + 5 = 15, and the total adds
  // the 20 predicted. The cached part is also reported separately.
  EXPECT_EQ(
      LlamaTimings::usage(parseJSON(R"({"timings":{"cache_n":10,"prompt_n":5,"predicted_n":20}})")),
      (Usage{.prompt_tokens = 15,
             .completion_tokens = 20,
             .total_tokens = 35,
             .prompt_tokens_details = Usage::Prompt{.cached_tokens = 10}}));
  // All three counts must be there and in range, or no usage is given at all rather than a partial
  // one. 3000000000 is more than a signed 32-bit integer can hold.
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

// ---- Characters cut between events ---------------------------------------------------------

const std::string replacement = "\uFFFD";

// What a reply gathers from one stream's events, read by the event reader in order and folded as
// a reply folds them; the halves still held are handed on at the end.
struct Gathered {
  std::string content;
  // Keyed by the call's index, because later pieces of a call may carry the index alone, without
  // id or name.
  std::map<std::int64_t, std::string> arguments;
  MessageInfo info;
};

Gathered gather(const std::vector<std::string>& events) {
  // One stream reads all the events, since the halves it holds back live in it between calls.
  ChatHTTP::EventStream stream("Box", true, "");
  Gathered gathered;
  auto take = [&](const StreamChunk& c) {
    receive(gathered.info, c);
    // Comes after receive(), so a chunk with only usage is still folded into the info before the
    // rest is skipped.
    if (!c.choices || c.choices->empty() || !c.choices->front().delta) return;
    const StreamChunk::Choice::Delta& delta = *c.choices->front().delta;
    if (delta.content) gathered.content += *delta.content;
    for (const auto& call : delta.tool_calls.value_or(std::vector<Chunk::Choice::Delta::Call>{})) {
      if (call.function && call.function->arguments) {
        gathered.arguments[call.index] += *call.function->arguments;
      }
    }
  };
  // Each event passed in must be one that yields a chunk, as the result is dereferenced straight
  // away.
  for (const std::string& event : events) take(*stream.event(event));
  if (auto rest = stream.rest()) take(*rest);
  // The first call to rest() handed over whatever was held, so a second one must find nothing.
  EXPECT_EQ(stream.rest(), std::nullopt);
  return gathered;
}

std::string content(std::string_view escaped) {
  return R"({"choices":[{"delta":{"content":")" + std::string(escaped) + R"("}}]})";
}

TEST(SplitCharactersTest, ContentJoinsAcrossEventsAndLoneHalvesBecomeReplacementCharacters) {
  // A chunk without choices must not release a held half; the pair may still be completed after
  // it.
  const std::string usageOnly = R"({"usage":{"total_tokens":3}})";
  // A finish reason does release it. In the case where the finishing event itself ends in a high
  // half, the low half that follows finds no partner, which gives two replacement characters.
  const std::string stop = R"({"choices":[{"delta":{},"finish_reason":"stop"}]})";
  struct Case {
    const char* label;
    std::vector<std::string> events;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"pair cut in two", {content(R"(\ud83c)"), content(R"(\udf89!)")}, "🎉!"},
           {"halves with text around", {content(R"(a\uD83C)"), content(R"(\uDF89b)")}, "a🎉b"},
           {"low half and high half in one event",
            {content(R"(\ud83c)"), content(R"(\udf89 \ud83d)"), content(R"(\ude00)")},
            "🎉 😀"},
           {"an event without content between",
            {content(R"(a\ud83c)"), usageOnly, content(""), content(R"(\udf89)")},
            "a🎉"},
           {"high half followed by other text",
            {content(R"(a\ud83c)"), content("b")},
            "a" + replacement + "b"},
           {"high half followed by a high half",
            {content(R"(\ud83c)"), content(R"(\ud83c\udf89)")},
            replacement + "🎉"},
           {"lone halves inside one event",
            {content(R"(\udf89a\ud83cZ)")},
            replacement + "a" + replacement + "Z"},
           {"high half at the end of the stream", {content(R"(a\ud83c)")}, "a" + replacement},
           {"high half before the finish", {content(R"(a\ud83c)"), stop}, "a" + replacement},
           {"high half in the finishing event",
            {R"({"choices":[{"delta":{"content":"a\ud83c"},"finish_reason":"length"}]})",
             content(R"(\udf89)")},
            "a" + replacement + replacement},
       }) {
    EXPECT_EQ(gather(c.events).content, c.text) << c.label;
  }
}

TEST(SplitCharactersTest, EachAppendedTextJoinsWithItsOwnContinuation) {
  const Gathered g = gather({
      R"({"choices":[{"delta":{"content":"A\ud83c","reasoning":"R\ud83d",)"
      R"("tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{\"x\":\"\ud83c"}},)"
      R"({"index":1,"id":"c2","function":{"name":"g","arguments":"{\"y\":\"\ud83d"}}],)"
      R"("reasoning_details":[{"type":"reasoning.text","index":0,"text":"T\ud83c"}]}}]})",
      R"({"choices":[{"delta":{"reasoning":"\ude00","tool_calls":[{"index":1,"function":)"
      R"({"arguments":"\ude00\"}"}}],"reasoning_details":[{"type":"reasoning.text","index":0,)"
      R"("text":"\udf89"}]}}]})",
      R"({"choices":[{"delta":{"content":"\udf89","tool_calls":[{"index":0,"function":)"
      R"({"arguments":"\udf89\"}"}}]}}]})",
  });
  EXPECT_EQ(g.content, "A🎉");
  EXPECT_EQ(g.info.reasoning, "R😀");
  EXPECT_EQ(g.arguments.at(0), "{\"x\":\"🎉\"}");
  EXPECT_EQ(g.arguments.at(1), "{\"y\":\"😀\"}");
  ASSERT_TRUE(g.info.details);
  // Both pieces share type and index, so they must merge into one entry.
  ASSERT_EQ(g.info.details->size(), 1u);
  EXPECT_EQ(*g.info.details->front().find("text"), JSONValue("T🎉"));

  // A tool call's half left when the choice finishes comes with the finishing event.
  const Gathered cut = gather({
      R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c","function":{"arguments":"\ud83c"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
  });
  // The finishing event has an empty delta, so the call with index 2 must have been put into it
  // for the released half.
  EXPECT_EQ(cut.arguments.at(2), replacement);
}

TEST(SplitCharactersTest, EveryOtherTextOfAChunkHoldsNoHalf) {
  const Gathered g = gather({
      R"({"id":"g\ud83c","model":"m\udf89","choices":[{"delta":{"annotations":[{"type":)"
      R"("url_citation","url_citation":{"url":"https://a.example","title":"T\ud83c"}}]}}]})",
  });
  // Ids, models and titles are not continued by later events, so a lone half in them is replaced
  // at once instead of being held.
  EXPECT_EQ(g.info.remoteID, "g" + replacement);
  EXPECT_EQ(g.info.resolvedModel, "m" + replacement);
  ASSERT_TRUE(g.info.sources);
  EXPECT_EQ(g.info.sources->front().title, "T" + replacement);

  // A chunk read on its own (an error body) has nothing to join with.
  const Chunk alone = chunk(R"({"choices":[{"delta":{"content":"a\ud83c"}}]})");
  EXPECT_EQ(alone.choices->front().delta->content, "a" + replacement);
  const Chunk failure = chunk(
      R"({"error":{"message":"Bad \udf89","metadata":{"raw":"{\"error\":\"No \\ud83c\"}"}}})");
  EXPECT_EQ(failure.error->explained(), "Bad " + replacement + ": No " + replacement);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
