// Typing into the recent chats drawer of a real workspace on libraries of 2,500 and 5,000 chats
// (151,940 and 301,940 messages): the searches of the recall benchmark's drawer set typed one
// keystroke at a time, each keystroke starting a background search that cancels the one before.
// Timed: the main thread's share of each keystroke (the snapshot and the hand-over), and the wait
// from the last keystroke until its result is applied to the picker. Beside it, in the same run and
// on the same library, the bare FTS5 MATCH of the final text's first expression ("ORDER BY rank
// LIMIT 50"), which ranks the same rows and lists, filters and cuts nothing: the peer.

#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SearchWorker.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchWindow.hpp"
#include "bench/Timing.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

using bench::percentile;

// The drawer's searches of the recall benchmark: the texts people type into the chat lists.
std::vector<std::string> typedTexts() {
  bench::Words words;
  return {"kubern",
          "lisbon flight hotel",
          "budget tag:work",
          words.wordOfRank(2000),
          "東京",
          "fetch POST",
          "gal",
          "data value",
          "quantum",
          "sqlite migration",
          "neural network",
          "transformer embedding",
          "photon electron"};
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double seconds(auto&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return since(start);
}

using Window = bench::BenchWindow<>;

// Each round types every text from an empty field, keystroke after keystroke, then waits for the
// last one's result. Counters: the main thread's time per keystroke (p50, p99), the time from the
// last keystroke until its result is applied (p50, p99), the bare query's (p50, p99), and the
// ratios of the p50s and of the p99s; on the error stream, each text's own medians.
void TypeIntoChatsDrawer(benchmark::State& state) {
  // A private copy: the kept libraries are shared, and another program may hold the writer's lock.
  bench::Scratch folder;
  const auto path = folder.file("library.sqlite3");
  std::filesystem::copy_file(bench::benchLibrary(static_cast<int>(state.range(0))), path);
  Window window(path);
  Workspace& w = *window.workspace;
  w.drawers().openDrawer(Drawer{.kind = Drawer::Kind::chats});
  SearchWorker& worker = *w.store().searchWorker();
  Library& library = w.store().library();
  const std::vector<std::string> texts = typedTexts();

  std::vector<double> keystrokes;
  std::vector<double> settled;
  std::vector<double> bare;
  // The same two times for each text apart, in the order of `texts`.
  std::vector<std::vector<double>> settledOf(texts.size());
  std::vector<std::vector<double>> bareOf(texts.size());
  std::size_t rows = 0;
  // When the results reach the picker: what follows them (the preview's load) is not counted.
  std::chrono::steady_clock::time_point applied;
  ScopedConnection watch = w.picker().search().changed.connect(
      [&](const auto&) { applied = std::chrono::steady_clock::now(); });
  auto typeAll = [&](bool timed) {
    double round = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[i];
      w.picker().setQuery("");
      w.search().runSearch({});
      // One keystroke at a time, by characters of the text (whole UTF-8 sequences).
      for (std::size_t end = 1; end <= text.size(); ++end) {
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        const auto start = std::chrono::steady_clock::now();
        w.picker().setQuery(text.substr(0, end));
        w.search().runSearch({.inBackground = true});
        if (timed) keystrokes.push_back(since(start));
      }
      const auto last = std::chrono::steady_clock::now();
      worker.sync();
      window.scheduler.runUntilIdle();
      const double wait = std::chrono::duration<double>(applied - last).count();
      if (w.picker().search().get().query != text) throw std::runtime_error("not applied: " + text);
      rows += w.picker().search().get().rows.size();
      if (!timed) continue;
      settled.push_back(wait);
      settledOf[i].push_back(wait);
      round += wait;
      const auto passes = SearchQuery(text, true).recallPasses(false);
      if (passes.empty() || !passes.front().match) continue;
      bare.push_back(seconds([&] {
        benchmark::DoNotOptimize(library.query(
            "SELECT rowid FROM picker_words WHERE picker_words MATCH ? ORDER BY rank LIMIT 50",
            {*passes.front().match}));
      }));
      bareOf[i].push_back(bare.back());
    }
    return round;
  };
  // One untimed round reads the pages in.
  typeAll(false);
  for (auto _ : state) state.SetIterationTime(typeAll(true));
  state.counters["key_p50_ms"] = percentile(keystrokes, 0.5) * 1000;
  state.counters["key_p99_ms"] = percentile(keystrokes, 0.99) * 1000;
  state.counters["applied_p50_ms"] = percentile(settled, 0.5) * 1000;
  state.counters["applied_p99_ms"] = percentile(settled, 0.99) * 1000;
  state.counters["bare_p50_ms"] = percentile(bare, 0.5) * 1000;
  state.counters["bare_p99_ms"] = percentile(bare, 0.99) * 1000;
  state.counters["p50_ratio"] = percentile(settled, 0.5) / percentile(bare, 0.5);
  state.counters["p99_ratio"] = percentile(settled, 0.99) / percentile(bare, 0.99);
  state.counters["rows"] = static_cast<double>(rows);
  // Each text's own medians, beside its bare query's.
  std::fprintf(stderr, "%d chats: applied and bare p50 (ms) by text\n",
               static_cast<int>(state.range(0)));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double mine = percentile(settledOf[i], 0.5) * 1000;
    const double peer = percentile(bareOf[i], 0.5) * 1000;
    std::fprintf(stderr, "  %-24s %8.2f %8.2f %6.2fx\n", texts[i].c_str(), mine, peer,
                 peer > 0 ? mine / peer : 0.0);
  }
}
BENCHMARK(TypeIntoChatsDrawer)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
} // namespace quorl
