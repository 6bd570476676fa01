// Saving a long draft while typing: each save writes the draft's local row with its full undo
// history and records the slot's next revision, in one transaction, as a window's delayed save
// does.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace quorl {
namespace {

// About 1 MB of prose-like text in lines of words.
std::string longText(std::size_t bytes) {
  static const char* const words[] = {"draft", "revision", "the",   "library", "keeps", "a",
                                      "slot",  "heads",    "clock", "lane",    "über",  "naïve"};
  std::string text;
  text.reserve(bytes + 16);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += words[(i * 7 + i / 13) % std::size(words)];
    text += i % 17 == 16 ? '\n' : ' ';
  }
  return text;
}

// One burst of typing after the other, at spots spread over the text; each burst replaces a span
// of about 1,300 bytes, so the history stays at its limits (400 steps, about a million UTF-16
// units).
void DraftSave(benchmark::State& state, bool draftIndexes) {
  bench::Scratch scratch;
  auto library = Library::open(scratch.file("library.sqlite3"));
  // The file format indexes the pictures and files of drafts; without those two indexes, for
  // comparison in the same run, is what the save costs apart from them.
  if (!draftIndexes) library->script("DROP INDEX draft_with_images; DROP INDEX draft_with_files");
  const std::string chat = "C";
  ChatStore(*library).save(Chat{.id = chat}, false, TitleSource::manual);

  Draft draft{.text = longText(1'000'000), .recipe = Recipe{.models = {"vendor/model"}}};
  constexpr std::size_t burst = 1'300;
  std::size_t edits = 0;
  auto edit = [&] {
    const std::string before = draft.text;
    const std::size_t at = (edits * 104'729) % (draft.text.size() - burst);
    for (std::size_t i = 0; i < burst; ++i) {
      char& c = draft.text[at + i];
      if (c >= 'a' && c < 'z')
        c = static_cast<char>(c + 1);
      else if (c == 'z')
        c = 'a';
    }
    ++edits;
    draft.recordEdit(before);
  };
  while (!draft.past || draft.past->size() < 400) edit();
  DraftStore(*library).saveDraft(draft, chat, Draft::replyKey, DraftTarget::root());

  for (auto _ : state) {
    state.PauseTiming();
    edit();
    state.ResumeTiming();
    DraftStore(*library).saveDraft(draft, chat, Draft::replyKey, DraftTarget::root());
  }
  std::size_t units = 0;
  for (const auto& step : *draft.past) units += step.old.size() + step.replacement.size();
  state.counters["steps"] = static_cast<double>(draft.past->size());
  state.counters["historyBytes"] = static_cast<double>(units);
  state.counters["rowBytes"] = static_cast<double>(library->encode(draft).size());
}
void DraftSaveWithFullHistory(benchmark::State& state) {
  DraftSave(state, true);
}
void DraftSaveWithoutDraftIndexes(benchmark::State& state) {
  DraftSave(state, false);
}
BENCHMARK(DraftSaveWithFullHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(DraftSaveWithoutDraftIndexes)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
