// The announcement of a settled reply on the main queue: the body re-joins the answer's words and
// keeps its first 200 characters, so its cost follows the answer's length. Measured at the long
// replies users meet (200 KB) and twice that, with a settling of many short replies beside them.

#include "Quorl/Sharing/Announcement.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace quorl {
namespace {

// An answer of `bytes` of prose: words, line breaks and runs of spaces.
std::string proseAnswer(std::size_t bytes) {
  static const std::string paragraph =
      "The reply goes on about berries and their seasons,\n  with  several   spaces and\t"
      "tabs, and a line break now and then.\n\n";
  std::string out;
  while (out.size() < bytes) out += paragraph;
  out.resize(bytes);
  return out;
}

Announcement::Context benchContext() {
  Announcement::Context context{.locale = "en_US"};
  context.isHidden = [](const std::string&) { return false; };
  context.inFront = [] { return false; };
  context.title = [](const std::string&) -> std::optional<std::string> { return "Berries"; };
  return context;
}

void BM_AnnounceOneLongReply(benchmark::State& state) {
  Message reply{.role = Role::assistant, .text = proseAnswer(state.range(0))};
  reply.id = "reply";
  const std::vector<EndedRun> settled{{reply, "chat"}};
  const Announcement::Context context = benchContext();
  for (auto _ : state) benchmark::DoNotOptimize(Announcement::finished(settled, context));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnnounceOneLongReply)
    ->Arg(2 << 10)
    ->Arg(200 << 10)
    ->Arg(400 << 10)
    ->Unit(benchmark::kMicrosecond);

void BM_AnnounceManyReplies(benchmark::State& state) {
  std::vector<EndedRun> settled;
  for (int i = 0; i < state.range(0); ++i) {
    Message reply{.role = Role::assistant, .text = proseAnswer(2000)};
    reply.id = "reply" + std::to_string(i);
    reply.state = i % 3 == 0 ? RunState::failed : RunState::complete;
    reply.model = "vendor/model-" + std::to_string(i % 7);
    settled.push_back({reply, "chat" + std::to_string(i % 50)});
  }
  const Announcement::Context context = benchContext();
  for (auto _ : state) benchmark::DoNotOptimize(Announcement::finished(settled, context));
}
BENCHMARK(BM_AnnounceManyReplies)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
