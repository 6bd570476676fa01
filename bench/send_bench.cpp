// Preparing and storing one send in a library at the scale users reach (copies of the kept
// libraries of 500 and 5,000 chats): a draft of 1 KB, 100 KB, 200 KB or 1 MB with four
// attachments (two pictures, a text file and a sound) sent to four models, continuing a chat of
// 60 messages. `Send` times what the window waits for: routing every reply (its request built
// from the chat's history, each attachment read once), then the one transaction that stores the
// prompt and the replies, replaces the draft and moves the editor. `Prepare` is the routing
// alone. The peer, `StoreOnly`, is the bare store of the same prompt and replies in one
// transaction, with no routing, draft or position.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace {

namespace fs = std::filesystem;

// A writable copy of a kept library, with the attachments of the benchmark's draft stored.
struct Copy {
  bench::Scratch folder;
  std::unique_ptr<Library> library;
  std::vector<std::string> chats;
  std::vector<std::string> pictures;
  std::vector<Attachment> files;
  std::size_t next = 0;

  explicit Copy(int size) {
    const fs::path path = folder.file("library.sqlite3");
    fs::copy_file(bench::benchLibrary(size), path);
    library = Library::open(path);
    // Chats of 60 messages that are not in the Trash; the long chat is left alone.
    for (const SQLRow& row : library->query(
             "SELECT c.id FROM chat c WHERE c.title<>? AND NOT EXISTS(SELECT 1 FROM place p "
             "WHERE p.chat=c.id AND p.value LIKE '%trash%') ORDER BY c.id",
             {std::string(bench::LibraryShape::longChatTitle)})) {
      chats.push_back(*row.at(0));
    }
    bench::Words words;
    AttachmentStore attachments(*library);
    for (int i = 0; i < 2; ++i) {
      // Picture bytes as stored: the send reads them, the reply's start encodes them.
      pictures.push_back(
          attachments.store(std::string(1, static_cast<char>('A' + i)) + words.text(300 * 1024)));
    }
    files.push_back(
        {attachments.store(words.text(50 * 1024)), "notes.txt", Attachment::Kind::text});
    files.push_back(
        {attachments.store("RIFF" + words.text(200 * 1024)), "memo.wav", Attachment::Kind::audio});
  }

  // The next chat, its messages as the window holds them, and where a prompt would go.
  struct Target {
    Chat chat;
    Tree tree;
    std::string parent;
  };
  Target target() {
    const std::string& id = chats[next++ % chats.size()];
    std::vector<Message> messages = ChatStore(*library).messages(id);
    std::string parent = messages.back().id;
    return {*ChatStore(*library).chat(id), Tree(std::move(messages)), std::move(parent)};
  }
};

Copy& copyOf(int size) {
  static std::map<int, std::unique_ptr<Copy>> copies;
  auto& copy = copies[size];
  if (!copy) copy = std::make_unique<Copy>(size);
  return *copy;
}

Draft draftOf(Copy& copy, std::size_t bytes) {
  static std::map<std::size_t, std::string> texts;
  std::string& text = texts[bytes];
  if (text.empty()) text = bench::Words().text(bytes);
  Draft draft{.text = text, .images = copy.pictures, .files = copy.files};
  draft.recipe.models = {"vendor/model-a", "vendor/model-b", "vendor/model-c", "vendor/model-d"};
  return draft;
}

// The send of `draft` after the target's last message, every reply routed to the default
// service.
PreparedExchange prepared(Library& library, Scheduler& main, const Draft& draft,
                          const Copy::Target& target) {
  return PreparedExchange(
      draft, target.chat, target.tree, target.parent, std::nullopt, std::nullopt, std::nullopt,
      [&](const Message& reply, const Tree& tree, RunAttachments& captures) {
        return RunRouting(library, main)
            .routedRun(reply, target.chat.id, tree, {}, {}, true, RunRouting::missingKey,
                       reply.model, nullptr, captures, nullptr);
      });
}

void Send(benchmark::State& state) {
  Copy& copy = copyOf(static_cast<int>(state.range(0)));
  const Draft draft = draftOf(copy, static_cast<std::size_t>(state.range(1)) * 1024);
  Library& library = *copy.library;
  ManualScheduler main;
  std::size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy::Target target = copy.target();
    const ChatEditor editor{target.chat, target.parent, DraftTarget::reply(target.parent),
                            std::nullopt};
    DraftStore(library).saveDraft(draft, target.chat.id, editor.draftKey(), editor.target);
    const std::optional<std::string> consuming =
        DraftStore(library).selectedDraftID(target.chat.id, editor.draftKey());
    state.ResumeTiming();

    PreparedExchange exchange = prepared(library, main, draft, target);
    exchange.send(editor, draft, library, consuming,
                  [&](PreparedExchange& sent, const Chat&) { runs += sent.runs.size(); });
  }
  state.counters["replies"] =
      benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(Send)
    ->ArgNames({"chats", "draftKB"})
    ->ArgsProduct({{500, 5000}, {1, 100, 200, 1024}})
    ->Unit(benchmark::kMillisecond);

// Preparing alone: routing the four replies, with nothing stored.
void Prepare(benchmark::State& state) {
  Copy& copy = copyOf(static_cast<int>(state.range(0)));
  const Draft draft = draftOf(copy, static_cast<std::size_t>(state.range(1)) * 1024);
  Library& library = *copy.library;
  ManualScheduler main;
  for (auto _ : state) {
    state.PauseTiming();
    Copy::Target target = copy.target();
    state.ResumeTiming();
    PreparedExchange exchange = prepared(library, main, draft, target);
    benchmark::DoNotOptimize(exchange.runs.size());
  }
}
BENCHMARK(Prepare)
    ->ArgNames({"chats", "draftKB"})
    ->ArgsProduct({{500, 5000}, {1, 100, 200, 1024}})
    ->Unit(benchmark::kMillisecond);

// The peer: the same prompt and four queued replies stored in one transaction, and nothing else.
void StoreOnly(benchmark::State& state) {
  Copy& copy = copyOf(static_cast<int>(state.range(0)));
  const Draft draft = draftOf(copy, static_cast<std::size_t>(state.range(1)) * 1024);
  Library& library = *copy.library;
  for (auto _ : state) {
    state.PauseTiming();
    Copy::Target target = copy.target();
    state.ResumeTiming();
    Message prompt{.parent = target.parent, .role = Role::user, .text = draft.text};
    prompt.info.images = draft.images;
    prompt.info.files = draft.files;
    prompt.info.recipe = draft.recipe;
    library.transaction([&] {
      ChatStore store(library);
      store.insert(prompt, target.chat.id);
      for (const std::string& model : draft.recipe.models) {
        store.insert(Message{.parent = prompt.id,
                             .role = Role::assistant,
                             .model = model,
                             .state = RunState::queued},
                     target.chat.id);
      }
    });
  }
}
BENCHMARK(StoreOnly)
    ->ArgNames({"chats", "draftKB"})
    ->ArgsProduct({{500, 5000}, {1, 100, 200, 1024}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
