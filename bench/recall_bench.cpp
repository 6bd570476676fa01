// Recall searches on libraries of 500 and 5,000 chats (31,940 and 301,940 messages): twenty
// searches of the kinds people type (common and rare words, phrases, prefixes, filters, other
// scripts, code), each timed beside the bare FTS5 MATCH of its first expression on the same index
// and connection ("ORDER BY rank LIMIT" the same number of hits), which ranks the same rows but
// joins, filters and cuts nothing and runs no second pass; the same searches each right after a
// change to the index; and resolving a short handle.

#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "bench/Timing.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorl {
namespace {

using bench::percentile;

namespace fs = std::filesystem;

struct Search {
  std::string text;
  RecallOptions options;
};

// The drawer's search (literal prefixes, tag filters) and the agents' (stemmed, readable chats
// only, cited passages).
RecallOptions drawer() {
  return RecallOptions{.literalPrefixes = true, .tagFilters = true};
}
RecallOptions agent() {
  return RecallOptions{.citePassages = true, .readableOnly = true};
}

std::vector<Search> searches(Library& library) {
  bench::Words words;
  const std::string someChat =
      library.query("SELECT id FROM chat ORDER BY rowid LIMIT 1 OFFSET 123").at(0).at(0).value();
  RecallOptions inChat = drawer();
  inChat.chat = someChat;
  inChat.inOpenChat = true;
  RecallOptions replies = agent();
  replies.role = "assistant";
  replies.model = "model-b";
  return {
      {"quantum", agent()},
      {"sqlite migration", agent()},
      {"\"neural network\"", agent()},
      {"kubern", drawer()},
      {"lisbon flight hotel", drawer()},
      {"tensor model:model-a", agent()},
      {"budget tag:work", drawer()},
      {words.wordOfRank(15000), agent()},
      {words.wordOfRank(2000), drawer()},
      {"東京", drawer()},
      {"библиотека поиск", agent()},
      {"std::vector", agent()},
      {"fetch POST", drawer()},
      {"", replies},
      {"what is the", agent()},
      {"galaxy", inChat},
      {"gal", drawer()},
      {"transformer embedding", agent()},
      {"photon OR electron", agent()},
      {"data value", drawer()},
  };
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A writable copy of the kept library with the tag "Work" on every seventh chat.
struct TaggedCopy {
  bench::Scratch folder;
  std::unique_ptr<Library> library;
  explicit TaggedCopy(int chats) {
    const fs::path copy = folder.file("tagged.sqlite3");
    fs::copy_file(bench::benchLibrary(chats), copy);
    library = Library::open(copy);
    library->transaction([&] {
      library->query(
          "INSERT INTO tag(id,name,folded,hidden,key) VALUES('work','Work','work',0,'')");
      library->query("INSERT INTO chat_tag(chat,tag) SELECT id,'work' FROM chat WHERE rowid%7=0");
    });
  }
};

TaggedCopy& taggedCopy(int chats) {
  static std::map<int, std::unique_ptr<TaggedCopy>> copies;
  auto& copy = copies[chats];
  if (!copy) copy = std::make_unique<TaggedCopy>(chats);
  return *copy;
}

double seconds(auto&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round runs every search once and its bare match right after it. Counters: percentiles of
// all recall times, of the bare matches, and the median over searches of recall / bare (searches
// without terms have no bare match and stay out of the ratio). With `changeFirst`, each search
// follows a change to the index (one title written again, untimed), as the first search after a
// reply ends does: nothing a search keeps on the connection for the next one is used.
void runSearches(benchmark::State& state, bool changeFirst) {
  Library& library = *taggedCopy(static_cast<int>(state.range(0))).library;
  const std::vector<Search> all = searches(library);
  std::vector<std::vector<double>> ours(all.size());
  std::vector<std::vector<double>> bare(all.size());
  std::size_t hits = 0;
  // One untimed round reads the pages in.
  for (const Search& search : all)
    benchmark::DoNotOptimize(RecallSearch(library).recall(search.text, search.options));
  for (auto _ : state) {
    double round = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Search& search = all[i];
      if (changeFirst) {
        library.query("UPDATE recall_docs SET title=title||'' WHERE doc=(SELECT min(doc) FROM "
                      "recall_docs)");
      }
      const double t = seconds([&] {
        for (const RecalledChat& chat : RecallSearch(library).recall(search.text, search.options)) {
          hits += chat.hits.size();
        }
      });
      ours[i].push_back(t);
      round += t;
      const auto passes = SearchQuery(search.text, search.options.tagFilters).recallPasses(false);
      if (passes.empty()) continue;
      const std::string table = search.options.literalPrefixes ? "picker_words" : "recall";
      bare[i].push_back(seconds([&] {
        benchmark::DoNotOptimize(library.query(
            "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rank LIMIT ?",
            {*passes.front().match, std::to_string(search.options.limit)}));
      }));
    }
    state.SetIterationTime(round);
  }
  std::vector<double> allOurs;
  std::vector<double> allBare;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < all.size(); ++i) {
    allOurs.insert(allOurs.end(), ours[i].begin(), ours[i].end());
    allBare.insert(allBare.end(), bare[i].begin(), bare[i].end());
    if (!bare[i].empty()) ratios.push_back(median(ours[i]) / median(bare[i]));
    state.counters["q" + std::to_string(i) + "_ms"] = median(ours[i]) * 1000;
    if (!bare[i].empty()) state.counters["b" + std::to_string(i) + "_ms"] = median(bare[i]) * 1000;
  }
  state.counters["p50_ms"] = percentile(allOurs, 0.5) * 1000;
  state.counters["p99_ms"] = percentile(allOurs, 0.99) * 1000;
  state.counters["bare_p50_ms"] = percentile(allBare, 0.5) * 1000;
  state.counters["bare_p99_ms"] = percentile(allBare, 0.99) * 1000;
  state.counters["median_ratio"] = median(ratios);
  state.counters["hits"] = static_cast<double>(hits);
}
void RecallSearches(benchmark::State& state) {
  runSearches(state, false);
}
BENCHMARK(RecallSearches)->Apply(bench::atLibrarySizes)->UseManualTime()->Iterations(9);

void RecallSearchesAfterChange(benchmark::State& state) {
  runSearches(state, true);
}
BENCHMARK(RecallSearchesAfterChange)->Apply(bench::atLibrarySizes)->UseManualTime()->Iterations(9);

// A pasted handle resolved to its chat, as agents and links do.
void ResolveHandle(benchmark::State& state) {
  Library& library = *taggedCopy(static_cast<int>(state.range(0))).library;
  const std::string handle =
      library.query("SELECT handle FROM chat_ref ORDER BY doc LIMIT 1 OFFSET 321")
          .at(0)
          .at(0)
          .value();
  for (auto _ : state) benchmark::DoNotOptimize(ChatLinks(library).address(handle));
}
BENCHMARK(ResolveHandle)->Apply(bench::atLibrarySizes)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
