#pragma once

// Libraries at the scale users reach, written through the library's own API and kept in the build
// folder, so only the first run of any benchmark pays for building them.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorl::bench {

// Deterministic texts, so every build writes the same library. Words follow a Zipf distribution
// over a vocabulary of common English words, topic words and made-up words of two to four
// syllables (about 20,000 in all), so a search meets both terms found in most turns and terms found
// in a handful. About one reply in six carries a fenced code block, and one text in twenty is
// written in another script (Japanese, Russian, Greek or Arabic).
class Words {
 public:
  Words() {
    static const char* const english[] = {
        "the",        "of",          "and",         "to",         "a",          "in",
        "is",         "it",          "you",         "that",       "for",        "on",
        "with",       "as",          "are",         "this",       "be",         "at",
        "or",         "have",        "from",        "by",         "not",        "but",
        "can",        "an",          "which",       "if",         "we",         "your",
        "will",       "all",         "there",       "use",        "more",       "when",
        "one",        "so",          "what",        "how",        "about",      "time",
        "some",       "would",       "like",        "make",       "should",     "each",
        "other",      "then",        "also",        "into",       "these",      "first",
        "value",      "data",        "code",        "file",       "function",   "model",
        "answer",     "library",     "between",     "protein",    "compile",    "river",
        "window",     "summary",     "question",    "theorem",    "garden",     "thread",
        "vector",     "quiet",       "orbit",       "memory",     "reason",     "table",
        "history",    "light",       "example",     "network",    "server",     "client",
        "error",      "string",      "number",      "result",     "request",    "response",
        "database",   "index",       "query",       "search",     "image",      "color",
        "energy",     "market",      "price",       "budget",     "travel",     "flight",
        "hotel",      "recipe",      "flour",       "butter",     "oven",       "chicken",
        "garlic",     "tomato",      "coffee",      "music",      "guitar",     "piano",
        "rhythm",     "melody",      "poem",        "novel",      "chapter",    "character",
        "story",      "planet",      "galaxy",      "telescope",  "photon",     "quantum",
        "electron",   "molecule",    "enzyme",      "cell",       "gene",       "virus",
        "vaccine",    "patient",     "doctor",      "symptom",    "therapy",    "contract",
        "lawyer",     "court",       "tax",         "invoice",    "salary",     "interview",
        "resume",     "career",      "startup",     "investor",   "revenue",    "customer",
        "product",    "design",      "layout",      "font",       "pixel",      "shader",
        "texture",    "render",      "camera",      "lens",       "exposure",   "mountain",
        "forest",     "ocean",       "climate",     "carbon",     "solar",      "battery",
        "engine",     "bicycle",     "train",       "bridge",     "castle",     "empire",
        "battle",     "treaty",      "language",    "grammar",    "verb",       "translation",
        "kubernetes", "docker",      "python",      "rust",       "javascript", "typescript",
        "compiler",   "parser",      "regex",       "unicode",    "latency",    "throughput",
        "cache",      "mutex",       "deadlock",    "sqlite",     "postgres",   "migration",
        "schema",     "transaction", "benchmark",   "profiler",   "gradient",   "tensor",
        "neural",     "transformer", "embedding",   "tokenizer",  "dataset",    "matrix",
        "integral",   "derivative",  "probability", "statistics", "regression", "lisbon",
        "oslo",       "tokyo",       "kyoto",       "paris",      "berlin",     "madrid",
        "cairo",      "lima",        "sydney"};
    static const char* const syllables[] = {
        "ka",  "lo",  "mi",  "nu",  "pe",  "ra",  "si",  "to",  "va",  "ze",   "bri", "dan",
        "fel", "gor", "hin", "jax", "kel", "lun", "mor", "nex", "pol", "quin", "ros", "tal",
        "ul",  "vor", "wen", "yar", "zil", "an",  "el",  "or",  "ith", "ost",  "um",  "ex"};
    for (const char* word : english) vocabulary_.emplace_back(word);
    const std::size_t n = std::size(syllables);
    // Every combination of a length once, in an order scattered by a prime step.
    std::size_t combinations = n;
    for (std::size_t length = 2; length <= 4 && vocabulary_.size() < 20000; ++length) {
      combinations *= n;
      for (std::size_t i = 0; i < combinations && vocabulary_.size() < 20000; ++i) {
        std::string word;
        std::size_t rest = i * 7919 % combinations;
        for (std::size_t s = 0; s < length; ++s, rest /= n) word += syllables[rest % n];
        vocabulary_.push_back(std::move(word));
      }
    }
    double sum = 0;
    for (std::size_t rank = 1; rank <= vocabulary_.size(); ++rank) {
      sum += 1.0 / static_cast<double>(rank);
      cumulative_.push_back(sum);
    }
    for (double& c : cumulative_) c /= sum;
  }

  std::string text(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 64);
    const bool foreign = next() % 20 == 0;
    const std::size_t script = next() % std::size(scripts);
    while (out.size() < bytes) {
      out += foreign && next() % 3 != 0 ? scripts[script][next() % 8] : word();
      out += next() % 13 == 0 ? ". " : " ";
    }
    return out;
  }

  // A reply: prose, with a code block now and then.
  std::string reply(std::size_t bytes) {
    if (next() % 6 != 0) return text(bytes);
    std::string out = text(bytes / 2);
    const std::size_t sample = next() % std::size(code);
    out += "\n\n```" + std::string(code[sample][0]) + "\n" + code[sample][1] + "\n```\n\n";
    return out + text(bytes / 3);
  }

  // A few words, as a chat's title.
  std::string title() {
    std::string out;
    const std::size_t count = 2 + next() % 4;
    for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + word();
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  }

  // The vocabulary's word of that rank (0 is the most frequent).
  const std::string& wordOfRank(std::size_t rank) const { return vocabulary_.at(rank); }

  const std::string& word() {
    // next() gives 48 random bits.
    const double u = static_cast<double>(next()) / 281474976710656.0;
    const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return vocabulary_[std::min<std::size_t>(it - cumulative_.begin(), vocabulary_.size() - 1)];
  }

 private:
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return state_ >> 16;
  }

  static constexpr const char* scripts[][8] = {
      {"東京", "会議", "資料", "天気", "電車", "料理", "検索", "図書館"},
      {"привет", "библиотека", "поиск", "погода", "поезд", "рецепт", "вопрос", "ответ"},
      {"βιβλιοθήκη", "αναζήτηση", "καιρός", "ερώτηση", "απάντηση", "θάλασσα", "ήλιος", "λόγος"},
      {"مكتبة", "بحث", "سؤال", "جواب", "طقس", "قطار", "مدينة", "كتاب"}};
  static constexpr const char* code[][2] = {
      {"cpp", "std::vector<int> values;\nfor (auto& v : values) v = std::max(v, 0);"},
      {"python", "def parse_args(argv):\n    return argparse.ArgumentParser().parse_args(argv)"},
      {"sql", "SELECT id, title FROM chat WHERE modified > ? ORDER BY modified DESC;"},
      {"rust", "fn main() {\n    let items: Vec<u32> = (0..10).collect();\n}"},
      {"js", "const res = await fetch(url, { method: 'POST', body: JSON.stringify(data) });"}};
  std::vector<std::string> vocabulary_;
  std::vector<double> cumulative_;
  std::uint64_t state_ = 42;
};

// The shape of a benchmark library. Bump `version` whenever the builder writes something else:
// it is part of the file name, so a file of an older shape is never reused.
struct LibraryShape {
  static constexpr int version = 5;
  static constexpr int exchangesPerChat = 20;    // a prompt and replies of two models: 60 messages
  static constexpr int longChatExchanges = 1000; // a prompt and a reply: 2,000 messages
  static constexpr int chatsPerTransaction = 50;
  static constexpr std::string_view longChatTitle = "The long chat";
};

inline void removeLibraryFiles(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lock"}) {
    std::filesystem::remove(path.string() + suffix);
  }
}

// `chats` chats: one long chat of 2,000 messages with a deleted branch near its end and a draft in
// its composer; the others of 60 messages each, every tenth with a deleted branch, every twentieth
// in the Trash, and three with a reply another device is still writing (at any size: they are the
// replies running elsewhere right now, not a share of the library).
inline void buildLibrary(const std::filesystem::path& path, int chats) {
  auto library = Library::open(path);
  Words words;
  ChatStore store(*library);
  auto reply = [&](const std::string& parent, std::string model) {
    Message message{.parent = parent,
                    .role = Role::assistant,
                    .text = words.reply(1200),
                    .model = std::move(model)};
    message.info.created = Date::now();
    message.info.usage = Usage{.prompt_tokens = 1200, .completion_tokens = 400, .cost = 0.0042};
    return message;
  };
  auto prompt = [&](const std::optional<std::string>& parent, std::size_t bytes) {
    Message message{.parent = parent, .role = Role::user, .text = words.text(bytes)};
    message.info.created = Date::now();
    return message;
  };

  // A chat of `exchanges` prompts, each answered by every model, the next prompt following the
  // first model's reply. The prompt of exchange `prunedAt` starts a branch deleted since; with
  // `elsewhere`, the last reply is still arriving from another device.
  auto converse = [&](const std::string& chat, std::string_view title, int exchanges,
                      const std::vector<std::string>& models, int prunedAt, bool elsewhere) {
    store.save(Chat{.id = chat, .title = std::string(title)}, true, TitleSource::manual);
    std::optional<std::string> parent;
    std::string pruned;
    for (int e = 0; e < exchanges; ++e) {
      const Message question = prompt(parent, 200);
      store.insert(question, chat);
      for (const std::string& model : models) {
        Message answer = reply(question.id, model);
        const bool arriving = elsewhere && e == exchanges - 1 && &model == &models.back();
        if (arriving) answer.state = RunState::streaming;
        store.insert(answer, chat, arriving ? std::optional<std::string>("peer") : std::nullopt);
        if (&model == &models.front()) parent = answer.id;
      }
      if (e == prunedAt) pruned = question.id;
    }
    if (!pruned.empty()) PrunedBranches(*library).setPruned(true, pruned, chat);
  };

  const std::vector<std::string> twoModels = {"vendor/model-a", "vendor/model-b"};
  for (int first = 1; first < chats; first += LibraryShape::chatsPerTransaction) {
    library->transaction([&] {
      for (int c = first; c < std::min(chats, first + LibraryShape::chatsPerTransaction); ++c) {
        const std::string chat = newID();
        converse(chat, words.title() + " " + std::to_string(c), LibraryShape::exchangesPerChat,
                 twoModels, c % 10 == 0 ? LibraryShape::exchangesPerChat - 3 : -1, c <= 3);
        if (c % 20 == 0) {
          store.save(Place{.status = ChatStatus::trash, .trashedAt = Date::now()}, chat);
        }
      }
    });
  }

  const std::string longChat = newID();
  library->transaction([&] {
    converse(longChat, LibraryShape::longChatTitle, LibraryShape::longChatExchanges,
             {"vendor/model-a"}, LibraryShape::longChatExchanges - 10, false);
  });
  DraftStore(*library).saveDraft(Draft{.text = words.text(300)}, longChat, Draft::replyKey,
                                 DraftTarget::root());
  // The list has been shown since: its kept summaries are current, as in a library in use.
  benchmark::DoNotOptimize(ChatStore(*library).chatSummaries(std::nullopt));
}

// The kept library of `chats` chats, built first when missing. A build goes to a temporary name
// and is renamed only once it is whole, so an interrupted one is never taken for a library.
inline std::filesystem::path benchLibrary(int chats) {
  const std::filesystem::path folder = QUORL_BENCH_LIBRARIES;
  const std::string name = "library-" + std::to_string(chats) + "-chats-v" +
                           std::to_string(LibraryShape::version) + ".sqlite3";
  const std::filesystem::path path = folder / name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(folder);
  // Libraries of another shape are never read again, and each takes up to 1.3 GB.
  const std::string older = "library-" + std::to_string(chats) + "-chats-v";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(older)) std::filesystem::remove(entry.path());
  }
  const std::filesystem::path building = folder / (name + ".building");
  removeLibraryFiles(building);
  const auto start = std::chrono::steady_clock::now();
  buildLibrary(building, chats);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "Built %s in %.1f s\n", path.c_str(), took.count());
  std::filesystem::rename(building, path);
  std::filesystem::remove(building.string() + ".lock");
  return path;
}

// The long chat's id, read without the writer's lock: the kept libraries are shared, and another
// program may hold it.
inline std::string longChatOf(const std::filesystem::path& path) {
  auto library = Library::openReadOnly(path);
  SQLRows rows = library->query("SELECT id FROM chat WHERE title=?",
                                {std::string(LibraryShape::longChatTitle)});
  if (rows.empty() || !rows.front().at(0)) throw std::runtime_error("no long chat");
  return *rows.front().at(0);
}

// Asks the kernel to drop the file's cached pages, so the next open reads it from the disk (as far
// as the disk's own cache allows).
inline void dropCachedPages(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Times `body` alone (manual time) on the library freshly opened as the writer in each iteration,
// as the first reading after a start, with the file's pages in the kernel's cache. The counter
// "first_ms" is one more run before them, made with the file's pages dropped from that cache.
template <class F>
void timeAfterFreshOpen(benchmark::State& state, const std::filesystem::path& path, F&& body) {
  auto timed = [&] {
    auto library = Library::open(path);
    const auto start = std::chrono::steady_clock::now();
    body(*library);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  dropCachedPages(path);
  state.counters["first_ms"] = timed() * 1000;
  for (auto _ : state) state.SetIterationTime(timed());
}

// The sizes every library benchmark runs at: 500 chats (31,940 messages) and 5,000 (301,940).
inline void atLibrarySizes(benchmark::internal::Benchmark* b) {
  b->ArgName("chats")->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
}

} // namespace quorl::bench
