// The title of a new fork, chosen against every chat's shown title, at 5,000 chats and each
// doubling after it. Most titles share no prefix with the fork's; a few dozen are earlier forks of
// the same chat, numbered, so the free number is found after them.

#include "Quorl/Workspace/Forks.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quorl {
namespace {

struct ForkLibrary {
  std::vector<Chat> chats;
  std::map<std::string, Place> places;
};

ForkLibrary forkLibrary(int count) {
  ForkLibrary made;
  const std::string fork(Forks::suffix);
  for (int i = 0; i < count; ++i) {
    const std::string id = "chat-" + std::to_string(i);
    std::string title = "Topic " + std::to_string(i % 997) + " notes";
    // Every hundredth chat is a fork of "Trip", numbered in turn.
    if (i % 100 == 0) {
      const int n = i / 100 + 1;
      title = n == 1 ? "Trip" + fork : "Trip" + fork + " " + std::to_string(n);
      made.places[id] = Place{.origin = Origin{.chat = "trip", .message = "m"}};
    }
    made.chats.push_back(Chat{.id = id, .title = std::move(title)});
  }
  return made;
}

void BM_FreeForkTitle(benchmark::State& state) {
  const ForkLibrary library = forkLibrary(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string title = Forks::freeForkTitle("Trip", library.chats, library.places);
    benchmark::DoNotOptimize(title);
  }
  state.counters["chats"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FreeForkTitle)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
