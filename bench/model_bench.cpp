// The conversation model's hot paths: building a chat's tree with its reading path, and
// coding the per-message metadata document that every stored message carries.

#include "QuorlCore/Model/BranchMemory.hpp"

#include <benchmark/benchmark.h>

namespace quorl {
namespace {

// A long chat: each prompt gets three replies and the conversation continues under the first.
std::vector<Message> longChat(std::size_t count) {
  std::vector<Message> messages;
  messages.reserve(count);
  std::optional<std::string> parent;
  // The count is exact even when it cuts a turn short: a full turn adds four messages, so 10 gives
  // two whole turns, then a prompt with a single reply.
  while (messages.size() < count) {
    Message prompt{.parent = parent, .role = Role::user, .text = "Explain the proof again."};
    prompt.info.created = Date::now();
    // The ID is copied out before the prompt is moved into the vector, because the replies below
    // still need it as their parent.
    std::string promptID = prompt.id;
    messages.push_back(std::move(prompt));
    for (int r = 0; r < 3 && messages.size() < count; ++r) {
      Message reply{.parent = promptID,
                    .role = Role::assistant,
                    .text = "Here is the proof, step by step.",
                    .model = r == 0 ? "anthropic/claude" : "openai/gpt"};
      // Taken before the move on the next line. The other two replies stay leaves, so 10,000
      // messages make 2,500 turns and a deepest chain of 5,000 nodes.
      if (r == 0) parent = reply.id;
      messages.push_back(std::move(reply));
    }
  }
  return messages;
}

void TreeBuildAndPath(benchmark::State& state) {
  const auto messages = longChat(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // The tree takes its messages by move, so each iteration needs a fresh copy, made while the
    // clock is stopped.
    std::vector<Message> copy = messages;
    // Held in an optional declared outside the timed part, so the tree can be built in place under
    // the clock and destroyed after it stops.
    std::optional<Tree> tree;
    state.ResumeTiming();
    tree.emplace(std::move(copy));
    ReadingPath reading;
    auto path = reading.nodes(*tree, std::nullopt, {});
    benchmark::DoNotOptimize(path.data());
    state.PauseTiming();
    tree.reset(); // tearing the tree down is not part of building it
    state.ResumeTiming();
  }
}
BENCHMARK(TreeBuildAndPath)->Arg(10'000)->Unit(benchmark::kMillisecond);

MessageInfo typicalInfo(int i) {
  MessageInfo info;
  // The times run in order from created to ended, and their fractions are exact in binary, so
  // adding a whole i keeps every gap the same.
  info.created = Date{800'000'000.125 + i};
  info.started = Date{800'000'000.5 + i};
  info.firstThought = Date{800'000'001.25 + i};
  info.firstOutput = Date{800'000'003.75 + i};
  info.ended = Date{800'000'012.0 + i};
  info.generation = Generation{.effort = "high", .web = true};
  info.remoteID = "gen-1733040000-" + std::to_string(i) + "AbCdEfGhIjKl";
  info.resolvedModel = "anthropic/claude-sonnet-4.5";
  info.provider = "Anthropic";
  info.finish = "stop";
  info.reasoning = std::string(
      "The user asks for a proof of the claim; start from the definition, then apply the "
      "induction hypothesis to the smaller case and check the base case separately. ");
  // The total must stay the sum of the two counts: 1234 + 567 = 1801, with i added to both sides.
  info.usage = Usage{.prompt_tokens = 1234 + i,
                     .completion_tokens = 567,
                     .total_tokens = 1801 + i,
                     .cost = 0.0123456,
                     .prompt_tokens_details = Usage::Prompt{.cached_tokens = 1024},
                     .completion_tokens_details = Usage::Output{.reasoning_tokens = 128}};
  info.sources =
      std::vector<Source>{Source{.url = "https://en.wikipedia.org/wiki/Mathematical_induction",
                                 .title = "Mathematical induction"},
                          Source{.url = "https://example.org/notes/proofs.html"}};
  // One document in four carries a tool round, 2,500 of the 10,000 that the benchmarks below
  // build.
  if (i % 4 == 0) {
    ToolStep step{.call = ToolCall{.id = "call_1",
                                   .function = {.name = "search", .arguments = R"({"q":"proof"})"}},
                  .toolID = "library/search",
                  .label = "Search the library",
                  .dispatched = true,
                  .result = "3 chats found."};
    info.toolRounds = std::vector<ToolRound>{
        ToolRound{.text = "Let me look.", .calls = {step}, .usage = Usage{.cost = 0.001}}};
  }
  return info;
}

void MessageInfoDecode(benchmark::State& state) {
  std::vector<std::string> documents;
  std::size_t bytes = 0;
  for (int i = 0; i < 10'000; ++i) {
    // Encoding happens before the timed loop, so only decoding is measured.
    documents.push_back(encodeJSON(typicalInfo(i)));
    bytes += documents.back().size();
  }
  for (auto _ : state) {
    // One iteration covers all 10,000 documents, so a reported 10 ms means 1 µs per document.
    for (const auto& json : documents) {
      MessageInfo info = decodeJSON<MessageInfo>(json);
      benchmark::DoNotOptimize(info);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // The divisor must match the number of documents built above for this to be their mean size.
  state.counters["docBytes"] = static_cast<double>(bytes) / 10'000;
}
BENCHMARK(MessageInfoDecode)->Unit(benchmark::kMillisecond);

void MessageInfoEncode(benchmark::State& state) {
  std::vector<MessageInfo> infos;
  for (int i = 0; i < 10'000; ++i) infos.push_back(typicalInfo(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass so it ends as the size of one pass, which is then multiplied by the
    // iteration count below.
    bytes = 0;
    for (const auto& info : infos) {
      std::string json = encodeJSON(info);
      bytes += json.size();
      benchmark::DoNotOptimize(json);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(MessageInfoEncode)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
