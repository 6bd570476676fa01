// search_chats on libraries of 5,000 and 10,000 chats of 20 messages each (100,000 and 200,000
// messages): agents' searches of common and rare words, phrases, a model filter, a tag filter,
// a day range and picture filters, each timed beside the bare FTS5 MATCH of its first expression on
// the same index and connection ("ORDER BY rank LIMIT" the hits recall keeps), which ranks the same
// rows but lists, joins and renders nothing, and beside the recall search alone ("r" counters); and
// browsing, which lists every chat. The searches run again in copies of the kept libraries of
// 2,500 and 5,000 chats of 60 messages, with deleted branches, and there too: browsing five chats a
// page beside the bare listing of the readable chats, searches whose tag filter or day range hides
// every chat beside the bare FTS5 query listing the chats the word matches, and read_chat of a
// cited passage beside the bare select of its message.

#include "mcp-server/ReadChat.hpp"
#include "mcp-server/SearchChats.hpp"

#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/TagStore.hpp"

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

namespace fs = std::filesystem;

constexpr int exchanges = 10; // a prompt and one reply each: 20 messages a chat
constexpr int version = 1;

// `chats` chats over the last three years, one in seven tagged "Work", written through the store.
fs::path searchLibrary(int chats) {
  const fs::path folder = QUORL_BENCH_LIBRARIES;
  const fs::path path = folder / ("search-" + std::to_string(chats) + "-chats-v" +
                                  std::to_string(version) + ".sqlite3");
  if (fs::exists(path)) return path;
  fs::create_directories(folder);
  const fs::path building = path.string() + ".building";
  bench::removeLibraryFiles(building);
  {
    auto library = Library::open(building);
    bench::Words words;
    ChatStore store(*library);
    const double start = 1704067200; // 2024-01-01
    for (int first = 0; first < chats; first += 100) {
      library->transaction([&] {
        for (int c = first; c < std::min(chats, first + 100); ++c) {
          const std::string chat = newID();
          store.save(Chat{.id = chat, .title = words.title()}, true, TitleSource::manual);
          std::optional<std::string> parent;
          for (int e = 0; e < exchanges; ++e) {
            Message question{.parent = parent, .role = Role::user, .text = words.text(200)};
            store.insert(question, chat);
            Message answer{.parent = question.id,
                           .role = Role::assistant,
                           .text = words.reply(600),
                           .model = c % 2 ? "vendor/model-a" : "vendor/model-b"};
            store.insert(answer, chat);
            parent = answer.id;
          }
          library->query("UPDATE chat SET modified=? WHERE id=?",
                         {sqlText(start + c * (94'000'000.0 / chats)), chat});
        }
      });
    }
    library->transaction([&] {
      library->query(
          "INSERT INTO tag(id,name,folded,hidden,key) VALUES('work','Work','work',0,'')");
      library->query("INSERT INTO chat_tag(chat,tag) SELECT id,'work' FROM chat WHERE rowid%7=0");
    });
  }
  bench::removeLibraryFiles(path);
  fs::rename(building, path);
  return path;
}

struct Call {
  const char* label;
  JSONObject arguments;
};

std::vector<Call> calls() {
  bench::Words words;
  return {
      {"common word", {{"query", "quantum"}}},
      {"two words", {{"query", "sqlite migration"}}},
      {"three words", {{"query", "lisbon flight hotel"}}},
      {"phrase", {{"query", "\"neural network\""}}},
      {"rare word", {{"query", words.wordOfRank(15000)}}},
      {"model filter", {{"query", "tensor"}, {"model", "model-a"}}},
      {"tag filter", {{"query", "budget"}, {"tag", "work"}}},
      {"day range", {{"query", "galaxy"}, {"after", "2025-01-01"}, {"before", "2025-07-01"}}},
      {"recent", {{"query", "transformer embedding"}, {"sort", "recent"}}},
      // No chat has a picture: every chat passes the first, none the second, which then counts
      // what dropping the filter would show.
      {"no pictures", {{"query", "quantum"}, {"has_image", false}}},
      {"pictures", {{"query", "quantum"}, {"has_image", true}}},
  };
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double seconds(auto&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Library& openLibrary(int chats) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  auto& library = libraries[chats];
  if (!library) library = Library::openReadOnly(searchLibrary(chats));
  return *library;
}

// Each round runs every search once, each inside one read transaction as a tool call does, and
// its bare match right after it. Counters: the median of each search, its bare match, and the
// median over searches of search / bare.
void timeSearches(benchmark::State& state, Library& library) {
  const std::vector<Call> all = calls();
  std::vector<std::vector<double>> ours(all.size());
  std::vector<std::vector<double>> bare(all.size());
  std::vector<std::vector<double>> recalled(all.size());
  auto run = [&](const Call& call) {
    return library.transaction([&] { return SearchChats(library).entries(call.arguments, {}); });
  };
  std::size_t entries = 0;
  for (const Call& call : all) entries += run(call).size(); // reads the pages in
  for (auto _ : state) {
    double round = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const double t = seconds([&] { benchmark::DoNotOptimize(run(all[i])); });
      ours[i].push_back(t);
      round += t;
      const std::string* query = all[i].arguments.find("query")->string();
      // The recall search alone, as the call makes it, to tell the listing's share from it.
      RecallOptions options{.citePassages = true, .readableOnly = true};
      if (const JSONValue* model = all[i].arguments.find("model")) options.model = *model->string();
      recalled[i].push_back(seconds([&] {
        benchmark::DoNotOptimize(
            library.transaction([&] { return RecallSearch(library).recall(*query, options); }));
      }));
      const auto passes = SearchQuery(*query, false).recallPasses(false);
      if (passes.empty() || !passes.front().match) continue;
      bare[i].push_back(seconds([&] {
        benchmark::DoNotOptimize(
            library.query("SELECT rowid FROM recall WHERE recall MATCH ? ORDER BY rank LIMIT 50",
                          {*passes.front().match}));
      }));
    }
    state.SetIterationTime(round);
  }
  std::vector<double> ratios;
  std::vector<double> allOurs;
  for (std::size_t i = 0; i < all.size(); ++i) {
    allOurs.push_back(median(ours[i]));
    state.counters["q" + std::to_string(i) + "_ms"] = median(ours[i]) * 1000;
    state.counters["r" + std::to_string(i) + "_ms"] = median(recalled[i]) * 1000;
    if (bare[i].empty()) continue;
    state.counters["b" + std::to_string(i) + "_ms"] = median(bare[i]) * 1000;
    ratios.push_back(median(ours[i]) / median(bare[i]));
  }
  state.counters["median_ms"] = median(allOurs) * 1000;
  state.counters["max_ms"] = *std::max_element(allOurs.begin(), allOurs.end()) * 1000;
  state.counters["median_ratio"] = median(ratios);
  state.counters["entries"] = static_cast<double>(entries);
}
void SearchChatsCalls(benchmark::State& state) {
  timeSearches(state, openLibrary(static_cast<int>(state.range(0))));
}
BENCHMARK(SearchChatsCalls)->Arg(5000)->Arg(10000)->UseManualTime()->Iterations(9);

// The kept libraries of 2,500 and 5,000 chats, each copied into a scratch folder and opened once
// as the writer, which brings the copy's schema up to date (the kept listing row of every chat is
// worked out then), and read through a read-only connection after that, as quorl-mcp reads. The
// shared files are never written. Seconds of that first writer's open: `writer_open_s`.
struct KeptCopy {
  bench::Scratch folder;
  std::unique_ptr<Library> library;
  double writerOpen = 0;
  explicit KeptCopy(int chats) {
    const fs::path copy = folder.file("kept.sqlite3");
    fs::copy_file(bench::benchLibrary(chats), copy);
    writerOpen = seconds([&] { Library::open(copy); });
    library = Library::openReadOnly(copy);
  }
};

KeptCopy& keptCopy(int chats) {
  static std::map<int, std::unique_ptr<KeptCopy>> copies;
  auto& copy = copies[chats];
  if (!copy) copy = std::make_unique<KeptCopy>(chats);
  return *copy;
}

Library& keptLibrary(int chats) {
  return *keptCopy(chats).library;
}

// The same searches in the kept libraries of 2,500 and 5,000 chats (151,940 and 301,940 messages),
// where every tenth chat has a deleted branch, so the pruned turns a listing leaves out are many.
void SearchChatsCallsInKeptLibrary(benchmark::State& state) {
  KeptCopy& copy = keptCopy(static_cast<int>(state.range(0)));
  timeSearches(state, *copy.library);
  state.counters["writer_open_s"] = copy.writerOpen;
}
BENCHMARK(SearchChatsCallsInKeptLibrary)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(11);

// Browsing lists every readable chat newest first; the pages hold them all. Beside it, in the same
// rounds, the bare listing of the readable chats newest first, which reads no message ("bare").
void SearchChatsBrowse(benchmark::State& state) {
  Library& library = openLibrary(static_cast<int>(state.range(0)));
  std::vector<double> ours;
  std::vector<double> bare;
  const std::string chats = "SELECT c.id,c.title FROM (" + std::string(TagStore::readableChats) +
                            ") c ORDER BY c.modified DESC,c.insertionOrder DESC";
  for (auto _ : state) {
    const double t = seconds([&] {
      benchmark::DoNotOptimize(
          library.transaction([&] { return SearchChats(library).entries({}, {}); }));
    });
    ours.push_back(t);
    state.SetIterationTime(t);
    bare.push_back(seconds([&] { benchmark::DoNotOptimize(library.query(chats)); }));
  }
  state.counters["browse_ms"] = median(ours) * 1000;
  state.counters["bare_ms"] = median(bare) * 1000;
  state.counters["ratio"] = median(ours) / median(bare);
}
BENCHMARK(SearchChatsBrowse)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// Each round times `ours` and then `peer` once; counters: both medians and their ratio.
void besidePeer(benchmark::State& state, const std::string& name, auto&& ours, auto&& peer) {
  std::vector<double> mine;
  std::vector<double> theirs;
  ours();
  peer();
  for (auto _ : state) {
    const double t = seconds(ours);
    mine.push_back(t);
    state.SetIterationTime(t);
    theirs.push_back(seconds(peer));
  }
  state.counters[name + "_ms"] = median(mine) * 1000;
  state.counters["peer_ms"] = median(theirs) * 1000;
  state.counters["ratio"] = median(mine) / median(theirs);
}

// Browsing the five newest chats of a kept library, beside the bare listing of the readable chats
// newest first that reads no message. "listing_ms": the statement that reads the listing rows
// alone, timed in the same rounds, to tell the reading from the rendering.
void SearchChatsBrowseFiveInKeptLibrary(benchmark::State& state) {
  Library& library = keptLibrary(static_cast<int>(state.range(0)));
  const std::string chats = "SELECT c.id,c.title FROM (" + std::string(TagStore::readableChats) +
                            ") c ORDER BY c.modified DESC,c.insertionOrder DESC";
  const JSONObject arguments{{"limit", 5}};
  const std::string statement = SearchChats::listingQuery(true, true, "");
  auto browse = [&] {
    benchmark::DoNotOptimize(
        library.transaction([&] { return SearchChats(library).entries(arguments, {}); }));
  };
  std::vector<double> ours;
  std::vector<double> bare;
  std::vector<double> listing;
  browse();
  for (auto _ : state) {
    const double t = seconds(browse);
    ours.push_back(t);
    state.SetIterationTime(t);
    bare.push_back(seconds([&] { benchmark::DoNotOptimize(library.query(chats)); }));
    listing.push_back(seconds([&] { benchmark::DoNotOptimize(library.query(statement)); }));
  }
  state.counters["browse_ms"] = median(ours) * 1000;
  state.counters["peer_ms"] = median(bare) * 1000;
  state.counters["ratio"] = median(ours) / median(bare);
  state.counters["listing_ms"] = median(listing) * 1000;
}
BENCHMARK(SearchChatsBrowseFiveInKeptLibrary)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

// A search whose tag filter (arg 1: 0) or day range (1) matches no chat, so the answer counts
// what dropping each filter would show; beside the bare FTS5 query that lists every chat the word
// matches.
void SearchChatsNoMatchInKeptLibrary(benchmark::State& state) {
  Library& library = keptLibrary(static_cast<int>(state.range(0)));
  const std::string word = state.range(1) == 0 ? "budget" : "galaxy";
  JSONObject arguments{{"query", word}};
  if (state.range(1) == 0) {
    arguments["tag"] = "no such tag";
  } else {
    arguments["after"] = "1990-01-01";
    arguments["before"] = "1990-02-01";
  }
  const std::string match = *SearchQuery(word, false).recallPasses(false).front().match;
  besidePeer(
      state, "search",
      [&] {
        benchmark::DoNotOptimize(
            library.transaction([&] { return SearchChats(library).entries(arguments, {}); }));
      },
      [&] {
        benchmark::DoNotOptimize(
            library.query("SELECT DISTINCT chat FROM recall WHERE recall MATCH ?", {match}));
      });
}
BENCHMARK(SearchChatsNoMatchInKeptLibrary)
    ->ArgNames({"chats", "day_range"})
    ->Args({2500, 0})
    ->Args({5000, 0})
    ->Args({2500, 1})
    ->Args({5000, 1})
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

// read_chat of a cited passage in a reply of a chat with a deleted branch, beside the bare select
// of that message's row.
void ReadChatExcerptInKeptLibrary(benchmark::State& state) {
  Library& library = keptLibrary(static_cast<int>(state.range(0)));
  const SQLRows rows = library.query(
      "SELECT m.chat,m.id,substr(m.body,1,12) FROM message m WHERE m.role='assistant' AND "
      "m.chat IN (SELECT n.chat FROM message n WHERE n.id IN pruned_turn) AND m.id NOT IN "
      "pruned_turn AND length(m.body)>40 LIMIT 1");
  if (rows.empty()) {
    state.SkipWithError("no chat with a deleted branch");
    return;
  }
  const std::string chat = *rows[0][0];
  const std::string message = *rows[0][1];
  const JSONObject arguments{
      {"chat", ChatLink{chat, message, false, PassageAnchor::make(0, *rows[0][2])}.string()}};
  besidePeer(
      state, "read",
      [&] {
        benchmark::DoNotOptimize(
            library.transaction([&] { return ReadChat::pages(library, arguments); }));
      },
      [&] {
        benchmark::DoNotOptimize(library.query(
            "SELECT role,model,body,state FROM message WHERE chat=? AND id=?", {chat, message}));
      });
}
BENCHMARK(ReadChatExcerptInKeptLibrary)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
