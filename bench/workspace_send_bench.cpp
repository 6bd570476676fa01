// One send from a window, on the main queue: from the composer's call to the window showing the
// new prompt and its queued replies, with the draft saved first, the two replies routed, the
// exchange stored and the chat list read again. The chat each send goes into is made and removed
// outside the timing, so the kept library stays as it was.

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchWindow.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace quorl {
namespace {

using Window = bench::BenchWindow<>;

void SendFromWindow(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(1)));
  Window window(path);
  Workspace& workspace = *window.workspace;
  Library& library = workspace.store().library();
  const std::string text = bench::Words().text(static_cast<std::size_t>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Chat chat{.id = "send-bench-" + std::to_string(++n), .title = "Bench"};
    ChatStore(library).save(chat, true, TitleSource::manual);
    workspace.opening().openChat(
        workspace.opening().resolve(ChatDestination{ChatDestination::Stored{chat}}));
    Draft draft = workspace.draft().get();
    draft.text = text;
    draft.recipe.models = {"vendor/model-a", "vendor/model-b"};
    workspace.setDraft(std::move(draft));
    state.ResumeTiming();

    workspace.sending().send();

    state.PauseTiming();
    if (!workspace.notice().get().empty()) {
      state.SkipWithError(workspace.notice().get().c_str());
      break;
    }
    workspace.sending().stopReplies();
    window.scheduler.runUntilIdle();
    library.transaction([&] { ChatStore(library).removeConversation(chat.id, false); });
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(SendFromWindow)
    ->ArgNames({"bytes", "chats"})
    ->Args({25 * 1024, 5000})
    ->Args({50 * 1024, 5000})
    ->Args({100 * 1024, 5000})
    ->Args({200 * 1024, 5000})
    ->Args({400 * 1024, 5000})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
