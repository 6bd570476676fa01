// Gathering a streamed tool call whose arguments arrive a few bytes per event, as models send
// them: the cost per byte should stay flat as the arguments grow to the 128 KiB a call may hold.

#include "QuorlCore/Runs/StreamedToolCalls.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace quorl {
namespace {

void GatherArguments(benchmark::State& state) {
  const auto total = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t pieceBytes = 6;
  using Fragment = StreamedToolCalls::Fragment;
  std::vector<std::vector<Fragment>> events;
  events.push_back({Fragment{0, "call_1", Fragment::Function{"read_file", "{"}, std::nullopt}});
  for (std::size_t sent = 1; sent + pieceBytes <= total; sent += pieceBytes) {
    events.push_back(
        {Fragment{0, std::nullopt, Fragment::Function{std::nullopt, "\"abcd\""}, std::nullopt}});
  }
  for (auto _ : state) {
    StreamedToolCalls calls;
    for (const auto& event : events) calls.append(event);
    benchmark::DoNotOptimize(calls.finish("tool_calls", 0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["events"] = static_cast<double>(events.size());
}
BENCHMARK(GatherArguments)->ArgName("bytes")->Arg(32 << 10)->Arg(64 << 10)->Arg(128 << 10);

} // namespace
} // namespace quorl
