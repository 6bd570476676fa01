// Reading an outside editor's save back into the window's draft (the file read, the decision and
// the library transaction), beside the peer doing the same write: the window's own immediate save
// of the same change. Drafts of 8 KB to 64 KB, doubling.

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchWindow.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quorl {
namespace {

// A window on a fresh library of one chat, its draft `bytes` long.
// A library of one chat, made afresh, that the window opens on.
std::unique_ptr<Library> oneChatLibrary() {
  const std::filesystem::path folder =
      std::filesystem::path(QUORL_BENCH_LIBRARIES) / "external-draft";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "library.sqlite3";
  bench::removeLibraryFiles(path);
  {
    auto library = Library::open(path);
    ChatStore(*library).save(Chat{.id = "A", .title = "A"}, true, TitleSource::manual);
    library->set("last", std::string("A"));
  }
  return Library::open(path);
}

class Window : public bench::BenchWindow<> {
 public:
  explicit Window(std::size_t bytes) : BenchWindow(oneChatLibrary()) {
    Draft draft = workspace->draft().get();
    draft.text = bench::Words().text(bytes);
    workspace->setDraft(std::move(draft));
  }
  // The draft's text with its last character replaced by the iteration's, as a small save does.
  std::string edited(std::size_t iteration) const {
    std::string text = workspace->draft().get().text;
    text.back() = static_cast<char>('a' + iteration % 26);
    return text;
  }
};

void atDraftSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("bytes")->RangeMultiplier(2)->Range(8 << 10, 64 << 10);
  b->Unit(benchmark::kMicrosecond)->UseManualTime();
}

void ReadBack(benchmark::State& state) {
  Window window(static_cast<std::size_t>(state.range(0)));
  ExternalDrafts& drafts = window.workspace->store().externalDrafts();
  const std::shared_ptr<ExternalDraft> draft = drafts.draft(*window.workspace);
  std::size_t iteration = 0;
  for (auto _ : state) {
    std::ofstream(draft->file(), std::ios::binary | std::ios::trunc) << window.edited(++iteration);
    const auto start = std::chrono::steady_clock::now();
    drafts.readBack(*window.workspace);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::filesystem::remove_all(draft->file().parent_path());
}
BENCHMARK(ReadBack)->Apply(atDraftSizes);

// The peer: the same change typed in the composer and saved at once.
void WindowSave(benchmark::State& state) {
  Window window(static_cast<std::size_t>(state.range(0)));
  std::size_t iteration = 0;
  for (auto _ : state) {
    Draft next = window.workspace->draft().get();
    next.text = window.edited(++iteration);
    const auto start = std::chrono::steady_clock::now();
    window.workspace->typeDraft(std::move(next));
    window.workspace->draftSaving().saveDraft();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(WindowSave)->Apply(atDraftSizes);

} // namespace
} // namespace quorl
