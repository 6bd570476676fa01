// The running replica's uploads: a library whose turns all wait for upload, as after linking a
// restored backup, is emptied the way the sync engine pulls it: a batch of 16 records assembled and
// sealed, then acknowledged through the engine's sent-changes event, until no batch is left.
// The peer is the bookkeeping alone (16 records listed, then acknowledged), so the ratio is what
// sealing, staging and the system fields add. Measured at 2,500 and 5,000 pending turns (growth
// when the count doubles).

#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Replica/CloudReplica.hpp"
#include "QuorlCore/Replica/ReplicaBookkeeping.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace quorl {
namespace {

constexpr int uploadTurnsPerChat = 20;

// `turns` historical turns of 400 characters in chats of 20.
std::unique_ptr<Library> pendingTurns(const std::filesystem::path& path, int turns) {
  auto library = Library::open(path);
  library->transaction([&] {
    for (int i = 0; i < turns; ++i) {
      const std::string chat = "chat-" + std::to_string(i / uploadTurnsPerChat);
      const bool first = i % uploadTurnsPerChat == 0;
      if (first) {
        library->query("INSERT INTO chat(id,title,target,modified) VALUES(?,'Chat','root',0)",
                       {chat});
      }
      const std::string id = "m-" + std::to_string(i);
      library->query("INSERT INTO message(id,chat,parent,role,body,model,state,error) "
                     "VALUES(?,?,?,?,?,'vendor/model','complete','')",
                     {id, chat, first ? SQLValue() : SQLValue("m-" + std::to_string(i - 1)),
                      i % 2 ? "assistant" : "user", std::string(400, 'a' + i % 26)});
      library->query("INSERT INTO turn_version(id,owner,ordinal,revision,dirty) "
                     "VALUES(?,'history',?,1,1)",
                     {id, std::to_string(i + 1)});
    }
  });
  return library;
}

// A replica started on `library` against a server in memory, its engine stepped by hand.
struct StartedReplica {
  ManualScheduler scheduler;
  std::shared_ptr<MemoryCloudDatabase> server = std::make_shared<MemoryCloudDatabase>();
  std::shared_ptr<CloudReplica> replica;

  StartedReplica(Library& library, const std::filesystem::path& temporary) {
    CloudReplica::Environment environment;
    environment.containers = [server = server](const std::string& identifier) {
      return std::make_shared<MemoryCloudContainer>(identifier, server);
    };
    environment.keyring = CloudKeyring{std::make_shared<MemoryKeychain>()};
    environment.temporaryDirectory = temporary;
    environment.automaticallySync = false;
    replica = CloudReplica::make(library, scheduler, std::string(CloudReplica::currentContainer),
                                 std::move(environment));
    replica->start(CloudLibraryOffer{.account = "user-1"}, false);
    scheduler.runUntilIdle();
    if (!replica->engine()) throw std::runtime_error(replica->status());
  }
  ~StartedReplica() {
    replica.reset();
    scheduler.runUntilIdle();
  }
};

void measureUploads(benchmark::State& state, bool sealing) {
  const int turns = static_cast<int>(state.range(0));
  bench::Scratch folder;
  std::int64_t batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = folder.file("upload.sqlite3");
    std::unique_ptr<Library> library = pendingTurns(path, turns);
    auto started = std::make_unique<StartedReplica>(*library, folder.file("staging"));
    CloudReplica& replica = *started->replica;
    // The start sent what was pending; the turns wait again, as after an edit of every one.
    library->query("UPDATE turn_version SET dirty=1");
    ReplicaBookkeeping books(*library);
    state.ResumeTiming();
    if (sealing) {
      while (const std::optional<CloudChangeBatch> batch =
                 replica.pendingCloudBatch(CloudSendScope{})) {
        cloudsync::SentRecordZoneChanges sent;
        for (CloudRecord record : batch->recordsToSave) {
          record.changeTag = "saved";
          sent.savedRecords.push_back(std::move(record));
        }
        replica.handleEvent(sent, *replica.engine());
        ++batches;
      }
    } else {
      for (;;) {
        const std::vector<ReplicaRecord> pending = books.pendingRecords(16, {});
        if (pending.empty()) break;
        books.acknowledge(pending);
        ++batches;
      }
    }
    state.PauseTiming();
    started.reset();
    library.reset();
    bench::removeLibraryFiles(path);
    state.ResumeTiming();
  }
  state.counters["batches"] =
      benchmark::Counter(static_cast<double>(batches), benchmark::Counter::kAvgIterations);
}

// Argument: pending turns.
void SealedBatches(benchmark::State& state) {
  measureUploads(state, true);
}
void BookkeepingAlone(benchmark::State& state) {
  measureUploads(state, false);
}

BENCHMARK(SealedBatches)->Arg(2'500)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BookkeepingAlone)->Arg(2'500)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace quorl
