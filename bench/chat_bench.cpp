// The chat list on a large library: summaries and the chat rows of 5,000 chats holding 300,000
// messages; and the commit time of reply saves while four long replies stream into one chat.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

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

constexpr int chatCount = 5000;
constexpr int exchangesPerChat = 20; // a prompt and two replies each: 60 messages per chat

using bench::Scratch;

// Deterministic words, so every run builds the same library.
class Words {
 public:
  std::string text(std::size_t bytes) {
    static const char* const vocabulary[] = {
        "the",    "model",   "answer",   "library", "between",  "protein", "compile", "river",
        "window", "summary", "question", "theorem", "garden",   "thread",  "vector",  "quiet",
        "orbit",  "memory",  "reason",   "table",   "function", "history", "light",   "example"};
    std::string out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
      state_ = state_ * 6364136223846793005u + 1442695040888963407u;
      out += vocabulary[(state_ >> 33) % std::size(vocabulary)];
      out += (state_ >> 20) % 13 == 0 ? ". " : " ";
    }
    return out;
  }

 private:
  std::uint64_t state_ = 42;
};

// 5,000 chats of 20 exchanges, each a prompt and replies of two models; every tenth chat has a
// deleted branch, every twentieth is in the Trash. Written with plain inserts in one transaction,
// so the recall triggers index every message as they would in use.
Library& largeLibrary() {
  static Scratch folder;
  static std::unique_ptr<Library> library = [] {
    auto opened = Library::open(folder.file("large.sqlite3"));
    Words words;
    opened->transaction([&] {
      const std::string owner = opened->replicaID();
      std::int64_t ordinal = 0;
      for (int c = 0; c < chatCount; ++c) {
        const std::string chat = newID();
        opened->query("INSERT INTO chat(id,title,target,modified) VALUES(?,?,'root',?)",
                      {chat, "Chat " + std::to_string(c), std::to_string(1'700'000'000 + c)});
        std::optional<std::string> parent;
        std::string prunedRoot;
        for (int e = 0; e < exchangesPerChat; ++e) {
          const std::string prompt = newID();
          auto add = [&](const std::string& id, const std::optional<std::string>& up,
                         const char* role, const std::string& body, const char* model) {
            opened->query("INSERT INTO message(id,chat,parent,role,body,model,instruction,state,"
                          "error) VALUES(?,?,?,?,?,?,NULL,'complete','')",
                          {id, chat, up, role, body, model});
            opened->query("INSERT INTO message_info(id,value) VALUES(?,?)",
                          {id, R"({"created":721692800})"});
            opened->query("INSERT INTO turn_version(id,owner,ordinal,revision,dirty) "
                          "VALUES(?,?,?,1,0)",
                          {id, owner, std::to_string(++ordinal)});
          };
          add(prompt, parent, "user", words.text(200), "");
          const std::string first = newID();
          add(first, prompt, "assistant", words.text(1200), "vendor/model-a");
          add(newID(), prompt, "assistant", words.text(1200), "vendor/model-b");
          if (c % 10 == 0 && e == exchangesPerChat - 3) prunedRoot = prompt;
          parent = first;
        }
        if (!prunedRoot.empty()) {
          opened->query("INSERT INTO shared_field(kind,subject,value,dirty) VALUES('branch',?,?,0)",
                        {prunedRoot, R"({"version":1,"subject":")" + prunedRoot +
                                         R"(","value":{"branch":{"chat":")" + chat +
                                         R"(","pruned":true}},"revision":1,"author":")" + owner +
                                         "\"}"});
        }
        opened->query("INSERT INTO place(chat,value) VALUES(?,?)",
                      {chat, c % 20 == 0
                                 ? R"({"marks":[],"remembered":{},"status":"trash","trashedAt":0})"
                                 : R"({"marks":[],"remembered":{},"status":"active"})"});
      }
    });
    opened->script("PRAGMA wal_checkpoint(TRUNCATE)");
    return opened;
  }();
  return *library;
}

// The chat list's steady state: summaries are kept per chat, so a reading recomputes only the
// chats changed since the last one (none here).
void ChatSummaries(benchmark::State& state) {
  Library& library = largeLibrary();
  benchmark::DoNotOptimize(ChatStore(library).chatSummaries(std::nullopt));
  std::size_t chats = 0;
  for (auto _ : state) chats = ChatStore(library).chatSummaries(std::nullopt).size();
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(ChatSummaries)->Unit(benchmark::kMillisecond);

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

void Chats(benchmark::State& state) {
  Library& library = largeLibrary();
  std::size_t chats = 0;
  for (auto _ : state) chats = ChatStore(library).chats().size();
  state.counters["chats"] = static_cast<double>(chats);
}
BENCHMARK(Chats)->Unit(benchmark::kMillisecond);

// Opening one chat of 60 messages: every read of messages leaves out the library's pruned turns.
void MessagesOfAChat(benchmark::State& state) {
  Library& library = largeLibrary();
  const std::string chat = ChatStore(library).chats().front().id;
  std::size_t messages = 0;
  for (auto _ : state) messages = ChatStore(library).messages(chat).size();
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(MessagesOfAChat)->Unit(benchmark::kMillisecond);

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
