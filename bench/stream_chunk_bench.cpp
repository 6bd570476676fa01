// A streamed reply on the receiving side: each event's JSON decoded into a chunk and folded into
// the reply (its text, reasoning and metadata), at the sizes long replies reach. Beside it,
// Boost.JSON's bare parse of the same bytes, the floor any decoder of these events stands on.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Providers/StreamChunk.hpp"

#include <benchmark/benchmark.h>
#include <boost/json/parser.hpp>

#include <string>
#include <vector>

namespace quorl {
namespace {

// Ten bytes of text per event, as token-sized pieces arrive; now and then a line break or a quote
// that the JSON escapes.
std::string piece(std::size_t i) {
  static const char* const pieces[] = {"The proof ",   "goes by in", "duction on", " n.\n\nLet k",
                                       "\"k\" be fix", "ed and ass", "ume the cl", "aim holds."};
  std::string json;
  appendJSONString(json, pieces[i % 8]);
  return json;
}

// The events of one reply in the routing service's form: `bytes` of text in ten-byte pieces, a
// reasoning detail every `reasoningEvery` events (0: none), and a last event with usage.
std::vector<std::string> replyEvents(std::size_t bytes, std::size_t reasoningEvery = 0) {
  std::vector<std::string> events;
  const std::size_t count = bytes / 10;
  events.reserve(count + 1);
  const std::string head =
      R"({"id":"gen-1734567890-AbCdEfGhIjKlMnOp","provider":"Anthropic",)"
      R"("model":"anthropic/claude-sonnet-4","object":"chat.completion.chunk","created":1734567890,)"
      R"("choices":[{"index":0,"delta":{"role":"assistant",)";
  for (std::size_t i = 0; i < count; ++i) {
    std::string event = head;
    if (reasoningEvery && i % reasoningEvery == 0) {
      event += R"("content":"","reasoning":)" + piece(i) +
               R"(,"reasoning_details":[{"type":"reasoning.text","index":0,)"
               R"("format":"anthropic-claude-v1","text":)" +
               piece(i) + R"(}]},)";
    } else {
      event += R"("content":)" + piece(i) + R"(},)";
    }
    event += R"("finish_reason":null,"native_finish_reason":null,"logprobs":null}]})";
    events.push_back(std::move(event));
  }
  events.push_back(
      head + R"("content":""},"finish_reason":"stop","native_finish_reason":"end_turn",)"
             R"("logprobs":null}],"usage":{"prompt_tokens":1200,"completion_tokens":25000,)"
             R"("total_tokens":26200,"cost":0.3786,"prompt_tokens_details":{"cached_tokens":0},)"
             R"("completion_tokens_details":{"reasoning_tokens":0}}})");
  return events;
}

std::size_t totalBytes(const std::vector<std::string>& events) {
  std::size_t total = 0;
  for (const auto& event : events) total += event.size();
  return total;
}

// What the receiving side does with each event: decode it, fold it into the reply's metadata and
// take its text.
void FoldReply(benchmark::State& state) {
  const auto events = replyEvents(static_cast<std::size_t>(state.range(0)),
                                  static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    Message reply{.role = Role::assistant, .model = "anthropic/claude-sonnet-4"};
    ChatHTTP::EventStream stream("OpenRouter", false, "");
    for (const auto& event : events) {
      std::optional<StreamChunk> chunk = stream.event(event);
      receive(reply.info, *chunk);
      const auto& choice = chunk->choices->front();
      if (choice.delta && choice.delta->content) reply.text += *choice.delta->content;
      stream.delivered(*chunk);
    }
    benchmark::DoNotOptimize(reply.text.data());
    state.counters["text_bytes"] = static_cast<double>(reply.text.size());
  }
  state.counters["events"] = static_cast<double>(events.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(events)));
}
BENCHMARK(FoldReply)
    ->ArgNames({"bytes", "reasoningEvery"})
    ->Args({50'000, 0})
    ->Args({100'000, 0})
    ->Args({200'000, 0})
    ->Args({100'000, 2})
    ->Args({200'000, 2})
    ->Unit(benchmark::kMillisecond);

// Decoding alone: the events' JSON into chunks.
void DecodeChunks(benchmark::State& state) {
  const auto events = replyEvents(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const auto& event : events) {
      StreamChunk chunk = StreamChunk::decode(event);
      benchmark::DoNotOptimize(&chunk);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(events)));
}
BENCHMARK(DecodeChunks)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The peer: Boost.JSON parsing the same events into its own values, one parser reused.
void BoostParse(benchmark::State& state) {
  const auto events = replyEvents(static_cast<std::size_t>(state.range(0)));
  boost::json::parser parser;
  for (auto _ : state) {
    for (const auto& event : events) {
      parser.reset();
      parser.write(event);
      boost::json::value value = parser.release();
      benchmark::DoNotOptimize(&value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(events)));
}
BENCHMARK(BoostParse)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
