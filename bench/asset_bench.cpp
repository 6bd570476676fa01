// Attachment bytes: storing 1,000 pictures one transaction each (as the composer does) and
// collecting them once nothing refers to them, on a library file.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

namespace quorl {
namespace {

constexpr int count = 1000;

std::vector<std::string> pictures(std::size_t size) {
  std::vector<std::string> result;
  std::string base = randomBytes(size);
  for (int i = 0; i < count; ++i) {
    std::string bytes = base;
    bytes.replace(0, 4, reinterpret_cast<const char*>(&i), 4);
    result.push_back(std::move(bytes));
  }
  return result;
}

void StoreThousand(benchmark::State& state) {
  const auto bytes = pictures(static_cast<std::size_t>(state.range(0)));
  bench::Scratch scratch;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto library = Library::open(scratch.file("store-" + std::to_string(round++) + ".sqlite3"));
    state.ResumeTiming();
    for (const auto& picture : bytes) benchmark::DoNotOptimize(library->store(picture));
    state.PauseTiming();
    library.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * state.range(0));
}
BENCHMARK(StoreThousand)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void CollectThousand(benchmark::State& state) {
  const auto bytes = pictures(static_cast<std::size_t>(state.range(0)));
  bench::Scratch scratch;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto library = Library::open(scratch.file("collect-" + std::to_string(round++) + ".sqlite3"));
    // Named by a draft, then dropped from it: the protection of new attachments is over.
    Draft draft{.text = "Look", .images = std::vector<std::string>{}};
    for (const auto& picture : bytes) draft.images->push_back(library->store(picture));
    library->transaction([&] {
      library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
      library->storeLocalDraft(draft, "C", "composer");
    });
    library->collectAssets();
    library->transaction([&] { library->storeLocalDraft(Draft{.text = "Look"}, "C", "composer"); });
    state.ResumeTiming();
    library->collectAssets();
    state.PauseTiming();
    if (library->query("SELECT count(*) FROM asset").front().front() != "0") {
      state.SkipWithError("attachments were left");
    }
    library.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(CollectThousand)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace quorl
