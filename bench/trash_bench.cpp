// The Trash at the scale users reach, on a copy of the kept library (the shared file is never
// changed): emptying a Trash of 500 and 1,000 chats (from the confirmation until the last chat is
// gone from the library, and the longest the window is held meanwhile), the compaction that
// follows off the main thread with the longest wait of a window's write made meanwhile, and moving
// the same chats to the Trash and back. The peer: as many other chats deleted by bare statements
// on the same library, in the same run; the counters give the cost per message of each.

#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchWindow.hpp"
#include "bench/Timing.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scratch copy of the kept library of `chats` chats.
std::filesystem::path scratchCopy(int chats) {
  const std::filesystem::path kept = bench::benchLibrary(chats);
  const std::filesystem::path folder = std::filesystem::path(QUORL_BENCH_LIBRARIES) / "trash";
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "scratch.sqlite3";
  bench::removeLibraryFiles(copy);
  std::filesystem::copy_file(kept, copy);
  return copy;
}

// The manual scheduler, timing each piece of main-queue work it runs: the longest is the longest
// the window would have been held.
class TimingScheduler final : public Scheduler {
 public:
  void post(std::function<void()> work) override { inner.post(timed(std::move(work))); }
  Cancellable after(Duration delay, std::function<void()> work) override {
    return inner.after(delay, timed(std::move(work)));
  }
  void background(std::function<void()> work) override { inner.background(std::move(work)); }
  Instant now() const override { return inner.now(); }
  void runUntilIdle() { inner.runUntilIdle(); }

  ManualScheduler inner;
  double longest = 0;
  std::vector<double> pieces; // each piece's time, in the order run

 private:
  std::function<void()> timed(std::function<void()> work) {
    return [this, work = std::move(work)] {
      const auto start = Clock::now();
      work();
      pieces.push_back(secondsSince(start));
      longest = std::max(longest, pieces.back());
    };
  }
};

// The first window on a library file.
class Window : public bench::BenchWindow<TimingScheduler> {
 public:
  using BenchWindow::BenchWindow;
  // `count` chats outside the one shown: those the library already keeps in the Trash first.
  std::set<std::string> chats(std::size_t count) const {
    std::set<std::string> picked = workspace->trashedChatIDs();
    if (picked.size() > count) picked.erase(std::next(picked.begin(), count), picked.end());
    for (const Chat& chat : *workspace->store().chats().get()) {
      if (picked.size() >= count) break;
      if (chat.id != workspace->editor().get().chat.id) picked.insert(chat.id);
    }
    return picked;
  }
};

// The peer: as many other chats deleted by bare statements on a connection set up as the
// library's, one chat per transaction as the window's steps go: their messages (the recall
// index's triggers remove their documents) and their rows. What it takes, and how many messages.
struct BareDeletion {
  double seconds = 0;
  std::int64_t messages = 0;
};

BareDeletion deleteBare(const std::filesystem::path& path, std::size_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const auto exec = [&](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  };
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
       "PRAGMA cache_size=-32768");
  std::vector<std::pair<std::string, std::int64_t>> chats;
  sqlite3_stmt* pick = nullptr;
  sqlite3_prepare_v2(db, "SELECT chat,count(*) FROM message GROUP BY chat LIMIT ?", -1, &pick,
                     nullptr);
  sqlite3_bind_int64(pick, 1, static_cast<std::int64_t>(count));
  while (sqlite3_step(pick) == SQLITE_ROW) {
    chats.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(pick, 0)),
                       sqlite3_column_int64(pick, 1));
  }
  sqlite3_finalize(pick);
  sqlite3_stmt* messages = nullptr;
  sqlite3_stmt* chat = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM message WHERE chat=?", -1, &messages, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM chat WHERE id=?", -1, &chat, nullptr);
  BareDeletion bare;
  const auto start = Clock::now();
  for (const auto& [id, size] : chats) {
    exec("BEGIN");
    for (sqlite3_stmt* statement : {messages, chat}) {
      sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(statement);
    }
    exec("COMMIT");
    bare.messages += size;
  }
  bare.seconds = secondsSince(start);
  sqlite3_finalize(messages);
  sqlite3_finalize(chat);
  sqlite3_close(db);
  return bare;
}

// Emptying the Trash, then compacting: the time until every chat is gone from the library (the
// window's call, then the steps it leaves on the main queue), the longest the window was held by
// one of them ("longest_stall_ms"; "step_p50_ms" and "step_p99_ms" over the steps), and the
// compaction's time off the main thread. "write_wait_ms" is the longest a window's draft write
// waited while the compaction ran, writing every 20 ms.
void EmptyTrash(benchmark::State& state) {
  const auto trashed = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path path = scratchCopy(5000);
    // The kept library predates incremental vacuuming, which a library's first compaction
    // switches on with one full rebuild; measured here is every compaction after that one.
    {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, "PRAGMA auto_vacuum=INCREMENTAL; VACUUM", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    double compactSeconds = 0;
    double longestWrite = 0;
    double longestStall = 0;
    double firstCall = 0;
    double stepP50 = 0;
    double stepP99 = 0;
    std::size_t steps = 0;
    int failedWrites = 0;
    double ownSeconds = 0;
    std::int64_t ownMessages = 0;
    {
      Window window(path);
      Trash& trash = window.workspace->trash();
      const std::set<std::string> chats = window.chats(trashed);
      trash.moveChats(chats, true, Date::now());
      for (const auto& [chat, count] :
           ChatStore(window.workspace->store().library()).messageCounts(chats)) {
        ownMessages += count;
      }
      state.ResumeTiming();
      const auto start = Clock::now();
      const std::set<std::string> deleted = trash.deleteForever(window.workspace->trashedChatIDs());
      const double call = secondsSince(start);
      window.scheduler.longest = 0;
      window.scheduler.pieces.clear();
      // The steps after the first, between the window's events.
      window.scheduler.runUntilIdle();
      ownSeconds = secondsSince(start);
      state.SetIterationTime(ownSeconds);
      state.PauseTiming();
      longestStall = std::max(call, window.scheduler.longest);
      stepP50 = bench::percentile(window.scheduler.pieces, 0.5);
      stepP99 = bench::percentile(window.scheduler.pieces, 0.99);
      steps = window.scheduler.pieces.size();
      firstCall = call;
      if (deleted.size() < trashed) state.SkipWithError("fewer chats deleted than trashed");

      std::atomic<bool> done = false;
      const auto compacting = Clock::now();
      std::thread compaction([&] {
        Library::compactIfNeeded(path);
        compactSeconds = secondsSince(compacting);
        done = true;
      });
      Library& library = window.workspace->store().library();
      const std::string chat = window.workspace->editor().get().chat.id;
      for (int i = 0; !done; ++i) {
        const auto writing = Clock::now();
        try {
          LocalDrafts(library).storeLocalDraft(Draft{.text = std::to_string(i)}, chat, "composer");
        } catch (const std::exception&) {
          ++failedWrites;
        }
        longestWrite = std::max(longestWrite, secondsSince(writing));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      compaction.join();
      const std::string freePages = library.query("PRAGMA freelist_count").at(0).at(0).value_or("");
      if (freePages != "0") state.SkipWithError("pages still free after compaction");
    }
    const BareDeletion bare = deleteBare(path, trashed);
    bench::removeLibraryFiles(path);
    const double ownPerMessage =
        ownSeconds / static_cast<double>(std::max<std::int64_t>(ownMessages, 1));
    const double barePerMessage =
        bare.seconds / static_cast<double>(std::max<std::int64_t>(bare.messages, 1));
    state.counters["own_us_per_message"] = ownPerMessage * 1e6;
    state.counters["bare_us_per_message"] = barePerMessage * 1e6;
    state.counters["ratio_to_bare"] = ownPerMessage / barePerMessage;
    state.counters["longest_stall_ms"] = longestStall * 1000;
    state.counters["call_ms"] = firstCall * 1000;
    state.counters["step_p50_ms"] = stepP50 * 1000;
    state.counters["step_p99_ms"] = stepP99 * 1000;
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["compact_ms"] = compactSeconds * 1000;
    state.counters["write_wait_ms"] = longestWrite * 1000;
    state.counters["failed_writes"] = failedWrites;
    state.ResumeTiming();
  }
}
BENCHMARK(EmptyTrash)
    ->ArgName("trashed")
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Moving the chats to the Trash and back, each one call of the window.
void MoveToTrashAndBack(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path path = scratchCopy(5000);
  {
    Window window(path);
    Trash& trash = window.workspace->trash();
    // Chats active now, so every one of them moves both ways.
    std::set<std::string> chats;
    for (const Chat& chat : *window.workspace->store().chats().get()) {
      if (chats.size() >= count) break;
      if (!window.workspace->chatInTrash(chat.id)) chats.insert(chat.id);
    }
    double toTrash = 0;
    double back = 0;
    for (auto _ : state) {
      auto start = Clock::now();
      trash.moveChats(chats, true, Date::now());
      const double there = secondsSince(start);
      start = Clock::now();
      trash.moveChats(chats, false, Date::now());
      const double returned = secondsSince(start);
      state.SetIterationTime(there + returned);
      toTrash = std::max(toTrash, there);
      back = std::max(back, returned);
    }
    state.counters["to_trash_ms"] = toTrash * 1000;
    state.counters["back_ms"] = back * 1000;
  }
  bench::removeLibraryFiles(path);
}
BENCHMARK(MoveToTrashAndBack)
    ->ArgName("chats")
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
