// Opening one long chat: the position, its 2,000 messages, the composer draft and the chat list,
// in a library of 1,000 further chats.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace quorl {
namespace {

constexpr int exchanges = 1000; // a prompt and a reply each: 2,000 messages
constexpr int otherChats = 1000;

using bench::Scratch;

std::string words(std::size_t bytes, std::uint64_t& state) {
  static const char* const vocabulary[] = {"harbour", "model",  "answer", "library", "orbit",
                                           "reason",  "vector", "quiet",  "garden",  "table"};
  std::string out;
  while (out.size() < bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    out += vocabulary[(state >> 33) % std::size(vocabulary)];
    out += ' ';
  }
  return out;
}

struct LongChat {
  Scratch folder;
  std::unique_ptr<Library> library = Library::open(folder.file("open.sqlite3"));
  std::string chat = newID();
  std::string lastReply;
};

// Written through the library's own inserts, so turn versions and the recall index are as in use.
// A branch near the end is deleted and the composer holds a draft.
LongChat& longChat() {
  static LongChat f;
  static const bool built = [] {
    Library& library = *f.library;
    std::uint64_t state = 7;
    library.transaction([&] {
      for (int c = 0; c < otherChats; ++c) {
        const std::string id = newID();
        ChatStore(library).save(Chat{.id = id, .title = "Chat " + std::to_string(c)}, false,
                                TitleSource::manual);
        ChatStore(library).insert(Message{.role = Role::user, .text = words(120, state)}, id);
      }
      ChatStore(library).save(Chat{.id = f.chat, .title = "Long"}, true, TitleSource::manual);
      std::optional<std::string> parent;
      std::string pruned;
      for (int e = 0; e < exchanges; ++e) {
        Message prompt{.parent = parent, .role = Role::user, .text = words(200, state)};
        Message reply{.parent = prompt.id,
                      .role = Role::assistant,
                      .text = words(1500, state),
                      .model = "vendor/model"};
        reply.info.usage = Usage{.prompt_tokens = 1200, .completion_tokens = 400, .cost = 0.0042};
        ChatStore(library).insert(prompt, f.chat);
        ChatStore(library).insert(reply, f.chat);
        if (e == exchanges - 10) pruned = prompt.id;
        parent = reply.id;
        f.lastReply = reply.id;
      }
      PrunedBranches(library).setPruned(true, pruned, f.chat);
    });
    DraftStore(library).saveDraft(Draft{.text = words(300, state)}, f.chat, Draft::replyKey,
                                  DraftTarget::root());
    library.script("PRAGMA wal_checkpoint(TRUNCATE)");
    return true;
  }();
  (void)built;
  return f;
}

void PrepareChat(benchmark::State& state) {
  LongChat& f = longChat();
  const ChatEditor editor = LocalDrafts(*f.library).savedEditor(f.chat);
  const Recipe recipe{.models = {"vendor/model"}};
  std::size_t messages = 0;
  for (auto _ : state) {
    OpenedChat opened = ChatOpening(*f.library)
                            .prepareChat(
                                editor, false, std::nullopt, [](std::string_view) { return true; },
                                [&] { return recipe; });
    messages = opened.messages.size();
    benchmark::DoNotOptimize(opened);
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(PrepareChat)->Unit(benchmark::kMillisecond);

// The part of opening that reads the messages alone.
void MessagesOfTheChat(benchmark::State& state) {
  LongChat& f = longChat();
  for (auto _ : state) benchmark::DoNotOptimize(ChatStore(*f.library).messages(f.chat));
}
BENCHMARK(MessagesOfTheChat)->Unit(benchmark::kMillisecond);

// Opening with a page cache that holds the whole chat: the default 2 MB cache lets the chat's
// pages be read from the file again on every opening. Runs last, since it changes the connection.
void PrepareChatWithLargerPageCache(benchmark::State& state) {
  LongChat& f = longChat();
  f.library->script("PRAGMA cache_size=-65536");
  const ChatEditor editor = LocalDrafts(*f.library).savedEditor(f.chat);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ChatOpening(*f.library).prepareChat(editor, false, std::nullopt, {}, [] {
          return Recipe{};
        }));
  }
}
BENCHMARK(PrepareChatWithLargerPageCache)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
