// Opening one long chat: the position, its 2,000 messages, the composer draft and the chat list,
// in libraries of 500 and 5,000 chats. Each is timed as the first reading after the library opens
// (what a start shows) and again on the open library.

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include "bench/BenchLibraries.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace quorl {
namespace {

OpenedChat prepareLongChat(Library& library, const std::string& chat) {
  const ChatEditor editor = LocalDrafts(library).savedEditor(chat);
  return ChatOpening(library).prepareChat(
      editor, false, std::nullopt, [](std::string_view) { return true; },
      [] { return Recipe{.models = {"vendor/model-a"}}; });
}

void PrepareChatAfterOpen(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  std::size_t messages = 0;
  bench::timeAfterFreshOpen(state, path, [&](Library& library) {
    messages = prepareLongChat(library, chat).messages.size();
  });
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(PrepareChatAfterOpen)->Apply(bench::atLibrarySizes)->UseManualTime();

void PrepareChat(benchmark::State& state) {
  const auto path = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(path);
  auto library = Library::open(path);
  std::size_t messages = 0;
  for (auto _ : state) messages = prepareLongChat(*library, chat).messages.size();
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
  for (auto _ : state) benchmark::DoNotOptimize(ChatStore(*library).messages(chat));
}
BENCHMARK(MessagesOfTheChat)->Apply(bench::atLibrarySizes);

} // namespace
} // namespace quorl
