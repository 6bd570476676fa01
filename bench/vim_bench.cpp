// The modal editing engine's share of one keystroke in a long draft: a motion, "x", "dd", a
// character typed in insert mode and undo. Each runs on 512 KB and 1 MB of text with the cursor in
// the middle, so an edit shifts half of the character table, as an average edit would.

#include "Quorl/Composer/Vim.hpp"
#include "QuorlCore/Model/DraftHistory.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace quorl {
namespace {

// Prose in lines of about 90 bytes, with a few characters beyond ASCII.
std::string vimBenchText(std::size_t bytes) {
  static const char* const words[] = {"the", "modal", "editor", "keeps", "a",     "buffer",
                                      "of",  "über",  "naïve",  "lines", "words", "café"};
  std::string text;
  text.reserve(bytes + 16);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += words[(i * 7 + i / 13) % std::size(words)];
    text += i % 15 == 14 ? '\n' : ' ';
  }
  return text;
}

struct VimBench {
  explicit VimBench(std::size_t bytes) : buffer(vimBenchText(bytes)) {
    vim.mode = Mode::normal;
    buffer.cursor = buffer.normalPosition(buffer.count() / 2);
  }
  void keys(std::string_view typed) {
    for (const char key : typed) vim.handle(std::string_view(&key, 1), buffer);
  }
  Vim vim;
  EditBuffer buffer;
};

void counters(benchmark::State& state, int keysPerIteration) {
  state.counters["bytes"] = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * keysPerIteration);
}

// Building the character table of a whole text: what a view pays when it loads a text.
void VimBuildBuffer(benchmark::State& state) {
  const std::string text = vimBenchText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    EditBuffer buffer(text);
    benchmark::DoNotOptimize(buffer.count());
  }
  counters(state, 1);
}

// Down and up: the cursor moves, the text does not change.
void VimMotion(benchmark::State& state) {
  VimBench bench(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bench.keys("jwkb");
    benchmark::DoNotOptimize(bench.buffer.cursor);
  }
  counters(state, 4);
}

// "x" and "P" to put the character back, so the text keeps its size: two edits per iteration.
void VimDeleteCharacter(benchmark::State& state) {
  VimBench bench(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bench.keys("xP");
    benchmark::DoNotOptimize(bench.buffer.revision());
  }
  counters(state, 2);
}

// "dd" and "P" to put the line back: two edits per iteration.
void VimDeleteLine(benchmark::State& state) {
  VimBench bench(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bench.keys("ddP");
    benchmark::DoNotOptimize(bench.buffer.revision());
  }
  counters(state, 3);
}

// A character typed in insert mode, as the view keeps its buffer in step, and every 16 characters
// Escape closing the run (which compares the run's start with the text) and "a" opening the next.
void VimTypeCharacter(benchmark::State& state) {
  VimBench bench(static_cast<std::size_t>(state.range(0)));
  bench.keys("a");
  int typed = 0;
  for (auto _ : state) {
    bench.buffer.replace(bench.buffer.cursor, bench.buffer.cursor, "e");
    ++bench.buffer.cursor;
    if (++typed % 16 == 0) {
      bench.vim.handle("ESC", bench.buffer);
      bench.keys("a");
      // Back over what was typed, so the text stays near its size.
      bench.buffer.replace(bench.buffer.cursor - 16, bench.buffer.cursor, "");
      bench.buffer.cursor -= 16;
      bench.vim.openInsertRun(bench.buffer);
    }
  }
  counters(state, 1);
}

// Undo of a one-line deletion: the draft's history step applied to the text, and the view's
// buffer built again from the text it reloads.
void VimUndo(benchmark::State& state) {
  VimBench bench(static_cast<std::size_t>(state.range(0)));
  const std::string before = bench.buffer.text();
  bench.keys("dd");
  const std::string after = bench.buffer.text();
  const DraftHistory::Step step = *DraftHistory::between(before, after);
  for (auto _ : state) {
    const std::optional<std::string> undone = DraftHistory::apply(step, after, true);
    EditBuffer reloaded(*undone);
    benchmark::DoNotOptimize(reloaded.count());
  }
  counters(state, 1);
}

BENCHMARK(VimBuildBuffer)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(VimMotion)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(VimDeleteCharacter)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(VimDeleteLine)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(VimTypeCharacter)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(VimUndo)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
