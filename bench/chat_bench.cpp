// The chat list on libraries of 500 and 5,000 chats (31,940 and 301,940 messages): the chat rows
// and the summaries, first after a start and again; what watching the list adds to a chat save;
// recomputing summaries after changes; and the commit time of reply saves while four long replies
// stream into one chat.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorl {
namespace {

namespace fs = std::filesystem;

using bench::Scratch;
using bench::Words;

// A writable copy of the kept library of 5,000 chats, for the benchmarks that change it.
Library& largeLibrary() {
  static Scratch folder;
  static std::unique_ptr<Library> library = [] {
    const fs::path copy = folder.file("large.sqlite3");
    fs::copy_file(bench::benchLibrary(5000), copy);
    return Library::open(copy);
  }();
  return *library;
}

// The chat rows, as the list reads them first after a start and again.
void ChatsAfterOpen(benchmark::State& state) {
  std::size_t chats = 0;
  bench::timeAfterFreshOpen(state, bench::benchLibrary(static_cast<int>(state.range(0))),
                            [&](Library& library) { chats = ChatStore(library).chats().size(); });
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(ChatsAfterOpen)->Apply(bench::atLibrarySizes)->UseManualTime();

void Chats(benchmark::State& state) {
  auto library = Library::open(bench::benchLibrary(static_cast<int>(state.range(0))));
  // Again means after a first reading, which reads the pages.
  std::size_t chats = ChatStore(*library).chats().size();
  for (auto _ : state) chats = ChatStore(*library).chats().size();
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(Chats)->Apply(bench::atLibrarySizes);

// A renaming, touching save of a chat: what the chat list's watch adds to a write (watched:1)
// over the same save with the connection's chat-list triggers dropped (watched:0).
void TouchingSave(benchmark::State& state) {
  auto library = Library::open(std::nullopt);
  if (state.range(0) == 0) {
    library->script("DROP TRIGGER temp.chat_list_insert; DROP TRIGGER temp.chat_list_update; "
                    "DROP TRIGGER temp.chat_list_delete;");
  }
  Chat chat{.id = newID(), .title = "First"};
  ChatStore(*library).save(chat, true, TitleSource::manual);
  std::int64_t round = 0;
  for (auto _ : state) {
    chat.title = "Title " + std::to_string(++round);
    ChatStore(*library).save(chat, true, TitleSource::manual);
  }
}
BENCHMARK(TouchingSave)->ArgName("watched")->Arg(0)->Arg(1);

// Every summary of the list, read first after a start: none is stale.
void ChatSummariesAfterOpen(benchmark::State& state) {
  std::size_t chats = 0;
  bench::timeAfterFreshOpen(
      state, bench::benchLibrary(static_cast<int>(state.range(0))),
      [&](Library& library) { chats = ChatStore(library).chatSummaries(std::nullopt).size(); });
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(ChatSummariesAfterOpen)->Apply(bench::atLibrarySizes)->UseManualTime();

// The chat list's steady state: summaries are kept per chat, so a reading recomputes only the
// chats changed since the last one (none here).
void ChatSummaries(benchmark::State& state) {
  auto library = Library::open(bench::benchLibrary(static_cast<int>(state.range(0))));
  benchmark::DoNotOptimize(ChatStore(*library).chatSummaries(std::nullopt));
  std::size_t chats = 0;
  for (auto _ : state) chats = ChatStore(*library).chatSummaries(std::nullopt).size();
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(ChatSummaries)->Apply(bench::atLibrarySizes);

// A send between two readings: a prompt and two replies in one chat, then the whole list.
void ChatSummariesAfterASend(benchmark::State& state) {
  Library& library = largeLibrary();
  const std::vector<Chat> chats = ChatStore(library).chats();
  benchmark::DoNotOptimize(ChatStore(library).chatSummaries(std::nullopt));
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string& chat = chats[next++ % chats.size()].id;
    const std::string parent = ChatStore(library).messages(chat).back().id;
    Message prompt{.parent = parent, .role = Role::user, .text = "One more question."};
    library.transaction([&] {
      ChatStore(library).insert(prompt, chat);
      for (const char* model : {"vendor/model-a", "vendor/model-c"}) {
        ChatStore(library).insert(
            Message{.parent = prompt.id, .role = Role::assistant, .model = model}, chat);
      }
    });
    state.ResumeTiming();
    benchmark::DoNotOptimize(ChatStore(library).chatSummaries(std::nullopt).size());
  }
}
BENCHMARK(ChatSummariesAfterASend)->Unit(benchmark::kMillisecond);

// Every chat's summary worked out again, as after the migration that introduces them.
void ChatSummariesOfEveryChatRecomputed(benchmark::State& state) {
  Library& library = largeLibrary();
  std::size_t chats = 0;
  for (auto _ : state) {
    state.PauseTiming();
    library.query("UPDATE chat_summary SET stale=1");
    state.ResumeTiming();
    chats = ChatStore(library).chatSummaries(std::nullopt).size();
  }
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(ChatSummariesOfEveryChatRecomputed)->Unit(benchmark::kMillisecond)->Iterations(3);

// The summaries of one screenful of the list: 100 chats.
void ChatSummariesOfAPage(benchmark::State& state) {
  Library& library = largeLibrary();
  std::vector<std::string> page;
  for (const Chat& chat : ChatStore(library).chats()) {
    if (page.size() == 100) break;
    page.push_back(chat.id);
  }
  std::size_t chats = 0;
  for (auto _ : state) chats = ChatStore(library).chatSummaries(page).size();
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(ChatSummariesOfAPage)->Unit(benchmark::kMillisecond);

// Opening one chat of 60 messages: every read of messages leaves out the library's pruned turns.
void MessagesOfAChat(benchmark::State& state) {
  auto library = Library::open(bench::benchLibrary(static_cast<int>(state.range(0))));
  const std::string chat = ChatStore(*library).chats().back().id;
  std::size_t messages = ChatStore(*library).messages(chat).size();
  for (auto _ : state) messages = ChatStore(*library).messages(chat).size();
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(MessagesOfAChat)->Apply(bench::atLibrarySizes);

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

// Four replies stream into one chat of the large library; each round saves all four with texts
// growing by 1 KB up to 200 KB, and the last round ends them. Every save is its own transaction,
// as in the app, where a save comes every 450 ms.
void StreamingReplyUpdates(benchmark::State& state) {
  Library& library = largeLibrary();
  constexpr int rounds = 200;
  constexpr std::size_t finalBytes = 200 * 1024;
  Words words;
  const std::string full = words.text(finalBytes);
  std::vector<double> commits;
  for (auto _ : state) {
    const std::string chat = newID();
    Message prompt{.role = Role::user, .text = "Write four long essays."};
    std::vector<Message> replies;
    library.transaction([&] {
      ChatStore(library).save(Chat{.id = chat, .title = "Essays"}, true, TitleSource::manual);
      ChatStore(library).insert(prompt, chat);
      for (int r = 0; r < 4; ++r) {
        replies.push_back(Message{.parent = prompt.id,
                                  .role = Role::assistant,
                                  .model = "vendor/model-" + std::to_string(r),
                                  .state = RunState::queued});
        ChatStore(library).insert(replies.back(), chat);
      }
    });
    for (int round = 1; round <= rounds; ++round) {
      const std::size_t length = finalBytes * static_cast<std::size_t>(round) / rounds;
      for (Message& reply : replies) {
        reply.text = full.substr(0, length);
        reply.state = round == rounds ? RunState::complete : RunState::streaming;
        const auto start = std::chrono::steady_clock::now();
        ChatStore(library).update(reply);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        commits.push_back(took.count());
      }
    }
  }
  state.counters["p50_ms"] = percentile(commits, 0.50);
  state.counters["p99_ms"] = percentile(commits, 0.99);
  state.counters["max_ms"] = percentile(commits, 1.0);
  state.counters["updates"] = static_cast<double>(commits.size());
}
BENCHMARK(StreamingReplyUpdates)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quorl
