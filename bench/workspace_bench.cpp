// A window's work on the main queue: opening a chat in a workspace, from the call to the state a
// view draws (tree, editor, draft, chat list, history), the cost of one keystroke in a large
// draft, with the debounced write it leads to, and one branch switch in a long chat.

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchWindow.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace quorl {
namespace {

// A window's workspace on a library file, with the services it is built from.
class Window : public bench::BenchWindow<> {
 public:
  using BenchWindow::BenchWindow;
  void open(const std::string& chat) {
    workspace->opening().openChat(workspace->opening().resolve(ChatDestination{
        ChatDestination::Stored{*ChatStore(workspace->store().library()).chat(chat)}}));
  }
};

// A fresh library of one chat of `messages` messages (a prompt and a reply each, as long as the
// kept libraries' ones) and one short chat. A `forked` chat has a second reply, of another model,
// beside the reply halfway down ("middle" and "beside").
std::filesystem::path chatLibrary(int messages, bool forked = false) {
  const std::filesystem::path folder = std::filesystem::path(QUORL_BENCH_LIBRARIES) / "workspace";
  std::filesystem::create_directories(folder);
  const auto path =
      folder / ((forked ? "forked-" : "chat-") + std::to_string(messages) + ".sqlite3");
  if (std::filesystem::exists(path)) return path;
  auto library = Library::open(path);
  bench::Words words;
  ChatStore store(*library);
  library->transaction([&] {
    store.save(Chat{.id = "long", .title = "Long"}, true, TitleSource::manual);
    store.save(Chat{.id = "short", .title = "Short"}, true, TitleSource::manual);
    std::optional<std::string> parent;
    for (int i = 0; i < messages / 2; ++i) {
      Message prompt{.parent = parent, .role = Role::user, .text = words.text(200)};
      Message reply{.parent = prompt.id,
                    .role = Role::assistant,
                    .text = words.reply(1200),
                    .model = "vendor/model-a"};
      const bool middle = forked && i == messages / 4;
      if (middle) reply.id = "middle";
      store.insert(prompt, "long");
      store.insert(reply, "long");
      if (middle) {
        store.insert(Message{.id = "beside",
                             .parent = prompt.id,
                             .role = Role::assistant,
                             .text = words.reply(1200),
                             .model = "vendor/model-b"},
                     "long");
      }
      parent = reply.id;
    }
    Message alone{.role = Role::user, .text = words.text(200)};
    store.insert(alone, "short");
  });
  return path;
}

// Opens the long chat after another chat, so each opening leaves one chat and installs the other.
void timeOpenings(benchmark::State& state, Window& window, const std::string& longChat,
                  const std::string& other) {
  for (auto _ : state) {
    window.open(other);
    const auto start = std::chrono::steady_clock::now();
    window.open(longChat);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(window.workspace->tree().get().size());
  }
}

void OpenChatInWorkspace(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string longChat = bench::longChatOf(path);
  Window window(path);
  std::string other;
  for (const Chat& chat : window.workspace->store().chats().get()) {
    if (chat.id != longChat) {
      other = chat.id;
      break;
    }
  }
  timeOpenings(state, window, longChat, other);
  state.counters["messages"] = static_cast<double>(window.workspace->tree().get().size());
}
BENCHMARK(OpenChatInWorkspace)->Apply(bench::atLibrarySizes)->UseManualTime();

void OpenChatByLength(benchmark::State& state) {
  Window window(chatLibrary(static_cast<int>(state.range(0))));
  timeOpenings(state, window, "long", "short");
}
BENCHMARK(OpenChatByLength)
    ->ArgName("messages")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Drafts of half, one and two megabytes.
void atDraftSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("bytes")->Arg(512 * 1024)->Arg(1024 * 1024)->Arg(2048 * 1024);
}

// One keystroke as the composer reports it: the typing run's base kept, the draft replaced (the
// observable compares it with the one before), and the debounced save scheduled, which asks the
// library for the slot's chosen revision when none is pending.
void typeOne(Workspace& workspace, std::string& text) {
  text.push_back('x');
  Draft next = workspace.draft().get();
  next.text = text;
  workspace.typeDraft(std::move(next));
  workspace.draftSaving().saveDraftLater();
}

// A window on the long chat's library and a draft of the benchmark's size to type into.
struct Typing {
  explicit Typing(const benchmark::State& state)
      : window(chatLibrary(1000)),
        text(bench::Words().text(static_cast<std::size_t>(state.range(0)))) {
    // The slot starts from this text alone, whatever an earlier size or run left in the kept
    // library, so the stored row is as large as the draft and its history stays short.
    Draft start = workspace().draft().get();
    start.text = text;
    start.past.reset();
    start.future.reset();
    workspace().setDraft(std::move(start));
    workspace().discardTypingRun();
    workspace().draftSaving().saveDraft();
  }
  Workspace& workspace() { return *window.workspace; }
  void type() { typeOne(workspace(), text); }
  // Each iteration runs `untimed` with the timing paused, then times `timed`.
  template <class Untimed, class Timed>
  void timeAfter(benchmark::State& state, Untimed untimed, Timed timed) {
    for (auto _ : state) {
      state.PauseTiming();
      untimed();
      state.ResumeTiming();
      timed();
    }
  }

  Window window;
  std::string text;
};

void Keystroke(benchmark::State& state) {
  Typing typing(state);
  for (auto _ : state) typing.type();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Keystroke)->Apply(atDraftSizes)->Unit(benchmark::kMicrosecond);

// The first keystroke after a pause, when no save is pending: it also reads the slot's chosen
// revision. The write the pause before it led to runs outside the timing.
void KeystrokeAfterPause(benchmark::State& state) {
  Typing typing(state);
  typing.timeAfter(
      state, [&] { typing.window.scheduler.advance(DraftSaving::draftDelay); },
      [&] { typing.type(); });
}
BENCHMARK(KeystrokeAfterPause)->Apply(atDraftSizes)->Unit(benchmark::kMicrosecond);

// The write a pause in typing leads to, 0.22 s after the last keystroke: the draft with the run as
// an undo step, as one new revision.
void DebouncedWrite(benchmark::State& state) {
  Typing typing(state);
  typing.timeAfter(
      state,
      [&] {
        typing.workspace().discardTypingRun();
        typing.type();
      },
      [&] { typing.window.scheduler.advance(DraftSaving::draftDelay); });
  const std::string& notice = typing.workspace().notice().get();
  if (!notice.empty()) state.SkipWithError(notice.c_str());
}
BENCHMARK(DebouncedWrite)->Apply(atDraftSizes)->Unit(benchmark::kMillisecond);

// One click on a branch tab halfway down the chat, alternating between the two replies there:
// the reading path walked again, the draft re-aimed at the new branch's end in one transaction
// and the cursor's position written. `place` also runs the reading-place save it schedules.
void BranchSwitch(benchmark::State& state) {
  Window window(chatLibrary(static_cast<int>(state.range(0)), true));
  window.open("long");
  Workspace& workspace = *window.workspace;
  const bool place = state.range(1) != 0;
  bool toBeside = true;
  for (auto _ : state) {
    const Message& sibling = *workspace.tree().get().find(toBeside ? "beside" : "middle");
    workspace.navigation().selectBranch(sibling, {.select = false, .stripY = 100.0});
    if (place) window.scheduler.advance(DraftSaving::placeDelay);
    toBeside = !toBeside;
  }
  if (!workspace.notice().get().empty()) state.SkipWithError(workspace.notice().get().c_str());
}
BENCHMARK(BranchSwitch)
    ->ArgNames({"messages", "place"})
    ->ArgsProduct({{2000, 4000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
