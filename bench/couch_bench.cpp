// Saving a library's sealed records to a CouchDB-protocol server (pouchdb-server in memory, the
// tests' pinned peer) in batches of 16, as the sync engine sends them, then reading the zone's
// changes back: this process's CPU time beside the wall time, which the server's own work fills.
// Records are sealed-size: 2 KB each, one in 200 of 200 KB.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"
#include "bench/Timing.hpp"
#include "tests/Replica/PouchServer.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorl {
namespace {

using namespace std::chrono_literals;

// pouchdb-server in memory on a free port, for the whole run.
const std::string& serverURL() {
  static std::unique_ptr<testing::PouchServer> running;
  static const std::string why = testing::pouchServerUnavailable(running);
  if (!why.empty()) throw std::runtime_error(why);
  return running->url();
}

std::vector<CloudRecord> sealedRecords(const std::string& zone, int count) {
  std::vector<CloudRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    CloudRecord record("Turn", CloudRecordID{zone, "turn-" + sha256Hex(std::to_string(i))});
    record.set("format", std::int64_t{100});
    record.setEncrypted("body", Data{randomBytes(i % 200 == 199 ? 200 * 1024 : 2 * 1024)});
    records.push_back(std::move(record));
  }
  return records;
}

void CouchSaveAndReadRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  static int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CouchCloudDatabase db(CouchServer{serverURL(), "", ""}, "bench");
    // Another computer reads what this one saved: a writer leaves its own records out.
    CouchCloudDatabase reader(CouchServer{serverURL(), "", ""}, "bench");
    const std::string zone = "bench-" + std::to_string(count) + "-" + std::to_string(++run);
    db.saveZone(zone);
    const std::vector<CloudRecord> records = sealedRecords(zone, count);
    state.ResumeTiming();

    auto wall = std::chrono::steady_clock::now();
    double cpu = bench::processorSeconds() * 1e3;
    for (std::size_t at = 0; at < records.size(); at += 16) {
      const std::vector<CloudRecord> batch(
          records.begin() + static_cast<std::ptrdiff_t>(at),
          records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + 16)));
      const auto result =
          db.modifyRecords(batch, {}, CloudDatabase::SavePolicy::ifServerRecordUnchanged, false);
      for (const auto& [id, saved] : result.saveResults) {
        if (!std::holds_alternative<CloudRecord>(saved)) {
          state.SkipWithError(std::get<CloudError>(saved).message().c_str());
          return;
        }
      }
    }
    const double saveWall = bench::millisecondsSince(wall);
    const double saveCPU = bench::processorSeconds() * 1e3 - cpu;

    wall = std::chrono::steady_clock::now();
    cpu = bench::processorSeconds() * 1e3;
    std::optional<std::string> token;
    std::size_t read = 0;
    for (;;) {
      const auto page = reader.recordZoneChanges(zone, token, std::nullopt, 200);
      read += page.changed.size();
      token = page.changeToken;
      if (!page.moreComing) break;
    }
    const double readWall = bench::millisecondsSince(wall);
    const double readCPU = bench::processorSeconds() * 1e3 - cpu;
    if (read != records.size()) state.SkipWithError("The changes missed records.");

    state.counters["save_wall_ms"] = saveWall;
    state.counters["save_cpu_ms"] = saveCPU;
    state.counters["save_cpu_share"] = saveCPU / saveWall;
    state.counters["save_cpu_us_per_record"] = saveCPU * 1e3 / count;
    state.counters["read_wall_ms"] = readWall;
    state.counters["read_cpu_ms"] = readCPU;
    state.counters["read_cpu_share"] = readCPU / readWall;
    db.deleteZone(zone);
  }
}
BENCHMARK(CouchSaveAndReadRecords)
    ->Arg(2500)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace quorl
