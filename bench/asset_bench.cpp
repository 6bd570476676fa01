// Attachment bytes: storing 1,000 pictures one transaction each (as the composer does) and
// collecting them once nothing refers to them, on a library file; and collecting, and finding
// pictures to shrink, in a library of 300,000 messages.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/AssetCollection.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/PictureChats.hpp"

#include <benchmark/benchmark.h>

#include <map>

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
    for (const auto& picture : bytes)
      benchmark::DoNotOptimize(AttachmentStore(*library).store(picture));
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
    for (const auto& picture : bytes)
      draft.images->push_back(AttachmentStore(*library).store(picture));
    library->transaction([&] {
      library->query("INSERT INTO chat(id,title,target,modified) VALUES('C','Chat','root','0')");
      LocalDrafts(*library).storeLocalDraft(draft, "C", "composer");
    });
    AssetCollection(*library).collectAssets();
    library->transaction(
        [&] { LocalDrafts(*library).storeLocalDraft(Draft{.text = "Look"}, "C", "composer"); });
    state.ResumeTiming();
    AssetCollection(*library).collectAssets();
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

// `chats` chats of 60 messages, every one with its details; one message in fifty shows a
// picture. Built once per process and size.
Library& largeLibrary(int chats = 5000) {
  static bench::Scratch folder;
  static std::map<int, std::unique_ptr<Library>> libraries;
  std::unique_ptr<Library>& library = libraries[chats];
  if (!library) {
    auto opened = Library::open(folder.file("large-" + std::to_string(chats) + ".sqlite3"));
    bench::addPictureChats(*opened, chats);
    AssetCollection(*opened).collectAssets();
    opened->script("PRAGMA wal_checkpoint(TRUNCATE)");
    library = std::move(opened);
  }
  return *library;
}

// Argument 0: every attachment is still named, so nothing but the references is read. Argument 1:
// a picture was dropped from a draft and is deleted, after asking whether any message's details
// can't be read.
void CollectInALargeLibrary(benchmark::State& state) {
  Library& library = largeLibrary();
  const bool dropping = state.range(0) > 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (dropping) {
      const std::string id = AttachmentStore(library).store("dropped " + std::to_string(round++));
      library.transaction([&] {
        LocalDrafts(library).storeLocalDraft(Draft{.images = std::vector<std::string>{id}},
                                             "chat-0", "c");
      });
      AssetCollection(library).collectAssets();
      library.transaction([&] { LocalDrafts(library).storeLocalDraft(Draft{}, "chat-0", "c"); });
    }
    state.ResumeTiming();
    const AssetCollection::CollectedAssets collected = AssetCollection(library).collectAssets();
    if (collected.deleted != (dropping ? 1 : 0)) state.SkipWithError("unexpected collection");
  }
}
BENCHMARK(CollectInALargeLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What a picture-shrinking run asks before each replacement: is this picture still a candidate,
// with the same bytes? At 2,500 and 5,000 chats, to show how the cost grows with the library.
void OptimizableImageInALargeLibrary(benchmark::State& state) {
  Library& library = largeLibrary(static_cast<int>(state.range(0)));
  const std::string id = library.query("SELECT id FROM asset LIMIT 1").front().front().value_or("");
  for (auto _ : state) benchmark::DoNotOptimize(AttachmentStore(library).optimizableImages(id));
}
BENCHMARK(OptimizableImageInALargeLibrary)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
