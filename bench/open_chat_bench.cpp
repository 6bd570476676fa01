// Opening one long chat: the position, its 2,000 messages, the composer draft and the chat list,
// in libraries of 500 and 5,000 chats. Each is timed as the first reading after the library opens
// (what a start shows) and again on the open library; and a whole start, step by step. The first
// opening in a process of its own is timed beside the sqlite3 shell running the statements it
// reads with in a process of its own, and beside Python running them and keeping the rows, at
// 2,500 and 5,000 chats and for one chat of 1,000, 2,000 and 4,000 messages, with the growth of
// each when the chat doubles.
//
// The process of its own sets its heap as the application's start does (large pages for the heap's
// first step). Medians of 15, in turns with the build before, whose start kept small pages (ours,
// the shell, Python keeping the rows):
//   2,500 chats   17.8 / 17.6 ms with 931 faults  ->   8.4 /  9.2 ms with 11-12 faults
//   5,000 chats   18.8 / 19.4 ms with 1,034 faults ->  9.5 /  9.95 ms with 11-13 faults
//   shell 9-11 ms, Python 22-27 ms: ours 0.9x the bare read and 0.4x the read that keeps its rows.
//   Later, on a busier machine: 5,000 chats 20.7 / 29.5 -> 10.75 / 15.7 ms, the shell 12-13 ms.
//   1,000 -> 2,000 -> 4,000 messages: 5.5 -> 10.1 -> 20.2 ms (x1.82, x2.0) with 10-12 faults,
//   against 8.4 -> 14.1 -> 36.4 ms with 480 -> 881 -> 1,686 faults.

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include "QuorlCore/Platform/Process.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>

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

// A chat of `messages` messages, a prompt and a reply each turn, as the long chat of the kept
// libraries is written.
void writeLongChat(Library& library, const std::string& chat, std::int64_t messages) {
  bench::Words words;
  library.transaction([&] {
    ChatStore store(library);
    store.save(Chat{.id = chat, .title = "Long"}, true, TitleSource::manual);
    std::optional<std::string> parent;
    for (std::int64_t i = 0; i < messages / 2; ++i) {
      Message prompt{.parent = parent, .role = Role::user, .text = words.text(200)};
      prompt.info.created = Date::now();
      store.insert(prompt, chat);
      Message reply{.parent = prompt.id,
                    .role = Role::assistant,
                    .text = words.reply(1200),
                    .model = "vendor/model-a"};
      reply.info.created = Date::now();
      reply.info.usage = Usage{.prompt_tokens = 1200, .completion_tokens = 400, .cost = 0.0042};
      store.insert(reply, chat);
      parent = reply.id;
    }
  });
}

// How opening grows with the chat alone: one chat of 1,000, 2,000 and 4,000 messages (a prompt
// and a reply each turn, as the long chat of the kept libraries) in a library of its own.
void PrepareChatOfLength(benchmark::State& state) {
  auto library = Library::open(std::nullopt);
  const std::string chat = newID();
  writeLongChat(*library, chat, state.range(0));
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

// ---- A fresh process ---------------------------------------------------------------------------

// What a program run once writes to its stdout, `input` given on its stdin.
std::string outputOf(const std::vector<std::string>& arguments, std::string_view input) {
  Process::Options options{arguments, inheritableEnvironment()};
  auto process = Process::spawn(options);
  if (!input.empty() && !process->write(input))
    throw std::runtime_error("the program did not read");
  process->closeInput();
  std::string out;
  // A read also ends when only stderr had something to say.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto status = process->read(out, 1 << 16, std::chrono::milliseconds(1000));
    if (status == Process::ReadStatus::endOfFile) break;
    if (status == Process::ReadStatus::failed || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(arguments[0] + ": " + process->stderrTail());
  }
  while (process->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (out.empty()) throw std::runtime_error(arguments[0] + ": " + process->stderrTail());
  return out;
}

// A page-for-page copy of a library, its log included, so the openings (which remember the chat
// as the last one) never write to the kept file, and its pages lie where they lie there.
void copyLibrary(const std::filesystem::path& from, const std::filesystem::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK) {
    throw std::runtime_error("cannot open the libraries to copy");
  }
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  const int done = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(backup);
  sqlite3_close(source);
  sqlite3_close(target);
  if (done != SQLITE_DONE) throw std::runtime_error("cannot copy the library");
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The statements the opening runs that only read, in order, one to a line, as a script for the
// sqlite3 shell: recorded by one opening in a process of its own.
std::string readingStatements(const std::filesystem::path& path, const std::string& chat) {
  const bench::Scratch scratch;
  const auto recorded = scratch.file("statements.sql");
  outputOf({QUORL_OPEN_CHAT_ONCE, path.string(), chat, recorded.string()}, {});
  std::ifstream in(recorded);
  std::string script;
  for (std::string line; std::getline(in, line);) {
    const std::string_view first = std::string_view(line).substr(0, line.find(' '));
    if (first == "SELECT" || first == "WITH" || first == "PRAGMA") script += line + ";\n";
  }
  if (script.empty()) throw std::runtime_error("the opening recorded no statement");
  return script;
}

// The second peer: Python's sqlite3 module in a process of its own running the same statements
// and keeping every row they return, as Python objects. The shell throws each row away as it
// prints it; an opening has to keep its rows, and in a fresh process the memory that holds them
// is first touched then, a page fault a page. Prints the milliseconds of the statements alone.
constexpr std::string_view holdingPeer = R"py(
import sqlite3, sys, time
statements = [line.rstrip("\n") for line in open(sys.argv[2]) if line.strip()]
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, isolation_level=None)
db.execute("SELECT count(*) FROM sqlite_schema").fetchall()
start = time.perf_counter()
held = [db.execute(statement).fetchall() for statement in statements]
print("%.3f %d" % ((time.perf_counter() - start) * 1000, sum(len(rows) for rows in held)))
)py";

// Each iteration opens the chat in a new process (the time of preparing it alone, manual time),
// then runs the sqlite3 shell over the same file in a new process, running the statements the
// opening reads with, in its order and with its arguments (the sum of their "Run Time"s, the
// statements alone): the floor of reading those rows with nothing decoded and nothing kept; then
// Python running them and keeping the rows (above). Counters: medians of the three, our ratios to
// both, the processor time and page faults of the preparing, and the statements. Returns the
// medians.
struct FreshMedians {
  double ours = 0;
  double sqlite3 = 0;
  double python = 0;
};
FreshMedians timeFreshOpenings(benchmark::State& state, const std::filesystem::path& path,
                               const std::string& chat) {
  std::vector<double> ours;
  std::vector<double> shell;
  std::vector<double> python;
  std::vector<double> cpu;
  std::vector<double> faults;
  std::size_t messages = 0;
  const std::string statements = readingStatements(path, chat);
  // The schema is read first, untimed, as the library's own opening reads it before the chat.
  const std::string script =
      "SELECT count(*) FROM sqlite_schema;\n.timer on\n.output /dev/null\n" + statements;
  const std::string uri = "file:" + path.string() + "?mode=ro";
  const bench::Scratch scratch;
  const auto statementFile = scratch.file("statements.sql");
  std::ofstream(statementFile) << statements;
  outputOf({QUORL_OPEN_CHAT_ONCE, path.string(), chat}, {}); // the file's pages read in
  for (auto _ : state) {
    std::istringstream line(outputOf({QUORL_OPEN_CHAT_ONCE, path.string(), chat}, {}));
    double ms = 0;
    double processor = 0;
    double faulted = 0;
    line >> ms >> processor >> faulted >> messages;
    ours.push_back(ms);
    cpu.push_back(processor);
    faults.push_back(faulted);
    state.SetIterationTime(ms / 1000);
    const std::string timer = outputOf({"sqlite3", uri}, script);
    double total = 0;
    std::size_t timed = 0;
    for (auto at = timer.find("real "); at != std::string::npos; at = timer.find("real ", at + 5)) {
      total += std::stod(timer.substr(at + 5));
      ++timed;
    }
    if (timed == 0) throw std::runtime_error("no time from sqlite3: " + timer);
    shell.push_back(total * 1000);
    std::istringstream held(
        outputOf({"python3", "-c", std::string(holdingPeer), path.string(), statementFile}, {}));
    double heldMs = 0;
    held >> heldMs;
    if (!held) throw std::runtime_error("no time from python3");
    python.push_back(heldMs);
  }
  state.counters["ours_ms"] = medianOf(ours);
  state.counters["sqlite3_ms"] = medianOf(shell);
  state.counters["ratio"] = medianOf(ours) / medianOf(shell);
  state.counters["python_ms"] = medianOf(python);
  state.counters["python_ratio"] = medianOf(ours) / medianOf(python);
  state.counters["ours_cpu_ms"] = medianOf(cpu);
  state.counters["faults"] = medianOf(faults);
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["statements"] =
      static_cast<double>(std::count(statements.begin(), statements.end(), '\n'));
  return {medianOf(ours), medianOf(shell), medianOf(python)};
}

// The long chat of the kept libraries, in a copy of the library.
void PrepareChatInFreshProcess(benchmark::State& state) {
  const auto kept = bench::benchLibrary(static_cast<int>(state.range(0)));
  const std::string chat = bench::longChatOf(kept);
  const bench::Scratch scratch;
  const auto copy = scratch.file("library.sqlite3");
  copyLibrary(kept, copy);
  timeFreshOpenings(state, copy, chat);
}
BENCHMARK(PrepareChatInFreshProcess)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// One chat of that many messages in a library of its own, written as the long chat is. A chat
// twice as long as one measured before in the run reports how both times grew with it: "growth"
// ours, "sqlite3_growth" the shell's (2 is linear).
void PrepareChatOfLengthInFreshProcess(benchmark::State& state) {
  static std::map<std::int64_t, FreshMedians> measured;
  const bench::Scratch scratch;
  const auto path = scratch.file("library.sqlite3");
  const std::string chat = newID();
  writeLongChat(*Library::open(path), chat, state.range(0));
  const FreshMedians medians = timeFreshOpenings(state, path, chat);
  measured[state.range(0)] = medians;
  if (const auto half = measured.find(state.range(0) / 2); half != measured.end()) {
    state.counters["growth"] = medians.ours / half->second.ours;
    state.counters["sqlite3_growth"] = medians.sqlite3 / half->second.sqlite3;
    state.counters["python_growth"] = medians.python / half->second.python;
  }
}
BENCHMARK(PrepareChatOfLengthInFreshProcess)
    ->ArgName("messages")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
