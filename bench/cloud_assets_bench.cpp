// The replica's next attachment job, asked once per upload batch: the view behind it reads every
// reference of the library each time, so its cost follows the library's size. Measured in libraries
// of 2,500, 5,000 and 10,000 chats of 60 messages (one message in fifty shows a picture), and in
// the 5,000-chat library the other benchmarks read, each with a few hundred collectable and
// retired attachments.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/PictureChats.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace quorl {
namespace {

// 200 attachments nothing refers to, collectable and already retired; 100 retired ones that are
// held here and named by nothing (no job either); `retireJob`: one more that is collectable,
// known and not retired yet.
void addCloudRows(Library& library, bool retireJob) {
  library.transaction([&] {
    for (int i = 0; i < 300; ++i) {
      const std::string id = AttachmentStore(library).store("cloud " + std::to_string(i));
      if (i < 200) {
        library.query("INSERT OR IGNORE INTO cloud_gc VALUES(?)", {id});
        library.query("INSERT OR IGNORE INTO known_asset VALUES(?)", {id});
      }
      library.query("INSERT OR REPLACE INTO cloud_retired VALUES(?,'0')", {id});
    }
    if (retireJob) {
      const std::string id = AttachmentStore(library).store("to retire");
      library.query("INSERT OR IGNORE INTO cloud_gc VALUES(?)", {id});
      library.query("INSERT OR IGNORE INTO known_asset VALUES(?)", {id});
    }
  });
}

std::unique_ptr<Library> syntheticLibrary(const std::filesystem::path& path, int chats) {
  auto library = Library::open(path);
  // The view reads neither the recall index nor the chat summaries, and keeping them up to date
  // would make the larger libraries take minutes to build.
  for (const SQLRow& row : library->query("SELECT name FROM sqlite_master WHERE type='trigger' "
                                          "AND tbl_name IN ('message','message_info')")) {
    library->script("DROP TRIGGER \"" + row.at(0).value_or("") + "\"");
  }
  bench::addPictureChats(*library, chats);
  library->script("PRAGMA wal_checkpoint(TRUNCATE)");
  return library;
}

Library& synthetic(int chats) {
  static bench::Scratch folder;
  static std::map<int, std::unique_ptr<Library>> libraries;
  auto& library = libraries[chats];
  if (!library) {
    library = syntheticLibrary(folder.file(std::to_string(chats) + ".sqlite3"), chats);
    addCloudRows(*library, false);
  }
  return *library;
}

void measure(benchmark::State& state, Library& library, bool expectJob) {
  for (auto _ : state) {
    const auto job = CloudAssets(library).pendingAssetWork();
    if (job.has_value() != expectJob) state.SkipWithError("unexpected job");
    benchmark::DoNotOptimize(job);
  }
  state.counters["messages"] = static_cast<double>(
      sqlInteger(library.query("SELECT count(*) FROM message").front().front()).value_or(0));
}

// Argument: chats.
void NextJobNonePending(benchmark::State& state) {
  measure(state, synthetic(static_cast<int>(state.range(0))), false);
}
BENCHMARK(NextJobNonePending)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The benchmarks' 5,000-chat library, written here: run it on a copy of its own.
void NextJobInTheBenchLibrary(benchmark::State& state) {
  static std::unique_ptr<Library> library = [] {
    auto opened = Library::open(bench::benchLibrary(5000));
    addCloudRows(*opened, true);
    return opened;
  }();
  measure(state, *library, true);
}
BENCHMARK(NextJobInTheBenchLibrary)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
