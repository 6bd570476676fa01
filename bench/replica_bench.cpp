// The library's side of replication at the scale of a large import.
//
// Bookkeeping: a library whose turns and short-link aliases all wait for upload, as after restoring
// a backup and linking, is emptied the way the sync engine pulls it: 16 records listed, then
// acknowledged, until none is pending. Measured at 50,000 and 100,000 pending records (growth when
// the count doubles), with the peak memory above the library's own.
//
// Inbox: 10,000 received records (turns of 100 chats, one field and one alias in fifty) drained
// in slices of 15 ms on a worker thread while a stand-in for the window's thread runs its queue and
// takes the library every millisecond; the longest slice and the longest wait of that thread are
// reported. The peer
// is the same inbox drained in one transaction. Measured at 5,000 and 10,000 records.

#include "QuorlCore/Replica/CloudInbox.hpp"
#include "QuorlCore/Replica/RecordReceiver.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchSupport.hpp"
#include "tests/Platform/ThreadedScheduler.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace quorl {
namespace {

using namespace std::chrono_literals;

constexpr int turnsPerChat = 20;

// `records` waiting for upload, written straight into the tables as a restore and the first link
// leave them: four in five are historical turns in chats of 20, the rest short-link aliases of
// every fourth turn.
std::unique_ptr<Library> importedLibrary(const std::filesystem::path& path, int records) {
  const int turns = records / 5 * 4;
  auto library = Library::open(path);
  library->transaction([&] {
    for (int i = 0; i < turns; ++i) {
      const std::string chat = "chat-" + std::to_string(i / turnsPerChat);
      if (i % turnsPerChat == 0) {
        library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,'Chat','root',0)",
                       {chat});
      }
      const std::string id = "m-" + std::to_string(i);
      const bool first = i % turnsPerChat == 0;
      library->query("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
                     "VALUES(?,?,?,?,?,'vendor/model','complete','')",
                     {id, chat, first ? SQLValue() : SQLValue("m-" + std::to_string(i - 1)),
                      i % 2 ? "assistant" : "user", std::string(400, 'a' + i % 26)});
      library->query("INSERT INTO turn_version(id,owner,ordinal,revision,dirty) "
                     "VALUES(?,'history',?,1,1)",
                     {id, std::to_string(i + 1)});
      if (i % 4 == 0) {
        library->query("INSERT INTO legacy_alias VALUES(?,?,?,?,1)",
                       {chat, std::to_string(i % turnsPerChat + 1), chat, id});
      }
    }
  });
  library->script("PRAGMA wal_checkpoint(TRUNCATE)");
  return library;
}

// Argument: pending records.
void PendingBookkeeping(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  bench::Scratch folder;
  double peak = 0;
  std::int64_t batches = 0;
  std::chrono::steady_clock::duration listing{};
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = folder.file("import.sqlite3");
    std::unique_ptr<Library> library = importedLibrary(path, records);
    bench::resetPeakRSS();
    const double before = bench::peakSinceResetMegabytes();
    batches = 0;
    state.ResumeTiming();

    ReplicaBookkeeping books(*library);
    while (true) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<ReplicaRecord> batch = books.pendingRecords(16, {});
      listing += std::chrono::steady_clock::now() - start;
      if (batch.empty()) break;
      books.acknowledge(batch);
      ++batches;
    }

    state.PauseTiming();
    peak = bench::peakSinceResetMegabytes() - before;
    library.reset();
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    state.ResumeTiming();
  }
  if (batches * 16 < records) state.SkipWithError("records were left pending");
  state.counters["batches"] = static_cast<double>(batches);
  state.counters["peakMB"] = peak;
  // The share of the time spent listing rather than acknowledging.
  state.counters["listingMs"] =
      std::chrono::duration<double, std::milli>(listing).count() / state.iterations();
}
BENCHMARK(PendingBookkeeping)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// `count` records as another device sends them: turns of 100-turn chats, with a title field and
// an alias in every fiftieth place.
std::vector<ReplicaRecord> received(int count) {
  std::vector<ReplicaRecord> records;
  records.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string chat = "chat-" + std::to_string(i / 100);
    if (i % 50 == 25) {
      records.push_back(ReplicaRecord{SharedField{
          1, chat, SharedValue::Title{"Title " + std::to_string(i), TitleSource::manual}, 1,
          "peer"}});
      continue;
    }
    if (i % 50 == 26) {
      records.push_back(ReplicaRecord{LegacyAlias{"h" + std::to_string(i), "", chat, ""}});
      continue;
    }
    Message message;
    message.id = "m-" + std::to_string(i);
    if (i % 100 != 0) message.parent = "m-" + std::to_string(i - 1 - (i % 50 == 27 ? 2 : 0));
    message.role = i % 2 ? Role::assistant : Role::user;
    message.model = "vendor/model";
    message.state = RunState::complete;
    message.text = std::string(1000, 'a' + i % 26);
    records.push_back(ReplicaRecord{ReplicaTurn{1, chat, message, "peer", i + 1, 1}});
  }
  return records;
}

std::unique_ptr<Library> withInbox(const std::filesystem::path& path,
                                   const std::vector<ReplicaRecord>& records) {
  auto library = Library::open(path);
  library->transaction([&] {
    for (const ReplicaRecord& record : records) {
      CloudInbox(*library).enqueueCloudRecord(record, CloudInbox::Inbox::cloud);
    }
  });
  library->script("PRAGMA wal_checkpoint(TRUNCATE)");
  return library;
}

void removeLibrary(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

// Arguments: records, and 1 for the drain in slices on a worker, 0 for the one-transaction peer,
// 2 for the records received without the inbox (the floor).
void DrainInbox(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool sliced = state.range(1) == 1;
  const bool direct = state.range(1) == 2;
  const std::vector<ReplicaRecord> records = received(count);
  bench::Scratch folder;
  double longestSlice = 0;
  double longestWait = 0;
  std::int64_t slices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = folder.file("inbox.sqlite3");
    std::unique_ptr<Library> library = withInbox(path, records);
    state.ResumeTiming();

    if (direct) {
      // The floor: the same records handed to the receiver 64 at a time, without the inbox.
      library->query("DELETE FROM cloud_inbox");
      library->transaction([&] {
        for (std::size_t i = 0; i < records.size(); i += 64) {
          std::vector<ReplicaRecord> chunk(records.begin() + std::ptrdiff_t(i),
                                           records.begin() +
                                               std::ptrdiff_t(std::min(records.size(), i + 64)));
          RecordReceiver(*library).receive(chunk, CloudInbox::peer, std::to_string(i));
        }
      });
      slices = 1;
    } else if (!sliced) {
      (void)CloudInbox(*library).deliverCloudInbox(CloudInbox::Inbox::cloud);
      slices = 1;
    } else {
      // This thread plays the window's: it runs its queue and reads the library every
      // millisecond; the drain runs on the scheduler's worker.
      testing::ThreadedScheduler scheduler;
      std::optional<InboxDrainResult> result;
      Cancellable drain = drainInSlices(scheduler, *library, CloudInbox::Inbox::cloud, 15ms,
                                        [&](InboxDrainResult r) { result = std::move(r); });
      std::chrono::steady_clock::duration longest{};
      while (!result) {
        scheduler.runDue(1ms);
        const auto start = std::chrono::steady_clock::now();
        { std::lock_guard lock(library->connectionLock()); }
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
      }
      if (result->failure) state.SkipWithError("the drain failed");
      slices = static_cast<std::int64_t>(result->slices);
      longestSlice = std::max(longestSlice, seconds(result->longestSlice) * 1000);
      longestWait =
          std::max(longestWait, std::chrono::duration<double, std::milli>(longest).count());
    }

    state.PauseTiming();
    if (!library->query("SELECT 1 FROM cloud_inbox LIMIT 1").empty() ||
        !library->query("SELECT 1 FROM incoming_turn LIMIT 1").empty()) {
      state.SkipWithError("records were left unapplied");
    }
    library.reset();
    removeLibrary(path);
    state.ResumeTiming();
  }
  state.counters["slices"] = static_cast<double>(slices);
  if (sliced) {
    state.counters["longestSliceMs"] = longestSlice;
    state.counters["longestWaitMs"] = longestWait;
  }
}
BENCHMARK(DrainInbox)
    ->Args({5'000, 2})
    ->Args({5'000, 0})
    ->Args({5'000, 1})
    ->Args({10'000, 2})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
} // namespace quorl
