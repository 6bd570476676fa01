// Opening one long chat: the position, its 2,000 messages, the composer draft and the chat list,
// in libraries of 500 and 5,000 chats. Each is timed as the first reading after the library opens
// (what a start shows) and again on the open library; and a whole start, step by step.

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include "bench/BenchLibraries.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <sys/resource.h>

namespace quorl {
namespace {

// Page faults and kernel time per iteration: what handing freed memory back to the system and
// faulting it in again costs each opening, apart from the work itself.
class MemoryTraffic {
 public:
  MemoryTraffic() : start_(usage()) {}
  void report(benchmark::State& state) const {
    const rusage end = usage();
    const auto perIteration = [&](double value) {
      return benchmark::Counter(value, benchmark::Counter::kAvgIterations);
    };
    state.counters["faults"] = perIteration(static_cast<double>(end.ru_minflt - start_.ru_minflt));
    state.counters["sys_ms"] =
        perIteration(milliseconds(end.ru_stime) - milliseconds(start_.ru_stime));
  }

 private:
  static rusage usage() {
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    return now;
  }
  static double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  }
  rusage start_;
};

OpenedChat prepareLongChat(Library& library, const std::string& chat) {
  const ChatEditor editor = LocalDrafts(library).savedEditor(chat);
  return ChatOpening(library).prepareChat(
      editor, false, std::nullopt, [](std::string_view) { return true; },
      [] { return Recipe{.models = {"vendor/model-a"}}; });
}

// What a start does before the window shows the chat it was left on: open the closed library as
// the writer, read the chat list and its summaries, and open the long chat. Each step is a counter
// (milliseconds, the mean of the iterations); the "first_" ones are one more start before them,
// made with the file's pages dropped from the kernel's cache.
void Start(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  using Clock = std::chrono::steady_clock;
  auto start = [&](std::map<std::string, double>& steps) {
    auto lap = [&, last = Clock::now()](const char* step) mutable {
      const Clock::time_point now = Clock::now();
      steps[step] += std::chrono::duration<double, std::milli>(now - last).count();
      last = now;
    };
    const auto begun = Clock::now();
    auto library = Library::open(path);
    lap("open_ms");
    benchmark::DoNotOptimize(ChatStore(*library).chats());
    lap("chats_ms");
    benchmark::DoNotOptimize(ChatStore(*library).chatSummaries(std::nullopt));
    lap("summaries_ms");
    benchmark::DoNotOptimize(prepareLongChat(*library, chat));
    lap("prepare_ms");
    return std::chrono::duration<double>(Clock::now() - begun).count();
  };
  std::map<std::string, double> first;
  bench::dropCachedPages(path);
  start(first);
  for (const auto& [step, ms] : first) state.counters["first_" + step] = ms;
  std::map<std::string, double> steps;
  for (auto _ : state) state.SetIterationTime(start(steps));
  for (const auto& [step, ms] : steps) {
    state.counters[step] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK(Start)->Apply(bench::atLibrarySizes)->UseManualTime();

void PrepareChatAfterOpen(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  std::size_t messages = 0;
  const MemoryTraffic traffic; // the opening of the library included
  bench::timeAfterFreshOpen(state, path, [&](Library& library) {
    messages = prepareLongChat(library, chat).messages.size();
  });
  traffic.report(state);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(PrepareChatAfterOpen)->Apply(bench::atLibrarySizes)->UseManualTime();

void PrepareChat(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  auto library = Library::open(path);
  // Again means after a first opening, which reads the pages.
  std::size_t messages = prepareLongChat(*library, chat).messages.size();
  const MemoryTraffic traffic;
  for (auto _ : state) messages = prepareLongChat(*library, chat).messages.size();
  traffic.report(state);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(PrepareChat)->Apply(bench::atLibrarySizes);

// The part of opening that reads the messages alone.
void MessagesOfTheChatAfterOpen(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  std::size_t messages = 0;
  bench::timeAfterFreshOpen(
      state, path, [&](Library& library) { messages = ChatStore(library).messages(chat).size(); });
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(MessagesOfTheChatAfterOpen)->Apply(bench::atLibrarySizes)->UseManualTime();

void MessagesOfTheChat(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  auto library = Library::open(path);
  benchmark::DoNotOptimize(ChatStore(*library).messages(chat));
  for (auto _ : state) benchmark::DoNotOptimize(ChatStore(*library).messages(chat));
}
BENCHMARK(MessagesOfTheChat)->Apply(bench::atLibrarySizes);

// How opening grows with the chat alone: one chat of 1,000, 2,000 and 4,000 messages (a prompt
// and a reply each turn, as the long chat of the kept libraries) in a library of its own.
void PrepareChatOfLength(benchmark::State& state) {
  auto library = Library::open(std::nullopt);
  const std::string chat = newID();
  bench::Words words;
  library->transaction([&] {
    ChatStore store(*library);
    store.save(Chat{.id = chat, .title = "Long"}, true, TitleSource::manual);
    std::optional<std::string> parent;
    for (std::int64_t i = 0; i < state.range(0) / 2; ++i) {
      Message prompt{.parent = parent, .role = Role::user, .text = words.text(200)};
      prompt.info.created = Date::now();
      store.insert(prompt, chat);
      Message reply{.parent = prompt.id,
                    .role = Role::assistant,
                    .text = words.text(1200),
                    .model = "vendor/model-a"};
      reply.info.created = Date::now();
      reply.info.usage = Usage{.prompt_tokens = 1200, .completion_tokens = 400, .cost = 0.0042};
      store.insert(reply, chat);
      parent = reply.id;
    }
  });
  std::size_t messages = prepareLongChat(*library, chat).messages.size();
  const MemoryTraffic traffic;
  for (auto _ : state) messages = prepareLongChat(*library, chat).messages.size();
  traffic.report(state);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(PrepareChatOfLength)
    ->ArgName("messages")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
